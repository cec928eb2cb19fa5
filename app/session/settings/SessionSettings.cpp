/*
 * Loads the option catalogue from the settings folder, overlays the remembered choices found in
 * the same JSON document, and writes both back together. The constructor reads each stored member
 * only if its type fits, otherwise the default stands. The setters change memory alone; nothing
 * reaches the disk until save() merges the choices into the catalogue document. Flags beside the
 * values record which ones the user has chosen, and save() uses them to decide which members to
 * write. optionArgumentsFor() reads the catalogue without changing it and turns positions in its
 * groups into FFmpeg arguments.
 */
#include "SessionSettings.h"
#include "GainSetting.h"
#include "SoundQuality.h"

#include <juce_myModule/juce_myModule.h>

namespace
{
const char* const jobsKey = "jobs";
const char* const outputFolderKey = "outputFolder";
const char* const addFilesFolderKey = "addFilesFolder";
const char* const onlyNewAndChangedKey = "onlyNewAndChangedFiles";
const char* const ffmpegResamplerKey = "ffmpegResampler";
const char* const keepCardInStepKey = "keepCardInStep";
const char* const loudnessKey = "loudness";
const char* const loudnessTargetKey = "loudnessTarget";
const char* const loudnessCeilingKey = "loudnessCeiling";

// Gives a pointer into the document, or null when the key is absent or the root is no object. Use
// it before the next replaceMember(), which may move or destroy the value it points to.
const rapidjson::Value* memberOf (const rapidjson::Document& document, const char* key)
{
    if (!document.IsObject())
        return nullptr;

    const auto found = document.FindMember (key);
    return found != document.MemberEnd() ? &found->value : nullptr;
}

// The key is stored by reference, not copied, so it must outlive the document; the constants above
// do.
void replaceMember (rapidjson::Document& document, const char* key, rapidjson::Value value)
{
    if (!document.IsObject())
        return;

    // AddMember() does not look for an existing key, so without the removal the object would hold
    // the key twice and FindMember() would keep finding the old value.
    document.RemoveMember (key);
    document.AddMember (rapidjson::StringRef (key), value, document.GetAllocator());
}
} // namespace

SessionSettings::SessionSettings (const juce::File& settingsFolder)
    : folder (settingsFolder)
{
    folder.createDirectory();
    // load() looks for the file through this shared path, so it must be set first. The closing
    // slash matters because save() appends the bare file name to it.
    juce::ConfigLoader::fullpath = folder.getFullPathName() + "/";
    catalogueLoad = OptionCatalogue::load (catalogue);

    // A number written as 4.0 or "4" is not an int to RapidJSON, so no job count counts as chosen
    // then.
    if (const auto* jobs = memberOf (catalogue, jobsKey); jobs != nullptr && jobs->IsInt())
        jobsChosen = jobs->GetInt();

    if (const auto* stored = memberOf (catalogue, outputFolderKey); stored != nullptr && stored->IsString())
    {
        // The flag is separate from the text because an empty folder is a valid choice too, and
        // save() must still write it.
        outputFolderChosenByUser = true;
        outputFolder = juce::String::fromUTF8 (stored->GetString(), (int) stored->GetStringLength());
    }

    if (const auto* stored = memberOf (catalogue, addFilesFolderKey); stored != nullptr && stored->IsString())
        addFilesFolder = juce::String::fromUTF8 (stored->GetString(), (int) stored->GetStringLength());

    // A value found in the file counts as the user's choice, so save() goes on writing it.
    if (const auto* onlyNew = memberOf (catalogue, onlyNewAndChangedKey);
        onlyNew != nullptr && onlyNew->IsBool())
        setOnlyNewAndChangedFiles (onlyNew->GetBool(), true);

    if (const auto* plain = memberOf (catalogue, ffmpegResamplerKey); plain != nullptr && plain->IsBool())
        setFFmpegResampler (plain->GetBool(), true);

    if (const auto* inStep = memberOf (catalogue, keepCardInStepKey); inStep != nullptr && inStep->IsBool())
        setKeepsCardInStep (inStep->GetBool(), true);
    // A value out of its range, or of another type, is left out: the default stands.
    auto stored = loudness;

    // An unknown mode name keeps the default mode. Mode, target and ceiling are checked one by
    // one, so a bad target does not discard a good ceiling.
    if (const auto* mode = memberOf (catalogue, loudnessKey); mode != nullptr && mode->IsString())
        stored.mode = LoudnessMatch::modeNamed (mode->GetString()).value_or (stored.mode);

    if (const auto* target = memberOf (catalogue, loudnessTargetKey);
        target != nullptr && target->IsNumber() && target->GetDouble() >= LoudnessMatch::lowestTarget
        && target->GetDouble() <= LoudnessMatch::highestTarget)
        stored.target = target->GetDouble();

    if (const auto* ceiling = memberOf (catalogue, loudnessCeilingKey);
        ceiling != nullptr && ceiling->IsNumber() && ceiling->GetDouble() >= LoudnessMatch::lowestCeiling
        && ceiling->GetDouble() <= LoudnessMatch::highestCeiling)
        stored.ceiling = ceiling->GetDouble();

    // Stored values equal to the defaults need no flag: their members are already in the
    // catalogue, and save() leaves them there untouched.
    if (!(stored == loudness))
        setLoudness (stored, true);
}

juce::String SessionSettings::optionArgumentsFor (const ConversionChoices& choices) const
{
    const std::pair<const char*, int> chosen[] = {
        { OptionCatalogue::channelGroup, choices.channelIndex },
        { OptionCatalogue::bitGroup, choices.bitIndex },
        { OptionCatalogue::sampleRateGroup, choices.sampleRateIndex },
    };

    juce::StringArray arguments;

    for (const auto& [group, index] : chosen)
    {
        // An index of -1 gives an empty code, which is skipped so that the joined text has no
        // doubled space.
        const auto code = OptionCatalogue::codeAt (catalogue, group, index);

        if (code.isNotEmpty())
            arguments.add (code);
    }

    arguments.add ("-af \"volume=" + GainSetting::text (choices.gainDecibels) + "dB\"");

    // Must follow the codes above, because argumentsAfter() searches them for the codec: pcm_s16le
    // brings the dither as well, pcm_s32le only the resampler.
    if (!ffmpegResampler)
        arguments.add (SoundQuality::argumentsAfter (arguments.joinIntoString (" ")));

    return arguments.joinIntoString (" ");
}

std::optional<int> SessionSettings::getStoredJobs() const { return jobsChosen; }

void SessionSettings::setJobsChosen (int jobs) { jobsChosen = jobs; }

void SessionSettings::setOutputFolder (const juce::String& chosenFolder)
{
    outputFolder = chosenFolder;
    outputFolderChosenByUser = true;
}

void SessionSettings::setOnlyNewAndChangedFiles (bool onlyNewAndChangedFiles, bool chosenByUser)
{
    onlyNewAndChanged = onlyNewAndChangedFiles;
    // Once true, the flag stays true. After a call with (true, true), a call with (false, false)
    // changes the value but save() still writes it, now as false.
    onlyNewAndChangedChosenByUser = onlyNewAndChangedChosenByUser || chosenByUser;
}

void SessionSettings::setKeepsCardInStep (bool keeps, bool chosenByUser)
{
    keepsCardInStep = keeps;
    keepsCardInStepChosenByUser = keepsCardInStepChosenByUser || chosenByUser;
}

void SessionSettings::setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser)
{
    ffmpegResampler = useFFmpegResampler;
    ffmpegResamplerChosenByUser = ffmpegResamplerChosenByUser || chosenByUser;
}

// Takes the settings as given; only the constructor checks ranges, so callers pass values within
// the LoudnessMatch limits.
void SessionSettings::setLoudness (const LoudnessMatch::Settings& chosen, bool chosenByUser)
{
    loudness = chosen;
    loudnessChosenByUser = loudnessChosenByUser || chosenByUser;
}

// Updates the catalogue in memory first and then writes it whole, so members this class does not
// know are kept in the file.
void SessionSettings::save (const ConversionChoices& choices)
{
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::channelGroup, choices.channelIndex);
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::bitGroup, choices.bitIndex);
    OptionCatalogue::setDefaultIndex (catalogue, OptionCatalogue::sampleRateGroup, choices.sampleRateIndex);

    // The first-run file stays as it was until the user has chosen each of these.
    if (jobsChosen.has_value())
        replaceMember (catalogue, jobsKey, rapidjson::Value (*jobsChosen));

    // The allocator makes RapidJSON copy the text; otherwise the document would point into a
    // String that the next setOutputFolder() replaces.
    if (outputFolderChosenByUser)
        replaceMember (catalogue,
                       outputFolderKey,
                       rapidjson::Value (outputFolder.toRawUTF8(), catalogue.GetAllocator()));

    if (addFilesFolder.isNotEmpty())
        replaceMember (catalogue,
                       addFilesFolderKey,
                       rapidjson::Value (addFilesFolder.toRawUTF8(), catalogue.GetAllocator()));

    if (onlyNewAndChangedChosenByUser)
        replaceMember (catalogue, onlyNewAndChangedKey, rapidjson::Value (onlyNewAndChanged));

    if (ffmpegResamplerChosenByUser)
        replaceMember (catalogue, ffmpegResamplerKey, rapidjson::Value (ffmpegResampler));

    if (keepsCardInStepChosenByUser)
        replaceMember (catalogue, keepCardInStepKey, rapidjson::Value (keepsCardInStep));
    // The three loudness members are written together, even if the user changed just one of them.
    if (loudnessChosenByUser)
    {
        replaceMember (
            catalogue,
            loudnessKey,
            rapidjson::Value (LoudnessMatch::nameOf (loudness.mode).toRawUTF8(), catalogue.GetAllocator()));
        replaceMember (catalogue, loudnessTargetKey, rapidjson::Value (loudness.target));
        replaceMember (catalogue, loudnessCeilingKey, rapidjson::Value (loudness.ceiling));
    }

    // Without a data folder there is nowhere to save; the next start uses the embedded catalogue.
    if (juce::File::isAbsolutePath (juce::ConfigLoader::fullpath))
        OptionCatalogue::writeFileAtomically (
            juce::File (juce::ConfigLoader::fullpath + OptionCatalogue::fileName),
            OptionCatalogue::serialise (catalogue));
}

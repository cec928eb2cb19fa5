#pragma once

#include "LoudnessMatch.h"
#include "OptionCatalogue.h"

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>

//==============================================================================
/** What the user chose for a run: a position in each option group of the catalogue
    (-1: nothing chosen, which adds no argument) and the gain in decibels.
*/
struct ConversionChoices
{
    int channelIndex = -1;
    int bitIndex = -1;
    int sampleRateIndex = -1;
    double gainDecibels = 0.0;
};

//==============================================================================
/**
    What is chosen and remembered: the option catalogue loaded from "config.json" of the
    settings folder (or the embedded one), and the choices kept in it beside the option
    groups ("jobs", "outputFolder", "onlyNewAndChangedFiles", "ffmpegResampler",
    "addFilesFolder", "keepCardInStep", "loudness", "loudnessTarget", "loudnessCeiling"). A
    choice is written back
   only once the user has made it, so that a first-run file stays as it came.

    Message thread only; the session copies what a run needs at its start.
*/
class SessionSettings
{
public:
    /** Creates the settings folder when it is missing and loads the catalogue. */
    explicit SessionSettings (const juce::File& settingsFolder);

    const juce::File& getFolder() const noexcept { return folder; }

    const rapidjson::Document& getCatalogue() const noexcept { return catalogue; }
    const CatalogueLoadResult& getCatalogueLoad() const noexcept { return catalogueLoad; }

    /** The FFmpeg option arguments that choices stand for, e.g. -ac 1 -acodec pcm_s16le
        -ar 44100 -af "volume=0.0dB", followed by the resampler's and the dither's
        (SoundQuality::argumentsAfter) unless getFFmpegResampler(). */
    juce::String optionArgumentsFor (const ConversionChoices& choices) const;

    /** The number of files at once stored as "jobs"; nullopt until the user chose one. */
    std::optional<int> getStoredJobs() const;
    void setJobsChosen (int jobs);

    /** The chosen output folder (a path text); empty: "QEV_Wav" beside each file. */
    const juce::String& getOutputFolder() const noexcept { return outputFolder; }
    void setOutputFolder (const juce::String& chosenFolder);

    /** The folder the + button's dialog last chose from ("addFilesFolder"), where the next
        one opens, also after a restart; empty until the user has chosen. */
    const juce::String& getAddFilesFolder() const noexcept { return addFilesFolder; }
    void setAddFilesFolder (const juce::String& folderChosenFrom) { addFilesFolder = folderChosenFrom; }

    bool getOnlyNewAndChangedFiles() const noexcept { return onlyNewAndChanged; }
    void setOnlyNewAndChangedFiles (bool onlyNewAndChangedFiles, bool chosenByUser);

    /** Keep the card in step with the dropped folders ("keepCardInStep"). */
    bool getKeepsCardInStep() const noexcept { return keepsCardInStep; }
    void setKeepsCardInStep (bool keeps, bool chosenByUser);

    /** FFmpeg's own resampler and no dither, as earlier versions converted ("ffmpegResampler"). */
    bool getFFmpegResampler() const noexcept { return ffmpegResampler; }
    void setFFmpegResampler (bool useFFmpegResampler, bool chosenByUser);

    /** Loudness matching ("loudness": "off", "track" or "album"; "loudnessTarget" in LUFS,
        "loudnessCeiling" in dBTP). */
    const LoudnessMatch::Settings& getLoudness() const noexcept { return loudness; }
    void setLoudness (const LoudnessMatch::Settings& chosen, bool chosenByUser);

    /** Writes the choices and every setting the user has made into "config.json". */
    void save (const ConversionChoices& choices);

private:
    juce::File folder;
    rapidjson::Document catalogue;
    CatalogueLoadResult catalogueLoad;

    std::optional<int> jobsChosen;
    juce::String outputFolder;
    bool outputFolderChosenByUser = false;
    juce::String addFilesFolder;
    bool onlyNewAndChanged = false;
    bool onlyNewAndChangedChosenByUser = false;
    bool ffmpegResampler = false;
    bool ffmpegResamplerChosenByUser = false;
    bool keepsCardInStep = false;
    bool keepsCardInStepChosenByUser = false;
    LoudnessMatch::Settings loudness;
    bool loudnessChosenByUser = false;

    JUCE_DECLARE_NON_COPYABLE (SessionSettings)
};

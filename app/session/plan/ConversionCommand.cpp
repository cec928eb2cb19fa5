/*
 * Builds the quoted shell command lines that run FFmpeg on one input or on a group, and turns a
 * conversion plan into entries of the runner's queue. queueConversions chains the steps:
 * planConversions chooses the outputs, the up-to-date check marks conversions, decideFolders lists
 * the folders to make, and applyPlan makes them and appends the commands. The marks have to be
 * final before decideFolders runs, since it leaves out the folders of marked conversions. The plan
 * carries the state from step to step; applyPlan reads it without changing it.
 */
#include "ConversionCommand.h"
#include "SoundQuality.h"

#include "Localisation.h"
#include "PlayerOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ConversionCommand
{
juce::String quoteForShell (const juce::String& text)
{
    juce::String quoted ("\"");
    // The 8 spare bytes cover the two quotes and a few backslashes; a text with more to escape
    // just makes the string grow.
    quoted.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Inside double quotes the shell still gives these four a meaning, while blanks, ; and *
        // are plain there. So a$b"c becomes "a\$b\"c".
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            quoted << '\\';

        quoted << juce::String::charToString (c);
    }

    return quoted + "\"";
}

juce::StringArray splitArguments (const juce::String& argumentText)
{
    return juce::CommandLineTokeniser::words (argumentText);
}

juce::String quotePathForShell (const juce::String& pathText)
{
    // Works on bytes, not on characters as quoteForShell does, because a file name may hold bytes
    // that form no UTF-8 character.
    const auto bytes = juce::PathText::toBytes (pathText);
    std::string quoted ("\"");
    auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* end = p + bytes.size();

    while (p < end)
    {
        const auto length = juce::PathText::wellFormedSequenceLength (p, end);

        if (length == 0)
        {
            // The shell's printf makes the byte; the command line itself stays UTF-8 text.
            char octal[32];
            // One malformed byte is handled per turn, and the check resumes at the very next one.
            // The byte 0xE9 becomes $(printf '\351'). A substitution drops line feeds at its end,
            // but a line feed is well-formed text and so takes the way below instead.
            std::snprintf (octal, sizeof (octal), "$(printf '\\%03o')", *p);
            quoted += octal;
            ++p;
            continue;
        }

        // Looking at the first byte is enough: the bytes of a longer UTF-8 sequence are all 0x80
        // or above, so none of them can be one of these four.
        if (*p == '\\' || *p == '"' || *p == '$' || *p == '`')
            quoted += '\\';

        quoted.append (reinterpret_cast<const char*> (p), (size_t) length);
        p += length;
    }

    quoted += '"';
    return juce::String::fromUTF8 (quoted.data(), (int) quoted.size());
}

juce::String quoteArguments (const juce::String& argumentText)
{
    juce::StringArray quoted;

    // The text -af 'volume=3.0dB' -ar 48000 comes out as "-af" "volume=3.0dB" "-ar" "48000".
    for (const auto& word : splitArguments (argumentText))
        quoted.add (quoteForShell (word));

    return quoted.joinIntoString (" ");
}

juce::String buildCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments,
                               const juce::String& outputPath)
{
    // FFmpeg applies options to the next file named, so the input has to stand before the options
    // for them to act on the output.
    juce::StringArray parts{ "exec", quotePathForShell (ffmpegPath), "-i", quotePathForShell (inputPath) };

    const auto options = quoteArguments (SoundQuality::argumentsForInput (optionArguments, inputPath));

    if (options.isNotEmpty())
        parts.add (options);

    parts.add ("-f wav");
    parts.add (quotePathForShell (outputPath));
    parts.add ("-y");

    // ConversionRecords compares this text with the recorded one byte for byte, so another order
    // or spacing of the parts makes recorded outputs convert again.
    return parts.joinIntoString (" ");
}

bool isGroupableInput (const juce::String& inputPath, juce::int64& sizeOut)
{
    // Formats that hold one audio stream and nothing FFmpeg would convert instead.
    static const juce::StringArray oneStreamExtensions{ "wav", "mp3",  "flac", "aiff", "aif", "aifc", "au",
                                                        "snd", "w64",  "rf64", "wv",   "tta", "ape",  "mpc",
                                                        "ac3", "eac3", "ec3",  "dts",  "amr", "mp2",  "mpga",
                                                        "aac", "dsf",  "dff",  "caf" };
    const auto name = juce::File (inputPath).getFileName();
    const auto dot = name.lastIndexOfChar ('.');

    // "Song.MP3" is looked up as "mp3". A name without a dot is refused, and so is one that ends
    // in a dot, whose extension is empty.
    if (dot < 0 || !oneStreamExtensions.contains (name.substring (dot + 1).toLowerCase()))
        return false;

    struct stat info;

    // stat follows links, so a link counts as the file it leads to. A file of exactly 1048576
    // bytes still passes. sizeOut is left alone whenever the answer is false.
    if (::stat (juce::PathText::toBytes (inputPath).c_str(), &info) != 0 || !S_ISREG (info.st_mode)
        || info.st_size > maxShortInputBytes)
        return false;

    sizeOut = (juce::int64) info.st_size;
    return true;
}

int groupSizeFor (int shortFilesQueued, int lanes, int maxFiles)
{
    // With 4 lanes and at most 32 files, 600 queued files give 75, cut to 32; 100 give 12; 7 give
    // 0, raised to 1. The inner jmax calls keep the divisor above zero and the upper limit at 1 or
    // more.
    return juce::jlimit (1, juce::jmax (1, maxFiles), shortFilesQueued / (2 * juce::jmax (1, lanes)));
}

juce::String buildGroupCommandLine (const juce::String& ffmpegPath,
                                    const juce::StringArray& inputPaths,
                                    const juce::String& optionArguments,
                                    const juce::StringArray& outputPaths)
{
    // The lists are pairs by index: output K is made from input K.
    jassert (inputPaths.size() == outputPaths.size());

    juce::StringArray parts{ "exec", quotePathForShell (ffmpegPath) };

    // All inputs come before the first output, so FFmpeg's input numbers equal the indexes in
    // inputPaths.
    for (const auto& input : inputPaths)
        parts.add ("-i " + quotePathForShell (input));

    for (int k = 0; k < outputPaths.size(); ++k)
    {
        // Each output gets the options its input gets alone (the dither depends on the input).
        const auto options =
            quoteArguments (SoundQuality::argumentsForInput (optionArguments, inputPaths[k]));

        if (options.isNotEmpty())
            parts.add (options);

        const juce::String index (k);
        // Without -map, FFmpeg would pick a stream for each output from among all the inputs. For
        // k = 1 this reads "-map 1:a:0 -map_metadata 1 -map_chapters 1".
        parts.add ("-map " + index + ":a:0 -map_metadata " + index + " -map_chapters " + index);
        parts.add ("-f wav");
        parts.add (quotePathForShell (outputPaths[k]));
    }

    parts.add ("-y");
    return parts.joinIntoString (" ");
}

juce::String outputArgumentOf (const juce::CommandRunner::CommandInfo& command)
{
    return command.streamsOutput ? juce::String (streamedOutput) : command.temporaryPath;
}

juce::CommandRunner::CommandInfo commandFor (const PlannedConversion& conversion,
                                             const juce::String& ffmpegPath,
                                             const juce::String& optionArguments)
{
    juce::CommandRunner::CommandInfo command;
    command.inputPath = conversion.line;
    command.outputPath = conversion.output.getFullPathName();
    command.temporaryPath = conversion.temporary.getFullPathName();
    command.streamsOutput = conversion.streamsOutput;
    command.readsBackFromDevice = conversion.onACard;
    command.directIo = conversion.directIo;
    // outputArgumentOf reads streamsOutput and temporaryPath, so both are set before this. A
    // conversion's own options replace the run's as a whole; the two are not joined.
    command.commandLine = buildCommandLine (
        ffmpegPath,
        conversion.line,
        conversion.optionArguments.isNotEmpty() ? conversion.optionArguments : optionArguments,
        outputArgumentOf (command));
    return command;
}

void decideFolders (ConversionPlan& plan)
{
    // New folders are made in the player's order: a card keeps entries in the order they
    // were made, and a player plays folders in that order too.
    auto& folders = plan.foldersToMake;
    // Starting empty lets the list be decided again after a verdict has changed.
    folders.clear();

    for (const auto& conversion : plan.conversions)
        if (!conversion.upToDate)
            folders.push_back (
                juce::PathText::toBytes (conversion.output.getParentDirectory().getFullPathName()));

    std::sort (folders.begin(), folders.end(), PlayerOrder::folderComesBefore);
    // unique drops only equal neighbours, so it has to follow the sort. Three songs of one folder
    // leave one entry.
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());
}

AppliedPlan applyPlan (const ConversionPlan& plan,
                       const juce::String& ffmpegPath,
                       const juce::String& optionArguments,
                       juce::Array<juce::CommandRunner::CommandInfo>& queue,
                       const StepWatch& eachFolder)
{
    AppliedPlan result;
    // A copy, because the plan is const and the files that fail below join the lines it had
    // already skipped.
    auto skipped = plan.skipped;
    // The pointers lead into plan.conversions, which stays unchanged for the whole call.
    std::vector<std::pair<const PlannedConversion*, juce::CommandRunner::CommandInfo>> ready;

    // A folder that cannot be made (a read-only disk, say) fails its files here, with the
    // system's reason, rather than FFmpeg's account of a missing folder.
    const auto folderNotMade = [] (const PlannedConversion& conversion, const juce::File& folder, int error)
    {
        // The closing false fills convertedByAnotherCommand: this line failed, it is not a
        // duplicate.
        return NumberedSkip{ conversion.lineIndex,
                             { displayableLine (conversion.line),
                               juce::translate ("the folder for its output cannot be created") + ": "
                                   + displayableLine (folder.getFullPathName()) + ": "
                                   + juce::String (::strerror (error)),
                               false } };
    };

    // What cannot be made fails its files below, with the reason.
    const auto& folders = plan.foldersToMake;

    // With 3 folders, eachFolder is called with 0, 1, 2 and 3 of 3, and the fourth turn makes
    // nothing.
    for (size_t i = 0; i <= folders.size(); ++i)
    {
        // Asked once more after the last: the folders of unfinished files are made below.
        if (eachFolder != nullptr && !eachFolder ((int) i, (int) folders.size()))
        {
            // The queue is still untouched here, but the folders made so far stay.
            result.stopped = true;
            return result;
        }

        if (i < folders.size())
            juce::PosixFiles::makeFolders (folders[i], 0777);
    }

    for (const auto& conversion : plan.conversions)
    {
        const auto& output = conversion.output;
        const auto folder = output.getParentDirectory();

        auto command = commandFor (conversion, ffmpegPath, optionArguments);
        command.queued = true;

        // Tested before any folder is made for the conversion, so an output that is up to date
        // causes no change on disk.
        if (conversion.upToDate)
        {
            result.upToDate.add (displayableLine (conversion.line));
            continue;
        }

        // The loop above drops its results, so the folder is asked for again here to learn whether
        // this file can be written.
        if (const auto folderError =
                juce::PosixFiles::makeFolders (juce::PathText::toBytes (folder.getFullPathName()), 0777);
            folderError != 0)
        {
            skipped.add (folderNotMade (conversion, folder, folderError));
            continue;
        }

        ready.push_back ({ &conversion, command });
    }

    // The folders of unfinished files come after the outputs' own: on a card, the output
    // folders then take the free slots first, as a run without them would.
    for (const auto& [conversion, command] : ready)
    {
        const auto temporaryFolder = conversion->temporary.getParentDirectory();

        if (const auto folderError =
                juce::PosixFiles::makeFolders (juce::PathText::toBytes (temporaryFolder.getFullPathName()),
                                               0777);
            folderError != 0)
        {
            skipped.add (folderNotMade (*conversion, temporaryFolder, folderError));
            continue;
        }

        // What a killed run left under the temporary name goes. The old output stays until
        // its replacement is whole and read back: the settler renames the new file over it,
        // so a Stop, a kill or a full card leaves every file not converted as it was.
        ::unlink (juce::PathText::toBytes (command.temporaryPath).c_str());

        queue.add (command);
        ++result.queued;
    }

    std::stable_sort (skipped.begin(),
                      skipped.end(),
                      [] (const auto& a, const auto& b) { return a.lineIndex < b.lineIndex; });

    for (const auto& entry : skipped)
        result.skipped.add (entry.input);

    return result;
}

AppliedPlan queueConversions (const juce::String& inputListText,
                              const juce::String& ffmpegPath,
                              const juce::String& optionArguments,
                              juce::Array<juce::CommandRunner::CommandInfo>& queue,
                              const Destination& destination,
                              const UpToDateCheck& isUpToDate)
{
    auto plan = planConversions (inputListText, destination, queue);

    // The check sees the command built from the same arguments that applyPlan uses, so a record is
    // compared with the very command line that would be queued.
    if (isUpToDate)
        for (auto& conversion : plan.conversions)
            conversion.upToDate = isUpToDate (commandFor (conversion, ffmpegPath, optionArguments));

    decideFolders (plan);
    // No eachFolder is given, so this way cannot be stopped between folders.
    return applyPlan (plan, ffmpegPath, optionArguments, queue);
}

juce::String displayableLine (const juce::String& line)
{
    // The way through bytes and back brings each line to one spelling: a raw tab comes out as
    // \x09.
    return juce::PathText::fromBytes (juce::PathText::toBytes (line));
}

} // namespace ConversionCommand

#include "ConversionCommand.h"

#include <climits>
#include <map>
#include <stdlib.h>
#include <sys/stat.h>
#include <vector>

namespace ConversionCommand
{

namespace
{
/** The length of the well-formed UTF-8 sequence that starts at p (1 to 4), or 0 when it is
    malformed. Well-formed as RFC 3629 defines it: no overlong forms, no surrogates, nothing
    past U+10FFFF. JUCE's own check lets overlong forms through, and JUCE then sizes a copy
    of such text by its characters but copies its bytes, writing past the end of the copy.
*/
int wellFormedSequenceLength (const unsigned char* p)
{
    const auto lead = *p;

    if (lead < 0x80)
        return 1;

    int extra = 0;
    unsigned char low = 0x80, high = 0xbf; // the allowed range of the first continuation byte

    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        extra = 2;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        extra = 3;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    else
        return 0;

    // The terminating zero is out of every range, so nothing is read past it.
    for (int i = 1; i <= extra; ++i)
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xbf))
            return 0;

    return 1 + extra;
}

bool isWellFormedUtf8 (const char* text)
{
    for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0;)
    {
        const auto length = wellFormedSequenceLength (p);

        if (length == 0)
            return false;

        p += length;
    }

    return true;
}

// True when both paths name one file, however it is reached (links, "QEV_Wav" being a
// link to the input's own folder, ...): deleting or writing one would destroy the other.
bool isSameFile (const juce::String& first, const juce::String& second)
{
    struct stat firstInfo, secondInfo;

    return ::stat (first.toRawUTF8(), &firstInfo) == 0 && ::stat (second.toRawUTF8(), &secondInfo) == 0
           && firstInfo.st_dev == secondInfo.st_dev && firstInfo.st_ino == secondInfo.st_ino;
}

/** Which file a path names, links followed; unknown when there is none. */
struct FileIdentity
{
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileIdentity identityOf (const juce::String& path)
{
    struct stat info;

    if (::stat (path.toRawUTF8(), &info) != 0)
        return {};

    return { true, info.st_dev, info.st_ino };
}

/** What tells output files apart: the real path of the output's folder (links resolved)
    and its name, in lower case, since a player's FAT file system holds "A.wav" and "a.wav"
    as one file.
*/
juce::String outputKeyOf (const juce::File& output)
{
    const auto folder = output.getParentDirectory().getFullPathName();
    char resolved[PATH_MAX];
    const auto realFolder =
        ::realpath (folder.toRawUTF8(), resolved) != nullptr ? juce::String::fromUTF8 (resolved) : folder;

    return juce::File::addTrailingSeparator (realFolder).toLowerCase() + output.getFileName().toLowerCase();
}

/** True when the output could not be created under its name: a name longer than a file
    name may be, or a path longer than the system takes.
*/
bool isNameTooLong (const juce::File& output)
{
    return output.getFileName().getNumBytesAsUTF8() > NAME_MAX
           || output.getFullPathName().getNumBytesAsUTF8() >= PATH_MAX;
}

juce::File outputFileNamed (const juce::File& input, const juce::String& outputBaseName)
{
    const auto folder = input.getParentDirectory().getChildFile (outputFolderName);

    // Appended as text: getChildFile would read a name such as "~x.wav" as a home folder.
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + outputBaseName + ".wav");
}
} // namespace

juce::String quoteForShell (const juce::String& text)
{
    juce::String quoted ("\"");
    quoted.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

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

juce::String quoteArguments (const juce::String& argumentText)
{
    juce::StringArray quoted;

    for (const auto& word : splitArguments (argumentText))
        quoted.add (quoteForShell (word));

    return quoted.joinIntoString (" ");
}

juce::File outputFileFor (const juce::File& input)
{
    // Not File::getFileNameWithoutExtension: it keeps ".mp3" whole, where the name
    // without its last extension is empty.
    const auto fileName = input.getFileName();
    const auto lastDot = fileName.lastIndexOfChar ('.');

    return outputFileNamed (input, lastDot >= 0 ? fileName.substring (0, lastDot) : fileName);
}

juce::File outputFileKeepingExtension (const juce::File& input)
{
    return outputFileNamed (input, input.getFileName());
}

juce::String buildCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments,
                               const juce::String& outputPath)
{
    juce::StringArray parts{ "exec", quoteForShell (ffmpegPath), "-i", quoteForShell (inputPath) };

    const auto options = quoteArguments (optionArguments);

    if (options.isNotEmpty())
        parts.add (options);

    parts.add (quoteForShell (outputPath));
    parts.add ("-y");

    return parts.joinIntoString (" ");
}

QueuePlan queueConversions (const juce::String& inputListText,
                            const juce::String& ffmpegPath,
                            const juce::String& optionArguments,
                            juce::Array<juce::CommandRunner::CommandInfo>& queue)
{
    // An input file that has a command: one left from the stopped run, or an earlier line.
    struct QueuedInput
    {
        juce::String path;
        int candidate; // its index in candidates, or -1 for a command from the stopped run
    };

    // A line naming a file, waiting for its output.
    struct Candidate
    {
        int lineIndex;
        juce::String line;
        juce::File plainOutput;
        juce::String plainOutputKey;
        juce::File output;       // once chosen
        juce::String skipReason; // or why it has none
    };

    // A line naming a file that already has a command.
    struct Repeat
    {
        int lineIndex;
        juce::String line;
        int candidate;
        bool samePath;
    };

    QueuePlan plan;
    // By the file (device and inode), or by the path for a file that is gone.
    std::map<std::pair<dev_t, ino_t>, QueuedInput> queuedFiles;
    std::map<juce::String, QueuedInput> queuedPathsOfNoFile;
    std::vector<Candidate> candidates;
    std::vector<Repeat> repeats;
    std::vector<std::pair<int, SkippedInput>> skipped; // with their line index, for list order
    std::map<juce::String, juce::String> takenOutputs; // output key -> the input that writes it
    std::map<juce::String, int> plainOutputUsers;      // output key -> inputs whose plain output it is

    for (const auto& command : queue)
    {
        const auto identity = identityOf (command.inputPath);

        if (identity.known)
            queuedFiles.insert ({ { identity.device, identity.inode }, { command.inputPath, -1 } });
        else
            queuedPathsOfNoFile.insert ({ command.inputPath, { command.inputPath, -1 } });

        const auto key = outputKeyOf (juce::File (command.outputPath));
        takenOutputs[key] = command.inputPath;
        ++plainOutputUsers[key];
    }

    const auto skip = [&skipped] (int lineIndex, const juce::String& line, const juce::String& reason) {
        skipped.push_back ({ lineIndex, { displayableLine (line), reason, false } });
    };

    const auto lines = juce::StringArray::fromTokens (inputListText.trim(), "\n", "");

    for (int lineIndex = 0; lineIndex < lines.size(); ++lineIndex)
    {
        const auto& line = lines[lineIndex];

        if (!line.containsNonWhitespaceChars())
            continue;

        // A name whose bytes are not UTF-8 is no text: read character by character it becomes
        // another name, which may be another file's, so such a line is never converted. Tested
        // first: other string operations on such bytes are not safe.
        if (!isWellFormedUtf8 (line.toRawUTF8()))
        {
            skip (lineIndex, line, juce::translate ("the name is not valid UTF-8 text"));
            continue;
        }

        // The line itself goes to FFmpeg, so only a plain absolute path is usable: juce::File
        // would expand "~" and resolve relative paths against a working folder FFmpeg never sees.
        if (line.startsWithChar ('~'))
        {
            skip (lineIndex, line, juce::translate ("not a full path: \"~\" is not expanded"));
            continue;
        }

        if (!line.startsWithChar ('/'))
        {
            skip (lineIndex, line, juce::translate ("not a full path: it must start with /"));
            continue;
        }

        const juce::File input (line);
        const auto plainOutput = outputFileFor (input);
        const auto outputFolder = plainOutput.getParentDirectory();

        if (!outputFolder.isDirectory())
            outputFolder.createDirectory();

        if (input.isDirectory())
        {
            skip (lineIndex, line, juce::translate ("a folder, not a file"));
            continue;
        }

        if (!input.existsAsFile())
        {
            skip (lineIndex, line, juce::translate ("no such file"));
            continue;
        }

        // One file, one command, whatever path leads to it.
        const auto identity = identityOf (line);
        const QueuedInput thisInput{ line, (int) candidates.size() };
        const auto& earlier =
            identity.known
                ? queuedFiles.insert ({ { identity.device, identity.inode }, thisInput }).first->second
                : queuedPathsOfNoFile.insert ({ line, thisInput }).first->second;

        if (earlier.candidate != thisInput.candidate)
        {
            repeats.push_back ({ lineIndex, line, earlier.candidate, earlier.path == line });
            continue;
        }

        candidates.push_back ({ lineIndex, line, plainOutput, outputKeyOf (plainOutput), {}, {} });
        ++plainOutputUsers[candidates.back().plainOutputKey];
    }

    // Outputs are chosen once every input is known: a later input can make an earlier one's
    // name shared.
    for (auto& candidate : candidates)
    {
        const bool shared = plainOutputUsers[candidate.plainOutputKey] > 1;
        const auto output =
            shared ? outputFileKeepingExtension (juce::File (candidate.line)) : candidate.plainOutput;
        const auto key = shared ? outputKeyOf (output) : candidate.plainOutputKey;
        const auto taken = takenOutputs.find (key);

        if (isNameTooLong (output))
            candidate.skipReason = juce::translate ("the output file name would be too long");
        else if (isSameFile (candidate.line, output.getFullPathName()))
            candidate.skipReason = juce::translate ("the output file would be the input file itself");
        else if (taken != takenOutputs.end())
            candidate.skipReason = juce::translate ("another input has the same output file") + ": "
                                   + displayableLine (taken->second);
        else
        {
            candidate.output = output;
            takenOutputs[key] = candidate.line;
        }

        if (candidate.skipReason.isNotEmpty())
            skip (candidate.lineIndex, candidate.line, candidate.skipReason);
    }

    for (const auto& repeat : repeats)
    {
        SkippedInput entry{ displayableLine (repeat.line), {}, true };

        if (repeat.candidate < 0)
            entry.reason = juce::translate ("already queued from the stopped run; converted once");
        else if (candidates[(size_t) repeat.candidate].skipReason.isNotEmpty())
            entry = { entry.line, candidates[(size_t) repeat.candidate].skipReason, false };
        else if (repeat.samePath)
            entry.reason = juce::translate ("listed twice; converted once");
        else
            entry.reason = juce::translate ("the same file as an earlier line; converted once") + ": "
                           + displayableLine (candidates[(size_t) repeat.candidate].line);

        skipped.push_back ({ repeat.lineIndex, entry });
    }

    // Only now is any file deleted: never the output of a line that is skipped.
    for (const auto& candidate : candidates)
    {
        if (candidate.skipReason.isNotEmpty())
            continue;

        const auto& output = candidate.output;

        if (output.existsAsFile())
            output.deleteFile();

        if (!output.getParentDirectory().isDirectory())
            output.getParentDirectory().createDirectory();

        juce::CommandRunner::CommandInfo command;
        command.inputPath = candidate.line;
        command.outputPath = output.getFullPathName();
        command.commandLine =
            buildCommandLine (ffmpegPath, candidate.line, optionArguments, command.outputPath);
        command.queued = true;

        queue.add (command);
        ++plan.queued;
    }

    std::stable_sort (skipped.begin(),
                      skipped.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& entry : skipped)
        plan.skipped.add (entry.second);

    return plan;
}

juce::String displayableLine (const juce::String& line)
{
    std::string shown;

    for (auto* p = reinterpret_cast<const unsigned char*> (line.toRawUTF8()); *p != 0;)
    {
        const auto length = wellFormedSequenceLength (p);

        if (length == 0 || *p < 0x20 || *p == 0x7f)
        {
            static const char hexDigits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += hexDigits[*p >> 4];
            shown += hexDigits[*p & 15];
            ++p;
        }
        else
        {
            shown.append (reinterpret_cast<const char*> (p), (size_t) length);
            p += length;
        }
    }

    return juce::String::fromUTF8 (shown.data(), (int) shown.size());
}

} // namespace ConversionCommand

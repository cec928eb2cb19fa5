#include "ConversionCommand.h"
#include "OutputNames.h"

#include <CardNames.h>
#include <Localisation.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <vector>

// The plan of a run's lines, in three steps: checking each line (does it name a usable
// file), identifying the inputs (which file each names, once, whatever path leads to it)
// and naming the outputs (the output each gets, once every input is known).
namespace ConversionCommand
{
using namespace OutputNames;

namespace
{
bool isWellFormedUtf8 (const char* text)
{
    return juce::PathText::isWellFormedUtf8 (text, std::strlen (text));
}

// True when both paths name one file, however it is reached (links, "QEV_Wav" being a
// link to the input's own folder, ...): deleting or writing one would destroy the other.
bool isSameFile (const juce::String& first, const juce::String& second)
{
    struct stat firstInfo, secondInfo;

    return ::stat (juce::PathText::toBytes (first).c_str(), &firstInfo) == 0
           && ::stat (juce::PathText::toBytes (second).c_str(), &secondInfo) == 0
           && firstInfo.st_dev == secondInfo.st_dev && firstInfo.st_ino == secondInfo.st_ino;
}

//==============================================================================
// Checking lines.

/** Why a line of the list (not blank) names no file that can be converted; empty when it
    names one. */
juce::String whyLineIsNoInput (const juce::String& line)
{
    // A name whose bytes are not UTF-8 is no text: read character by character it becomes
    // another name, which may be another file's, so such a line is never converted. Tested
    // first: other string operations on such bytes are not safe.
    if (!isWellFormedUtf8 (line.toRawUTF8()))
        return juce::translate ("the name is not valid UTF-8 text");

    // The line itself goes to FFmpeg, so only a plain absolute path is usable: juce::File
    // would expand "~" and resolve relative paths against a working folder FFmpeg never sees.
    if (line.startsWithChar ('~'))
        return juce::translate ("not a full path: \"~\" is not expanded");

    if (!line.startsWithChar ('/'))
        return juce::translate ("not a full path: it must start with /");

    const auto inputBytes = juce::PathText::toBytes (line);
    struct stat inputInfo;

    // A NUL cannot be in a name: "\x00" would cut the path short.
    if (inputBytes.find ('\0') != std::string::npos || ::stat (inputBytes.c_str(), &inputInfo) != 0)
        return errno == ENOENT || errno == ENOTDIR || inputBytes.find ('\0') != std::string::npos
                   ? juce::translate ("no such file")
                   : juce::String (::strerror (errno));

    if (S_ISDIR (inputInfo.st_mode))
        return juce::translate ("a folder, not a file");

    // FFmpeg would wait for ever on a FIFO, and a device is no recording.
    if (!S_ISREG (inputInfo.st_mode))
        return juce::translate ("not a regular file (a FIFO, socket or device)");

    return {};
}

//==============================================================================
// Identifying inputs.

/** Which file each input names, links followed, so that one file has one command whatever
    path leads to it: the stopped run's commands first, then the lines in list order. */
class InputIdentities
{
public:
    /** The input that named a file first: its path, and its index among the lines' inputs
        (-1 for a command from the stopped run). */
    struct FirstNamed
    {
        juce::String path;
        int candidate;
    };

    void noteQueued (const juce::String& inputPath) { firstToName (inputPath, -1); }

    /** The input that named path's file first: this one, numbered candidate, if none did. */
    FirstNamed firstToName (const juce::String& path, int candidate)
    {
        struct stat info;
        const FirstNamed self{ path, candidate };

        // By the file (device and inode), or by the path for a file that is gone.
        if (::stat (juce::PathText::toBytes (path).c_str(), &info) == 0)
            return files.insert ({ { info.st_dev, info.st_ino }, self }).first->second;

        return pathsOfNoFile.insert ({ path, self }).first->second;
    }

private:
    std::map<std::pair<dev_t, ino_t>, FirstNamed> files;
    std::map<juce::String, FirstNamed> pathsOfNoFile;
};

//==============================================================================
// Naming outputs.

/** A line naming a file, waiting for its output. */
struct Candidate
{
    int lineIndex;
    juce::String line;
    juce::File plainOutput;
    juce::String plainOutputKey;
    juce::File output;       // once chosen
    juce::String skipReason; // or why it has none
};

/** The outputs of a run: the ones the queue's commands write and the ones the lines will,
    every input of the run (no output may be one), and the card folders the inputs' folders
    become. */
class OutputNaming
{
public:
    explicit OutputNaming (const Destination& destinationToUse)
        : destination (destinationToUse)
    {
    }

    void noteQueued (const juce::CommandRunner::CommandInfo& command)
    {
        const auto key = keys.of (juce::File (command.outputPath));
        takenOutputs[key] = command.inputPath;
        ++plainOutputUsers[key];
        plainOutputFormats[key].insert (extensionKeyOf (command.inputPath));
        inputsOfRun[keys.of (juce::File (command.inputPath))] = command.inputPath;
    }

    /** The output an input gets when no other input's name meets its own. */
    juce::File plainOutputFor (const juce::File& input)
    {
        return outputFileNamed (
            outputFolderFor (
                input,
                destination,
                [this] (const juce::String& source, const juce::String& parent, const juce::String& name)
                { return placeFolder (source, parent, name); }),
            stemBytesOf (input),
            destination);
    }

    void noteCandidate (const Candidate& candidate)
    {
        inputsOfRun[keys.of (juce::File (candidate.line))] = candidate.line;
        ++plainOutputUsers[candidate.plainOutputKey];
        plainOutputFormats[candidate.plainOutputKey].insert (extensionKeyOf (candidate.line));
    }

    /** Chooses the candidate's output, or says why it has none. Asked once every input is
        known: a later input can make an earlier one's name shared. */
    void name (Candidate& candidate)
    {
        const bool shared = plainOutputUsers[candidate.plainOutputKey] > 1
                            && plainOutputFormats[candidate.plainOutputKey].size() > 1;
        const auto folder = candidate.plainOutput.getParentDirectory().getFullPathName();
        auto output =
            shared ? outputFileNamed (folder,
                                      juce::PathText::toBytes (juce::File (candidate.line).getFileName()),
                                      destination)
                   : candidate.plainOutput;
        auto key = shared ? keys.of (output) : candidate.plainOutputKey;

        // A name another input has, or will have as its own, goes to neither: the later
        // input takes the first free number.
        const auto unnumberedName = output.getFileName();

        for (int number = 2; takenOutputs.count (key) != 0; ++number)
        {
            const juce::File numbered (juce::File::addTrailingSeparator (folder)
                                       + CardNames::numberedName (unnumberedName, number, true));
            const auto numberedKey = keys.of (numbered);

            if (plainOutputUsers.count (numberedKey) == 0 && inputsOfRun.count (numberedKey) == 0
                && takenOutputs.count (numberedKey) == 0)
            {
                output = numbered;
                key = numberedKey;
            }
        }

        const auto readByAnother = inputsOfRun.find (key);

        if (isNameTooLong (output))
            candidate.skipReason = juce::translate ("the output file name would be too long");
        else if (mayBeTheSameFile (candidate.line, output)
                 && isSameFile (candidate.line, output.getFullPathName()))
            candidate.skipReason = juce::translate ("the output file would be the input file itself");
        // One command would overwrite what another one of the run is reading.
        else if (readByAnother != inputsOfRun.end() && readByAnother->second != candidate.line)
            candidate.skipReason = juce::translate ("its output file is another input of this run") + ": "
                                   + displayableLine (readByAnother->second);
        else
        {
            candidate.output = output;
            takenOutputs[key] = candidate.line;
        }
    }

    juce::String keyOf (const juce::File& file) { return keys.of (file); }

private:
    // An output on another device than its input is never that input: its folder's device,
    // asked once for all its files, spares a request a file on a card through FUSE.
    bool mayBeTheSameFile (const juce::String& input, const juce::File& output)
    {
        const auto folder = output.getParentDirectory().getFullPathName();
        auto known = deviceOfFolder.find (folder);

        if (known == deviceOfFolder.end())
            known =
                deviceOfFolder.emplace (folder, juce::PosixFiles::deviceOf (juce::PathText::toBytes (folder)))
                    .first;

        struct stat inputInfo;
        return !known->second.has_value() || ::stat (juce::PathText::toBytes (input).c_str(), &inputInfo) != 0
               || inputInfo.st_dev == *known->second;
    }

    // Inputs that meet on one output name in different formats ("song.mp3", "song.flac")
    // keep their extension in it; in one format ("a:b.mp3", "a_b.mp3") they are numbered.
    static juce::String extensionKeyOf (const juce::String& path)
    {
        const auto name = juce::File (path).getFileName();
        const auto dot = name.lastIndexOfChar ('.');
        return CardNames::foldedForCard (dot >= 0 ? name.substring (dot) : juce::String());
    }

    // Folders of the inputs whose names meet on the card ("A:B" and "A_B", "Album" and
    // "album") are each a folder of their own there: the later one is numbered.
    juce::String
    placeFolder (const juce::String& source, const juce::String& parent, const juce::String& name)
    {
        if (const auto known = cardFolderOfSource.find (source); known != cardFolderOfSource.end())
            return known->second;

        for (int number = 1;; ++number)
        {
            const auto folder = juce::File::addTrailingSeparator (parent)
                                + (number == 1 ? name : CardNames::numberedName (name, number, false));
            const auto key = CardNames::foldedForCard (folder);

            if (const auto owner = sourceOfCardFolder.find (key);
                owner == sourceOfCardFolder.end() || owner->second == source)
            {
                sourceOfCardFolder[key] = source;
                cardFolderOfSource[source] = folder;
                return folder;
            }
        }
    }

    const Destination& destination;
    OutputKeys keys;
    std::map<juce::String, std::optional<dev_t>> deviceOfFolder;
    std::map<juce::String, juce::String> cardFolderOfSource; // source folder -> card folder
    std::map<juce::String, juce::String> sourceOfCardFolder; // card folder key -> source folder
    std::map<juce::String, juce::String> takenOutputs;       // output key -> the input that writes it
    std::map<juce::String, int> plainOutputUsers;            // output key -> inputs whose plain output it is
    std::map<juce::String, std::set<juce::String>> plainOutputFormats; // output key -> their extensions
    std::map<juce::String, juce::String> inputsOfRun; // input key, as outputs are keyed -> its line
};

/** A line naming a file that already has a command. */
struct Repeat
{
    int lineIndex;
    juce::String line;
    int candidate;
    bool samePath;
};

/** Why a repeated line is not converted (the file is, once). */
SkippedInput repeatEntry (const Repeat& repeat, const std::vector<Candidate>& candidates)
{
    SkippedInput entry{ displayableLine (repeat.line), {}, true };

    if (repeat.candidate < 0)
    {
        entry.reason = juce::translate ("already queued from the stopped run; converted once");
        entry.queuedByTheStoppedRun = true;
    }
    else if (candidates[(size_t) repeat.candidate].skipReason.isNotEmpty())
        entry = { entry.line, candidates[(size_t) repeat.candidate].skipReason, false };
    else if (repeat.samePath)
        entry.reason = juce::translate ("listed twice; converted once");
    else
        entry.reason = juce::translate ("the same file as an earlier line; converted once") + ": "
                       + displayableLine (candidates[(size_t) repeat.candidate].line);

    return entry;
}
} // namespace

ConversionPlan planConversions (const juce::String& inputListText,
                                const Destination& destination,
                                const juce::Array<juce::CommandRunner::CommandInfo>& queue,
                                const StepWatch& eachLine)
{
    ConversionPlan plan;
    InputIdentities identities;
    OutputNaming naming (destination);
    std::vector<Candidate> candidates;
    std::vector<Repeat> repeats;
    std::vector<std::pair<int, SkippedInput>> skipped; // with their line index, for list order

    for (const auto& command : queue)
    {
        identities.noteQueued (command.inputPath);
        naming.noteQueued (command);
    }

    const auto skip = [&skipped] (int lineIndex, const juce::String& line, const juce::String& reason) {
        skipped.push_back ({ lineIndex, { displayableLine (line), reason, false } });
    };

    const auto lines = juce::StringArray::fromTokens (inputListText.trim(), "\n", "");

    for (int lineIndex = 0; lineIndex < lines.size(); ++lineIndex)
    {
        const auto& line = lines[lineIndex];

        if (eachLine != nullptr && !eachLine (lineIndex, lines.size()))
        {
            plan.stopped = true;
            return plan;
        }

        if (!line.containsNonWhitespaceChars())
            continue;

        if (const auto why = whyLineIsNoInput (line); why.isNotEmpty())
        {
            skip (lineIndex, line, why);
            continue;
        }

        const juce::File input (line);
        const auto plainOutput = naming.plainOutputFor (input);
        const auto first = identities.firstToName (line, (int) candidates.size());

        if (first.candidate != (int) candidates.size())
        {
            repeats.push_back ({ lineIndex, line, first.candidate, first.path == line });
            continue;
        }

        candidates.push_back ({ lineIndex, line, plainOutput, naming.keyOf (plainOutput), {}, {} });
        naming.noteCandidate (candidates.back());
    }

    for (auto& candidate : candidates)
    {
        naming.name (candidate);

        if (candidate.skipReason.isNotEmpty())
            skip (candidate.lineIndex, candidate.line, candidate.skipReason);
    }

    for (const auto& candidate : candidates)
        if (candidate.skipReason.isEmpty())
            plan.conversions.add (
                { candidate.lineIndex,
                  candidate.line,
                  candidate.output,
                  temporaryOutputFor (candidate.output, destination),
                  candidate.output.getFileName() != ownOutputName (juce::File (candidate.line)) });

    for (const auto& repeat : repeats)
        skipped.push_back ({ repeat.lineIndex, repeatEntry (repeat, candidates) });

    std::stable_sort (skipped.begin(),
                      skipped.end(),
                      [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& entry : skipped)
        plan.skipped.add ({ entry.first, entry.second });

    return plan;
}
} // namespace ConversionCommand

#pragma once

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <cstdint>
#include <optional>
#include <string>

/**
    What earlier runs converted, so that a run can leave out the files whose output is still
    what the same conversion of the same input would write again.

    A record is written for a file only once its output was found canonical and put in
    place. It holds the input's path, size, modification time (nanoseconds), inode and
    change time (so that a file replaced by other audio of the same size and modification
    time, or written over and touched back, is not taken for the one converted), the whole
    FFmpeg command line (executable, input, every option with the gain, and the file
    written), the output's path, and the output's size and modification time after it took
    its name. A file is up to date only when all of them still hold.

    The records live in the user's cache folder, never beside the outputs, where a player
    would see them: one small file per input and output pair, named by a hash of the two
    paths, each replaced whole by a rename. Two program instances that write at once never
    leave a damaged record: the last rename wins.

    Window-free and stateless but for its folder: check() and write() may be called from any
    thread at once.
*/
class ConversionRecords
{
public:
    /** "$XDG_CACHE_HOME/QEV/QevFormatConverter/records" when XDG_CACHE_HOME is an absolute
        path, else "~/.cache/QEV/QevFormatConverter/records". */
    static juce::File defaultFolder();

    explicit ConversionRecords (const juce::File& folder = defaultFolder());

    juce::File getFolder() const { return folder; }

    /** The size, modification time, inode and change time of a file, links followed, as
        the records keep them. */
    struct FileState
    {
        bool exists = false;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uint64_t inode = 0;
        std::int64_t changedNs = 0;

        /** Size and modification time alike: what the records hold of an output, which the
            program's own renames on a card give another inode and change time. */
        bool hasSameSizeAndTime (const FileState& other) const noexcept
        {
            return exists == other.exists && size == other.size && modifiedNs == other.modifiedNs;
        }

        bool operator== (const FileState& other) const noexcept
        {
            return hasSameSizeAndTime (other) && inode == other.inode && changedNs == other.changedNs;
        }

        bool operator!= (const FileState& other) const noexcept { return !operator== (other); }
    };

    /** The state of the file a path text (juce::PathText) names; exists is false for
        anything but a regular file. */
    static FileState stateOf (const juce::String& pathText);

    enum class Verdict
    {
        upToDate,      ///< the record matches, the input and the output are as it noted
        convert,       ///< no record, or something changed
        recordUnusable ///< a record is there but cannot be read or is damaged: convert
    };

    /** Whether the command's output is up to date: a record for its input and output that
        names exactly this command line, an input of the noted size, modification time, inode
        and change time, and an output that still has the size and modification time noted.
        A record in an older layout, which lacks some of these, means convert (it is not
        damaged). A few system calls; never starts anything.
    */
    Verdict check (const juce::CommandRunner::CommandInfo& command) const;

    /** Why check() does not find the command's output up to date, in the user's words (the
        gain from 0 to -3 dB, which options, the input's size or time, the output), and
        whether there is no record at all for it; an empty reason when it is up to date. */
    struct Reason
    {
        bool noRecord = false;
        juce::String text;

        /** What the reason is about, for a view that sorts them. */
        enum class Kind
        {
            upToDate,
            noRecord,
            recordUnusable, ///< an older layout, or a record that cannot be read
            optionsChanged, ///< the gain or another option of the command line
            outputChanged,  ///< gone, or changed since it was converted
            inputChanged    ///< its size or time
        } kind = Kind::upToDate;
    };

    Reason whyNotUpToDate (const juce::CommandRunner::CommandInfo& command) const;

    /** Records a converted command whose output is now in place. inputWhenStarted is the
        input's state before FFmpeg read it; the output's state is taken now. Returns the
        system's reason when the record could not be written, else an empty text.
    */
    juce::String write (const juce::CommandRunner::CommandInfo& command,
                        const FileState& inputWhenStarted) const;

    /** Notes which input the output now in place was converted from, with the output's
        size and modification time, whatever the choice of only new and changed files: a
        later run that replaces the output from another input can say so. One small file
        per output, by a hash of its path, replaced whole by a rename. Returns the system's
        reason when the note could not be written, else an empty text. The notes live in
        the folder "makers" beside the records' folder. */
    juce::String noteMaker (const juce::String& outputPath, const juce::String& inputPath) const;

    /** The input (a path text) that the output was converted from, when a note names it
        and the output is still there with the size and modification time noted (so it is
        still that conversion); else an empty text. */
    juce::String makerOf (const juce::String& outputPath) const;

    /** What a maker note says of the input as it was when its output was made: which file
        it was (device, inode, size, modification time) and a hash of its bytes (XXH3), so
        that the same file can be found again under another name. Notes of an earlier
        layout know the input's path alone (knowsFile false). */
    struct MadeFrom
    {
        juce::String input; ///< empty: no usable note
        bool knowsFile = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::uint64_t contentHash = 0;
    };

    /** makerOf, with what the note says of the input's file. */
    MadeFrom madeFrom (const juce::String& outputPath) const;

    /** The hash of a file's bytes that maker notes keep (XXH3, 64 bits); nullopt when it
        cannot be read whole. */
    static std::optional<std::uint64_t> contentHashOf (const juce::String& pathText);

    /** True when a record names exactly this command (its input, command line and output),
        and the output still has the size and modification time noted: the output is what
        the command wrote, whatever became of its input since. */
    bool recordsCommand (const juce::CommandRunner::CommandInfo& command) const;
    /** An input's loudness as a measuring command found it (LoudnessMatch), kept so that a
        later run of the same input measures nothing again. */
    struct LoudnessNote
    {
        double integrated = 0.0; ///< LUFS
        double truePeak = 0.0;   ///< dBTP; minus infinity for digital silence
        double seconds = 0.0;
    };

    /** Keeps what measuringCommand found of an input in inputWhenMeasured's state: one small
        file per input in the folder "loudness" beside the records, by a hash of its path,
        replaced whole by a rename (a Stop or a kill leaves the old note or the new one).
        Whatever the choice of only new and changed files. The system's reason, or empty. */
    juce::String noteLoudness (const juce::String& inputPath,
                               const FileState& inputWhenMeasured,
                               const juce::String& measuringCommand,
                               const LoudnessNote& note) const;

    /** The note of the input when it was made by exactly measuringCommand and the input is
        still in the state noted (size, modification time, inode, change time). */
    std::optional<LoudnessNote> loudnessOf (const juce::String& inputPath,
                                            const juce::String& measuringCommand) const;

    /** The file that holds the record of an input and output pair. */
    juce::File recordFileFor (const juce::String& inputPath, const juce::String& outputPath) const;

private:
    std::string recordPathFor (const std::string& inputBytes, const std::string& outputBytes) const;
    std::string makerNotePathFor (const std::string& outputBytes) const;
    std::string loudnessNotePathFor (const std::string& inputBytes) const;

    juce::File folder;
    std::string folderBytes;
};

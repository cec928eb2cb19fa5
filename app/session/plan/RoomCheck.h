#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/**
    Whether a run's outputs fit on their disks, decided before the first FFmpeg starts, so
    that a card too small for the whole run gets the whole beginning of it: on each disk,
    the longest run of outputs in the player's order (folder by folder, each folder's files
    by name) that fits is converted, and every output after it is left out, with the room
    it needed and the room there was. A player then finds each folder complete from its
    first file on, with nothing missing in its middle.

    Each output's size follows from its input's duration and the output's format (rate x
    channels x bytes per sample, and the 44-byte header), rounded up to the disk's cluster;
    the folders and names it adds are counted as well. Inputs are probed only when their
    outputs could fill the disk at all: at the longest the input's own header allows
    (InputDurationBound), else at the least any input holds per second (maxExpansion); a
    rate or channels the options leave to the input count at 192 kHz and 8. They are read
    many to one FFmpeg, a share for each core; outputs that are no PCM have no
    size known before they are written, and are not weighed. What cannot
    be weighed here (an input FFmpeg cannot read, one of no known duration) counts as
    nothing: the run's own check of each file still stands.

    Window-free; the plan runs it on the run's preparation thread, before any lane runs.
*/
struct RoomCheck
{
    /** What the caller follows of a check: whether to give up (a Stop), and how many of the
        inputs given to FFmpeg it has described. Both are called on the threads that probe,
        several at once. */
    struct Watch
    {
        /** True once the check should end: the probing FFmpegs are killed, nothing more is
            read, and what is not known counts as nothing. */
        std::function<bool()> shouldStop;

        /** After each probing FFmpeg has ended: inputs described so far, of how many. */
        std::function<void (int probed, int toProbe)> probed;

        bool stopped() const { return shouldStop != nullptr && shouldStop(); }
    };

    /** An output the run would write. Paths are path texts. */
    struct Output
    {
        juce::String inputPath;
        juce::String outputPath;
        juce::String temporaryPath;
    };

    /** What the decision needs of one output, in the player's order on its disk. */
    struct Weighed
    {
        juce::int64 needs = 0; ///< what writing it takes on the disk, its share of folders included
        juce::int64 frees = 0; ///< what a killed run's unfinished file for it takes there now (an old output
                               ///< it replaces stays until replaced, and frees nothing before)
    };

    /** How many of the outputs, in order, are written: the longest beginning whose needs fit
        in freeBytes and what its replaced outputs free. */
    static size_t howManyFit (const std::vector<Weighed>& inPlayerOrder, juce::int64 freeBytes);

    /** The least an input is taken to hold per second of audio: 80 bytes (640 bit/s),
        below the slowest speech codec FFmpeg reads (Codec2 at 700 bit/s; AMR-NB takes
        4750, MP3 and Opus 6000 and more). */
    static constexpr double leastInputBytesPerSecond = 80.0;

    /** How many times its input's size an output may be at most, for outputs of
        outputBytesPerSecond: 2205 for 44.1 kHz stereo 16-bit. Inputs that make more sound
        than that from their bytes are rare (a tracker module, a FLAC of silence in its
        largest blocks); for those the run's own check stands. */
    static double maxExpansion (double outputBytesPerSecond)
    {
        return outputBytesPerSecond / leastInputBytesPerSecond;
    }

    /** The bytes per second of the PCM output these option arguments make of an input that
        FFmpeg describes with inputStreamLine ("Stream #0:0: Audio: mp3, 44100 Hz, stereo,
        ..."): "-ar", "-ac" and "-acodec" where given, else the input's rate and channels,
        and 16-bit samples (what FFmpeg writes into a WAV file). 0 when not known. With no
        stream line, only when the arguments name all three. */
    static double outputBytesPerSecond (const juce::String& optionArguments,
                                        const juce::String& inputStreamLine = {});

    /** What FFmpeg says of an input: its Duration (in seconds) and its first audio stream. */
    struct Probed
    {
        double seconds = 0.0;
        juce::String audioStream;
    };

    /** Reads every input's header, many inputs to one FFmpeg ("-i" each, no output: FFmpeg
        describes them and ends), the commands several at a time. An input FFmpeg cannot
        open, or whose duration it does not know, gets nothing; so do the inputs of an FFmpeg
        that has not ended after 20 seconds, which is killed, or when watch says to stop. */
    static std::vector<std::optional<Probed>>
    probe (const juce::String& ffmpegPath, const juce::StringArray& inputPaths, const Watch& watch = {});

    /** What weigh decided. */
    struct Result
    {
        /** For each output, in the order given: why it is not converted (translated), or
            empty when it is. */
        juce::StringArray leftOut;

        /** One line for each disk that cannot hold every output: how many of them it holds
            and which are converted. Translated. */
        juce::StringArray notes;

        /** For each output, in the order given: what it was weighed at; nothing where its
            disk was not asked, or plainly has room for everything. */
        std::vector<Weighed> weighed;

        /** The room on one disk that outputs go to: free now, and what the run takes of it
            (the outputs it converts, their folders and names). */
        struct DiskRoom
        {
            juce::String place;        ///< the chosen folder when on this disk, else an output's folder
            juce::int64 freeBytes = 0; ///< free now, for an ordinary user
            juce::int64 needs = 0;     ///< what the outputs converted take
            bool needsAtMost = false;  ///< needs is a bound, not weighed: the room was plain
        };

        /** Each disk asked, in the order of the outputs first on it; a disk that gives no
            size, or outputs that are no PCM, are not here. */
        std::vector<DiskRoom> disks;

        /** Inputs given to FFmpeg to learn their durations (0: the room was plain). */
        int probed = 0;

        /** The watch said to stop before everything was weighed: nothing here is decided. */
        bool stopped = false;
    };

    /** Weighs outputs (in any order) on their disks. destinationFolder is the chosen output
        folder (a path text; empty: beside the inputs), where the hidden folder of unfinished
        outputs is made too. The files in removedFirst (path texts) are removed before any
        output is written: the room they take counts as free. */
    static Result weigh (const std::vector<Output>& outputs,
                         const juce::String& ffmpegPath,
                         const juce::String& optionArguments,
                         const juce::String& destinationFolder,
                         const Watch& watch = {},
                         const juce::StringArray& removedFirst = {});
};

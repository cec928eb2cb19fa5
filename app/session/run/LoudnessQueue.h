#pragma once

#include "LoudnessMatch.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

/**
    The files of a run that follow loudness matching: which still need their loudness
    measured (a measuring job each, taken before any conversion), and, once every file of a
    file's gain is measured (the file itself, or its whole folder as an album), the option
    arguments its conversion gets and its log line. Files whose figures the records kept
    come measured. A file is held back only while its own gain is unknown, so the files of
    other folders convert meanwhile.

    Window-free and thread-free: the scheduler's, used under the session's lock.
*/
class LoudnessQueue
{
public:
    struct File
    {
        juce::String inputPath;
        juce::String album;            ///< its folder, when folders are albums; empty: the file alone
        juce::String baseOptions;      ///< the run's option arguments, without the gain matched
        juce::String measuringCommand; ///< LoudnessMatch::measuringCommandLine
        std::optional<LoudnessMatch::Measurement> measured;
    };

    /** A run begins with these settings and FFmpeg: what a stopped run left here stays for
        the inputs still queued (stillQueued), to be measured by this run's FFmpeg; the rest
        goes. */
    void begin (const LoudnessMatch::Settings& settings,
                const std::set<juce::String>& stillQueued,
                const juce::String& ffmpegPath = {});

    void add (File file);
    void clear();

    bool isEmpty() const noexcept { return files.empty(); }
    bool hasMeasuringToDo() const noexcept { return !toMeasure.empty(); }
    int numToMeasure() const noexcept { return (int) toMeasure.size(); }

    /** Measuring jobs taken and not yet ended: files waiting for them may still be freed. */
    bool measuringGoesOn() const noexcept { return !measuring.empty(); }

    /** The next file to measure (its input path); it counts as measuring until measured() or
        giveBack(). */
    const File& takeNextToMeasure();

    /** A measuring job ended with these figures (usable or not). */
    void measured (const juce::String& inputPath, const LoudnessMatch::Measurement& measurement);

    /** A measuring job that was stopped: the file is measured again first; alone, when the
        FFmpeg it shared failed (only its own says why). */
    void giveBack (const juce::String& inputPath, bool measureAlone = false);

    /** Whether the next file to measure may share its FFmpeg with the ones after it. */
    bool nextMeasuresAlone() const { return !toMeasure.empty() && alone.count (toMeasure.front()) != 0; }

    /** The option arguments the next file to measure is measured for. */
    const juce::String& nextBaseOptions() const { return files[indexOf.at (toMeasure.front())].baseOptions; }

    /** True for a file here whose gain is not known yet. */
    bool waitsFor (const juce::String& inputPath) const;

    /** A file's conversion as its gain makes it, once known: its option arguments and the
        line its log block gets. */
    struct Decided
    {
        juce::String optionArguments;
        juce::String logLine;
        LoudnessMatch::Gain gain;
    };

    std::optional<Decided> decidedFor (const juce::String& inputPath) const;

    const LoudnessMatch::Settings& getSettings() const noexcept { return settings; }

private:
    juce::String groupOf (const File& file) const
    {
        return file.album.isNotEmpty() ? "album:" + file.album : "file:" + file.inputPath;
    }

    LoudnessMatch::Settings settings;
    std::vector<File> files;
    std::map<juce::String, size_t> indexOf;             ///< by input path
    std::map<juce::String, std::vector<size_t>> groups; ///< files of one gain
    std::map<juce::String, int> unmeasuredIn;           ///< by group
    std::vector<juce::String> toMeasure;                ///< input paths, in order
    std::set<juce::String> measuring;
    std::set<juce::String> alone;
};

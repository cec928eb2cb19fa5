#pragma once

namespace juce
{

/**
    Picks, out of FFmpeg's console output, the line that names why a command failed:
    "/music/QEV_Wav/a.wav: Read-only file system" rather than "Conversion failed!", a
    statistics line or a line of the version banner. Lines are kept whole, as FFmpeg
    printed them (trimmed), since they often name the file as well.

    The rule, in this order:
    1. A cause line: one that ends in ": " and an error text, either the system's (as
       FFmpeg prints them, in the C locale: "No space left on device", "Permission
       denied") or one of FFmpeg's own ("Invalid data found when processing input",
       "End of file"). The last one wins, unless the last cause line that names an
       absolute path ends in the same error text: that one tells more ("Error closing
       file /a/b.wav: ..." rather than "av_interleaved_write_frame(): ...").
       "Invalid argument", FFmpeg's word for an input its reader gave up on, gives way to
       what the last plain line a part of FFmpeg printed before it says went wrong:
       "/a/b.mp3: Failed to read frame size: Could not seek to 1026." (from "[mp3 @ 0x...]
       Failed to read frame size: ..." and "/a/b.mp3: Invalid argument").
    2. Otherwise the last plain line: none of the progress and statistics lines, the
       version banner and build configuration, the description of inputs and outputs
       ("Input #0", "Duration:", "Stream #0:0", metadata entries), and none of FFmpeg's
       closing verdicts that name no cause (below).
    3. Otherwise the last closing verdict, "Error marking filters as finished" say, but
       never "Conversion failed!".
    4. Otherwise nothing.

    Fed on the runner's thread one line at a time; holds a handful of lines, whatever the
    length of the output.
*/
class FFmpegReasonLine
{
public:
    enum class Kind
    {
        cause,   ///< ends in an error text
        plain,   ///< anything else worth showing
        verdict, ///< a closing line that names no cause
        noise    ///< progress, statistics, banner, stream description, "Conversion failed!"
    };

    /** Forgets every line (a new command begins). */
    void clear();

    /** Takes one console line, trimmed and not empty. */
    void add (const String& line);

    /** The line that names the cause best, by the rule above; empty when there is none. */
    String get() const;

    /** The rule applied to whole output at once. */
    static String pick (const StringArray& lines);

    /** Which kind of line this is. */
    static Kind classify (const String& line);

    /** The error text a cause line ends in ("No space left on device"), or empty. */
    static String errorTextOf (const String& line);

private:
    String lastCause, lastCauseWithPath, lastPlain, lastVerdict;
    String lastPartsPlain;   ///< the last plain line of a part of FFmpeg ("[mp3 @ 0x...] ...")
    String causeExplanation; ///< what lastPartsPlain was when an "Invalid argument" came
};

} // namespace juce

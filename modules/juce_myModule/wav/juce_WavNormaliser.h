#pragma once

namespace juce
{

/**
    Rewrites a WAV file in place into the canonical form that simple players expect
    (CanonicalWav: the RIFF header, one 16-byte "fmt " chunk and the "data" chunk, the
    44-byte header, nothing else). WAVE_FORMAT_EXTENSIBLE becomes the plain format tag
    that its sub-format names (PCM 1, IEEE float 3, A-law 6, ...); with any other
    sub-format the file is left as it is. The "fmt " chunk keeps its first 16 bytes (the
    extension size that FFmpeg writes for float, A-law and mu-law is dropped), and chunks
    other than "fmt " and "data" ("fact", "LIST", ...) are not copied. The format is
    copied whatever it is: CanonicalWav::isCanonical judges the result. A "data" size of
    0 means, as for FFmpeg, that the samples run to the end.

    The file is streamed through a hidden temporary file beside it, which takes the
    original's place only when complete, and only if the original is still the regular
    file that was read (a link in its place is left alone). A file that cannot be rewritten
    safely is left byte for byte as it was, and the temporary file never outlives the call.
*/
class WavNormaliser
{
public:
    enum class Result
    {
        rewritten,     ///< the file now holds the canonical form
        leftUnchanged, ///< not a RIFF/WAVE file, or nothing safe to rewrite
        tooLarge,      ///< samples beyond what a WAV's 32-bit sizes describe: left as it is
        failed,        ///< an I/O error; normalise leaves the file as it was before the call
        aborted        ///< shouldAbort returned true; normalise leaves the file as it was before the call
    };

    /** How many bytes after the "data" chunk's header are samples. */
    enum class SampleExtent
    {
        asDeclared, ///< what its size says (0: to the end), at most what the file holds
        toTheEnd    ///< every whole block to the file's end: samples past a size that is too small
    };

    /** The system's error number behind the last Result::failed of normalise on the calling
        thread (ENOSPC for a disk that took fewer bytes than it was given without an error),
        0 when the last call did not fail or knew no number. */
    static int lastFailure() noexcept;

    /** Rewrites the file at outputPath. Never throws, never reports. */
    static Result normalise (const String& outputPath);

    /** As normalise (outputPath), but asks shouldAbort between blocks of the sample copy
        and abandons the rewrite as soon as it returns true. Called on the calling thread.
    */
    static Result normalise (const String& outputPath, std::function<bool()> shouldAbort);

    /** As normalise (outputPath, shouldAbort), taking the samples as extent says. */
    static Result
    normalise (const String& outputPath, std::function<bool()> shouldAbort, SampleExtent extent);

    /** The same canonical form, made within the file itself: the samples move down to the
        44-byte header and the file is cut to its new length. Moving costs about a tenth of
        the copy that normalise makes (no second file to fill, none to free), which is what
        the rewrite of a long output would otherwise add to FFmpeg's own time.

        Only for a file that nobody else holds: the output that the caller's FFmpeg has just
        written and ended. It is not atomic: should the move fail or be aborted midway, the
        file is left incomplete, with FFmpeg's header, and never passes for a canonical one
        (the caller deletes it). A file under several names, or one that cannot be opened for
        writing, goes to normalise instead, with all its rules. Links, FIFOs and unsuitable
        files are left as they are, as by normalise.
    */
    static Result normaliseInPlace (const String& outputPath, std::function<bool()> shouldAbort);

    /** The hidden temporary file used for outputPath: "." + name, in the same folder. */
    static File temporaryFileFor (const File& output);

    /** The largest sample body that a 32-bit RIFF size can describe behind the 44-byte
        header (36 bytes of it count, plus room for a pad byte); longer files are left
        as they are rather than cut (Result::tooLarge).
    */
    static constexpr int64 maxDataSize = CanonicalWav::maxDataSize;

    /** The sample body is copied in blocks of this many bytes; a Stop can abandon the
        rewrite between two blocks. */
    static constexpr int copyBlockSize = 1 << 20;
};

} // namespace juce

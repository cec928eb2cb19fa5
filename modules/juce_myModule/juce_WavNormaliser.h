#pragma once

namespace juce
{

/**
    Rewrites a WAV file in place into the canonical form that simple players expect: the
    RIFF header, one 16-byte "fmt " chunk and the "data" chunk (the 44-byte header),
    nothing else. WAVE_FORMAT_EXTENSIBLE becomes plain PCM (tag 1) or IEEE float (tag 3).

    The file is streamed through a hidden temporary file beside it, which is moved over
    the original only when complete. A file that cannot be rewritten safely is left
    byte for byte as it was.
*/
class WavNormaliser
{
public:
    enum class Result
    {
        rewritten,      ///< the file now holds the canonical form
        leftUnchanged,  ///< not a RIFF/WAVE file, or nothing safe to rewrite
        failed          ///< an I/O error; the file is as it was before the call
    };

    /** Rewrites the file at outputPath. Never throws, never reports. */
    static Result normalise (const String& outputPath);

    /** The hidden temporary file used for outputPath: "." + name, in the same folder. */
    static File temporaryFileFor (const File& output);
};

} // namespace juce

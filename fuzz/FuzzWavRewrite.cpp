// The WAV rewrite on arbitrary file contents: it may rewrite the file, but then into a
// 44-byte-header WAV whose samples come from the original; otherwise the file keeps every byte,
// and the temporary file never remains. Made in place, the same contents must end the same way,
// byte for byte.
#include <juce_myModule/juce_myModule.h>

#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>

namespace
{
juce::File workFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("qev-fuzz-wav-" + juce::String ((int) ::getpid()));
        f.createDirectory();
        return f;
    }();
    return folder;
}

std::string contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto wav = workFolder().getChildFile ("out.wav");
    const std::string original (reinterpret_cast<const char*> (data), size);

    if (!wav.replaceWithData (data, size))
        std::abort();

    const auto result = juce::WavNormaliser::normalise (wav.getFullPathName());
    const auto after = contentsOf (wav);

    if (juce::WavNormaliser::temporaryFileFor (wav).exists())
        std::abort();

    if (result == juce::WavNormaliser::Result::rewritten)
    {
        // The 44-byte header with sizes that tell the truth, whatever the format tag.
        if (after.size() < 44 || after.compare (0, 4, "RIFF") != 0
            || after.compare (8, 12, "WAVEfmt \x10\0\0\0", 12) != 0 || after.compare (36, 4, "data") != 0)
            std::abort();

        const auto riffSize = (size_t) juce::ByteOrder::littleEndianInt (after.data() + 4);
        const auto dataSize = (size_t) juce::ByteOrder::littleEndianInt (after.data() + 40);

        if (riffSize != after.size() - 8 || dataSize + (dataSize & 1) != after.size() - 44)
            std::abort();

        // Whenever the format itself is one a player can read, the check must accept the
        // rewrite: the normaliser and the check agree on the layout.
        const auto* format = reinterpret_cast<const juce::uint8*> (after.data() + 20);
        const auto blockAlign = (size_t) juce::ByteOrder::littleEndianShort (format + 12);

        if (juce::CanonicalWav::hasConsistentFormat (format) && dataSize % blockAlign == 0
            && !juce::CanonicalWav::isCanonical (wav))
            std::abort();

        // Every sample byte written comes from the original, in one piece and in order.

        if (dataSize > 0 && original.find (after.substr (44, dataSize)) == std::string::npos)
            std::abort();
    }
    else if (after != original)
    {
        std::abort();
    }

    const auto inPlace = workFolder().getChildFile ("in-place.wav");

    if (!inPlace.replaceWithData (data, size))
        std::abort();

    if (juce::WavNormaliser::normaliseInPlace (inPlace.getFullPathName(), nullptr) != result
        || contentsOf (inPlace) != after)
        std::abort();

    return 0;
}

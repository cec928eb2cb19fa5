/*
 * Decides when a conversion needs dither, from the FFmpeg option text and the first bytes of the
 * input file. argumentsAfter() adds the resampler arguments, and the dither when the output is
 * integer PCM below 32 bits. Later argumentsForInput() takes the dither out again for an input
 * whose samples pass through unchanged. For that, readSampleFormat() picks a WAV, FLAC or AIFF
 * header parser and requantises() compares its result with the options. A format that cannot be
 * determined counts as needing dither.
 */
#include "SoundQuality.h"
#include "ConversionCommand.h"

#include <juce_myModule/juce_myModule.h>

#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace SoundQuality
{
namespace
{
/** Enough of a file to find its format in: chunks before "fmt " or "COMM" are few and short. */
constexpr size_t headerBytesRead = 4096;

// Gives at most headerBytesRead bytes, fewer for a short file and none when opening or reading
// fails, so each parser checks the length before it reads a field.
std::vector<juce::uint8> readHead (const juce::String& path)
{
    std::vector<juce::uint8> bytes (headerBytesRead);
    // O_CLOEXEC keeps child processes from inheriting the descriptor.
    const int fd = ::open (juce::PathText::toBytes (path).c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    const auto got = juce::retryWhileInterrupted ([&] { return ::read (fd, bytes.data(), bytes.size()); });
    ::close (fd);
    bytes.resize (got > 0 ? (size_t) got : 0);
    return bytes;
}

// Compares exactly four bytes, so tags are padded with a space where needed ("fmt "). False when
// fewer than four bytes remain at that position.
bool startsWith (const std::vector<juce::uint8>& bytes, size_t at, const char* tag)
{
    return at + 4 <= bytes.size() && std::memcmp (bytes.data() + at, tag, 4) == 0;
}

juce::uint32 le32 (const juce::uint8* p)
{
    // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 does not fit a
    // signed int. Bytes 44 AC 00 00 give 44100.
    return (juce::uint32) (p[0] | p[1] << 8 | p[2] << 16 | (juce::uint32) p[3] << 24);
}
juce::uint16 le16 (const juce::uint8* p) { return (juce::uint16) (p[0] | p[1] << 8); }
juce::uint32 be32 (const juce::uint8* p)
{
    return (juce::uint32) ((juce::uint32) p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}
juce::uint16 be16 (const juce::uint8* p) { return (juce::uint16) (p[0] << 8 | p[1]); }

SampleFormat wavFormat (const std::vector<juce::uint8>& bytes)
{
    juce::RiffLayout::Walk walk;
    walk.maxChunks = std::numeric_limits<int>::max();
    walk.anyId = true;
    walk.rf64 = true;
    const auto* fmt = juce::RiffLayout::of (bytes.data(), bytes.size(), walk).find ("fmt ");

    if (fmt == nullptr)
        return {};

    const auto size = fmt->declaredSize;
    const auto at = (size_t) fmt->offset;
    // The offset is that of the chunk's header; its id and size take 8 bytes before the body.
    const auto* body = bytes.data() + at + 8;

    // Both tests are needed: the declared size may be too small for the fields, or the body may
    // run past the bytes that were read.
    if (size < 16 || at + 8 + 16 > bytes.size())
        return {};

    auto tag = le16 (body);
    int bits = le16 (body + 14);

    // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes are the plain tag.
    if (tag == 0xfffe && size >= 40 && at + 8 + 26 <= bytes.size())
    {
        // The valid bits can be fewer than the container's: 24 in a 32-bit container gives 24, so
        // a 24-bit output loses nothing. Zero keeps the container's size.
        if (const auto valid = le16 (body + 18); valid != 0)
            bits = valid;

        tag = le16 (body + 24);
    }

    const int channels = le16 (body + 2);
    const auto rate = (int) le32 (body + 4);

    if (tag == 1 && bits > 0)
        return { true, false, bits, rate, channels };

    if (tag == 3)
        return { true, true, bits, rate, channels };

    return {};
}

SampleFormat flacFormat (const std::vector<juce::uint8>& bytes)
{
    // The first metadata block is always STREAMINFO: 4 bytes of block header, then from its
    // byte 10 the sample rate (20 bits), the channels less one (3) and the bits less one (5).
    if (bytes.size() < 8 + 14)
        return {};

    // Skips the 4-byte "fLaC" marker and the 4-byte block header.
    const auto* info = bytes.data() + 8;
    // For 44100 the bytes begin 0A C4 4x: 40960 + 3136 + 4.
    const auto rate = (int) ((juce::uint32) info[10] << 12 | (juce::uint32) info[11] << 4 | info[12] >> 4);
    const int channels = ((info[12] >> 1) & 7) + 1;
    // The five bits straddle two bytes. For 24 bits the stored 23 is split into 1 and 7: 16 + 7 +
    // 1 = 24.
    return { true, false, (((info[12] & 1) << 4) | (info[13] >> 4)) + 1, rate, channels };
}

/** AIFF's sample rate: an 80-bit IEEE extended number (sign and exponent, then a 64-bit
    mantissa with its integer bit). Whole rates only; 0 for anything odd. */
int extendedRate (const juce::uint8* p)
{
    const int exponent = (be16 (p) & 0x7fff) - 16383;
    const auto mantissa = (juce::uint64) be32 (p + 2) << 32 | be32 (p + 6);

    if ((p[0] & 0x80) != 0 || exponent < 0 || exponent > 31)
        return 0;

    // For 44100 the exponent is 15 and the mantissa starts with AC44; shifting right by 48 leaves
    // 0xAC44. Any fraction is dropped.
    return (int) (mantissa >> (63 - exponent));
}

SampleFormat aiffFormat (const std::vector<juce::uint8>& bytes, bool compressed)
{
    // Chunks start after "FORM", the size and the form type, 12 bytes in all. A COMM chunk beyond
    // the bytes read leaves the format unknown.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = (size_t) be32 (bytes.data() + at + 4);
        const auto* body = bytes.data() + at + 8;

        if (startsWith (bytes, at, "COMM"))
        {
            if (at + 8 + 18 > bytes.size())
                return {};

            const int channels = be16 (body);
            const int bits = be16 (body + 6);
            const auto rate = extendedRate (body + 8);

            if (!compressed)
                return { true, false, bits, rate, channels };

            // AIFF-C puts a four-character compression type after the 18 bytes that both kinds
            // share.
            if (at + 8 + 22 > bytes.size())
                return {};

            const juce::String type ((const char*) body + 18, 4);

            if (type == "NONE" || type == "twos" || type == "sowt")
                return { true, false, bits, rate, channels };

            // For float data the type decides the width, not the header's bits field.
            if (type.equalsIgnoreCase ("fl32") || type.equalsIgnoreCase ("fl64"))
                return { true, true, type.equalsIgnoreCase ("fl32") ? 32 : 64, rate, channels };

            return {};
        }

        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }

    return {};
}

} // namespace

int integerOutputBits (const juce::String& optionArguments)
{
    for (const auto& word : ConversionCommand::splitArguments (optionArguments))
    {
        if (word == "pcm_u8" || word == "pcm_s8")
            return 8;

        // pcm_s16le, pcm_s24be, pcm_s32le, ...: the digits after "pcm_s".
        if (word.startsWith ("pcm_s") && word.length() >= 7
            && word.substring (5, 7).containsOnly ("0123456789"))
            return word.substring (5, 7).getIntValue();
    }

    // No integer PCM codec was named, as with pcm_f32le. argumentsAfter() then adds no dither.
    return 0;
}

namespace
{
/** The number after the last option named "-" + name ("-ar 8000" gives 8000); 0 without it. */
int numberAfterOption (const juce::String& optionArguments, const char* option)
{
    const auto words = ConversionCommand::splitArguments (optionArguments);
    int number = 0;

    // Stops one word early, so an option at the very end without a value is ignored.
    for (int i = 0; i + 1 < words.size(); ++i)
        if (words[i] == option)
            number = words[i + 1].getIntValue();

    return number;
}
} // namespace

int outputSampleRate (const juce::String& optionArguments)
{
    return numberAfterOption (optionArguments, "-ar");
}

int outputChannels (const juce::String& optionArguments)
{
    return numberAfterOption (optionArguments, "-ac");
}

double gainOf (const juce::String& optionArguments)
{
    const auto volume = optionArguments.indexOf ("volume=");

    if (volume < 0)
        return 0.0;

    // Skips the 7 characters of "volume=" and reads up to "dB": "volume=-3.5dB" gives -3.5.
    return optionArguments.substring (volume + 7).upToFirstOccurrenceOf ("dB", false, true).getDoubleValue();
}

SampleFormat readSampleFormat (const juce::String& inputPath)
{
    const auto bytes = readHead (inputPath);

    if ((startsWith (bytes, 0, "RIFF") || startsWith (bytes, 0, "RF64")) && startsWith (bytes, 8, "WAVE"))
        return wavFormat (bytes);

    if (startsWith (bytes, 0, "fLaC"))
        return flacFormat (bytes);

    if (startsWith (bytes, 0, "FORM") && (startsWith (bytes, 8, "AIFF") || startsWith (bytes, 8, "AIFC")))
        return aiffFormat (bytes, startsWith (bytes, 8, "AIFC"));

    return {};
}

juce::String argumentsAfter (const juce::String& optionArguments)
{
    const auto bits = integerOutputBits (optionArguments);
    juce::String arguments (resamplerArguments);

    if (bits > 0 && bits < 32)
        arguments << " " << ditherArguments;

    return arguments;
}

// A 16-bit source to pcm_s16le at the same rate and channels with 0 dB gives false; a 24-bit
// source gives true. A rate or channel count of 0 means the option is absent, so the source's own
// value stays.
bool requantises (const SampleFormat& source, const juce::String& optionArguments)
{
    const auto rate = outputSampleRate (optionArguments);
    const auto channels = outputChannels (optionArguments);

    // A new rate or a channel mix makes new sample values between the old steps, as a gain does.
    return !source.known || source.isFloat || source.bits > integerOutputBits (optionArguments)
           || gainOf (optionArguments) != 0.0 || (rate > 0 && rate != source.sampleRate)
           || (channels > 0 && channels != source.channels);
}

juce::String argumentsForInput (const juce::String& optionArguments, const juce::String& inputPath)
{
    // The text test comes first, so the file is not opened when there is no dither to remove.
    if (!optionArguments.contains (ditherArguments)
        || requantises (readSampleFormat (inputPath), optionArguments))
        return optionArguments;

    // Removing it with its leading space first avoids a doubled space; the second pass catches it
    // at the start of the text.
    return optionArguments.replace (juce::String (" ") + ditherArguments, {})
        .replace (ditherArguments, {})
        .trim();
}
} // namespace SoundQuality

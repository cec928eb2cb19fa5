/*
 * Counts samples, those at full scale and the highest magnitude, over little-endian bytes that
 * arrive in blocks of any size. add completes a sample left over from the previous call, measures
 * the whole ones in the block and keeps the remaining bytes, so blocks must come in stream order.
 * Its own loops for 16-bit and 32-bit float must agree with the same cases in measure, which still
 * gets their split samples. ofCanonicalWav checks a file's 44-byte header and feeds the samples
 * through add.
 */
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace juce
{

SampleLevels::SampleLevels (Encoding encodingToRead) noexcept
    : encoding (encodingToRead)
{
    // No encoding may be wider than the 8 bytes of partial, and none may leave this 0, since add
    // divides by it.
    switch (encoding)
    {
        case Encoding::unsigned8: bytesPerSample = 1; break;
        case Encoding::signed16: bytesPerSample = 2; break;
        case Encoding::signed24: bytesPerSample = 3; break;
        case Encoding::signed32:
        case Encoding::float32: bytesPerSample = 4; break;
        case Encoding::float64:
        default: bytesPerSample = 8; break;
    }
}

bool SampleLevels::encodingOf (uint16 formatTag, int bitsPerSample, Encoding& encodingOut) noexcept
{
    const std::pair<std::pair<uint16, int>, Encoding> known[] = {
        { { 1, 8 }, Encoding::unsigned8 }, { { 1, 16 }, Encoding::signed16 },
        { { 1, 24 }, Encoding::signed24 }, { { 1, 32 }, Encoding::signed32 },
        { { 3, 32 }, Encoding::float32 },  { { 3, 64 }, Encoding::float64 },
    };

    for (const auto& [format, encodingFound] : known)
    {
        // A pair outside the table, such as tag 1 with 20 bits, leaves encodingOut untouched.
        if (format.first == formatTag && format.second == bitsPerSample)
        {
            encodingOut = encodingFound;
            return true;
        }
    }

    return false;
}

void SampleLevels::measure (const uint8* s) noexcept
{
    ++measured;
    double magnitude = 0.0;
    bool full = false;

    switch (encoding)
    {
        case Encoding::unsigned8:
            // Silence is 128, so the range is lopsided: code 0 gives 128 / 128 = 1.0 and code 255
            // gives 127 / 128, about 0.992, yet both count as full scale.
            full = s[0] == 0 || s[0] == 255;
            magnitude = std::abs ((int) s[0] - 128) / 128.0;
            break;
        case Encoding::signed16:
        {
            const auto v = (int16) ByteOrder::littleEndianShort (s);
            full = v == std::numeric_limits<int16>::min() || v == std::numeric_limits<int16>::max();
            magnitude = std::abs ((int) v) / 32768.0;
            break;
        }
        case Encoding::signed24:
        {
            const auto v = ByteOrder::littleEndian24Bit (s);
            full = v == -8388608 || v == 8388607;
            magnitude = std::abs (v) / 8388608.0;
            break;
        }
        case Encoding::signed32:
        {
            const auto v = (int32) ByteOrder::littleEndianInt (s);
            full = v == std::numeric_limits<int32>::min() || v == std::numeric_limits<int32>::max();
            // Widened first: the lowest code has no positive counterpart in 32 bits, so std::abs
            // on the int would overflow.
            magnitude = std::abs ((double) v) / 2147483648.0;
            break;
        }
        case Encoding::float32:
        {
            float v;
            std::memcpy (&v, s, 4);
            magnitude = std::abs ((double) ByteOrder::swapIfBigEndian (v));
            full = magnitude >= 1.0;
            break;
        }
        case Encoding::float64:
        {
            double v;
            std::memcpy (&v, s, 8);
            magnitude = std::abs (ByteOrder::swapIfBigEndian (v));
            full = magnitude >= 1.0;
            break;
        }
    }

    atFullScale += full ? 1 : 0;
    // The argument order matters for a NaN: it compares false, so highest stays as it was.
    highest = std::max (highest, magnitude);
}

void SampleLevels::add (const void* bytes, size_t numBytes) noexcept
{
    const auto* p = static_cast<const uint8*> (bytes);
    const auto sampleBytes = (size_t) bytesPerSample;

    if (partialBytes > 0)
    {
        // With 1 byte of a 24-bit sample held, this takes 2 more; a block of 1 byte leaves the
        // sample partial and nothing is measured yet.
        const auto taken = std::min (sampleBytes - (size_t) partialBytes, numBytes);
        std::memcpy (partial + partialBytes, p, taken);
        partialBytes += (int) taken;
        p += taken;
        numBytes -= taken;

        if ((size_t) partialBytes < sampleBytes)
            return;

        measure (partial);
        partialBytes = 0;
    }

    const auto whole = numBytes / sampleBytes;

    // 16 bit, the output most runs make, in a loop the compiler can vectorise.
    if (encoding == Encoding::signed16)
    {
        // Kept as int, so that -lowest can be 32768 for code -32768, which gives a peak of 1.0.
        int lowest = 0, highestCode = 0;
        int64 full = 0;

        for (size_t i = 0; i < whole; ++i)
        {
            const int v = (int16) ByteOrder::littleEndianShort (p + 2 * i);
            full += (v == -32768 || v == 32767) ? 1 : 0;
            lowest = std::min (lowest, v);
            highestCode = std::max (highestCode, v);
        }

        measured += (int64) whole;
        atFullScale += full;
        highest = std::max (highest, std::max (-lowest, highestCode) / 32768.0);
    }
    // Float, what a player's 32-bit output holds: the same, without a branch per sample.
    else if (encoding == Encoding::float32)
    {
        float largest = 0.0f;
        int64 full = 0;

        for (size_t i = 0; i < whole; ++i)
        {
            float v;
            std::memcpy (&v, p + 4 * i, 4);
            const auto magnitude = std::abs (ByteOrder::swapIfBigEndian (v));
            full += magnitude >= 1.0f ? 1 : 0;
            largest = std::max (largest, magnitude);
        }

        measured += (int64) whole;
        atFullScale += full;
        highest = std::max (highest, (double) largest);
    }
    else
    {
        for (size_t i = 0; i < whole; ++i)
            measure (p + i * sampleBytes);
    }

    // Always less than one sample, so it fits in partial, which is empty by now.
    partialBytes = (int) (numBytes - whole * sampleBytes);
    std::memcpy (partial, p + whole * sampleBytes, (size_t) partialBytes);
}

std::optional<SampleLevels> SampleLevels::ofCanonicalWav (const String& path, bool integerOnly)
{
    const int fd = ::open (PathText::toBytes (path).c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    // 65536 is no multiple of 3, so a full block of 24-bit samples leaves 1 byte over, which add
    // carries into the next.
    std::vector<uint8> block (1 << 16);
    std::optional<SampleLevels> levels;
    Encoding encodingFound;
    int64 dataLeft = 0;

    const auto got =
        retryWhileInterrupted ([&] { return ::read (fd, block.data(), CanonicalWav::headerSize); });

    // "data" at 36 is what lets the tag, the bits and the size be read at fixed places. encodingOf
    // has to come before the integerOnly test, which reads the encodingFound it sets.
    if (got == CanonicalWav::headerSize && std::memcmp (block.data(), "RIFF", 4) == 0
        && std::memcmp (block.data() + 36, "data", 4) == 0
        && encodingOf (ByteOrder::littleEndianShort (block.data() + 20),
                       ByteOrder::littleEndianShort (block.data() + 34),
                       encodingFound)
        && !(integerOnly && (encodingFound == Encoding::float32 || encodingFound == Encoding::float64)))
    {
        levels.emplace (encodingFound);
        dataLeft = (int64) ByteOrder::littleEndianInt (block.data() + 40);

        while (dataLeft > 0)
        {
            const auto n = retryWhileInterrupted (
                [&] {
                    return ::read (fd,
                                   block.data(),
                                   (size_t) std::min<int64> (dataLeft, (int64) block.size()));
                });

            if (n <= 0)
            {
                // A file that ends before its declared size counts as unreadable, so levels of
                // only some samples are not returned.
                levels.reset();
                break;
            }

            levels->add (block.data(), (size_t) n);
            dataLeft -= n;
        }
    }

    ::close (fd);
    return levels;
}

} // namespace juce

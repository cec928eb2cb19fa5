#include "InputDurationBound.h"

#include <juce_myModule/juce_myModule.h>

#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Where the MPEG audio frames of a file begin is looked for this far after its tag. */
constexpr size_t mpegSyncSearch = 4096;

struct OpenFile
{
    explicit OpenFile (const std::string& path)
        : fd (::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }

    ~OpenFile()
    {
        if (fd >= 0)
            ::close (fd);
    }

    /** Up to count bytes from offset; fewer at the end of the file. */
    size_t read (juce::int64 offset, void* bytes, size_t count) const
    {
        const auto got = ::pread (fd, bytes, count, (off_t) offset);
        return got > 0 ? (size_t) got : 0;
    }

    int fd;
};

juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 le16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }

std::optional<double> wavSeconds (const OpenFile& file, juce::int64 fileSize)
{
    // The chunks before "fmt " are few and small in any WAV a player would take.
    juce::RiffLayout::Walk walk;
    walk.maxChunks = std::numeric_limits<int>::max();
    walk.headersBefore = 1 << 20;
    walk.anyId = true;
    const auto layout = juce::RiffLayout::read (
        fileSize,
        [&file] (juce::int64 at, void* into, size_t count) { return file.read (at, into, count) == count; },
        walk);
    const auto* fmt = layout.find ("fmt ");
    juce::uint8 body[16];

    if (fmt == nullptr || fmt->declaredSize < 16
        || file.read (fmt->bodyStart(), body, sizeof (body)) < sizeof (body))
        return {};

    auto tag = le16 (body);
    const auto rate = le32 (body + 4);
    const auto blockAlign = le16 (body + 12);

    if (tag == 0xfffe)
    {
        juce::uint8 sub[2];

        if (fmt->declaredSize < 40 || file.read (fmt->bodyStart() + 24, sub, 2) < 2)
            return {};

        tag = le16 (sub);
    }

    // Only where every second takes rate x block bytes: PCM, float, A-law, mu-law.
    if ((tag != 1 && tag != 3 && tag != 6 && tag != 7) || rate == 0 || blockAlign == 0)
        return {};

    return (double) fileSize / ((double) rate * blockAlign);
}

std::optional<double> flacSeconds (const OpenFile& file)
{
    juce::uint8 info[4 + 34];

    if (file.read (4, info, sizeof (info)) < sizeof (info) || (info[0] & 0x7f) != 0)
        return {};

    const auto* streamInfo = info + 4;
    const auto rate = ((juce::uint32) streamInfo[10] << 12) | ((juce::uint32) streamInfo[11] << 4)
                      | ((juce::uint32) streamInfo[12] >> 4);
    const auto samples = ((juce::uint64) (streamInfo[13] & 0x0f) << 32)
                         | ((juce::uint64) streamInfo[14] << 24) | ((juce::uint64) streamInfo[15] << 16)
                         | ((juce::uint64) streamInfo[16] << 8) | (juce::uint64) streamInfo[17];

    if (rate == 0 || samples == 0)
        return {};

    return (double) samples / rate;
}

std::optional<double> mpegSeconds (const OpenFile& file, juce::int64 fileSize)
{
    juce::int64 start = 0;
    juce::uint8 tag[10];

    // An ID3v2 tag (a cover picture can make it large) comes before the first frame.
    if (file.read (0, tag, sizeof (tag)) == sizeof (tag) && std::memcmp (tag, "ID3", 3) == 0)
    {
        if (((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
            return {};

        start = 10
                + (((juce::int64) tag[6] << 21) | ((juce::int64) tag[7] << 14) | ((juce::int64) tag[8] << 7)
                   | tag[9])
                + ((tag[5] & 0x10) != 0 ? 10 : 0);
    }

    juce::uint8 bytes[mpegSyncSearch + 4];
    const auto got = file.read (start, bytes, sizeof (bytes));

    // Only zeros may stand before the first frame: the header of any other format (Ogg,
    // MP4, ASF) is not taken for a frame found inside it.
    for (size_t i = 0; i + 4 <= got; ++i)
    {
        if (bytes[i] == 0)
            continue;

        if (bytes[i] != 0xff || (bytes[i + 1] & 0xe0) != 0xe0)
            return {};

        const auto version = (bytes[i + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const auto layer = (bytes[i + 1] >> 1) & 3;   // 3: I, 2: II, 1: III
        const auto bitRateIndex = bytes[i + 2] >> 4;
        const auto rateIndex = (bytes[i + 2] >> 2) & 3;

        if (version == 1 || layer == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
            return {};

        // The second frame must follow where the first says it ends, or this was no frame.
        static constexpr int mpeg1Rates[] = { 44100, 48000, 32000 };
        static constexpr int layer3Mpeg1[] = { 0,   32,  40,  48,  56,  64,  80, 96,
                                               112, 128, 160, 192, 224, 256, 320 };
        static constexpr int layer3Mpeg2[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };

        if (layer == 1)
        {
            const auto rate = mpeg1Rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
            const auto kbps = (version == 3 ? layer3Mpeg1 : layer3Mpeg2)[bitRateIndex];
            const auto frameBytes =
                (version == 3 ? 144 : 72) * kbps * 1000 / rate + ((bytes[i + 2] >> 1) & 1);
            juce::uint8 next[2];

            if (file.read (start + (juce::int64) i + frameBytes, next, 2) == 2
                && (next[0] != 0xff || (next[1] & 0xfe) != (bytes[i + 1] & 0xfe)))
                return {};
        }

        const auto leastBitsPerSecond = version == 3 || layer == 3 ? 32000.0 : 8000.0;
        return (double) (fileSize - start) * 8.0 / leastBitsPerSecond;
    }

    return {};
}
} // namespace

std::optional<double> InputDurationBound::mostSecondsOf (const std::string& path)
{
    const OpenFile file (path);
    struct stat info;

    if (file.fd < 0 || ::fstat (file.fd, &info) != 0 || !S_ISREG (info.st_mode))
        return {};

    juce::uint8 magic[12];

    if (file.read (0, magic, sizeof (magic)) < sizeof (magic))
        return {};

    if (std::memcmp (magic, "RIFF", 4) == 0 && std::memcmp (magic + 8, "WAVE", 4) == 0)
        return wavSeconds (file, (juce::int64) info.st_size);

    if (std::memcmp (magic, "fLaC", 4) == 0)
        return flacSeconds (file);

    return mpegSeconds (file, (juce::int64) info.st_size);
}

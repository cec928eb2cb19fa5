// The chunks of a RIFF/WAVE file as a value: files made byte by byte, each case the layout
// in words ("id@offset size", "past the end", what follows the last whole chunk).

#include <CaseName.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <string>
#include <vector>

namespace
{
/** A file made of pieces: a chunk header (id and size) or raw bytes. */
class Bytes
{
public:
    // Writes the 12 bytes before the first chunk, which is why the first chunk in each expected
    // layout sits at 12. No case here passes a size, so the header says 0 and the expected layouts
    // follow from the number of bytes present.
    Bytes& riff (juce::uint32 size = 0)
    {
        text ("RIFF");
        le32 (size);
        return text ("WAVE");
    }

    // Appends only the 8-byte header; the contents come from a separate fill(). The declared size
    // and the bytes present can therefore disagree: chunk ("data", 1000).fill (600) is a chunk cut
    // short.
    Bytes& chunk (const char* id, juce::uint32 size)
    {
        text (id);
        return le32 (size);
    }

    // The count includes a pad byte where a case wants one: a chunk of size 7 followed by fill (8)
    // is padded, by fill (7) it is not.
    Bytes& fill (size_t count, juce::uint8 byte = 0)
    {
        bytes.insert (bytes.end(), count, byte);
        return *this;
    }

    // Stops at the first zero byte and leaves the terminator out, so an id given here or to
    // chunk() must be four non-zero characters.
    Bytes& text (const char* t)
    {
        bytes.insert (bytes.end(), t, t + std::strlen (t));
        return *this;
    }

    // Lowest byte first whatever the host's byte order: 1000 (0x3e8) becomes e8 03 00 00.
    Bytes& le32 (juce::uint32 v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((juce::uint8) (v >> (8 * i)));

        return *this;
    }

    std::vector<juce::uint8> bytes;
};

// The offset printed is that of the chunk's header, not of its contents. Ids keep their trailing
// space, hence "fmt @12 16".
std::string described (const juce::RiffLayout& layout)
{
    if (!layout.isRiffWave)
        return "no RIFF/WAVE";

    std::string text;

    for (const auto& chunk : layout.chunks)
        text += chunk.id + "@" + std::to_string (chunk.offset) + " " + std::to_string (chunk.declaredSize)
                + (chunk.runsPastEnd ? " past the end" : "") + "; ";

    // Printed even when no chunk was found, so a file without a usable id still shows how much was
    // left over.
    return text + "after " + std::to_string (layout.bytesAfterChunks());
}

struct Case
{
    std::string name;
    Bytes file;
    // Compared as a whole string with what described() returns, so spaces and separators count.
    std::string layout;
};

// GoogleTest finds this by the argument's namespace and shows the case's name in place of the raw
// bytes of the struct.
void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

// clang-format off
const Case cases[] = {
    { "Canonical",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 1000).fill (1000),
      "fmt @12 16; data@36 1000; after 0" },
    { "ChunksBeforeAndAfterTheSamples",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("LIST", 26).fill (26).chunk ("data", 100).fill (100)
             .chunk ("id3 ", 10).fill (10),
      "fmt @12 16; LIST@36 26; data@70 100; id3 @178 10; after 0" },
    // Three seconds of loud samples behind a size of one: the bytes after it are no chunk.
    { "SamplesPastTheSizeTheHeaderGives",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 1000).fill (3000, 0xff),
      "fmt @12 16; data@36 1000; after 2000" },
    { "PrintableSamplesPastTheHeaderThatWouldRunPastTheEnd",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 1000).fill (1000).text ("AbCd").le32 (500000)
             .fill (992, 'x'),
      "fmt @12 16; data@36 1000; after 1000" },
    { "DataSizeZeroRunsToTheEnd",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 0).text ("LIST").le32 (4).fill (4),
      "fmt @12 16; data@36 0; after 12" },
    { "SamplesCutShort",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 1000).fill (600),
      "fmt @12 16; data@36 1000 past the end; after 0" },
    { "OddSizeFollowedByItsPadByteAndAChunk",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 7).fill (8).chunk ("LIST", 4).fill (4),
      "fmt @12 16; data@36 7; LIST@52 4; after 0" },
    { "OddSizeWithoutItsPadByteAtTheEnd",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 7).fill (7),
      "fmt @12 16; data@36 7; after 0" },
    { "FewerBytesThanAChunkHeaderAfterTheSamples",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 10).fill (13),
      "fmt @12 16; data@36 10; after 3" },
    { "AChunkBeforeTheSamplesThatRunsPastTheEnd",
      Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("LIST", 9000).fill (100),
      "fmt @12 16; LIST@36 9000 past the end; after 0" },
    { "NoChunkIdAtAll",
      Bytes().riff().fill (20, 0x01),
      "after 20" },
    { "NotRiff",
      Bytes().text ("RF64").le32 (0).text ("WAVE").chunk ("fmt ", 16).fill (16),
      "no RIFF/WAVE" },
    { "ShorterThanTheRiffHeader",
      Bytes().text ("RIFF"),
      "no RIFF/WAVE" },
};
// clang-format on

class RiffLayoutOfAFile : public ::testing::TestWithParam<Case>
{
};

// The offsets add up from the pieces: 12 + 8 + 16 puts the second chunk at 36. With 7 bytes of
// data and a pad byte the next one is at 36 + 8 + 7 + 1 = 52. A chunk that runs past the end is
// listed when it comes before the samples or is the samples, but after them it counts as leftover
// bytes.
TEST_P (RiffLayoutOfAFile, DescribesItsChunksAndWhatFollowsThem)
{
    const auto& bytes = GetParam().file.bytes;
    const auto layout = juce::RiffLayout::of (bytes.data(), bytes.size());
    EXPECT_EQ (described (layout), GetParam().layout);
    EXPECT_EQ (layout.fileLength, (juce::int64) bytes.size());
    EXPECT_FALSE (layout.readFailed);
}

INSTANTIATE_TEST_SUITE_P (Files, RiffLayoutOfAFile, ::testing::ValuesIn (cases), qevtest::CaseName());

TEST (RiffLayout, StopsWhereAReadFailsAndSaysSo)
{
    const auto bytes = Bytes().riff().chunk ("fmt ", 16).fill (16).chunk ("data", 100).fill (100).bytes;
    // The callback returns false for a failed read, here from the header of "data" at 36 onwards.
    const auto layout = juce::RiffLayout::read ((juce::int64) bytes.size(),
                                                [&] (juce::int64 position, void* into, size_t n)
                                                {
                                                    if (position >= 36)
                                                        return false;

                                                    // The copy has no bound of its own: it relies on the
                                                    // walk asking only for bytes within the length given
                                                    // above.
                                                    std::memcpy (into, bytes.data() + position, n);
                                                    return true;
                                                });
    EXPECT_TRUE (layout.readFailed);
    // The chunk whose header could not be read is not listed; its bytes count as following the
    // last whole one: 144 - 36 = 108.
    EXPECT_EQ (described (layout), "fmt @12 16; after 108");
}

TEST (RiffLayout, LooksAtNoMoreChunksThanAsked)
{
    Bytes file;
    file.riff();

    for (int i = 0; i < 10; ++i)
        file.chunk ("junk", 2).fill (2);

    const auto layout = juce::RiffLayout::of (file.bytes.data(), file.bytes.size(), 4);
    EXPECT_EQ (layout.chunks.size(), 4u);
    // Each chunk takes 8 + 2 bytes, so the file has 112; four of them end at 52 and leave 60.
    EXPECT_EQ (layout.bytesAfterChunks(), 60);
}
} // namespace

namespace
{
// The same walk by each reader's rules: a player's (the default), the rewrite's up to the
// samples (any id, as many chunks as there are, nothing after the first "data"), a look for
// the format within a limit, and one that takes RF64.
TEST (RiffLayout, WalksByTheRulesItsReaderGives)
{
    // Headers at 12, 36, 48 and 156, 174 bytes in all. The expected leftovers are 174 less the end
    // of the last chunk taken: 138 after 36, 126 after 48, 18 after 156.
    const auto unprintable = Bytes()
                                 .riff()
                                 .chunk ("fmt ", 16)
                                 .fill (16)
                                 .chunk ("\x01\x02\x03\x04", 4)
                                 .fill (4)
                                 .chunk ("data", 100)
                                 .fill (100)
                                 .chunk ("id3 ", 10)
                                 .fill (10);
    const auto rf64 = Bytes().text ("RF64").le32 (0).text ("WAVE").chunk ("fmt ", 16).fill (16);

    juce::RiffLayout::Walk player;
    auto toTheSamples = juce::RiffLayout::upToTheSamples();
    juce::RiffLayout::Walk withinFortyBytes;
    // Without this the walk would already stop at the unprintable id at 36, and the limit would
    // never be reached.
    withinFortyBytes.anyId = true;
    // Lies between the headers at 36 and 48: the first is still taken, though its contents end
    // past the limit, and "data" is not.
    withinFortyBytes.headersBefore = 40;
    juce::RiffLayout::Walk takingRf64;
    takingRf64.rf64 = true;

    struct Row
    {
        const char* what;
        // References, so the files and walks above must outlive the table.
        const Bytes& file;
        const juce::RiffLayout::Walk& walk;
        std::string layout;
    };

    const Row rows[] = {
        { "a player stops at an id no text names", unprintable, player, "fmt @12 16; after 138" },
        { "up to the samples, any id and nothing after them",
          unprintable,
          toTheSamples,
          "fmt @12 16; \x01\x02\x03\x04@36 4; data@48 100; after 18" },
        { "no header at or after the limit",
          unprintable,
          withinFortyBytes,
          "fmt @12 16; \x01\x02\x03\x04@36 4; after 126" },
        { "RF64 is no RIFF to a player", rf64, player, "no RIFF/WAVE" },
        { "RF64 where asked for", rf64, takingRf64, "fmt @12 16; after 0" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (described (juce::RiffLayout::of (row.file.bytes.data(), row.file.bytes.size(), row.walk)),
                   row.layout);
    }
}
} // namespace

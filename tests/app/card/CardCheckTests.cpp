// The findings of a card, judged from what was read of it: cards made of values, no files;
// and what a second reading takes again from the card and what from the first.

#include "CardValues.h"

#include <CardCheck.h>
#include <CaseName.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace CardCheck;

// Lays out the body of a "fmt " chunk in little-endian order: tag at 0, channels at 2, rate at 4,
// bytes per second at 8, block size at 12, bits at 14. The block size and the bytes per second are
// worked out, so a body made here agrees with itself; a case that wants a contradiction changes a
// byte afterwards. The size has to be at least 16, as the last field ends at byte 15.
std::vector<juce::uint8> formatBytes (int tag, int channels, int rate, int bits, int size = 16)
{
    // Starts as zeros, so whatever lies past byte 15 in a longer body stays zero: the two bytes
    // that an 18-byte body adds give an extension of length 0.
    std::vector<juce::uint8> bytes ((size_t) size, 0);
    // Writes the low 16 bits, low byte first: the cast drops the rest, so 0xfffe becomes fe ff.
    const auto put16 = [&] (int at, int v)
    {
        bytes[(size_t) at] = (juce::uint8) v;
        bytes[(size_t) at + 1] = (juce::uint8) (v >> 8);
    };
    // Takes 64 bits because the bytes per second come in that width, and writes the low half
    // before the high one: 44100 is 0xac44, stored as 44 ac 00 00.
    const auto put32 = [&] (int at, juce::int64 v)
    {
        put16 (at, (int) (v & 0xffff));
        put16 (at + 2, (int) ((v >> 16) & 0xffff));
    };
    // Bytes of one sample of every channel: 2 for 16-bit mono, 8 for 32-bit stereo. The division
    // is of integers, so bits are meant to be a multiple of 8.
    const auto blockAlign = channels * bits / 8;
    put16 (0, tag);
    put16 (2, channels);
    put32 (4, rate);
    // Widened before the multiplication, so that the product is not formed in an int. For 44100 Hz
    // and blocks of 2 bytes it is 88200.
    put32 (8, (juce::int64) rate * blockAlign);
    put16 (12, blockAlign);
    put16 (14, bits);
    return bytes;
}

/** The 40-byte body of an extensible "fmt " whose sub-format is the plain tag subTag. */
std::vector<juce::uint8> extensibleFormat (int subTag, int channels, int rate, int bits)
{
    // The outer tag says extensible, and the real one stands in the sub-format further on. Rate,
    // channels and bits stay in the places they have in a plain body, so the first 16 bytes are
    // made the same way.
    auto bytes = formatBytes (0xfffe, channels, rate, bits, 40);
    // The length of the extension: 40 bytes less the 16 of the plain body and the 2 of this field.
    // Its high byte stays zero from the fill.
    bytes[16] = 22;
    // The 16-byte sub-format begins at 24 with the tag. One byte of it is written and byte 25
    // stays zero, so subTag has to be below 256.
    bytes[24] = (juce::uint8) subTag;
    // The rest of the sub-format, bytes 26 to 39, which is the same for each plain tag. A change
    // to any of these bytes makes it a sub-format that no plain tag stands for.
    const juce::uint8 tail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    std::copy (tail, tail + 14, bytes.begin() + 26);
    return bytes;
}

// The size and the head are set apart from each other, so a case can claim 4096 bytes and give
// six. By default the file is neither empty nor headed by a magic number that the cases look for,
// which leaves its name to decide the finding.
Entry file (const std::string& name, juce::int64 size = 1000, std::vector<juce::uint8> head = { 1, 2, 3, 4 })
{
    return qevtest::cardFile (name, size, std::move (head));
}

Entry folder (const std::string& name) { return qevtest::cardFolder (name); }

/** A WAV file of the given chunks, laid out one after the other from offset 12; its length
    is where the last chunk ends, plus extra bytes (negative: cut short). */
Entry wav (const std::string& name,
           std::vector<juce::uint8> format,
           std::vector<std::pair<std::string, juce::int64>> chunks,
           juce::int64 extra = 0,
           std::optional<juce::int64> riffSize = {})
{
    // The length is not known until the chunks are laid out, so it starts as 0 and is set below.
    // The size field in this head stays zero and yields no finding: the RIFF size that gets judged
    // is the one in the layout.
    Entry entry = file (name, 0, { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' });
    WavFacts facts;
    // For a 16-byte "fmt " and 1000 bytes of data the file ends at 12 + 24 + 1008 = 1044, and a
    // RIFF size that fits is 1036. A riffSize passed in takes the place of the fitting one and
    // leaves the length alone.
    facts.layout = qevtest::riffLayoutOf (chunks, extra, riffSize);
    // The body is given beside the chunk list and not checked against it: a caller that passes a
    // body of 40 bytes also has to list "fmt " with 40.
    facts.format = std::move (format);
    entry.size = facts.layout.fileLength;
    entry.wav = facts;
    return entry;
}

// Agrees with target16mono in rate, bits, channels and sample type, so a case built on it shows
// faults of layout without a second finding about the format. It is defined above soundCases,
// which copies it while the program starts: such constants are initialised from top to bottom.
const auto pcm16mono = formatBytes (1, 1, 44100, 16);
// Rate, bits, channels, and whether the samples are float.
const Target target16mono{ 44100, 16, 1, false };

/** "name kind mend" for every finding, in the order found. */
std::vector<std::string> findingsOf (const Report& report)
{
    // The kinds and mends go in as numbers, so a failed comparison shows the values of the enums.
    // Folder paths are left out, which is enough for tests that judge one folder at a time.
    std::vector<std::string> lines;

    for (const auto& folderReport : report.folders)
        for (const auto& finding : folderReport.findings)
            lines.push_back (finding.name + " " + std::to_string ((int) finding.kind) + " "
                             + std::to_string ((int) finding.mend));

    return lines;
}

// Has to build its text exactly as findingsOf does, with the same spaces and the same numbers, or
// no expected list would match.
std::string line (const std::string& name, Kind kind, Mend mend)
{
    return name + " " + std::to_string ((int) kind) + " " + std::to_string ((int) mend);
}

// Each case is a card of one folder, judged against the same target. The list of findings is
// compared whole, so an extra finding fails a case as much as a missing one, and so does a change
// in their order.
TEST (CardCheck, FindsWhatAPlayerTripsOnAndHowEachIsMended)
{
    const struct
    {
        // Says which case failed, as all of them run in one test.
        const char* what;
        // The entries in the order the card lists them. Cutting 200 bytes from 1000 leaves 800,
        // whole 2-byte blocks that a rewrite can keep: 1000 / 88200 is 0.011 seconds and 800 /
        // 88200 is 0.009. Cutting 201 leaves 799, which ends inside a block, and the mend becomes
        // a conversion.
        std::vector<Entry> entries;
        // Order is a finding where entries stay as they were created. The files 2.txt, 10.txt,
        // 1.txt are reported with true, while 2.txt before 1.txt passes with false.
        bool keepsCreationOrder;
        // One file can have two findings, the one on its layout before the one on its format: the
        // 18-byte float WAV is both not canonical and not in the chosen format. Mend::none marks
        // what is left to the user.
        std::vector<std::string> expected;
        // A piece of the report's text, for the wording and the numbers that the list of findings
        // does not hold.
        const char* textHas;
    } cases[] = {
        { "a canonical WAV in the chosen format",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 } }) },
          true,
          {},
          "" },
        { "an odd data size with its pad byte",
          { wav ("a.wav", formatBytes (1, 1, 44100, 8), { { "fmt ", 16 }, { "data", 999 } }) },
          false,
          { line ("a.wav", Kind::notChosenFormat, Mend::convert) },
          "8-bit, not 16-bit" },
        { "a LIST chunk before the samples",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "LIST", 26 }, { "data", 1000 } }) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
          "a \"LIST\" chunk of 26 bytes before the samples" },
        { "an id3 chunk after the samples",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 }, { "id3 ", 128 } }) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
          "a \"id3 \" chunk of 128 bytes after the samples" },
        { "an extensible fmt of plain PCM",
          { wav ("a.wav", extensibleFormat (1, 1, 44100, 16), { { "fmt ", 40 }, { "data", 1000 } }) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
          "an extensible \"fmt \" chunk" },
        { "an extensible fmt of a sub-format no plain tag names",
          { []
            {
                // Built in a lambda called on the spot, because the change below needs an entry
                // that already exists, and the table takes finished values.
                auto e =
                    wav ("a.wav", extensibleFormat (1, 1, 44100, 16), { { "fmt ", 40 }, { "data", 1000 } });
                // Byte 30 lies in the fixed part of the sub-format, so the tag at 24 no longer
                // says what the samples are. The layout is that of the case above, yet the mend
                // turns from rewrite to convert.
                e.wav->format[30] = 0x42;
                return e;
            }() },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::convert) },
          "extensible" },
        { "FFmpeg's float: an 18-byte fmt and a fact chunk",
          { wav ("a.wav",
                 formatBytes (3, 1, 44100, 32, 18),
                 { { "fmt ", 18 }, { "fact", 4 }, { "data", 1000 } }) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::convert),
            line ("a.wav", Kind::notChosenFormat, Mend::convert) },
          "a \"fmt \" chunk of 18 bytes" },
        { "a RIFF size that disagrees",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 } }, 0, 5000) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
          "a RIFF size of 5000 where the file holds 1036" },
        { "samples cut short at a block's end",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 } }, -200) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
          "its header gives 0.011 seconds of sound, the file holds only 0.009 (cut short)" },
        { "samples cut short inside a block",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 } }, -201) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::convert) },
          "cut short" },
        { "bytes after the samples",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 } }, 3) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::rewriteToTheEnd) },
          "3 bytes after the samples" },
        { "no data chunk",
          { wav ("a.wav", pcm16mono, { { "fmt ", 16 } }) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::convert) },
          "no \"data\" chunk" },
        { "a fmt whose sizes disagree",
          { []
            {
                // A copy, since the shared constant serves the other cases.
                auto f = pcm16mono;
                // The block size, which is 2 for 16-bit mono. With 4 it contradicts the channels,
                // the bits and the bytes per second, which stay as they were.
                f[12] = 4;
                return wav ("a.wav", f, { { "fmt ", 16 }, { "data", 1000 } });
            }() },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::convert) },
          "players cannot read" },
        { "a WAV at another rate",
          { wav ("a.wav", formatBytes (1, 1, 48000, 16), { { "fmt ", 16 }, { "data", 1000 } }) },
          false,
          { line ("a.wav", Kind::notChosenFormat, Mend::convert) },
          "48000 Hz, not 44100 Hz" },
        { "a stereo float WAV",
          { wav ("a.wav", formatBytes (3, 2, 44100, 32), { { "fmt ", 16 }, { "data", 1000 } }) },
          false,
          { line ("a.wav", Kind::notChosenFormat, Mend::convert) },
          "32-bit, not 16-bit; float samples, not integer; channels: 2, not 1" },
        { "a .wav that is no RIFF file",
          { file ("a.wav", 1000, { 'R', 'F', '6', '4' }) },
          false,
          { line ("a.wav", Kind::notCanonical, Mend::convert) },
          "not a RIFF/WAVE file" },
        { "MP3 and FLAC; video, pictures and text left alone",
          { file ("a.mp3"), file ("b.FLAC"), file ("film.mp4"), file ("cover.jpg"), file ("README") },
          false,
          { line ("a.mp3", Kind::notChosenFormat, Mend::convert),
            line ("b.FLAC", Kind::notChosenFormat, Mend::convert) },
          "MP3 file, not WAV" },
        { "AppleDouble by its magic number only",
          { file ("._a.wav", 4096, { 0x00, 0x05, 0x16, 0x07, 0, 2 }), file ("._mine.txt", 10, { 'h', 'i' }) },
          false,
          { line ("._a.wav", Kind::metadata, Mend::remove) },
          "macOS metadata (AppleDouble)" },
        { "the metadata of macOS and Windows",
          { file (".DS_Store"),
            folder (".Trashes"),
            folder (".Spotlight-V100"),
            folder (".fseventsd"),
            file ("Thumbs.db"),
            file ("desktop.ini") },
          false,
          { line (".DS_Store", Kind::metadata, Mend::remove),
            line (".Trashes", Kind::metadata, Mend::remove),
            line (".Spotlight-V100", Kind::metadata, Mend::remove),
            line (".fseventsd", Kind::metadata, Mend::remove),
            line ("Thumbs.db", Kind::metadata, Mend::remove),
            line ("desktop.ini", Kind::metadata, Mend::remove) },
          "Windows metadata" },
        { "leftovers of a stopped run",
          { folder (".qev-unfinished"), folder (".qev-order-A"), folder (".qev-new") },
          false,
          { line (".qev-unfinished", Kind::leftover, Mend::remove),
            line (".qev-order-A", Kind::leftover, Mend::putBack),
            line (".qev-new", Kind::leftover, Mend::remove) },
          "left by a run that was stopped" },
        { "empty and unreadable files",
          { file ("a.wav", 0),
            []
            {
                // Keeps its 1000 bytes, so the finding comes from the failed reading and not from
                // an empty file. Being an MP3 adds no finding on the format.
                auto e = file ("b.mp3");
                e.readable = false;
                return e;
            }() },
          false,
          { line ("a.wav", Kind::empty, Mend::none), line ("b.mp3", Kind::unreadable, Mend::none) },
          "an empty file" },
        { "names a card cannot take",
          { file ("a:b.txt"), file ("CON.txt"), folder ("dots..."), file (std::string ("caf\xe9.txt")) },
          false,
          { line ("a:b.txt", Kind::badName, Mend::none),
            line ("CON.txt", Kind::badName, Mend::none),
            line ("dots...", Kind::badName, Mend::none),
            line ("caf\xe9.txt", Kind::badName, Mend::none) },
          "it would be \"a_b.txt\"" },
        { "names that end in a dot or a space",
          { file ("x.mp3."), file ("y.wav "), folder ("Album ") },
          false,
          { line ("x.mp3.", Kind::badName, Mend::none),
            line ("y.wav ", Kind::badName, Mend::none),
            line ("Album ", Kind::badName, Mend::none) },
          "x.mp3.: a name that ends in a dot or a space, which a FAT card drops" },
        { "names that differ only in case",
          { file ("Song.txt"), file ("song.TXT") },
          false,
          { line ("song.TXT", Kind::caseClash, Mend::none) },
          "differs only in case from \"Song.txt\"" },
        { "files out of the player's order on FAT",
          { file ("2.txt"), folder ("z"), file ("10.txt"), file ("1.txt") },
          true,
          { line ("", Kind::notInOrder, Mend::reorder) },
          "the files are not in the player's order" },
        { "the same order on a disk that sorts its entries",
          { file ("2.txt"), file ("1.txt") },
          false,
          {},
          "" },
        { "metadata that goes does not count for the order",
          { file (".DS_Store"), file ("1.txt"), file ("2.txt") },
          true,
          { line (".DS_Store", Kind::metadata, Mend::remove) },
          "" },
    };

    for (const auto& c : cases)
    {
        // A new card for each case, so no entry or setting carries over to the next.
        Card card;
        card.keepsCreationOrder = c.keepsCreationOrder;
        // The second value says that the folder could be read; with false the report would say
        // that it cannot.
        card.folders.push_back ({ "/card/A", true, c.entries });

        // Works on these values alone: there is no /card/A on the disk, and the path is just text
        // for the report.
        const auto report = judge (card, target16mono);
        EXPECT_EQ (findingsOf (report), c.expected) << c.what;
        // Checks isClean against the list, so the short answer cannot drift from the findings
        // themselves.
        EXPECT_EQ (report.isClean(), c.expected.empty()) << c.what;
        EXPECT_TRUE (report.text().contains (c.textHas)) << c.what << "\n" << report.text();
    }
}

/** A WAV whose "data" size is declared, followed by held bytes of filler: what its header
    counts against what the file holds. */
struct SoundCase
{
    // Names the case in the test output.
    std::string name;
    // A body of 16 bytes: wavHolding writes that length into the chunk's header whatever is passed
    // here.
    std::vector<juce::uint8> format;
    // The first goes into the header, the second decides the file's length. With 88200 declared
    // and 264600 held at 88200 bytes a second, the header gives 1.0 seconds and the file holds
    // 3.0.
    juce::int64 declared, held;
    // Matters past the declared size, where a parser would look for the next chunk: 0xff there
    // reads as an id and a huge size, 0 as a chunk without name or length.
    juce::uint8 filler;
    // The mend tells which end counts. Samples past a size that is not zero need rewriteToTheEnd;
    // a size of zero needs it when the file ends inside a block. One byte past 1000 is less than a
    // 2-byte block, so a plain rewrite is enough.
    std::vector<std::string> expected;
    std::string textHas;
};

// gtest finds this by the argument's type, so it has to stay in the namespace of SoundCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo (const SoundCase& c, std::ostream* out) { *out << c.name; }

// Writes the whole file in memory and has RiffLayout parse it, where wav() is given its chunks. So
// these cases also cover how the parser treats bytes that the header does not count.
Entry wavHolding (const SoundCase& c)
{
    // The RIFF size is zero for now, at bytes 4 to 7. The last four bytes give the length of the
    // "fmt " body that follows.
    std::vector<juce::uint8> bytes = { 'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                       'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0 };
    bytes.insert (bytes.end(), c.format.begin(), c.format.end());

    // Four characters are copied, without the zero that ends the literal: a chunk id has no
    // terminator.
    for (const auto* part : { "data" })
        bytes.insert (bytes.end(), part, part + 4);

    // Low byte first, as RIFF stores its sizes: 88200 is 0x15888 and becomes 88 58 01 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((juce::uint8) (c.declared >> (8 * i)));

    // Adds exactly the bytes held and no pad byte, so an odd count gives a file of odd length. A
    // case that wants the pad byte counts it in held, as 44101 declared and 44102 held do.
    bytes.resize (bytes.size() + (size_t) c.held, c.filler);

    // Done last, when the length is final. The RIFF size therefore always fits the file, at 36 +
    // held, and the size of "data" is the one number that can disagree.
    for (int i = 0; i < 4; ++i)
        bytes[4 + (size_t) i] = (juce::uint8) ((bytes.size() - 8) >> (8 * i));

    // The head is the first 16 bytes, enough to show the RIFF and WAVE marks; the size is that of
    // the whole file.
    Entry entry = file ("a.wav", (juce::int64) bytes.size(), { bytes.begin(), bytes.begin() + 16 });
    entry.wav = WavFacts{ juce::RiffLayout::of (bytes.data(), bytes.size()), c.format };
    return entry;
}

// A block is a single byte here, so an odd size is a whole number of samples and still calls for a
// pad byte in the file.
const auto pcm8mono = formatBytes (1, 1, 44100, 8);
// One second of 16-bit mono at 44100 Hz: 44100 blocks of 2 bytes.
constexpr juce::int64 second16 = 88200;

// clang-format off
const SoundCase soundCases[] = {
    // Loud samples past the size: never taken for a chunk of made-up id and size.
    { "SamplesPastTheHeader", pcm16mono, second16, 3 * second16, 0xff,
      { line ("a.wav", Kind::notCanonical, Mend::rewriteToTheEnd) },
      "its header gives 1.0 seconds of sound, the file holds 3.0 seconds" },
    { "SilencePastTheHeader", pcm16mono, second16, 2 * second16, 0,
      { line ("a.wav", Kind::notCanonical, Mend::rewriteToTheEnd) },
      "its header gives 1.0 seconds of sound, the file holds 2.0 seconds" },
    { "SamplesCutShort", pcm16mono, 3 * second16, second16, 0x11,
      { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
      "its header gives 3.0 seconds of sound, the file holds only 1.0 (cut short)" },
    { "DataSizeZero", pcm16mono, 0, second16, 0xff,
      { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
      "its header gives 0.0 seconds of sound, the file holds 1.0 seconds" },
    { "DataSizeZeroEndingInsideABlock", pcm16mono, 0, second16 + 1, 0xff,
      { line ("a.wav", Kind::notCanonical, Mend::rewriteToTheEnd) },
      "its header gives 0.0 seconds of sound, the file holds 1.0 seconds" },
    { "OddSizeAndItsPadByte", pcm8mono, 44101, 44102, 0x80,
      { line ("a.wav", Kind::notChosenFormat, Mend::convert) },
      "not in the chosen format: 8-bit, not 16-bit\n" },
    { "OddSizeWithSamplesPastIt", pcm8mono, 44101, 88201, 0xff,
      { line ("a.wav", Kind::notCanonical, Mend::rewriteToTheEnd),
        line ("a.wav", Kind::notChosenFormat, Mend::convert) },
      "its header gives 1.0 seconds of sound, the file holds 2.0 seconds" },
    { "LessThanABlockPastTheSamples", pcm16mono, 1000, 1001, 0xff,
      { line ("a.wav", Kind::notCanonical, Mend::rewrite) },
      "1 bytes after the samples" },
    { "PastTheHeaderAtAnotherRate", formatBytes (1, 1, 48000, 16), 96000, 288000, 0xff,
      { line ("a.wav", Kind::notCanonical, Mend::rewriteToTheEnd),
        line ("a.wav", Kind::notChosenFormat, Mend::convert) },
      "its header gives 1.0 seconds of sound, the file holds 3.0 seconds" },
};
// clang-format on

class CardCheckSound : public ::testing::TestWithParam<SoundCase>
{
};

// Runs once for each entry of soundCases. The target stays at 44100 Hz and 16 bits, so the 8-bit
// and 48000 Hz cases carry a finding on the format besides what their length brings.
TEST_P (CardCheckSound, SaysInSecondsWhatTheHeaderGivesAndWhatTheFileHolds)
{
    Card card;
    card.folders.push_back ({ "/card/A", true, { wavHolding (GetParam()) } });
    const auto report = judge (card, target16mono);
    const auto text = report.text();

    EXPECT_EQ (findingsOf (report), GetParam().expected);
    EXPECT_TRUE (text.contains (GetParam().textHas)) << text;
    // "chunk of" is how the report words a foreign chunk, as in a "LIST" chunk of 26 bytes. None
    // of these files has one, so the phrase would mean that samples had been read as a chunk
    // header.
    EXPECT_FALSE (text.contains ("chunk of")) << text;
}

// The last argument makes the test names. gtest wants them unique within the suite and made of
// letters, digits and underscores, which is why the cases are named in one word.
INSTANTIATE_TEST_SUITE_P (Wavs, CardCheckSound, ::testing::ValuesIn (soundCases), qevtest::CaseName());

// Compares the whole text, so the order of folders, the indents and the wording are all held
// fixed.
TEST (CardCheck, ReportsPerFolderAndCountsEachKindOnItsLastLine)
{
    Card card;
    // Shown as 3.0 MB, so the report counts 1024 * 1024 bytes to a megabyte.
    card.freeBytes = 3 * 1024 * 1024;
    // The subfolders are listed here as entries and add nothing to the findings of /card; their
    // contents come as folders of their own below.
    card.folders.push_back (
        { "/card", true, { file (".DS_Store"), folder ("A"), folder ("B"), folder ("C") } });
    // The third file ends in .mp3 but has the AppleDouble head, so it counts as metadata and not
    // as a file to convert.
    card.folders.push_back (
        { "/card/A", true, { file ("x.mp3"), file ("y.mp3"), file ("._y.mp3", 4096, { 0, 5, 0x16, 7 }) } });
    // Has nothing to mend, and so its path is missing from the expected text.
    card.folders.push_back (
        { "/card/B", true, { wav ("a.wav", pcm16mono, { { "fmt ", 16 }, { "data", 1000 } }) } });
    // Reports one line for the folder itself and counts as the 1 unreadable at the end.
    card.folders.push_back ({ "/card/C", false, {} });

    const auto report = judge (card, target16mono);
    // The end is trimmed first, so that the final line break does not add an empty line to the
    // comparison.
    const auto lines = juce::StringArray::fromLines (report.text().trimEnd());

    EXPECT_EQ (lines.joinIntoString ("\n"),
               "/card\n"
               "    .DS_Store: macOS metadata\n"
               "/card/A\n"
               "    x.mp3: not in the chosen format: MP3 file, not WAV\n"
               "    y.mp3: not in the chosen format: MP3 file, not WAV\n"
               "    ._y.mp3: macOS metadata (AppleDouble)\n"
               "/card/C\n"
               "    the folder cannot be read\n"
               "Free space: 3.0 MB\n"
               "Found: 2 not in the chosen format, 2 metadata files, 1 unreadable");

    // A card without folders or a known amount of free space. Here the text is compared untrimmed,
    // which also fixes the line break at its end.
    EXPECT_EQ (judge ({}, target16mono).text(),
               "Free space: the card does not say\nNothing found: the card is ready for the player.\n");
}

// One of a kind is said in the singular, more in the plural, in each of the count line's kinds.
TEST (CardCheck, CountsOneOfAKindInTheSingular)
{
    const struct
    {
        // Serves as the index into the report's counts, so the enum's values and that array have
        // to stay in step.
        Kind kind;
        const char* one;
        const char* two;
    } cases[] = {
        { Kind::notCanonical, "1 not canonical", "2 not canonical" },
        { Kind::notChosenFormat, "1 not in the chosen format", "2 not in the chosen format" },
        { Kind::notInOrder, "1 folder out of order", "2 folders out of order" },
        { Kind::badName, "1 name a card cannot take", "2 names a card cannot take" },
        { Kind::caseClash, "1 name differing only in case", "2 names differing only in case" },
        { Kind::metadata, "1 metadata file", "2 metadata files" },
        { Kind::leftover, "1 leftover of a stopped run", "2 leftovers of a stopped run" },
        { Kind::empty, "1 empty file", "2 empty files" },
        { Kind::unreadable, "1 unreadable", "2 unreadable" },
    };

    for (const auto& c : cases)
    {
        // Starts with all counts at zero, so the line names a single kind. countsLine works from
        // the counts alone: no folder or finding is needed.
        Report report;
        report.counts[(size_t) c.kind] = 1;
        EXPECT_EQ (report.countsLine(), juce::String ("Found: ") + c.one);
        // Set, not added to: the same report is asked again with 2.
        report.counts[(size_t) c.kind] = 2;
        EXPECT_EQ (report.countsLine(), juce::String ("Found: ") + c.two);
    }
}

// The format to judge by is read out of the arguments that a conversion would use, so a card is
// held to what the conversion would produce.
TEST (CardCheck, TakesTheTargetFromTheChosenFFmpegArguments)
{
    const struct
    {
        const char* arguments;
        // Zero means that the arguments do not say: "-acodec pcm_s24le" alone gives 24 bits, and 0
        // for both rate and channels.
        int rate, bits, channels;
        // Needs a third state beside true and false, since false already means integer samples. It
        // follows from the codec: pcm_f32le is float, pcm_s24le is not.
        std::optional<bool> isFloat;
    } cases[] = {
        { "-ac 1 -acodec pcm_s16le -ar 44100 -af \"volume=0.0dB\"", 44100, 16, 1, false },
        { "-ac 2 -acodec pcm_f32le -ar 48000", 48000, 32, 2, true },
        { "-acodec pcm_s24le", 0, 24, 0, false },
        { "", 0, 0, 0, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto target = targetFromArguments (c.arguments);
        EXPECT_EQ (target.sampleRate, c.rate) << c.arguments;
        EXPECT_EQ (target.bits, c.bits) << c.arguments;
        EXPECT_EQ (target.channels, c.channels) << c.arguments;
        EXPECT_EQ (target.isFloat, c.isFloat) << c.arguments;
    }
}
// After a --fix, only the folders it touched are listed again, and of their entries only the
// changed and the new ones are read: the rest is what the first reading saw.
TEST (CardCheck, ReadsAgainOnlyWhatChanged)
{
    qevtest::TempFolder temp;
    // The top as text, to build the paths handed to readAgain and to cut them off again before
    // comparing.
    const auto top = temp.get().getFullPathName().toStdString();

    // Every file starts with 4 bytes, so a size of 4 later shows that the entry comes from the
    // first reading. create() also makes the folders A and B.
    for (const auto* path : { "A/kept.mp3", "A/changed.mp3", "A/removed.mp3", "B/untouched.mp3" })
        ASSERT_TRUE (temp.file (path).create() && temp.file (path).replaceWithText ("1234")) << path;

    // Has to come before the changes below: it is the state that the second reading falls back on.
    const auto first = read (top);
    // Changed on the disk but not named as changed below. If its new size turned up, the file
    // would have been looked at again.
    ASSERT_TRUE (temp.file ("A/kept.mp3").replaceWithText ("a size it was not read with"));
    ASSERT_TRUE (temp.file ("A/changed.mp3").replaceWithText ("changed"));
    // Not reported to readAgain by name: listing folder A again is what shows that it is gone.
    ASSERT_TRUE (temp.file ("A/removed.mp3").deleteFile());
    // Not named either, but the first reading has no entry for it, so it is read.
    ASSERT_TRUE (temp.file ("A/new.mp3").replaceWithText ("new"));
    // B is not among the folders to list again, so this file has to stay unseen.
    ASSERT_TRUE (temp.file ("B/unseen.mp3").replaceWithText ("in a folder not touched"));

    // Takes the first reading, the folders to list again, and the files whose contents changed.
    const auto again = readAgain (first, { top + "/A" }, { top + "/A/changed.mp3" });

    // Sorted by path, so the comparison does not depend on the order in which the disk lists its
    // files.
    std::map<std::string, juce::int64> sizes;

    for (const auto& folder : again.folders)
        for (const auto& entry : folder.entries)
            if (entry.type == Entry::Type::file)
                sizes[folder.path.substr (top.size()) + "/" + entry.name] = entry.size;

    // A size of 4 is the first reading's, 7 is "changed" and 3 is "new". A/removed.mp3 and
    // B/unseen.mp3 are absent, the one because A was listed again, the other because B was not.
    EXPECT_EQ (sizes,
               (std::map<std::string, juce::int64>{ { "/A/kept.mp3", 4 },
                                                    { "/A/changed.mp3", 7 },
                                                    { "/A/new.mp3", 3 },
                                                    { "/B/untouched.mp3", 4 } }));
}
} // namespace

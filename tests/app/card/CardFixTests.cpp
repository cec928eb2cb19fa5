// What --fix will do, decided from a card's report before anything changes.

#include "CardValues.h"

#include <CaseName.h>
#include <CardFix.h>
#include <FatCard.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
using namespace CardCheck;

// The size is always 1000, so nothing counts as empty unless a test changes the entry afterwards.
Entry file (const std::string& name, std::vector<juce::uint8> head = { 1, 2, 3, 4 })
{
    return qevtest::cardFile (name, 1000, std::move (head));
}

Entry folder (const std::string& name) { return qevtest::cardFolder (name); }

/** A WAV of 48000 Hz with a LIST chunk: both not canonical and not in the chosen format. */
Entry taggedWavAt48k (const std::string& name)
{
    Entry entry = file (name);
    WavFacts facts;
    // A plain body of 16 bytes, low bytes first: the rate stands at 4 and the bytes per second at
    // 8, the two fields that taggedWav replaces.
    facts.format = { 1, 0, 1, 0, 0x80, 0xbb, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0 };
    // The chunks end at 12 + 24 + 34 + 930 = 1000, the size that file() gave the entry. Another
    // data size here would make the layout and the entry disagree.
    facts.layout = qevtest::riffLayoutOf ({ { "fmt ", 16 }, { "LIST", 26 }, { "data", 922 } });
    entry.wav = facts;
    return entry;
}

// Keeps the LIST chunk and moves the rate to 44100 Hz, so that the layout is the one thing left to
// mend.
Entry taggedWav (const std::string& name)
{
    auto entry = taggedWavAt48k (name);
    entry.wav->format = { 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0 };
    return entry;
}

// Covers every list of the plan with one card: each entry is there for a certain step, or for
// none.
TEST (CardFixPlan, TakesEachFindingToItsStepAndConvertsAFileOnce)
{
    Card card;
    card.keepsCreationOrder = true;
    // The folder .qev-order-A is a leftover that is put back, not removed, so it has to land in a
    // list of its own.
    card.folders.push_back ({ "/card", true, { file (".DS_Store"), folder (".qev-order-A"), folder ("A") } });
    // The name x:y.txt is a finding without a mend: it has to appear in none of the lists below.
    card.folders.push_back ({ "/card/A",
                              true,
                              { file ("b.mp3"),
                                taggedWav ("a.wav"),
                                taggedWavAt48k ("c.wav"),
                                file ("x:y.txt"),
                                file ("._a.wav", { 0, 5, 0x16, 7 }),
                                folder (".qev-unfinished") } });

    // The plan needs the card beside the report. Nothing on a disk is touched, as both are plain
    // values.
    const auto plan = CardFix::plan (judge (card, { 44100, 16, 1, false }), card);

    using Paths = std::vector<std::string>;
    EXPECT_EQ (plan.putBacks, Paths ({ "/card/.qev-order-A" }));
    // Files and folders go into one list, in the order of the card's folders and of the entries in
    // them.
    EXPECT_EQ (plan.removals, Paths ({ "/card/.DS_Store", "/card/A/._a.wav", "/card/A/.qev-unfinished" }));
    // Holds a.wav alone. c.wav has a LIST chunk as well, but its conversion already writes a new
    // file.
    EXPECT_EQ (plan.rewrites, Paths ({ "/card/A/a.wav" }));
    // c.wav has two findings, one for its layout and one for its rate, and is still listed once.
    EXPECT_EQ (plan.conversions, Paths ({ "/card/A/b.mp3", "/card/A/c.wav" }));
    // A folder is named once however many steps it has: /card/A has removals, a rewrite and
    // conversions.
    EXPECT_EQ (plan.folders, Paths ({ "/card", "/card/A" }));
    EXPECT_FALSE (plan.isEmpty());

    // What is left for the user gives the steps nothing to do.
    Card namesOnly;
    namesOnly.folders.push_back ({ "/card", true, { file ("x:y.txt"), file ("empty.wav") } });
    // file() cannot make an empty file, so the size is changed here. This reaches the last entry,
    // so empty.wav has to stay at the end of the list.
    namesOnly.folders.back().entries.back().size = 0;
    EXPECT_TRUE (CardFix::plan (judge (namesOnly, {}), namesOnly).isEmpty());
}

/** Folders of a card by their files' names, the files to convert, and the name each
    conversion takes ("why left" where none). */
struct NamingCase
{
    std::string name;
    // Each folder's path with its files in order. Names are weighed within one folder: x.mp3 in A
    // and x.m4a in B both become x.wav.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    // Full paths, which have to name files from the folders above. A file that is not listed here
    // stays, and its name is taken.
    std::vector<std::string> conversions;
    // One entry for each conversion, in the same order. When x.mp3 and x.m4a are both converted,
    // neither gets x.wav: they become x.mp3.wav and x.m4a.wav.
    std::vector<std::string> expected;
};

void PrintTo (const NamingCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const NamingCase namingCases[] = {
    { "AloneItTakesItsStemAndWav", { { "/card", { "song.mp3" } } }, { "/card/song.mp3" }, { "song.wav" } },
    { "AWavKeepsItsOwnName", { { "/card", { "Deep.WAV" } } }, { "/card/Deep.WAV" }, { "Deep.WAV" } },
    { "AWavAndAnMp3OfOneStem",
      { { "/card", { "deep.wav", "deep.mp3" } } }, { "/card/deep.wav", "/card/deep.mp3" },
      { "deep.wav", "deep.mp3.wav" } },
    { "AnMp3AndAnM4aOfOneStem",
      { { "/card", { "x.mp3", "x.m4a" } } }, { "/card/x.mp3", "/card/x.m4a" }, { "x.mp3.wav", "x.m4a.wav" } },
    { "BesideAWavThatStays", { { "/card", { "x.wav", "x.mp3" } } }, { "/card/x.mp3" }, { "x.mp3.wav" } },
    { "BesideAWavThatStaysInAnotherCase", { { "/card", { "X.WAV", "x.mp3" } } }, { "/card/x.mp3" }, { "x.mp3.wav" } },
    { "BothNamesTaken",
      { { "/card", { "x.wav", "x.mp3.WAV", "x.mp3" } } }, { "/card/x.mp3" },
      { "not converted: the names x.wav and x.mp3.wav are taken in its folder" } },
    { "ANameACardCannotTake", { { "/card", { "a:b.mp3" } } }, { "/card/a:b.mp3" }, { "a_b.wav" } },
    { "OneStemInTwoFolders",
      { { "/card/A", { "x.mp3" } }, { "/card/B", { "x.m4a" } } }, { "/card/A/x.mp3", "/card/B/x.m4a" },
      { "x.wav", "x.wav" } },
};
// clang-format on

class CardFixNames : public ::testing::TestWithParam<NamingCase>
{
};

// No file is converted or even present: the names are worked out from the card's values and the
// list of paths.
TEST_P (CardFixNames, AreTheRunsAndNeverAFileThatStays)
{
    Card card;

    for (const auto& [path, names] : GetParam().folders)
    {
        Folder folder{ path, true, {} };

        // Only the names matter here, so a .wav is an ordinary file without WAV facts.
        for (const auto& name : names)
            folder.entries.push_back (file (name));

        card.folders.push_back (folder);
    }

    std::vector<std::string> names;

    // An empty name means that the file is left as it is, and the reason takes its place in the
    // list, so both outcomes compare as text.
    for (const auto& newName : CardFix::namesFor (card, GetParam().conversions))
        names.push_back (newName.name.empty() ? newName.whyLeft.translated().toStdString() : newName.name);

    EXPECT_EQ (names, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Folders, CardFixNames, ::testing::ValuesIn (namingCases), qevtest::CaseName());

/** A WAV of 44100 Hz mono whose header gives declared bytes of samples where the file holds
    held, rewritten as extent says: the log and the samples kept. */
struct RewriteCase
{
    std::string name;
    // The file is mono, so this alone gives the block size: 2 bytes for 16 bits, 1 for 8.
    int bits;
    // With 264600 held and 88200 declared, asDeclared leaves out the last 176400 bytes and says
    // so, while toTheEnd keeps all of it.
    juce::int64 declared, held;
    juce::WavNormaliser::SampleExtent extent;
    // Bytes of samples, without a pad byte. From 88203 held, 88202 are kept, as the last byte is
    // half a sample. A declared size of 0 is not taken at its word: even asDeclared keeps the
    // 88200 bytes found.
    juce::int64 kept;
    std::vector<std::string> log; ///< "%1" is the file's path
};

void PrintTo (const RewriteCase& c, std::ostream* out) { *out << c.name; }

using Extent = juce::WavNormaliser::SampleExtent;

// clang-format off
const RewriteCase rewriteCases[] = {
    { "SamplesPastTheHeaderKept", 16, 88200, 264600, Extent::toTheEnd, 264600,
      { "Rewritten as a canonical WAV of 3.0 seconds (its header gave 1.0): %1" } },
    { "SamplesPastTheHeaderLeftOutAndSaid", 16, 88200, 264600, Extent::asDeclared, 88200,
      { "Rewritten as a canonical WAV: %1", "Left out of %1: the last 176400 bytes, which its header does not count" } },
    { "ALastByteThatIsNoSample", 16, 88200, 88203, Extent::toTheEnd, 88202,
      { "Rewritten as a canonical WAV: %1", "Left out of %1: the last 1 bytes, less than one sample of each channel" } },
    { "DataSizeZero", 16, 0, 88200, Extent::asDeclared, 88200,
      { "Rewritten as a canonical WAV of 1.0 seconds (its header gave 0.0): %1" } },
    { "DataSizeZeroEndingInsideABlock", 16, 0, 88201, Extent::toTheEnd, 88200,
      { "Rewritten as a canonical WAV of 1.0 seconds (its header gave 0.0): %1",
        "Left out of %1: the last 1 bytes, less than one sample of each channel" } },
    { "CutShort", 16, 264600, 88200, Extent::asDeclared, 88200,
      { "Rewritten as a canonical WAV of 1.0 seconds (its header gave 3.0): %1" } },
    { "AnOddSizeAndItsPadByte", 8, 44101, 44102, Extent::asDeclared, 44101,
      { "Rewritten as a canonical WAV: %1" } },
};
// clang-format on

class CardFixRewrite : public ::testing::TestWithParam<RewriteCase>
{
};

// Works on a real file, as the rewriting replaces it where it stands.
TEST_P (CardFixRewrite, SaysTheSoundItKeptAndWhatItLeftOut)
{
    const auto& c = GetParam();
    qevtest::TempFolder temp;
    const auto wav = temp.file ("a.wav");
    const auto blockAlign = c.bits / 8;
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // The RIFF size follows the bytes held, not those declared: 4 for "WAVE", 24 for the "fmt
        // " chunk and 8 for the header of "data" make 36.
        out.writeInt ((int) (36 + c.held));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (44100);
        out.writeInt (44100 * blockAlign);
        out.writeShort ((short) blockAlign);
        out.writeShort ((short) c.bits);
        out.write ("data", 4);
        // The one field that may contradict the file's length.
        out.writeInt ((int) c.declared);
        out.writeRepeatedByte (0x7f, (size_t) c.held);
        ASSERT_TRUE (wav.replaceWithData (out.getData(), out.getDataSize()));
    }

    std::vector<std::string> log;
    const auto path = wav.getFullPathName().toStdString();
    // The log lines are collected through the callback. A failure ends the test here, since the
    // checks below are about a rewritten file.
    ASSERT_TRUE (CardFix::rewrite (
        path,
        [&log] (const juce::String& line) { log.push_back (line.toStdString()); },
        c.extent));

    std::vector<std::string> expected;

    // The path is known only once the temporary folder exists, so it is put in for "%1" now. The
    // line is a copy, and the shared case stays as it is.
    for (auto line : c.log)
        expected.push_back (juce::String (line).replace ("%1", path).toStdString());

    EXPECT_EQ (log, expected);
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (wav));
    // A canonical header takes 44 bytes, and an odd number of sample bytes gets a pad byte: 44101
    // kept gives 44 + 44101 + 1 = 44146.
    EXPECT_EQ (wav.getSize(), 44 + c.kept + (c.kept & 1));
}

INSTANTIATE_TEST_SUITE_P (Wavs, CardFixRewrite, ::testing::ValuesIn (rewriteCases), qevtest::CaseName());

// A rewrite that cannot be made leaves the file byte for byte and says why, in the line that
// names it: a full card, and a RIFF file with no samples to keep.
TEST (CardFixRewrite, ThatCannotBeMadeLeavesTheFileAndSaysWhy)
{
    qevtest::TempFolder temp;
    // Declared after temp, whose folder it is given, and so destroyed before that folder is.
    qevtest::FatCard card (temp.get(), qevtest::CardFormat::fat, "-F 12", 2048);

    // Where the card cannot be mounted the test is skipped with the reason, and not counted as a
    // failure.
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // Samples past a header's size, filling most of the card: the canonical copy beside it
    // does not fit.
    juce::MemoryOutputStream full;
    full.write ("RIFF", 4);
    // Fits the real length, so the size of "data" further on is the only contradiction in this
    // file.
    full.writeInt (36 + 1400000);
    full.write ("WAVEfmt ", 8);
    full.writeInt (16);
    full.writeShort (1);
    full.writeShort (1);
    full.writeInt (44100);
    full.writeInt (88200);
    full.writeShort (2);
    full.writeShort (16);
    full.write ("data", 4);
    // One second is declared while 1400000 bytes follow. As the rewrite is asked to keep
    // everything to the end, the copy would be as large as the file itself.
    full.writeInt (88200);
    full.writeRepeatedByte (0x11, 1400000);

    // Twelve bytes that are a valid RIFF start with no chunk after it: neither a format nor
    // samples to build a new file from.
    juce::MemoryOutputStream noSamples;
    noSamples.write ("RIFF", 4);
    noSamples.writeInt (4);
    noSamples.write ("WAVE", 4);

    const struct
    {
        juce::File file;
        // A reference, as a MemoryOutputStream cannot be copied. Both streams are declared above
        // the array and outlive it.
        const juce::MemoryOutputStream& content;
        const char* because;
    } cases[] = { { card.mountPoint.getChildFile ("full.wav"),
                    full,
                    "the card is full: a rewritten copy does not fit beside the file" },
                  { temp.file ("empty.wav"), noSamples, "its chunks leave no safe way to rewrite it" } };

    for (const auto& c : cases)
    {
        // Adds the file's name to any failure in this pass of the loop.
        SCOPED_TRACE (c.file.getFileName());
        ASSERT_TRUE (c.file.replaceWithData (c.content.getData(), c.content.getDataSize()));

        std::vector<std::string> log;
        const auto path = c.file.getFullPathName().toStdString();
        EXPECT_FALSE (CardFix::rewrite (
            path,
            [&log] (const juce::String& line) { log.push_back (line.toStdString()); },
            juce::WavNormaliser::SampleExtent::toTheEnd));

        // Stops here if the count is wrong, because the next check reads log[0].
        ASSERT_EQ (log.size(), 1u);
        const auto start = "Not rewritten: " + path + " (";
        EXPECT_EQ (log[0], start + c.because + ")");

        // Read back from the disk and compared in length and content, so a file that was cut short
        // or partly written would show.
        juce::MemoryBlock after;
        ASSERT_TRUE (c.file.loadFileAsData (after));
        EXPECT_TRUE (after.matches (c.content.getData(), c.content.getDataSize()));
    }
}
} // namespace

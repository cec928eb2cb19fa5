// --fix as a user runs it, on FAT and exFAT images mounted through FUSE: what it says it
// converted is what the card holds afterwards, read back here; same-stem files end in one
// output each; the sound a WAV holds past or short of its header is kept and said; the
// closing line is true after a failure; a second --fix finds nothing.

#include <FatCard.h>
#include <ProgramRun.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using qevtest::CardFormat;

const juce::StringArray format{ "--sample-rate", "44100", "--bit-depth", "16", "--channels", "mono" };

juce::String name (CardFormat cardFormat) { return cardFormat == CardFormat::fat ? "Fat" : "Exfat"; }

/** A card image of 64 MB, mounted, in a folder of its own. */
class Card
{
public:
    explicit Card (CardFormat cardFormat)
        : card (temp.get(), cardFormat, {}, 65536)
    {
    }

    bool valid() const { return card.valid(); }
    juce::String whyNot() const { return card.whyNotMounted(); }
    juce::File top() const { return card.mountPoint; }
    juce::StringArray order (const juce::String& folder) const { return card.directoryOrder (folder); }

    qevtest::ProgramOutcome run (const char* command, const juce::String& folder = {})
    {
        auto arguments = format;
        arguments.insert (0, folder.isEmpty() ? top().getFullPathName() : folder);
        arguments.insert (0, command);
        return qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, arguments);
    }

    /** Audio made by FFmpeg from a lavfi source: "sine=duration=1", say. */
    static void make (const juce::File& file, const juce::String& source, const juce::String& options)
    {
        ASSERT_EQ (qevtest::runShell ("ffmpeg -nostdin -v error -f lavfi -i " + source.quoted() + " "
                                      + options + " -y " + file.getFullPathName().quoted()),
                   0)
            << file.getFullPathName();
    }

    qevtest::TempFolder temp;
    qevtest::FatCard card;
};

/** The seconds of sound a canonical WAV's header gives. */
double secondsIn (const juce::File& wav)
{
    juce::MemoryBlock header;
    juce::FileInputStream in (wav);

    if (in.readIntoMemoryBlock (header, 44) != 44)
        return -1.0;

    const auto* bytes = static_cast<const juce::uint8*> (header.getData());
    const auto rate = juce::ByteOrder::littleEndianInt (bytes + 24);
    const auto blockAlign = juce::ByteOrder::littleEndianShort (bytes + 32);
    return juce::ByteOrder::littleEndianInt (bytes + 40) / (double) (rate * blockAlign);
}

/** The paths the log names after a prefix, one per line. */
juce::StringArray pathsAfter (const juce::String& log, const juce::String& prefix)
{
    juce::StringArray paths;

    for (const auto& line : juce::StringArray::fromLines (log))
        if (line.startsWith (prefix))
            paths.add (line.fromFirstOccurrenceOf (prefix, false, false));

    return paths;
}

juce::String lastLineOf (const juce::String& text)
{
    return juce::StringArray::fromLines (text.trimEnd()).strings.getLast();
}

/** What --fix said it did, held to the card: every file it converted or rewrote is a
    canonical WAV there, every source it removed is gone, and it ends with the one closing
    line a card that may be removed gets. Then a second --fix finds nothing. */
void expectMendedAsSaid (Card& card, const qevtest::ProgramOutcome& fixed)
{
    EXPECT_EQ (fixed.status, 0) << fixed.out << fixed.err;

    for (const auto& prefix : { "Converted into its place: ", "Rewritten as a canonical WAV: " })
        for (const auto& path : pathsAfter (fixed.out, prefix))
            EXPECT_TRUE (juce::CanonicalWav::isCanonical (juce::File (path))) << path << "\n" << fixed.out;

    for (const auto& path : pathsAfter (fixed.out, "Removed after its conversion: "))
        EXPECT_FALSE (juce::File (path).exists()) << path;

    EXPECT_EQ (lastLineOf (fixed.out), "Everything is written: the card can be removed.") << fixed.out;
    // Said once, at the very end: the conversions write into a hidden folder, and a word on
    // it before the files have taken their places would be untrue.
    EXPECT_EQ (fixed.out.indexOf ("can be removed"), fixed.out.lastIndexOf ("can be removed")) << fixed.out;
    EXPECT_FALSE (fixed.out.contains (".qev-new and")) << fixed.out;

    // As a user takes the card out and puts it back: exfat-fuse lists what it made since it
    // was mounted in another order than the card's.
    card.order ({});
    const auto second = card.run ("--fix");
    EXPECT_EQ (second.status, 0) << second.out << second.err;
    EXPECT_TRUE (second.out.contains ("Nothing found: the card is ready for the player.\nNothing to mend.\n"))
        << second.out;
}

//==============================================================================
struct PairCase
{
    std::string name;
    std::vector<std::pair<juce::String, juce::String>> files; ///< name, FFmpeg options
    juce::StringArray expected;                               ///< the folder afterwards, in order
    juce::String unchanged;                                   ///< a file that must keep its bytes
};

void PrintTo (const PairCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const PairCase pairCases[] = {
    { "ConvertedWavAndMp3",
      { { "deep.wav", "-ar 48000 -ac 2 -c:a pcm_f32le" }, { "deep.mp3", "-ar 44100 -ac 1" } },
      { "deep.mp3.wav", "deep.wav" }, {} },
    { "RewrittenWavAndMp3",
      { { "deep.wav", "-ar 44100 -ac 1 -c:a pcm_s16le" }, { "deep.mp3", "-ar 44100 -ac 1" } },
      { "deep.mp3.wav", "deep.wav" }, {} },
    { "CanonicalWavAndMp3",
      { { "deep.wav", "-ar 44100 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1" },
        { "deep.mp3", "-ar 44100 -ac 1" } },
      { "deep.mp3.wav", "deep.wav" }, "deep.wav" },
    { "Mp3AndM4a",
      { { "x.mp3", "-ar 44100 -ac 1" }, { "x.m4a", "-ar 44100 -ac 1 -c:a aac" } },
      { "x.m4a.wav", "x.mp3.wav" }, {} },
    { "Mp3AndFlacBesideTheirStemsWav",
      { { "x.wav", "-ar 44100 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1" },
        { "x.mp3", "-ar 44100 -ac 1" }, { "x.flac", "-ar 44100 -ac 1" } },
      { "x.flac.wav", "x.mp3.wav", "x.wav" }, "x.wav" },
};
// clang-format on

class SameStemPairs : public ::testing::TestWithParam<std::tuple<PairCase, CardFormat>>
{
};

TEST_P (SameStemPairs, EndInOneOutputEachAndASecondFixFindsNothing)
{
    const auto& [pair, cardFormat] = GetParam();
    Card card (cardFormat);

    if (!card.valid())
        GTEST_SKIP() << card.whyNot();

    const auto folder = card.top().getChildFile ("Album");
    folder.createDirectory();
    int frequency = 300;

    for (const auto& [file, options] : pair.files)
        Card::make (folder.getChildFile (file),
                    "sine=f=" + juce::String (frequency += 100) + ":duration=1",
                    options);

    juce::MemoryBlock before;

    if (pair.unchanged.isNotEmpty())
        folder.getChildFile (pair.unchanged).loadFileAsData (before);

    const auto fixed = card.run ("--fix");
    expectMendedAsSaid (card, fixed);
    EXPECT_EQ (card.order ("Album"), pair.expected) << fixed.out;
    EXPECT_FALSE (fixed.out.contains ("Not put in place")) << fixed.out;

    // Every output named otherwise than its input's stem says why.
    for (const auto& output : pair.expected)
    {
        if (output.dropLastCharacters (4).containsChar ('.'))
        {
            EXPECT_TRUE (fixed.out.contains (output.dropLastCharacters (4) + " becomes " + output + ": "))
                << output << "\n"
                << fixed.out;
        }
    }

    if (pair.unchanged.isNotEmpty())
    {
        juce::MemoryBlock after;
        folder.getChildFile (pair.unchanged).loadFileAsData (after);
        EXPECT_EQ (after, before) << pair.unchanged;
    }
}

INSTANTIATE_TEST_SUITE_P (Cards,
                          SameStemPairs,
                          ::testing::Combine (::testing::ValuesIn (pairCases),
                                              ::testing::Values (CardFormat::fat, CardFormat::exfat)),
                          [] (const auto& info) {
                              return std::get<0> (info.param).name
                                     + name (std::get<1> (info.param)).toStdString();
                          });

//==============================================================================
struct SoundCase
{
    std::string name;
    juce::String options; ///< of the WAV FFmpeg makes: 3 seconds of noise
    int headerBytes;      ///< the "data" size written over FFmpeg's (-1: FFmpeg's own)
    juce::int64 cutTo;    ///< the file's length afterwards (0: as it is)
    juce::String said;    ///< what --check says
    double seconds;       ///< the sound the mended file holds
};

void PrintTo (const SoundCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const SoundCase soundCases[] = {
    { "SamplesPastTheHeader", "-ar 44100 -ac 1 -c:a pcm_s16le", 88200, 0,
      "its header gives 1.0 seconds of sound, the file holds 3.0 seconds", 3.0 },
    { "DataSizeZero", "-ar 44100 -ac 1 -c:a pcm_s16le", 0, 0,
      "its header gives 0.0 seconds of sound, the file holds 3.0 seconds", 3.0 },
    { "CutShort", "-ar 44100 -ac 1 -c:a pcm_s16le", -1, 44 + 88200,
      "its header gives 3.0 seconds of sound, the file holds only 1.0 (cut short)", 1.0 },
    // An odd count of 8-bit samples: converted to 16-bit after the rewrite keeps them all.
    { "OddSizePastTheHeaderInAnotherFormat", "-ar 44100 -ac 1 -c:a pcm_u8", 44101, 0,
      "its header gives 1.0 seconds of sound, the file holds 3.0 seconds", 3.0 },
    { "PastTheHeaderAtAnotherRate", "-ar 48000 -ac 1 -c:a pcm_s16le", 96000, 0,
      "its header gives 1.0 seconds of sound, the file holds 3.0 seconds", 3.0 },
};
// clang-format on

class SoundLength : public ::testing::TestWithParam<std::tuple<SoundCase, CardFormat>>
{
};

TEST_P (SoundLength, IsSaidInSecondsAndTheMendKeepsTheSoundTheFileHolds)
{
    const auto& [sound, cardFormat] = GetParam();
    Card card (cardFormat);

    if (!card.valid())
        GTEST_SKIP() << card.whyNot();

    // Made on the local disk, then copied, as a card filled elsewhere gets it.
    const auto made = card.temp.file ("made.wav");
    Card::make (made, "anoisesrc=d=3:a=0.9", sound.options + " -fflags +bitexact -map_metadata -1");
    const auto wav = card.top().getChildFile ("noise.wav");
    {
        juce::MemoryBlock bytes;
        made.loadFileAsData (bytes);
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        ASSERT_EQ (std::memcmp (data + 36, "data", 4), 0);

        if (sound.headerBytes >= 0)
            for (int i = 0; i < 4; ++i)
                data[40 + i] = (juce::uint8) (sound.headerBytes >> (8 * i));

        if (sound.cutTo > 0)
            bytes.setSize ((size_t) sound.cutTo);

        ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    const auto checked = card.run ("--check");
    EXPECT_EQ (checked.status, 1);
    EXPECT_TRUE (checked.out.contains ("noise.wav: not a canonical WAV: " + sound.said)) << checked.out;
    EXPECT_FALSE (checked.out.contains ("chunk of")) << checked.out;

    const auto fixed = card.run ("--fix");
    expectMendedAsSaid (card, fixed);
    EXPECT_NEAR (secondsIn (wav), sound.seconds, 0.001) << fixed.out;
}

INSTANTIATE_TEST_SUITE_P (Cards,
                          SoundLength,
                          ::testing::Combine (::testing::ValuesIn (soundCases),
                                              ::testing::Values (CardFormat::fat, CardFormat::exfat)),
                          [] (const auto& info) {
                              return std::get<0> (info.param).name
                                     + name (std::get<1> (info.param)).toStdString();
                          });

//==============================================================================
class CardMend : public ::testing::TestWithParam<CardFormat>
{
};

TEST_P (CardMend, AfterAFailureTheClosingLineNamesItAndNeverSaysTheCardCanBeRemoved)
{
    Card card (GetParam());

    if (!card.valid())
        GTEST_SKIP() << card.whyNot();

    const auto folder = card.top().getChildFile ("Album");
    folder.createDirectory();
    Card::make (folder.getChildFile ("01 good.mp3"), "sine=duration=1", "-ar 44100 -ac 1");
    ASSERT_TRUE (folder.getChildFile ("02 broken.mp3")
                     .replaceWithText (juce::String::repeatedString ("no audio ", 500)));

    const auto fixed = card.run ("--fix");
    EXPECT_EQ (fixed.status, 1) << fixed.out << fixed.err;
    EXPECT_FALSE (fixed.out.contains ("can be removed")) << fixed.out;
    EXPECT_TRUE (fixed.out.contains ("Mended: 1 converted, ")) << fixed.out;
    EXPECT_TRUE (fixed.out.contains (", 1 failed\n")) << fixed.out;
    EXPECT_TRUE (lastLineOf (fixed.out).startsWith ("Not everything is written: "
                                                    + folder.getChildFile ("02 broken.mp3").getFullPathName()
                                                    + " (not converted)"))
        << fixed.out;
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (folder.getChildFile ("01 good.wav")));
    EXPECT_EQ (folder.getChildFile ("02 broken.mp3").getSize(), 4500);
}

TEST_P (CardMend, FinishesWhatAKilledMendLeftBetweenAConvertedFileAndItsSource)
{
    Card card (GetParam());

    if (!card.valid())
        GTEST_SKIP() << card.whyNot();

    // The converted song.wav is in, its song.mp3 not yet gone, and the note says which is which.
    const auto folder = card.top().getChildFile ("Album");
    folder.createDirectory();
    Card::make (folder.getChildFile ("song.wav"),
                "sine=duration=1",
                "-ar 44100 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1");
    Card::make (folder.getChildFile ("song.mp3"), "sine=duration=1", "-ar 44100 -ac 1");
    const auto hidden = card.top().getChildFile (".qev-new");
    hidden.createDirectory();
    // Each path ends with a NUL, as the mend writes it.
    {
        juce::FileOutputStream out (hidden.getChildFile ("replacing"));
        out << folder.getChildFile ("song.wav").getFullPathName();
        out.writeByte (0);
        out << folder.getChildFile ("song.mp3").getFullPathName();
        out.writeByte (0);
    }

    const auto fixed = card.run ("--fix");
    expectMendedAsSaid (card, fixed);
    EXPECT_TRUE (fixed.out.contains ("Removed after its conversion: "
                                     + folder.getChildFile ("song.mp3").getFullPathName()))
        << fixed.out;
    EXPECT_EQ (card.order ("Album"), juce::StringArray ({ "song.wav" })) << fixed.out;
}

TEST_P (CardMend, CheckFindsNamesThatEndInADotOrASpace)
{
    Card card (GetParam());

    if (!card.valid())
        GTEST_SKIP() << card.whyNot();

    for (const auto* file : { "x.mp3.", "y.wav ", "z.flac " })
        ASSERT_TRUE (card.top().getChildFile (file).replaceWithText ("some bytes")) << file;

    const auto checked = card.run ("--check");
    EXPECT_EQ (checked.status, 1);

    for (const auto* file : { "x.mp3.", "y.wav ", "z.flac " })
        EXPECT_TRUE (
            checked.out.contains (juce::String ("    ") + file
                                  + ": a name that ends in a dot or a space, which a FAT card drops\n"))
            << file << "\n"
            << checked.out;

    EXPECT_TRUE (checked.out.contains ("3 names a card cannot take\n")) << checked.out;

    // Left for the user: --fix touches none of them.
    const auto fixed = card.run ("--fix");
    EXPECT_EQ (fixed.status, 1);
    EXPECT_TRUE (fixed.out.contains ("Left for you: Found: 3 names a card cannot take\n")) << fixed.out;

    for (const auto* file : { "x.mp3.", "y.wav ", "z.flac " })
        EXPECT_EQ (card.top().getChildFile (file).loadFileAsString(), "some bytes") << file;
}

INSTANTIATE_TEST_SUITE_P (Cards,
                          CardMend,
                          ::testing::Values (CardFormat::fat, CardFormat::exfat),
                          [] (const auto& info) { return name (info.param).toStdString(); });
} // namespace

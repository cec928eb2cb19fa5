// Straight onto a device's card: outputs into a chosen folder, in the dropped folders'
// structure, in names FAT takes, in the order the player plays, flushed at the end.

#include "../ConversionRun.h"
#include "FatCard.h"

#include <ConversionCommand.h>
#include <InputFileList.h>
#include <Localisation.h>
#include <PlayerOrder.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <iostream>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using ConversionCommand::Destination;

class OutputFolder : public ::testing::Test
{
protected:
    OutputFolder() { installTranslationTable (TranslationTable::english); }

    juce::File makeFile (const juce::String& relativePath)
    {
        const auto file = temp.file (relativePath);
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText ("audio"));
        return file;
    }

    juce::String path (const juce::String& relativePath) const
    {
        return temp.file (relativePath).getFullPathName();
    }

    /** Every file and folder under the test's folder: the plan must change none. */
    juce::StringArray tree() const
    {
        juce::StringArray all;
        for (const auto& f : temp.get().findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
            all.add (f.getFullPathName());
        all.sort (false);
        return all;
    }

    qevtest::TempFolder temp;
};

// The destination rules, decided with nothing written: a dropped folder keeps its structure
// below its own name, a single file goes to the top, names are made legal on FAT, and the
// collision rules hold across the whole card.
TEST_F (OutputFolder, PlansEachOutputInTheDroppedFoldersStructureWithoutWritingAnything)
{
    const juce::StringArray inputs{
        makeFile ("music/Album/CD1/01 Intro.flac").getFullPathName(),
        makeFile ("music/Album/CD1/What? Now: Live.mp3").getFullPathName(),
        makeFile ("music/Album/CD2/CON.mp3").getFullPathName(),
        makeFile ("music/Album/song.mp3").getFullPathName(),
        makeFile ("music/Album/song.flac").getFullPathName(),
        makeFile ("music/Album/Bonus./x.wav").getFullPathName(),
        makeFile ("loose/Single.ogg").getFullPathName(),
        makeFile ("other/single.ogg").getFullPathName(),
    };
    const auto card = temp.file ("card");
    ASSERT_TRUE (card.createDirectory());
    const Destination destination{ card.getFullPathName(), { path ("music/Album") } };
    const auto before = tree();

    const auto plan = ConversionCommand::planConversions (inputs.joinIntoString ("\n"), destination, {});

    EXPECT_EQ (tree(), before);

    std::map<juce::String, juce::String> outputs;
    for (const auto& c : plan.conversions)
        outputs[c.line] =
            c.output.getFullPathName().fromFirstOccurrenceOf (card.getFullPathName(), false, false)
            + (c.nameChanged ? " (renamed)" : "");
    for (const auto& s : plan.skipped)
        outputs[s.input.line] = "not converted: " + s.input.reason;

    const std::map<juce::String, juce::String> expected{
        { inputs[0], "/Album/CD1/01 Intro.wav" },
        { inputs[1], "/Album/CD1/What_ Now_ Live.wav (renamed)" },
        { inputs[2], "/Album/CD2/CON_.wav (renamed)" },
        { inputs[3], "/Album/song.mp3.wav (renamed)" },
        { inputs[4], "/Album/song.flac.wav (renamed)" },
        { inputs[5], "/Album/Bonus/x.wav" },
        { inputs[6], "/Single.wav" },
        { inputs[7], "/single (2).wav (renamed)" }, // "single.wav" is "Single.wav" on FAT
    };
    EXPECT_EQ (outputs, expected);
}

// Names that meet on the card, once made names it takes or folded as it folds case, go to
// neither input: the later one (in list order) is numbered, after the first in the
// player's order, and both convert. Folders that meet are numbered as folders.
TEST_F (OutputFolder, PlansANumberedNameForTheLaterOfTwoNamesThatMeetOnTheCard)
{
    struct Case
    {
        const char* label;
        std::vector<const char*> files; // UTF-8, listed in this order
        std::vector<const char*> droppedFolders;
        std::vector<const char*> expected; // each file's output on the card, "(renamed)" when nameChanged
    };

    const Case cases[] = {
        { "a name the card does not take, and the name it becomes",
          { "in/a:b.mp3", "in/a_b.mp3" },
          {},
          { "/a_b.wav (renamed)", "/a_b (2).wav (renamed)" } },
        { "the same, the other way round",
          { "in/a_b.mp3", "in/a:b.mp3" },
          {},
          { "/a_b.wav", "/a_b (2).wav (renamed)" } },
        { "case alone", { "in/Song.mp3", "in/song.mp3" }, {}, { "/Song.wav", "/song (2).wav (renamed)" } },
        { "a trailing space the card drops",
          { "in/sp .mp3", "in/sp.mp3" },
          {},
          { "/sp.wav (renamed)", "/sp (2).wav (renamed)" } },
        { "exFAT's case beyond ASCII",
          { "in/\xc3\x89.mp3", "in/\xc3\xa9.mp3" },
          {},
          { "/\xc3\x89.wav", "/\xc3\xa9 (2).wav (renamed)" } },
        { "folders that meet are numbered as folders",
          { "A:B/x.mp3", "A_B/x.mp3", "A:B/y.mp3" },
          { "A:B", "A_B" },
          { "/A_B/x.wav", "/A_B (2)/x.wav", "/A_B/y.wav" } },
        { "folders that differ in case alone, and their subfolders",
          { "one/Live/CD1/t.mp3", "two/live/cd1/t.mp3", "two/live/CD2/t.mp3" },
          { "one/Live", "two/live" },
          { "/Live/CD1/t.wav", "/live (2)/cd1/t.wav", "/live (2)/CD2/t.wav" } },
        { "a folder whose name ends in a space",
          { "sp /t.mp3", "sp/t.mp3" },
          { "sp ", "sp" },
          { "/sp/t.wav", "/sp (2)/t.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        temp.get().deleteRecursively();
        const auto card = temp.file ("card");
        ASSERT_TRUE (card.createDirectory());

        juce::StringArray lines, dropped;
        for (const auto& file : c.files)
            lines.add (makeFile ("music/" + juce::String::fromUTF8 (file)).getFullPathName());
        for (const auto& folder : c.droppedFolders)
            dropped.add (path ("music/" + juce::String::fromUTF8 (folder)));

        const auto before = tree();
        const auto plan = ConversionCommand::planConversions (lines.joinIntoString ("\n"),
                                                              { card.getFullPathName(), dropped },
                                                              {});
        EXPECT_EQ (tree(), before);
        EXPECT_TRUE (plan.skipped.isEmpty());

        std::map<juce::String, juce::String> outputs, expected;
        for (const auto& conversion : plan.conversions)
            outputs[conversion.line] =
                conversion.output.getFullPathName().fromFirstOccurrenceOf (card.getFullPathName(),
                                                                           false,
                                                                           false)
                + (conversion.nameChanged ? " (renamed)" : "");
        for (int i = 0; i < lines.size(); ++i)
            expected[lines[i]] = juce::String::fromUTF8 (c.expected[(size_t) i]);
        EXPECT_EQ (outputs, expected);

        // The numbered one plays after the one it was numbered for.
        for (const auto& conversion : plan.conversions)
            if (conversion.output.getFileName().contains (" (2)"))
            {
                const auto first = conversion.output.getFileName().replace (" (2)", "");
                EXPECT_TRUE (PlayerOrder::comesBefore (first.toStdString(),
                                                       conversion.output.getFileName().toStdString()))
                    << first;
            }
    }
}

// Scans pass over the chosen folder when it lies among the inputs, as they pass over QEV_Wav.
TEST_F (OutputFolder, ScansPassOverTheChosenFolder)
{
    makeFile ("music/a.mp3");
    makeFile ("music/converted/a.wav");

    const auto drop = InputFileList::addDroppedFiles ("", { path ("music") }, { path ("music/converted") });
    EXPECT_EQ (drop.listText, path ("music/a.mp3"));
    EXPECT_EQ (drop.droppedFolders, juce::StringArray{ path ("music") });
    ASSERT_EQ (drop.notAdded.size(), 1);
    EXPECT_EQ (drop.notAdded[0].path, path ("music/converted"));
}

juce::File makeSong (const juce::File& file, double seconds, int rate = 8000)
{
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration="
                                  + juce::String (seconds) + ":sample_rate=" + juce::String (rate)
                                  + " -ac 2 -y " + file.getFullPathName().quoted()),
               0);
    return file;
}

class OutputFolderOnACard : public OutputFolder, public ::testing::WithParamInterface<qevtest::CardFormat>
{
protected:
    /** Drops files and folders on the window and converts them onto the card, two at once:
        the run's summary (an empty one when the run did not end). */
    ConversionSession::RunSummary dropOntoTheCard (const qevtest::FatCard& card,
                                                   const juce::StringArray& dropped,
                                                   const juce::String& options)
    {
        qevtest::ConversionRun run (2);
        const auto list = InputFileList::addDroppedFiles ("", dropped);
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        EXPECT_TRUE (run.session.start (list.listText,
                                        options,
                                        { card.mountPoint.getFullPathName(), list.droppedFolders }));
        EXPECT_TRUE (run.waitForTheEnd());
        return run.summaries().empty() ? ConversionSession::RunSummary() : run.summaries().back();
    }
};

// On a real FAT or exFAT file system, two files at once finishing out of order, and slots
// freed by deleted files before the run: every folder written ends in the player's order,
// and the file that was already on the card is still there.
TEST_P (OutputFolderOnACard, LeavesEveryFolderInThePlayersOrder)
{
    qevtest::FatCard card (temp.get(), GetParam());
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // Known for a card by what its file system is, however it is mounted.
    EXPECT_TRUE (PlayerOrder::keepsEntriesInCreationOrder (card.mountPoint.getFullPathName().toStdString()));

    // Slots of deleted files lie early in the card's root and in the album's folder.
    for (const auto* name : { "zz old 1.txt", "zz old 2.txt", "keep me.txt" })
        card.mountPoint.getChildFile (name).replaceWithText ("x");
    card.mountPoint.getChildFile ("zz old 1.txt").deleteFile();
    card.mountPoint.getChildFile ("zz old 2.txt").deleteFile();

    // Long first files finish last with two at once.
    const auto album = temp.file ("music/Album");
    makeSong (album.getChildFile ("track 1.flac"), 240.0, 48000);
    makeSong (album.getChildFile ("track 2.flac"), 0.2);
    makeSong (album.getChildFile ("track 10.flac"), 0.2);
    makeSong (album.getChildFile ("Track 3.flac"), 8.0);
    makeSong (album.getChildFile ("disc 2/b.flac"), 4.0);
    makeSong (album.getChildFile ("disc 2/a.flac"), 0.2);
    const auto single = makeSong (temp.file ("music/Alone.flac"), 0.2);

    const auto summary =
        dropOntoTheCard (card, { album.getFullPathName(), single.getFullPathName() }, "-acodec pcm_f32le");
    ASSERT_GT (summary.total, 0);
    EXPECT_TRUE (summary.allConverted());
    EXPECT_EQ (summary.flushedFolder, card.mountPoint.getFullPathName());

    EXPECT_EQ (card.directoryOrder ("Album"),
               juce::StringArray ({ "disc 2", "track 1.wav", "track 2.wav", "Track 3.wav", "track 10.wav" }));
    EXPECT_EQ (card.directoryOrder ("Album/disc 2"), juce::StringArray ({ "a.wav", "b.wav" }));
    EXPECT_EQ (card.directoryOrder().joinIntoString ("|"), "Album|Alone.wav|keep me.txt");
    EXPECT_EQ (card.mountPoint.getChildFile ("keep me.txt").loadFileAsString(), "x");

    for (const auto& wav : card.mountPoint.findChildFiles (juce::File::findFiles, true, "*.wav"))
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (wav)) << wav.getFullPathName();
}

// Folders dropped in any order are made on the card in the player's order, parents before
// their folders, so that a player that plays folders in directory order plays them so.
TEST_P (OutputFolderOnACard, MakesNewFoldersInThePlayersOrder)
{
    qevtest::FatCard card (temp.get(), GetParam());
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    juce::StringArray dropped;

    for (const auto* name : { "Album C", "Album 10", "Album A", "Album 2" })
    {
        const auto folder = temp.file (juce::String ("music/") + name);
        makeSong (folder.getChildFile ("CD 2/x.flac"), 0.2);
        makeSong (folder.getChildFile ("CD 1/x.flac"), 0.2);
        dropped.add (folder.getFullPathName());
    }

    const auto summary = dropOntoTheCard (card, dropped, "-acodec pcm_s16le");
    ASSERT_GT (summary.total, 0);
    EXPECT_TRUE (summary.allConverted());

    EXPECT_EQ (card.directoryOrder().joinIntoString ("|"), "Album 2|Album 10|Album A|Album C");
    EXPECT_EQ (card.directoryOrder ("Album C").joinIntoString ("|"), "CD 1|CD 2");
}

INSTANTIATE_TEST_SUITE_P (FatAndExfat,
                          OutputFolderOnACard,
                          ::testing::Values (qevtest::CardFormat::fat, qevtest::CardFormat::exfat),
                          [] (const auto& info)
                          { return info.param == qevtest::CardFormat::fat ? "Fat" : "Exfat"; });

// Names a FAT card refuses ("Operation not permitted" from the file system itself) are made
// ones it takes, folders included, and the log names each output whose name changed.
TEST_F (OutputFolder, ConvertsNamesThatAFatCardRefusesIntoNamesItTakes)
{
    qevtest::FatCard card (temp.get());
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto album = temp.file ("music/Album");
    for (const auto* name : { "What? Now: Live.flac", "CON.flac", "Bonus./x.flac", "a|b.flac", "plain.flac" })
        makeSong (album.getChildFile (name), 0.2);

    // The card's own driver refuses the input's names.
    EXPECT_FALSE (card.mountPoint.getChildFile ("What? Now: Live.wav").create().wasOk());

    qevtest::ConversionRun run (2);
    const auto list = InputFileList::addDroppedFiles ("", { album.getFullPathName() });
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (run.session.start (list.listText,
                                    "-acodec pcm_s16le",
                                    { card.mountPoint.getFullPathName(), list.droppedFolders }));
    ASSERT_TRUE (run.waitForTheEnd());
    ASSERT_FALSE (run.summaries().empty());
    EXPECT_TRUE (run.summaries().back().allConverted());

    EXPECT_EQ (card.directoryOrder ("Album").joinIntoString ("|"),
               "Bonus|a_b.wav|CON_.wav|plain.wav|What_ Now_ Live.wav");
    EXPECT_EQ (card.directoryOrder ("Album/Bonus").joinIntoString ("|"), "x.wav");

    const auto log = run.session.getLog().getText();
    for (const auto* renamed : { "What_ Now_ Live.wav", "CON_.wav", "a_b.wav" })
        EXPECT_TRUE (log.contains ("The output's name differs from the input's: " + juce::String (renamed)))
            << log;
    EXPECT_FALSE (log.contains ("differs from the input's: plain.wav")) << log;
    EXPECT_FALSE (log.contains ("differs from the input's: x.wav")) << log;
}

// On a real FAT card: inputs whose names meet there all convert, each into its own file,
// the numbered ones after the others in the player's order, and the log names them.
TEST_F (OutputFolder, NamesThatMeetOnAFatCardAreAllConvertedIntoNumberedNames)
{
    qevtest::FatCard card (temp.get());
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // Lengths tell the outputs apart: each input its own.
    const struct
    {
        const char* input;
        double seconds;
        const char* output;
    } files[] = {
        { "Album/a:b.flac", 0.2, "Album/a_b.wav" },   { "Album/a_b.flac", 0.4, "Album/a_b (2).wav" },
        { "Album/Song.flac", 0.6, "Album/Song.wav" }, { "Album/song.flac", 0.8, "Album/song (2).wav" },
        { "Album/sp .flac", 1.0, "Album/sp.wav" },    { "Album/sp.flac", 1.2, "Album/sp (2).wav" },
        { "A:B/x.flac", 1.4, "A_B/x.wav" },           { "A_B/x.flac", 1.6, "A_B (2)/x.wav" },
    };

    juce::StringArray lines;
    for (const auto& file : files)
        lines.add (
            makeSong (temp.file (juce::String ("music/") + file.input), file.seconds).getFullPathName());

    qevtest::ConversionRun run (2);
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (run.session.start (lines.joinIntoString ("\n"),
                                    "-acodec pcm_s16le",
                                    { card.mountPoint.getFullPathName(),
                                      { path ("music/Album"), path ("music/A:B"), path ("music/A_B") } }));
    ASSERT_TRUE (run.waitForTheEnd());
    ASSERT_FALSE (run.summaries().empty());
    EXPECT_TRUE (run.summaries().back().allConverted());
    EXPECT_EQ (run.summaries().back().converted, 8);

    juce::int64 previousSize = 0;
    for (const auto& file : files)
    {
        const auto output = card.mountPoint.getChildFile (file.output);
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (output)) << file.output;
        EXPECT_GT (output.getSize(), previousSize) << file.output << " does not hold " << file.input;
        previousSize = output.getSize();
    }

    auto top = card.directoryOrder();
    top.sort (false);
    EXPECT_EQ (top.joinIntoString ("|"), "A_B|A_B (2)|Album");
    EXPECT_EQ (card.directoryOrder ("Album").joinIntoString ("|"),
               "a_b.wav|a_b (2).wav|Song.wav|song (2).wav|sp.wav|sp (2).wav");

    const auto log = run.session.getLog().getText();
    for (const auto* renamed : { "a_b (2).wav", "song (2).wav", "sp (2).wav", "a_b.wav", "sp.wav" })
        EXPECT_TRUE (log.contains ("The output's name differs from the input's: " + juce::String (renamed)))
            << log;
}

juce::File makeNoise (const juce::File& file, double seconds)
{
    // Noise does not compress: a file too large to share an FFmpeg with short ones.
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=duration="
                                  + juce::String (seconds) + ":sample_rate=48000 -ac 2 -y "
                                  + file.getFullPathName().quoted()),
               0);
    return file;
}

/** What the card's album folder held each time the session told of a file. */
class AlbumWatcher : public ConversionSession::Listener
{
public:
    AlbumWatcher (ConversionSession& s, const qevtest::FatCard& c)
        : session (s)
        , card (c)
    {
        session.addListener (this);
    }

    ~AlbumWatcher() override { session.removeListener (this); }

    void fileProgress (const ConversionSession::FileReport&) override { look(); }

    void fileEnded (const ConversionSession::FileReport& file) override
    {
        endedNames.add (juce::File (file.progress.outputPath).getFileName());
        look();
    }

    void look()
    {
        const auto names = card.directoryOrder ("Album");
        snapshots.push_back ({ names, session.getRunProgress().ended });
    }

    struct Snapshot
    {
        juce::StringArray names;
        int filesEnded = 0;
    };

    ConversionSession& session;
    const qevtest::FatCard& card;
    juce::StringArray endedNames;
    std::vector<Snapshot> snapshots;
};

/** True when names holds some of playersOrder's names, each once, in playersOrder's order. */
bool inPlayersOrder (const juce::StringArray& names, const juce::StringArray& playersOrder)
{
    int next = 0;

    for (const auto& name : names)
    {
        const auto at = playersOrder.indexOf (name);

        if (at < next)
            return false;

        next = at + 1;
    }

    return true;
}

// Files that finish before the ones ahead of them in their folder wait, hidden, and take
// their names after those: the card's folder is in the player's order at every moment of
// the run, with no pass at its end, and holds nothing half-written. The waiting files count
// as done in the progress, and a Stop gives them their names before the run ends.
TEST_F (OutputFolder, FilesTakeTheirNamesOnAFatCardInThePlayersOrderAsTheyFinish)
{
    qevtest::FatCard card (temp.get());
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto album = temp.file ("music/Album");
    makeNoise (album.getChildFile ("track 1.flac"), 300.0);
    makeSong (album.getChildFile ("track 2.flac"), 0.2);
    makeSong (album.getChildFile ("track 10.flac"), 0.2);
    makeSong (album.getChildFile ("Track 3.flac"), 0.5);

    // The order a file manager shows them in, written out: numbers by value, case ignored.
    const juce::StringArray playersOrder{ "track 1.wav", "track 2.wav", "Track 3.wav", "track 10.wav" };

    for (const bool stopWhileTheyWait : { false, true })
    {
        SCOPED_TRACE (stopWhileTheyWait ? "stopped while files wait" : "to the end");
        qevtest::ConversionRun run (2);
        AlbumWatcher watcher (run.session, card);
        const auto list = InputFileList::addDroppedFiles ("", { album.getFullPathName() });
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        ASSERT_TRUE (run.session.start (list.listText,
                                        "-acodec pcm_f32le",
                                        { card.mountPoint.getFullPathName(), list.droppedFolders }));

        if (stopWhileTheyWait)
        {
            // The short files are done while the long one converts: counted, but not named.
            ASSERT_TRUE (qevtest::pumpUntil ([&] { return run.session.getRunProgress().ended == 3; }, 60000));
            EXPECT_TRUE (card.directoryOrder ("Album").isEmpty())
                << card.directoryOrder ("Album").joinIntoString ("|");
            EXPECT_EQ (run.session.getRunProgress().waiting, 3);
            run.session.stop();
        }

        ASSERT_TRUE (run.waitForTheEnd());
        ASSERT_FALSE (run.summaries().empty());
        const auto& summary = run.summaries().back();

        // The long file ended first in the log's order, although it finished last.
        if (stopWhileTheyWait)
        {
            EXPECT_EQ (summary.converted, 3);
            EXPECT_EQ (summary.notConverted, 1);
            EXPECT_EQ (card.directoryOrder ("Album").joinIntoString ("|"),
                       "track 2.wav|Track 3.wav|track 10.wav");
        }
        else
        {
            EXPECT_TRUE (summary.allConverted());
            EXPECT_EQ (watcher.endedNames.joinIntoString ("|"), playersOrder.joinIntoString ("|"));
            EXPECT_EQ (card.directoryOrder ("Album").joinIntoString ("|"), playersOrder.joinIntoString ("|"));
        }

        bool someWaited = false;

        for (const auto& snapshot : watcher.snapshots)
        {
            EXPECT_TRUE (inPlayersOrder (snapshot.names, playersOrder))
                << snapshot.names.joinIntoString ("|");
            EXPECT_FALSE (snapshot.names.joinIntoString ("|").contains (".part"));
            someWaited = someWaited || snapshot.filesEnded > snapshot.names.size();
        }

        EXPECT_TRUE (someWaited) << "no file finished ahead of the long one";
        EXPECT_FALSE (card.mountPoint.getChildFile (ConversionCommand::unfinishedFolderName).exists());
        EXPECT_EQ (card.directoryOrder().joinIntoString ("|"), "Album");

        for (const auto& wav : card.mountPoint.findChildFiles (juce::File::findFiles, true, "*"))
            EXPECT_TRUE (juce::CanonicalWav::isCanonical (wav)) << wav.getFullPathName();

        for (const auto& wav :
             card.mountPoint.getChildFile ("Album").findChildFiles (juce::File::findFiles, false, "*"))
            EXPECT_TRUE (wav.deleteFile());
    }
}

// The end of a run into a chosen folder says whether the card can be removed, once: when
// everything the run wrote is flushed, onto a card, also when a file failed (the card is
// whole; the others are not on it), with the count said once, in the closing line. A plain
// folder gets no word of a card; a run beside the files says nothing of either.
TEST_F (OutputFolder, SaysTheCardCanBeRemovedOnlyWhenItIsTrue)
{
    const auto song = makeSong (temp.file ("music/a.flac"), 0.2);
    const auto broken = makeFile ("music/b.mp3");
    const auto card = std::make_unique<qevtest::FatCard> (temp.file ("fat"));

    struct Case
    {
        const char* name;
        bool onTheCard;
        bool withAFailure;
        juce::String expected;
    };

    const Case cases[] = {
        { "plain folder", false, false, "Everything is written to %1" },
        { "plain folder, a file failed",
          false,
          true,
          "Some files were not converted (1 of 2 converted). The files converted are written to %1; the "
          "others are not" },
        { "card", true, false, "Everything is written to %1 and the card can be removed" },
        { "card, a file failed",
          true,
          true,
          "Some files were not converted (1 of 2 converted). The files converted are written to %1 and the "
          "card can be removed; the others are not on it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.onTheCard && !card->valid())
        {
            std::cout << "skipped: " << card->whyNotMounted() << std::endl;
            continue;
        }

        const auto folder = c.onTheCard ? card->mountPoint.getChildFile (c.withAFailure ? "failed" : "all")
                                        : temp.file (juce::String ("out ") + c.name);
        ASSERT_TRUE (folder.createDirectory());

        qevtest::ConversionRun run;
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        const auto list = song.getFullPathName() + (c.withAFailure ? "\n" + broken.getFullPathName() : "");
        ASSERT_TRUE (run.session.start (list, "-acodec pcm_s16le", { folder.getFullPathName(), {} }));
        ASSERT_TRUE (run.waitForTheEnd());
        ASSERT_EQ (run.summaries().size(), 1u);

        const auto expected = c.expected.replace ("%1", folder.getFullPathName());
        const auto log = run.session.getLog().getText();
        EXPECT_TRUE (log.contains (expected)) << log;
        EXPECT_TRUE (ConversionReport::runEndText (run.summaries()[0]).contains (expected));
        EXPECT_EQ (log.contains ("can be removed"), c.onTheCard) << log;
        // Said once, the count too.
        EXPECT_EQ (log.indexOf ("1 of 2"), log.lastIndexOf ("1 of 2")) << log;
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (folder.getChildFile ("a.wav")));
    }

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (song.getFullPathName(), "/usr/bin/ffmpeg", "-acodec pcm_s16le"));
    EXPECT_EQ (ConversionReport::runEndText (run.summaries().back()), "all done");
    EXPECT_FALSE (run.session.getLog().getText().contains ("card"));
    EXPECT_FALSE (run.session.getLog().getText().contains ("written to"));
}

// A folder the run wrote into that the player will not play in order keeps the card from
// being called ready: the closing line names the folder and why, in the log and the window.
// Forced on fusefat, where a folder out of place is left there (renaming one empties it).
TEST_F (OutputFolder, AFolderLeftOutOfThePlayersOrderIsNamedInTheClosingLine)
{
    const auto song = makeSong (temp.file ("music/A/a.flac"), 0.2);
    qevtest::FatCard card (temp.file ("fat"));

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // Made before "music", the folder the run makes, which the player would then play second.
    ASSERT_TRUE (card.mountPoint.getChildFile ("zeta").createDirectory());

    qevtest::ConversionRun run;
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (
        run.session.start (song.getFullPathName(),
                           "-acodec pcm_s16le",
                           { card.mountPoint.getFullPathName(), { temp.file ("music").getFullPathName() } }));
    ASSERT_TRUE (run.waitForTheEnd());
    ASSERT_EQ (run.summaries().size(), 1u);
    const auto& summary = run.summaries()[0];
    const auto log = run.session.getLog().getText();
    const auto closing = ConversionReport::runEndText (summary);

    ASSERT_EQ (summary.converted, 1) << log;
    ASSERT_EQ (summary.foldersOutOfOrder.size(), 1u) << log;
    EXPECT_EQ (summary.foldersOutOfOrder[0].folder, card.mountPoint.getFullPathName()) << log;
    EXPECT_TRUE (summary.foldersOutOfOrder[0].reason.contains ("fusefat")) << log;
    EXPECT_FALSE (log.contains ("can be removed")) << log;
    EXPECT_FALSE (closing.contains ("can be removed")) << closing;
    EXPECT_TRUE (closing.contains ("Everything is written to " + card.mountPoint.getFullPathName()
                                   + ", but these folders are not in the player's order: "
                                   + card.mountPoint.getFullPathName() + " ("))
        << closing;
}

} // namespace

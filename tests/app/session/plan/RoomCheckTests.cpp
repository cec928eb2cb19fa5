// A run weighed against the room on its disk before the first FFmpeg starts: on a card too
// small, the first files in the player's order are converted whole and the rest are left
// out with the room they needed; never a gap in the middle of a folder.

#include "../ConversionRun.h"
#include "FatCard.h"

#include <ConversionCommand.h>
#include <Localisation.h>
#include <OutputRoom.h>
#include <RoomCheck.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <numeric>

namespace
{
constexpr const char* cdOptions = "-ac 2 -ar 44100 -acodec pcm_s16le";

juce::File makeInput (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration="
                                  + juce::String (seconds) + " -ac 2 -ar 44100 -y "
                                  + ConversionCommand::quotePathForShell (file.getFullPathName())),
               0);
    return file;
}

TEST (RoomCheck, TheLongestBeginningThatFitsIsTaken)
{
    using W = RoomCheck::Weighed;
    const struct
    {
        const char* name;
        std::vector<W> weighed;
        juce::int64 freeBytes;
        size_t fitting;
    } cases[] = {
        { "nothing to write", {}, 0, 0 },
        { "exactly fits", { { 100, 0 }, { 200, 0 }, { 300, 0 } }, 600, 3 },
        { "a byte short: the last goes", { { 100, 0 }, { 200, 0 }, { 300, 0 } }, 599, 2 },
        { "a small file after a big one waits with it", { { 100, 0 }, { 500, 0 }, { 10, 0 } }, 550, 1 },
        { "not even the first", { { 100, 0 }, { 10, 0 } }, 99, 0 },
        { "what a killed run left gives its room back", { { 100, 80 }, { 100, 80 } }, 40, 2 },
        { "a later leftover lets the ones before it in", { { 100, 0 }, { 10, 200 } }, 0, 2 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (RoomCheck::howManyFit (c.weighed, c.freeBytes), c.fitting) << c.name;
}

TEST (RoomCheck, OutputBytesPerSecondComeFromTheOptionsElseFromTheInput)
{
    const juce::String mp3 = "Stream #0:0: Audio: mp3, 48000 Hz, stereo, fltp, 128 kb/s";
    const juce::String surround =
        "Stream #0:1(eng): Audio: aac (LC) (mp4a / 0x6134), 44100 Hz, 5.1, fltp, 391 kb/s";
    const struct
    {
        const char* options;
        juce::String input;
        double expected;
    } cases[] = {
        { cdOptions, {}, 176400.0 },
        { "-ac 1 -acodec pcm_f32le -ar 22050 -af \"volume=-3.0dB\"", {}, 88200.0 },
        { "-c:a pcm_s24le -ar 96000 -ac 2", {}, 576000.0 },
        { "-ac 1 -acodec pcm_s16le", {}, 0.0 },          // the rate is the input's: not known yet
        { "-ac 1 -acodec pcm_s16le", mp3, 96000.0 },     // 48 kHz mono
        { "-ar 44100", surround, 529200.0 },             // six channels, 16-bit: what WAV gets
        { "-acodec adpcm_ms -ar 8000 -ac 1", mp3, 0.0 }, // no PCM: no size known
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (RoomCheck::outputBytesPerSecond (c.options, c.input), c.expected) << c.options;
}

// Many inputs go to one FFmpeg, which stops at the first it cannot open: the ones after it
// are still read, and what has no duration gets nothing.
TEST (RoomCheck, ProbesManyInputsAtOnceAndGoesOnPastOneThatCannotBeRead)
{
    qevtest::TempFolder temp;
    const auto a = makeInput (temp.file ("a b.flac"), 2.5);
    const auto broken = temp.file ("broken.mp3");
    ASSERT_TRUE (broken.replaceWithText ("no audio here"));
    const auto c = makeInput (temp.file ("c$\"`.flac"), 1.0);

    const auto probed = RoomCheck::probe ("/usr/bin/ffmpeg",
                                          { a.getFullPathName(),
                                            broken.getFullPathName(),
                                            temp.file ("missing.flac").getFullPathName(),
                                            c.getFullPathName() });
    ASSERT_EQ (probed.size(), 4u);
    ASSERT_TRUE (probed[0].has_value());
    EXPECT_NEAR (probed[0]->seconds, 2.5, 0.01);
    EXPECT_DOUBLE_EQ (RoomCheck::outputBytesPerSecond ("-acodec pcm_s16le", probed[0]->audioStream),
                      176400.0);
    EXPECT_FALSE (probed[1].has_value());
    EXPECT_FALSE (probed[2].has_value());
    ASSERT_TRUE (probed[3].has_value());
    EXPECT_NEAR (probed[3]->seconds, 1.0, 0.01);
}

// Where even the largest expansion of the inputs fits, nothing is read.
TEST (RoomCheck, APlainlyRoomyDiskIsNotProbed)
{
    qevtest::TempFolder temp;
    const auto input = makeInput (temp.file ("in/song.flac"), 1.0);
    const auto free = juce::PosixFiles::freeBytesOn (temp.get().getFullPathName().toStdString());

    if (!free.has_value() || *free < input.getSize() * 2205 * 2)
        GTEST_SKIP() << "too little room here";

    const auto result = RoomCheck::weigh ({ { input.getFullPathName(),
                                              temp.file ("out/song.wav").getFullPathName(),
                                              temp.file ("out/.song.wav.part").getFullPathName() } },
                                          "/usr/bin/ffmpeg",
                                          cdOptions,
                                          {});
    EXPECT_EQ (result.probed, 0);
    EXPECT_EQ (result.leftOut, juce::StringArray (juce::String()));
    EXPECT_TRUE (result.notes.isEmpty());
}

// The plan's sizes are no guess: a card that holds exactly what the plan says the whole run
// needs takes every file (FFmpeg never runs out of room), and one cluster less leaves out
// only the last file in the player's order.
TEST (RoomCheck, ACardThatHoldsExactlyTheRunTakesItAllAndOneClusterLessLeavesTheLastOut)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    juce::StringArray inputs;

    for (const auto* name : { "track10.flac", "track2.flac", "track1.flac" })
        inputs.add (makeInput (temp.file (juce::String ("in/Album/") + name), 2.0).getFullPathName());

    for (const auto shortBy : { 0, 1 })
    {
        SCOPED_TRACE (shortBy == 0 ? "exactly fits" : "a cluster short");
        const auto place = temp.file ("card" + juce::String (shortBy));
        ASSERT_TRUE (place.createDirectory());
        qevtest::FatCard card (place, qevtest::CardFormat::fat, {}, 16384);

        if (!card.valid())
            GTEST_SKIP() << card.whyNotMounted();

        const ConversionCommand::Destination destination{ card.mountPoint.getFullPathName(),
                                                          { temp.file ("in/Album").getFullPathName() } };

        // What the run's plan will weigh: the outputs it would write. A card that plainly
        // holds them is not weighed at all, so it is made too small for that first.
        ASSERT_TRUE (card.leaveFree (OutputRoom::outputBytes (2.0, 176400.0)));
        const auto planned =
            ConversionCommand::planConversions (inputs.joinIntoString ("\n"), destination, {});
        std::vector<RoomCheck::Output> outputs;

        for (const auto& conversion : planned.conversions)
            outputs.push_back ({ conversion.line,
                                 conversion.output.getFullPathName(),
                                 conversion.temporary.getFullPathName() });

        const auto weighed =
            RoomCheck::weigh (outputs, "/usr/bin/ffmpeg", cdOptions, destination.folder).weighed;
        const auto needs = std::accumulate (weighed.begin(),
                                            weighed.end(),
                                            (juce::int64) 0,
                                            [] (juce::int64 sum, const auto& w) { return sum + w.needs; });
        ASSERT_GT (needs, 3 * OutputRoom::outputBytes (2.0, 176400.0));
        ASSERT_TRUE (card.mountPoint.getChildFile ("filler.bin").deleteFile());
        ASSERT_TRUE (card.leaveFree (needs - shortBy * card.clusterBytes()));
        const auto freeBefore = card.freeBytes();

        qevtest::ConversionRun run (2);
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        ASSERT_TRUE (run.session.start (inputs.joinIntoString ("\n"), cdOptions, destination));
        ASSERT_TRUE (run.waitForTheEnd());
        const auto log = run.session.getLog().getText();
        const auto album = card.mountPoint.getChildFile ("Album");

        ASSERT_EQ (run.summaries().size(), 1u);
        EXPECT_EQ (run.summaries()[0].converted, 3 - shortBy) << log;
        EXPECT_EQ (run.summaries()[0].notConverted, shortBy) << log;
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (album.getChildFile ("track1.wav"))) << log;
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (album.getChildFile ("track2.wav"))) << log;
        EXPECT_EQ (juce::CanonicalWav::isCanonical (album.getChildFile ("track10.wav")), shortBy == 0) << log;
        EXPECT_EQ (album.getChildFile ("track10.wav").exists(), shortBy == 0) << log;
        EXPECT_FALSE (log.contains ("No space left")) << log;
        EXPECT_FALSE (log.contains ("unfinished output")) << log;

        if (shortBy == 0)
        {
            EXPECT_TRUE (run.session.getRoomNotes().isEmpty()) << log;
            continue;
        }

        EXPECT_EQ (
            run.session.getRoomNotes(),
            juce::StringArray (card.mountPoint.getFullPathName() + " has room for 2 of 3 files: they need "
                               + OutputRoom::sizeText (needs) + ", and " + OutputRoom::sizeText (freeBefore)
                               + " are free. The first 2 in the "
                                 "player's order are converted, the others are not."));
        EXPECT_TRUE (log.contains ("Not converted: " + inputs[0] + "\n  (no room on "
                                   + card.mountPoint.getFullPathName()
                                   + ": it and the files before it in the player's order need "))
            << log;
    }
}

/** Every progress the session gives while a run goes on, as the window's refresh and the
    terminal's bar read it on each event. */
class ProgressWatch : private ConversionSession::Listener
{
public:
    explicit ProgressWatch (ConversionSession& watched)
        : session (watched)
    {
        session.addListener (this);
    }

    ~ProgressWatch() override { session.removeListener (this); }

    std::vector<RunProgress> seen;

private:
    void fileProgress (const ConversionSession::FileReport&) override
    {
        seen.push_back (session.getRunProgress());
    }
    void fileEnded (const ConversionSession::FileReport&) override
    {
        seen.push_back (session.getRunProgress());
    }
    void runEnded (const ConversionSession::RunSummary&) override
    {
        seen.push_back (session.getRunProgress());
    }

    ConversionSession& session;
};

// The files the plan leaves out are counted done from the start, so that the progress
// counts what the end counts: every input.
TEST (RoomCheck, OnACardTooSmallTheProgressCountsTheFilesLeftOutAsTheEndDoes)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    juce::StringArray inputs;

    for (int i = 1; i <= 5; ++i)
        inputs.add (
            makeInput (temp.file ("in/Album/track" + juce::String (i) + ".flac"), 2.0).getFullPathName());

    qevtest::FatCard card (temp.file ("place"), qevtest::CardFormat::fat, {}, 16384);

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    // Room for some of the five: the others are left out by the plan, before any FFmpeg starts.
    ASSERT_TRUE (card.leaveFree (3 * OutputRoom::outputBytes (2.0, 176400.0)));

    qevtest::ConversionRun run (2);
    ProgressWatch watch (run.session);
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (run.session.start (
        inputs.joinIntoString ("\n"),
        cdOptions,
        { card.mountPoint.getFullPathName(), { temp.file ("in/Album").getFullPathName() } }));
    ASSERT_TRUE (run.waitForTheEnd());
    const auto log = run.session.getLog().getText();

    ASSERT_EQ (run.summaries().size(), 1u);
    const auto taken = run.summaries()[0].converted;
    ASSERT_GE (taken, 1) << log;
    ASSERT_EQ (run.summaries()[0].notConverted, 5 - taken) << log;
    ASSERT_GE (5 - taken, 1) << log;
    ASSERT_FALSE (watch.seen.empty());

    for (const auto& progress : watch.seen)
    {
        EXPECT_EQ (progress.total, 5) << log;
        EXPECT_EQ (progress.settledAtStart, 5 - taken) << log;
        EXPECT_GE (progress.ended, 5 - taken) << ConversionReport::runProgressLine (progress);
        EXPECT_LE (progress.ended, progress.total) << ConversionReport::runProgressLine (progress);
    }

    EXPECT_TRUE (ConversionReport::runEndText (run.summaries()[0]).contains (" of 5 converted"))
        << ConversionReport::runEndText (run.summaries()[0]);
    const auto done = juce::String ("5/5 done");
    EXPECT_TRUE (ConversionReport::runProgressLine (watch.seen.back()).startsWith ("Converting: " + done))
        << ConversionReport::runProgressLine (watch.seen.back());
}

// A re-run onto a card that holds the old outputs: each old one stays until its replacement
// is whole, so its room is not counted as free. The card takes the new outputs that fit
// beside every old one, in the player's order; the file left out keeps its old output byte
// for byte, and no file meets a full card.
TEST (RoomCheck, AReRunCountsTheOldOutputsAsStayingAndLeavesOutWhatWouldNotFitBesideThem)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    juce::StringArray inputs;

    for (const auto* name : { "track10.flac", "track2.flac", "track1.flac" })
        inputs.add (makeInput (temp.file (juce::String ("in/Album/") + name), 2.0).getFullPathName());

    qevtest::FatCard card (temp.get(), qevtest::CardFormat::fat, {}, 16384);

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const ConversionCommand::Destination destination{ card.mountPoint.getFullPathName(),
                                                      { temp.file ("in/Album").getFullPathName() } };
    const auto runOnce = [&] (const juce::String& options)
    {
        qevtest::ConversionRun run (2);
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        EXPECT_TRUE (run.session.start (inputs.joinIntoString ("\n"), options, destination));
        EXPECT_TRUE (run.waitForTheEnd());
        return std::make_pair (
            run.summaries().empty() ? ConversionSession::RunSummary() : run.summaries().back(),
            run.session.getLog().getText() + run.session.getRoomNotes().joinIntoString ("\n"));
    };

    // The old outputs: mono, half the size of the new ones.
    ASSERT_EQ (runOnce ("-ac 1 -ar 44100 -acodec pcm_s16le").first.converted, 3);
    const auto album = card.mountPoint.getChildFile ("Album");
    const auto oldLast = qevtest::contentsOf (album.getChildFile ("track10.wav"));
    ASSERT_GT (oldLast.getSize(), 44u);

    // Room for two new outputs and half a third, beside all three old ones: counting the old
    // ones as freed, all three would seem to fit.
    const auto newOutput = OutputRoom::outputBytes (2.0, 176400.0);
    ASSERT_TRUE (card.leaveFree (2 * newOutput + newOutput / 2 + 4 * card.clusterBytes()));
    const auto freeBefore = card.freeBytes();
    ASSERT_LT (freeBefore, 3 * newOutput);
    ASSERT_GT (freeBefore + 3 * (juce::int64) oldLast.getSize(), 3 * newOutput);

    const auto [summary, log] = runOnce (cdOptions);

    EXPECT_EQ (summary.converted, 2) << log;
    EXPECT_EQ (summary.notConverted, 1) << log;
    EXPECT_TRUE (log.contains ("has room for 2 of 3 files")) << log;
    EXPECT_FALSE (log.contains ("No space left")) << log;
    EXPECT_TRUE (qevtest::sameBytes (qevtest::contentsOf (album.getChildFile ("track10.wav")), oldLast))
        << "the file left out keeps its old output";

    for (const auto* name : { "track1.wav", "track2.wav" })
        EXPECT_EQ (album.getChildFile (name).getSize(), newOutput) << name;

    EXPECT_EQ (card.directoryOrder ("Album").joinIntoString ("|"), "track1.wav|track2.wav|track10.wav");
}

TEST (RoomCheck, ItsTextsAreInEveryLanguage)
{
    const juce::String keys[] = {
        "%1 has room for %2 of %3 files: they need %4, and %5 are free. The first %2 in the player's order are "
        "converted, the others are not.",
        "no room on %1: it and the files before it in the player's order need %2, and %3 are free",
    };

    for (const auto table : { TranslationTable::simplifiedChinese, TranslationTable::traditionalChinese })
    {
        installTranslationTable (table);

        for (const auto& key : keys)
            EXPECT_NE (juce::translate (key), key);

        EXPECT_TRUE (juce::translate (keys[0]).endsWith (juce::String::fromUTF8 ("\xe3\x80\x82")));
    }

    installTranslationTable (TranslationTable::english);
}
} // namespace

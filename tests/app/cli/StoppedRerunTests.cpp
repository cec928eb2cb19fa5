// A re-run stopped part way, however it is stopped (Ctrl-C, SIGTERM, SIGHUP, SIGKILL of the
// built program, or the session's Stop as the window uses it), leaves every file it did not
// convert with the output it had, byte for byte, and every file it converted with its whole
// new output; each folder on a card stays in the player's order, and the next run with
// "only new and changed files" converts exactly what is left. Onto FAT and exFAT cards
// through FUSE, and beside the files.
//
// The stop campaign (QEV_STOP_CAMPAIGN_RUNS stops, at random moments, of mixed kinds, onto
// both cards) runs only when that variable is set.
#include "../session/ConversionRun.h"
#include "CaseName.h"
#include "FatCard.h"
#include "ProgramRun.h"

#include <InputFileList.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <csignal>
#include <iostream>

namespace
{
enum class Target
{
    fatCard,
    exfatCard,
    besideTheFiles
};

/** How a run is stopped: a signal to the built program, or the session's Stop. */
struct StopWay
{
    const char* name;
    int signal; ///< 0: the session's Stop, in this process
};

constexpr StopWay ctrlC{ "CtrlC", SIGINT }, sigterm{ "Sigterm", SIGTERM }, sighup{ "Sighup", SIGHUP },
    sigkill{ "Sigkill", SIGKILL }, sessionStop{ "SessionStop", 0 };

/** What one stopped re-run left, file by file, against the outputs before it and after the
    next run. */
struct Tally
{
    int kept = 0;       ///< not converted: the old output, byte for byte
    int converted = 0;  ///< the whole new output, as the next run leaves it
    int lost = 0;       ///< no output at all
    int mangled = 0;    ///< neither the old nor the whole new output
    int stale = 0;      ///< after the next run, still the old output
    int outOfOrder = 0; ///< folders not in the player's order, after the stop or the next run

    void add (const Tally& other)
    {
        kept += other.kept;
        converted += other.converted;
        lost += other.lost;
        mangled += other.mangled;
        stale += other.stale;
        outOfOrder += other.outOfOrder;
    }
};

class StoppedRerun
{
public:
    explicit StoppedRerun (Target where)
        : target (where)
    {
        temp.file ("home").createDirectory();

        if (target != Target::besideTheFiles)
        {
            card = std::make_unique<qevtest::FatCard> (
                temp.get(),
                target == Target::fatCard ? qevtest::CardFormat::fat : qevtest::CardFormat::exfat);

            if (!card->valid())
                return;
        }

        // Noise, which FLAC cannot shrink: each input is larger than a short file, so that
        // every file has an FFmpeg of its own and the run lasts long enough to be stopped.
        for (int i = 1; i <= songs; ++i)
        {
            const auto song = inputFolder().getChildFile (nameOf (i) + ".flac");
            song.getParentDirectory().createDirectory();
            made = made
                   && qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=seed="
                                         + juce::String (i) + ":duration=10 -ac 2 -ar 44100 -y "
                                         + song.getFullPathName().quoted())
                          == 0;
        }
    }

    bool usable() const { return made && (card == nullptr || card->valid()); }
    juce::String whyNot() const
    {
        return card != nullptr && !card->valid() ? card->whyNotMounted() : "no inputs";
    }

    static juce::String nameOf (int i) { return juce::String (i).paddedLeft ('0', 2) + " Song"; }

    juce::File inputFolder() const { return temp.file ("songs/Album"); }

    juce::File outputFolder() const
    {
        return card != nullptr ? card->mountPoint.getChildFile ("Album")
                               : inputFolder().getChildFile ("QEV_Wav");
    }

    juce::File outputOf (int i) const { return outputFolder().getChildFile (nameOf (i) + ".wav"); }

    /** A whole run at a sample rate, as the stop will be made: the built program, or the
        session. True when it converted every file. */
    bool runWhole (int rate, bool bySession)
    {
        if (bySession)
        {
            auto run = sessionRun();
            return run->session.start (listText(), optionsAt (rate), destination())
                   && run->waitForTheEnd (180000) && run->summaries().size() == 1
                   && run->summaries().back().converted + run->summaries().back().upToDate == songs;
        }

        return qevtest::runShell (commandAt (rate) + " >/dev/null 2>&1") == 0;
    }

    /** The outputs as they are now, by file. */
    std::vector<juce::MemoryBlock> outputsNow() const
    {
        std::vector<juce::MemoryBlock> outputs;

        for (int i = 1; i <= songs; ++i)
            outputs.push_back (qevtest::contentsOf (outputOf (i)));

        return outputs;
    }

    /** Starts a re-run at rate and stops it the way given as soon as its first file has
        taken its place, or after delayMs when that is not negative. False when the run
        ended before it could be stopped. */
    bool stopARerun (int rate, const StopWay& way, int delayMs, const juce::MemoryBlock& firstBefore)
    {
        // The rates differ, so the first file's new output differs in size from its old one.
        const auto firstTookItsPlace = [&]
        { return outputOf (1).getSize() != (juce::int64) firstBefore.getSize(); };

        if (way.signal == 0)
        {
            auto run = sessionRun();

            if (!run->session.start (listText(), optionsAt (rate), destination()))
                return false;

            if (delayMs >= 0)
                qevtest::pumpFor (delayMs);
            else
                qevtest::pumpUntil ([&] { return firstTookItsPlace() || !run->session.isRunning(); }, 60000);

            const bool stoppedMidRun = run->session.isRunning();
            run->session.stop();
            EXPECT_TRUE (run->waitForTheEnd (60000));
            stopLog = run->session.getLog().getText();
            return stoppedMidRun;
        }

        const auto pid = temp.file ("pid.txt"), rc = temp.file ("rc.txt");
        pid.deleteFile();
        rc.deleteFile();
        const auto log = temp.file ("stopped-log.txt");
        qevtest::runShell ("(" + commandAt (rate) + " >" + log.getFullPathName().quoted()
                           + " 2>&1 & echo $! >" + pid.getFullPathName().quoted() + "; wait $!; echo $? >"
                           + rc.getFullPathName().quoted() + ") >/dev/null 2>&1 &");
        const auto ended = [&] { return rc.loadFileAsString().trim().isNotEmpty(); };
        EXPECT_TRUE (qevtest::pumpUntil ([&] { return pid.loadFileAsString().trim().getIntValue() > 0; }));
        const int programId = pid.loadFileAsString().trim().getIntValue();

        if (delayMs >= 0)
            juce::Thread::sleep (delayMs);
        else
            qevtest::pumpUntil ([&] { return firstTookItsPlace() || ended(); }, 60000);

        const bool stoppedMidRun = !ended();
        ::kill (programId, way.signal);
        EXPECT_TRUE (qevtest::pumpUntil (ended, 60000)) << "the program did not end on " << way.name;
        stopLog = log.loadFileAsString();
        return stoppedMidRun;
    }

    /** Every output is the old one or the new one, whole; none is missing or other. */
    Tally judgeTheStop (const std::vector<juce::MemoryBlock>& before,
                        const std::vector<juce::MemoryBlock>& afterTheStop,
                        const std::vector<juce::MemoryBlock>& afterTheNextRun) const
    {
        Tally tally;

        for (size_t i = 0; i < before.size(); ++i)
        {
            if (afterTheStop[i].isEmpty())
                ++tally.lost;
            else if (qevtest::sameBytes (afterTheStop[i], before[i]))
                ++tally.kept;
            else if (qevtest::sameBytes (afterTheStop[i], afterTheNextRun[i]))
                ++tally.converted;
            else
                ++tally.mangled;

            if (qevtest::sameBytes (afterTheNextRun[i], before[i]))
                ++tally.stale;

            EXPECT_FALSE (afterTheStop[i].isEmpty()) << "lost: " << outputOf ((int) i + 1).getFullPathName();
        }

        return tally;
    }

    /** The folder's visible names: the outputs alone, in the player's order on a card. */
    bool inPlayerOrder() const
    {
        juce::StringArray expected;

        for (int i = 1; i <= songs; ++i)
            expected.add (nameOf (i) + ".wav");

        juce::StringArray visible;

        for (const auto& name :
             card != nullptr ? card->directoryOrder ("Album") : folderNames (outputFolder()))
            if (!name.startsWithChar ('.'))
                visible.add (name);

        if (card == nullptr)
            visible.sort (true);

        EXPECT_EQ (visible.joinIntoString ("|"), expected.joinIntoString ("|"));
        return visible == expected;
    }

    static constexpr int songs = 6;
    const Target target;
    juce::String stopLog; ///< the log of the last stopped run
    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> card;

private:
    static juce::StringArray folderNames (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& name : qevtest::entriesAsReaddirGivesThem (folder.getFullPathName().toStdString()))
            names.add (juce::String::fromUTF8 (name.c_str()));
        return names;
    }

    juce::String listText() const
    {
        return InputFileList::addDroppedFiles ("", { inputFolder().getFullPathName() }).listText;
    }

    ConversionCommand::Destination destination() const
    {
        if (card == nullptr)
            return {};

        return { card->mountPoint.getFullPathName(), { inputFolder().getFullPathName() } };
    }

    static juce::String optionsAt (int rate) { return "-acodec pcm_s16le -ar " + juce::String (rate); }

    /** A session as the window drives it, two files at once, with the records the program
        keeps in this test's home. */
    std::unique_ptr<qevtest::ConversionRun> sessionRun() const
    {
        auto run = std::make_unique<qevtest::ConversionRun> (2);
        run->session.setOnlyNewAndChangedFiles (true);
        run->session.setRecordsFolder (temp.file ("home/.cache/QEV/QevFormatConverter/records"));
        run->session.setFFmpegPath ("/usr/bin/ffmpeg");
        return run;
    }

    juce::String commandAt (int rate) const
    {
        juce::StringArray arguments{ "--convert", "--update",      "--jobs",
                                     "2",         "--sample-rate", juce::String (rate) };

        if (card != nullptr)
            arguments.addArray ({ "--output", card->mountPoint.getFullPathName() });

        arguments.add (inputFolder().getFullPathName());

        juce::String command =
            "cd " + temp.get().getFullPathName().quoted() + " && exec env -u DISPLAY -u XDG_CACHE_HOME HOME="
            + temp.file ("home").getFullPathName().quoted() + " PATH=/usr/bin:/bin LANG=C.UTF-8 "
            + juce::String (QEV_APP_EXECUTABLE).quoted();

        for (const auto& argument : arguments)
            command << " " << argument.quoted ('\'');

        return command;
    }

    bool made = true;
};

/** One stopped re-run and the next run after it: what each file ended as. */
Tally stopAndRunAgain (StoppedRerun& card,
                       const StopWay& way,
                       int delayMs,
                       int newRate,
                       int* midRunCount = nullptr)
{
    const bool bySession = way.signal == 0;
    const auto before = card.outputsNow();
    const bool midRun = card.stopARerun (newRate, way, delayMs, before.front());
    const auto afterTheStop = card.outputsNow();
    Tally tally;
    tally.outOfOrder += card.inPlayerOrder() ? 0 : 1;

    EXPECT_TRUE (card.runWhole (newRate, bySession)) << "the next run did not convert every file";
    tally.outOfOrder += card.inPlayerOrder() ? 0 : 1;
    const auto afterTheNextRun = card.outputsNow();
    tally.add (card.judgeTheStop (before, afterTheStop, afterTheNextRun));

    if (delayMs < 0)
    {
        EXPECT_TRUE (midRun) << "the run ended before it could be stopped";
    }

    // Every file had an output before: what a killed FFmpeg began goes, and the log says the
    // earlier output stays.
    EXPECT_FALSE (card.stopLog.contains ("Its unfinished output was removed: ")) << card.stopLog;

    if (midRunCount != nullptr)
        *midRunCount += midRun ? 1 : 0;

    return tally;
}

struct StopCase
{
    std::string name;
    Target target;
    StopWay way;
};

void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedRerunKeepsOldOutputs : public ::testing::TestWithParam<StopCase>
{
};

TEST_P (StoppedRerunKeepsOldOutputs, EveryFileNotConvertedKeepsItsOutputAndTheOrderHolds)
{
    const auto& c = GetParam();
    StoppedRerun card (c.target);

    if (!card.usable())
        GTEST_SKIP() << card.whyNot();

    const bool bySession = c.way.signal == 0;
    ASSERT_TRUE (card.runWhole (22050, bySession));
    ASSERT_TRUE (card.inPlayerOrder());

    // Stopped as soon as the first file has its new output: the others are still to come.
    const auto tally = stopAndRunAgain (card, c.way, -1, 16000);

    EXPECT_EQ (tally.lost, 0);
    EXPECT_EQ (tally.mangled, 0);
    EXPECT_EQ (tally.stale, 0);
    EXPECT_EQ (tally.outOfOrder, 0);
    EXPECT_GE (tally.converted, 1);
    EXPECT_GE (tally.kept, 1) << "no file was left for the stop to keep";
}

std::vector<StopCase> everyStop()
{
    std::vector<StopCase> cases;

    for (const auto& [targetName, target] : { std::pair{ "OntoFat", Target::fatCard },
                                              std::pair{ "OntoExfat", Target::exfatCard },
                                              std::pair{ "BesideTheFiles", Target::besideTheFiles } })
        for (const auto& way : { ctrlC, sigterm, sighup, sigkill, sessionStop })
            cases.push_back ({ std::string (way.name) + targetName, target, way });

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Stops,
                          StoppedRerunKeepsOldOutputs,
                          ::testing::ValuesIn (everyStop()),
                          qevtest::CaseName());

// The stop campaign: re-runs stopped at random moments within a whole run's time, in turn by each signal and
// by the session's Stop, onto a FAT and an exFAT card; each stop followed by a whole run. Every output lost,
// mangled, stale or out of order is counted; the target is 0 of each.
TEST (StopCampaign, RerunsStoppedAtRandomMomentsLoseNothingAndKeepTheOrder)
{
    const int stops = juce::SystemStats::getEnvironmentVariable ("QEV_STOP_CAMPAIGN_RUNS", {}).getIntValue();

    if (stops <= 0)
        GTEST_SKIP() << "the stop campaign runs when QEV_STOP_CAMPAIGN_RUNS is set";

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const StopWay ways[] = { ctrlC, sigterm, sighup, sigkill, sessionStop };
    const int rates[] = { 22050, 16000 };
    juce::Random random;
    Tally total;
    int midRun = 0, done = 0;

    for (const auto target : { Target::fatCard, Target::exfatCard })
    {
        StoppedRerun card (target);

        if (!card.usable())
            GTEST_SKIP() << card.whyNot();

        // Each way makes its own first outputs: the session's options are not the program's.
        for (int stop = target == Target::fatCard ? 0 : stops / 2;
             stop < (target == Target::fatCard ? stops / 2 : stops);
             ++stop)
        {
            const auto& way = ways[stop % 5];
            const int oldRate = rates[stop % 2], newRate = rates[(stop + 1) % 2];

            // The card holds a whole earlier run's outputs, made as this stop will be made.
            const auto wholeStarted = juce::Time::getMillisecondCounterHiRes();

            if (!card.runWhole (oldRate, way.signal == 0))
            {
                ADD_FAILURE() << "the earlier run did not convert every file";
                continue;
            }

            // A moment within what a whole run takes here, so that most stops fall mid-run
            // however fast the machine is.
            const auto wholeMs = juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - wholeStarted);
            int stoppedMidRun = 0;
            total.add (stopAndRunAgain (card,
                                        way,
                                        random.nextInt ({ 0, juce::jmax (50, wholeMs) }),
                                        newRate,
                                        &stoppedMidRun));
            midRun += stoppedMidRun;
            ++done;
        }
    }

    EXPECT_EQ (total.lost, 0);
    EXPECT_EQ (total.mangled, 0);
    EXPECT_EQ (total.stale, 0);
    EXPECT_EQ (total.outOfOrder, 0);

    std::cout << "FIGURE stop campaign: " << done << " re-runs stopped (SIGINT, SIGTERM, SIGHUP, SIGKILL, "
              << "the session's Stop; FAT and exFAT through FUSE; " << StoppedRerun::songs << " files each), "
              << midRun << " of them mid-run; outputs kept " << total.kept << ", converted "
              << total.converted << ", lost " << total.lost << ", mangled " << total.mangled
              << ", stale after the next run " << total.stale << ", folders out of order " << total.outOfOrder
              << "; " << juce::roundToInt ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0)
              << " s" << std::endl;
}
} // namespace

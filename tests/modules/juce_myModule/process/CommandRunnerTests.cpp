/*
 * Runs real shell commands through a runner and checks its messages, the lines cut from the
 * output, the outcomes and what stopping does. A test queues commands and starts the runner's
 * thread; the recorder copies each message under a lock, then calls the test's handler on that
 * same thread, so a handler can hold the runner at a chosen moment. The test thread waits for the
 * run to end and reads copies of the record through filters such as lines() and skeleton().
 * Commands and a handler are set up before the thread starts, and the runner is destroyed before
 * unreaped children are counted.
 */
#include "ProcessProbe.h"
#include "TestSupport.h"

#include <CaseName.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <functional>
#include <signal.h>

using juce::CommandOutcome;
using juce::CommandRunner;

namespace
{
/** One message as the listener saw it; payloads copied, since they are only borrowed. */
struct Received
{
    juce::String message;
    std::string text; // a line's bytes before its NUL
    // The size as passed, so for a line it counts the NUL and is one more than the length of text.
    int size = 0;
    bool endsWithNul = false;
    CommandRunner::CommandInfo command; // for "start item" and "end item"
    int commandsAnnounced = -1;         // for "start"
    // Read inside the callback, because by the time a test looks at the record the runner has
    // moved on and the queue has changed.
    int queuedAtThatTime = -1;
    juce::String threadName;
};

/** Records the runner's messages (they arrive on its thread) and can act on them. */
class Recorder : public juce::CommandRunnerListener
{
public:
    explicit Recorder (CommandRunner& r)
        : runner (r)
    {
    }

    void commandMessageUpdate (juce::String message, void* data, int size) override
    {
        Received r;
        r.message = message;
        r.size = size;
        r.queuedAtThatTime = runner.commandQueue.size();

        if (auto* thread = juce::Thread::getCurrentThread())
            r.threadName = thread->getThreadName();

        // The message name alone tells what data points to: an int for "start", a CommandInfo for
        // the two item messages, and otherwise chars ending in a NUL. A new message with another
        // payload needs its own branch here, or it would be copied as text.
        if (message == "start")
            r.commandsAnnounced = *static_cast<int*> (data);
        else if (message == "start item" || message == "end item")
            r.command = *static_cast<CommandRunner::CommandInfo*> (data);
        else if (data != nullptr && size > 0)
        {
            // The last byte is the NUL, so "abc" comes with size 4 and gives three chars. An empty
            // line comes with size 1 and gives an empty text. A message of size 0 never gets here,
            // which keeps the subtraction from going below zero.
            r.text.assign (static_cast<const char*> (data), (size_t) size - 1);
            r.endsWithNul = static_cast<const char*> (data)[size - 1] == 0;
        }

        {
            // The lock covers the push only. It is released before onMessage runs, so a handler
            // that blocks for a long time does not keep the test thread out of messages().
            const juce::ScopedLock sl (lock);
            received.push_back (r);
        }

        // Called after the message is recorded and on the runner's thread, so the runner goes no
        // further until the handler returns.
        if (onMessage)
            onMessage (r);
    }

    // Returns a copy made under the lock, so a caller can walk through it while the runner's
    // thread is still adding messages.
    std::vector<Received> messages() const
    {
        const juce::ScopedLock sl (lock);
        return received;
    }

    /** The line messages ("new line" / "return line") in order, as message:text. */
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;

        for (auto& r : messages())
            if (r.message == "new line" || r.message == "return line")
                result.push_back ((r.message == "new line" ? "N:" : "R:") + r.text);

        return result;
    }

    /** The message names, with each line message shortened to "line". */
    std::vector<std::string> skeleton() const
    {
        std::vector<std::string> result;

        for (auto& r : messages())
            result.push_back (
                r.message == "new line" || r.message == "return line" ? "line" : r.message.toStdString());

        return result;
    }

    // The commands as they were copied at "end item", the point at which their outcome is expected
    // to be filled in. A command still running is not among them.
    std::vector<CommandRunner::CommandInfo> endedCommands() const
    {
        std::vector<CommandRunner::CommandInfo> result;

        for (auto& r : messages())
            if (r.message == "end item")
                result.push_back (r.command);

        return result;
    }

    std::function<void (const Received&)> onMessage; // set before the thread starts

private:
    CommandRunner& runner;
    juce::CriticalSection lock;
    std::vector<Received> received;
};

// The two paths name no real files; they are marks by which a test recognises the command later.
// The name "a" gives /in/a and /out/a.
CommandRunner::CommandInfo commandFor (const juce::String& commandLine, const juce::String& name = {})
{
    CommandRunner::CommandInfo info;
    info.inputPath = "/in/" + name;
    info.outputPath = "/out/" + name;
    info.commandLine = commandLine;
    return info;
}

/** The runner, a recorder on it, and the checks every test ends with. */
class CommandRunnerTest : public ::testing::Test
{
protected:
    CommandRunnerTest() { runner->addListener (&recorder); }

    void TearDown() override
    {
        // Destroying the runner comes first, while the recorder is still alive to take late
        // messages. A child still running or not yet waited for by the runner could otherwise be
        // counted wrongly.
        runner.reset();
        EXPECT_TRUE (qevtest::zombieChildrenOfThisProcess().empty()) << "a child was not reaped";
    }

    /** Queues the command lines, runs them and waits (generously) for the run to end. */
    void runCommands (const juce::StringArray& commandLines)
    {
        for (auto& line : commandLines)
            runner->commandQueue.add (commandFor (line));

        // A failed ASSERT leaves this helper only, so the calling test carries on with its own
        // checks and may report further failures from the same cause.
        ASSERT_TRUE (runner->startThread());
        ASSERT_TRUE (runner->waitForThreadToExit (60000)) << "the run did not end";
    }

    /** Runs one command and returns its lines. */
    std::vector<std::string> linesOf (const juce::String& commandLine)
    {
        runCommands ({ commandLine });
        return recorder.lines();
    }

    // Must stay above the recorder: members are built in order of declaration, and the recorder's
    // initialiser dereferences this pointer.
    std::unique_ptr<CommandRunner> runner = std::make_unique<CommandRunner>();
    Recorder recorder{ *runner };
};

using Lines = std::vector<std::string>;

std::string repeated (char c, int n) { return std::string ((size_t) n, c); }
} // namespace

//==============================================================================
TEST_F (CommandRunnerTest, AnnouncesTheRunThenEachCommandThenTheEnd)
{
    runner->commandQueue.add (commandFor ("echo one", "a"));
    // The exit code 4 in the middle shows that a failing command does not keep the next one from
    // running.
    runner->commandQueue.add (commandFor ("echo two; exit 4", "b"));
    runner->commandQueue.add (commandFor ("echo three", "c"));
    ASSERT_TRUE (runner->startThread());
    ASSERT_TRUE (runner->waitForThreadToExit (60000));

    EXPECT_EQ (recorder.skeleton(),
               (Lines{ "start",
                       "start item",
                       "line",
                       "end item",
                       "start item",
                       "line",
                       "end item",
                       "start item",
                       "line",
                       "end item",
                       "end all" }));

    const auto messages = recorder.messages();
    EXPECT_EQ (messages.front().commandsAnnounced, 3);
    EXPECT_EQ (messages.front().size, (int) sizeof (int));
    EXPECT_EQ (messages.back().size, 0);

    // Each command is taken off the queue before the listeners hear of it.
    const int expectedLeft[] = { 2, 1, 0 };
    // Counts the "start item" messages seen so far and serves as index into both expectedLeft and
    // "abc": the first command must find two others still queued and carry the path /in/a.
    int started = 0;

    for (auto& m : messages)
    {
        EXPECT_EQ (m.threadName, "CommandRunnerThread") << m.message;

        if (m.message == "start item" || m.message == "end item")
        {
            EXPECT_EQ (m.size, (int) sizeof (CommandRunner::CommandInfo));
        }

        if (m.message == "start item")
        {
            EXPECT_EQ (m.queuedAtThatTime, expectedLeft[started]);
            EXPECT_EQ (m.command.inputPath, juce::String ("/in/") + "abc"[started]);
            ++started;
        }
    }

    EXPECT_EQ (recorder.lines(), (Lines{ "N:one", "N:two", "N:three" }));

    const auto ended = recorder.endedCommands();
    // Ends the test on a wrong count, since the lines below index into the vector.
    ASSERT_EQ (ended.size(), 3u);
    EXPECT_EQ (ended[1].outputPath, "/out/b");
    EXPECT_EQ (ended[1].commandLine, "echo two; exit 4");
    EXPECT_TRUE (ended[0].outcome.succeeded());
    EXPECT_EQ (ended[1].outcome.exitCode, 4);
    EXPECT_TRUE (runner->commandQueue.isEmpty());
}

TEST_F (CommandRunnerTest, AnEmptyQueueSendsOnlyStartAndEndAll)
{
    runCommands ({});
    EXPECT_EQ (recorder.skeleton(), (Lines{ "start", "end all" }));
    EXPECT_EQ (recorder.messages().front().commandsAnnounced, 0);
}

TEST_F (CommandRunnerTest, LinePayloadsEndWithTheNulOverTheirTerminator)
{
    runCommands ({ "printf 'abc\\r'", "printf 'de\\n'" });

    std::vector<std::pair<std::string, int>> got;

    // Matches "new line" and "return line" alike.
    for (auto& m : recorder.messages())
        if (m.message.endsWith ("line"))
        {
            EXPECT_TRUE (m.endsWithNul);
            got.emplace_back (m.text, m.size);
        }

    // The child writes four bytes for abc and its CR, and the payload is also four bytes long: the
    // NUL replaces the terminator and is not added after it.
    EXPECT_EQ (got, (std::vector<std::pair<std::string, int>>{ { "abc", 4 }, { "de", 3 } }));
}

//==============================================================================
struct OutputCase
{
    const char* name;
    const char* commandLine;
    Lines lines; // N: "new line", R: "return line"
};

// GoogleTest finds this by its name and prints the case's name in failure messages in place of the
// struct's contents.
void PrintTo (const OutputCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. TestWithParam would bring in ::testing::Test a
// second time, next to the one from CommandRunnerTest.
class RunnerOutput : public CommandRunnerTest, public ::testing::WithParamInterface<OutputCase>
{
};

// The expected lines follow one rule: of the first CR and the first LF waiting in the ring, the
// farther one ends the line. In a\r\nb\n they are bytes 2 and 3, so the line ends at the LF and
// keeps its CR. In x\ny\r they are bytes 2 and 4, so the CR ends it and the LF stays inside.
TEST_P (RunnerOutput, IsCutIntoLinesAndNothingIsLost)
{
    EXPECT_EQ (linesOf (GetParam().commandLine), GetParam().lines);
}

// The shell's printf writes its output in one piece, so each case reaches the ring whole.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RunnerOutput,
    ::testing::Values (
        OutputCase{ "CrLfEndsOneLineAtTheLf", "printf 'a\\r\\nb\\n'; sleep 0.2", { "N:a\r", "N:b" } },
        OutputCase{ "ProgressLinesEndWithCr", "printf '50%%\\r60%%\\r'; sleep 0.2", { "R:50%", "R:60%" } },
        OutputCase{ "TheFartherTerminatorWins", "printf 'x\\ny\\r'; sleep 0.2", { "R:x\ny" } },
        OutputCase{ "AnEmptyLine", "printf '\\n'", { "N:" } },
        OutputCase{ "AFinalPieceWithoutTerminatorIsDelivered", "printf 'a\\nlast'", { "N:a", "N:last" } },
        OutputCase{ "OutputJustBeforeExitIsDelivered",
                    "printf '1\\n2\\n3\\n'; exit 1",
                    { "N:1", "N:2", "N:3" } },
        OutputCase{ "BothStreamsArrive", "echo out; echo err >&2", { "N:out", "N:err" } },
        OutputCase{ "TheEnvironmentIsEmpty", "env | grep -v '^PWD='", {} },
        OutputCase{ "StdinIsDevNull", "readlink /proc/self/fd/0", { "N:/dev/null" } }),
    qevtest::CaseName());

TEST_F (CommandRunnerTest, ALineThatRunsAcrossTheEndOfTheRingIsDeliveredWhole)
{
    // The first line leaves the ring's read position 4 bytes before the end of its storage.
    const int first = CommandRunner::bufferSize - 5;
    // The A's and their LF take bufferSize - 4 bytes. The second line is 11 bytes with its LF, so
    // 4 of them lie before the end of the storage and 7 after the wrap.
    const auto lines =
        linesOf ("head -c " + juce::String (first) + " /dev/zero | tr '\\0' A; printf '\\nBBBBBBBBBB\\n'");
    EXPECT_EQ (lines, (Lines{ "N:" + repeated ('A', first), "N:BBBBBBBBBB" }));
}

TEST_F (CommandRunnerTest, ALineLongerThanTheRingLosesNoByteAndLaterLinesStillArrive)
{
    // Written to the pipe in one go, so the runner's reads are 64 bytes each from the first
    // byte on; the short first line then makes the ring fill up in the middle of a read.
    qevtest::TempFolder temp;
    const auto file = "'" + temp.file ("long").getFullPathName() + "'";
    const auto lines = linesOf (
        "{ printf 'ab\\n'; head -c 40000 /dev/zero | tr '\\0' x; printf '\\nafter1\\nafter2\\n'; } > " + file
        + "; cat " + file);
    // The short line, at least one piece of the long one, and the two lines after it.
    ASSERT_GE (lines.size(), 4u);
    EXPECT_EQ (lines.front(), "N:ab");

    std::string longLine;

    // Joins all that lies between the first line and the last two. How many pieces the long line
    // was cut into does not matter, only that together they hold every x and nothing else.
    for (size_t i = 1; i + 2 < lines.size(); ++i)
    {
        EXPECT_EQ (lines[i].substr (0, 2), "N:");
        longLine += lines[i].substr (2);
    }

    EXPECT_EQ (longLine, repeated ('x', 40000));
    EXPECT_EQ (lines[lines.size() - 2], "N:after1");
    EXPECT_EQ (lines.back(), "N:after2");
}

TEST_F (CommandRunnerTest, ManyLinesWrittenRightBeforeExitAllArrive)
{
    const auto lines = linesOf ("seq 1 5000");
    ASSERT_EQ (lines.size(), 5000u);
    EXPECT_EQ (lines.front(), "N:1");
    EXPECT_EQ (lines.back(), "N:5000");
}

TEST_F (CommandRunnerTest, AProgressLineArrivesBeforeTheChildWritesMore)
{
    qevtest::TempFolder temp;
    const auto go = temp.file ("go");
    const auto goPath = "'" + go.getFullPathName() + "'";

    // The child waits for the listener's go before it writes again; if the first line were
    // held back until more bytes gathered, the child would give up waiting instead.
    recorder.onMessage = [&] (const Received& r)
    {
        if (r.text == "first")
            go.create();
    };

    // The child gives up after 300 rounds of 0.05 seconds, about 15 seconds. That is well within
    // the 60 seconds allowed for the run, so a line held back shows as "gave-up" and not as a run
    // that never ends.
    const auto lines = linesOf ("printf 'first\\r'; i=0; while [ ! -e " + goPath
                                + " ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done; [ -e " + goPath
                                + " ] && echo released || echo gave-up");
    EXPECT_EQ (lines, (Lines{ "R:first", "N:released" }));
}

TEST_F (CommandRunnerTest, AStrayGrandchildHoldingThePipeDoesNotHoldTheRun)
{
    // Noted while the "done" line is being handled, because the test needs the ID after the run is
    // over in order to find the group of the stray sleep.
    int shellPid = 0;
    recorder.onMessage = [&] (const Received& r)
    {
        if (r.text == "done")
            shellPid = runner->childProcess.getProcessId();
    };

    // The background sleep keeps the pipe open long after the shell has exited.
    runner->commandQueue.add (commandFor ("sleep 600 & echo done"));
    ASSERT_TRUE (runner->startThread());
    const bool ended = runner->waitForThreadToExit (60000);

    // Done before the assertion below, so that the sleep is removed even when the test fails. A
    // negative ID addresses the whole process group. The check matters because kill with 0 would
    // signal the group of the test program itself.
    if (shellPid > 0)
        ::kill (-shellPid, SIGKILL); // the stray is in the command's group

    ASSERT_TRUE (ended);
    EXPECT_EQ (recorder.lines(), (Lines{ "N:done" }));
    ASSERT_EQ (recorder.endedCommands().size(), 1u);
    EXPECT_TRUE (recorder.endedCommands()[0].outcome.succeeded());
}

//==============================================================================
struct OutcomeCase
{
    const char* name;
    const char* commandLine;
    CommandOutcome::Kind kind;
    // Only one of the two numbers applies to a given kind; the other is expected to be 0.
    int exitCode;
    int signalNumber;
};

void PrintTo (const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class RunnerOutcome : public CommandRunnerTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P (RunnerOutcome, IsRecordedBeforeEndItem)
{
    qevtest::TempFolder temp;
    // A newly written text file has no execute permission, which is all this case needs.
    const auto notExecutable = temp.file ("not-executable");
    notExecutable.replaceWithText ("echo never\n");

    // The table is built before the temporary folder exists, so it holds a placeholder that is
    // replaced by the real path here.
    const auto line =
        juce::String (GetParam().commandLine).replace ("NOT_EXECUTABLE", notExecutable.getFullPathName());
    runCommands ({ line });

    const auto ended = recorder.endedCommands();
    ASSERT_EQ (ended.size(), 1u);
    const auto outcome = ended[0].outcome;
    EXPECT_EQ (outcome.kind, GetParam().kind) << outcome.describe();
    EXPECT_EQ (outcome.exitCode, GetParam().exitCode) << outcome.describe();
    EXPECT_EQ (outcome.signalNumber, GetParam().signalNumber) << outcome.describe();
    // The exit code is not enough by itself: a child killed by a signal also has exit code 0 here
    // and yet must not count as a success.
    EXPECT_EQ (outcome.succeeded(),
               GetParam().kind == CommandOutcome::Kind::exited && GetParam().exitCode == 0);
}

// The shell itself starts in the missing and not executable cases and reports 127 and 126, so
// these count as exited. Only a line without any word fails to start. In the kill cases $$ is the
// shell's own ID, so the signal ends the direct child and is seen as a signal, not as an exit code
// above 128.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RunnerOutcome,
    ::testing::Values (
        OutcomeCase{ "ExitZero", "exit 0", CommandOutcome::Kind::exited, 0, 0 },
        OutcomeCase{ "ExitOne", "exit 1", CommandOutcome::Kind::exited, 1, 0 },
        OutcomeCase{ "Exit255", "exit 255", CommandOutcome::Kind::exited, 255, 0 },
        OutcomeCase{ "KilledBySigkill", "kill -KILL $$", CommandOutcome::Kind::signalled, 0, SIGKILL },
        OutcomeCase{ "KilledBySigsegv", "kill -SEGV $$", CommandOutcome::Kind::signalled, 0, SIGSEGV },
        OutcomeCase{ "MissingExecutable", "/nonexistent/qev-program", CommandOutcome::Kind::exited, 127, 0 },
        OutcomeCase{ "NotExecutable", "NOT_EXECUTABLE", CommandOutcome::Kind::exited, 126, 0 },
        OutcomeCase{ "EmptyLine", "", CommandOutcome::Kind::failedToStart, 0, 0 },
        OutcomeCase{ "SeparatorsOnly", " \t\r\n ", CommandOutcome::Kind::failedToStart, 0, 0 }),
    qevtest::CaseName());

TEST_F (CommandRunnerTest, ACommandThatCannotStartGivesStartItemThenEndItemAndTheRunGoesOn)
{
    runCommands ({ "", "echo next" });
    EXPECT_EQ (recorder.skeleton(),
               (Lines{ "start", "start item", "end item", "start item", "line", "end item", "end all" }));
    // The outcome tells the command that never ran apart from one that ran and wrote nothing,
    // since both give the same messages.
    EXPECT_EQ (recorder.endedCommands()[0].outcome.kind, CommandOutcome::Kind::failedToStart);
}

TEST_F (CommandRunnerTest, AQuotedArgumentWithEscapedQuotesReachesTheProgramIntact)
{
    qevtest::TempFolder temp;
    // The script ends each argument with a NUL, the one byte an argument cannot contain, so the
    // boundaries stay clear even where an argument holds a line feed. The blank in the script's
    // name puts the quoting of the program path to the test as well.
    const auto script =
        qevtest::writeScript (temp.file ("show args.sh"), "printf '%s\\0' \"$@\" > \"$0.out\"\n");

    const juce::StringArray arguments{ "a \"quoted\" b",
                                       "x\"\ty",
                                       "line\"\nbreak",
                                       "$HOME `id` back\\slash" };

    auto quote = [] (const juce::String& s)
    {
        // Backslashes have to be doubled first; done later, the step would also double those added
        // before the quotes, dollars and back quotes. The argument a "quoted" b becomes "a
        // \"quoted\" b".
        return "\""
               + s.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("$", "\\$").replace ("`", "\\`")
               + "\"";
    };

    juce::String line = quote (script.getFullPathName());

    for (auto& a : arguments)
        line << " " << quote (a);

    runCommands ({ line });
    ASSERT_TRUE (recorder.endedCommands().at (0).outcome.succeeded())
        << recorder.endedCommands()[0].outcome.describe() << "\n"
        << ::testing::PrintToString (recorder.lines());

    juce::MemoryBlock written;
    ASSERT_TRUE (juce::File (script.getFullPathName() + ".out").loadFileAsData (written));
    // The length is given because the data contains NULs; without it the string would end at the
    // first one.
    const std::string text (static_cast<const char*> (written.getData()), written.getSize());

    std::string expected;

    for (auto& a : arguments)
        expected += a.toStdString() + '\0';

    EXPECT_EQ (text, expected);
}

//==============================================================================
TEST_F (CommandRunnerTest, StopDuringTheSecondOfFourCommandsKeepsTheRestQueued)
{
    juce::WaitableEvent secondIsRunning;
    // Written on the runner's thread before the event is signalled and read here after the wait,
    // so the event orders the two accesses.
    int sleepPid = 0;

    recorder.onMessage = [&] (const Received& r)
    {
        if (r.text == "second")
        {
            // The shell's child is the sleep. The echo after it in the command keeps the shell
            // from replacing itself with sleep, so there are two processes and the stop has to end
            // both.
            sleepPid = qevtest::waitForChildOf (runner->childProcess.getProcessId());
            secondIsRunning.signal();
        }
    };

    runner->commandQueue.add (commandFor ("echo first", "1"));
    runner->commandQueue.add (commandFor ("echo second; sleep 30; echo x", "2"));
    runner->commandQueue.add (commandFor ("echo third", "3"));
    runner->commandQueue.add (commandFor ("echo fourth", "4"));
    ASSERT_TRUE (runner->startThread());

    ASSERT_TRUE (secondIsRunning.wait (30000));
    ASSERT_NE (sleepPid, 0);
    // The limit of 20 seconds is shorter than the sleep of 30, so success means that the command
    // was killed and did not just run out.
    EXPECT_TRUE (runner->stopRunning (20000)) << "the thread did not stop";

    EXPECT_EQ (
        recorder.skeleton(),
        (Lines{ "start", "start item", "line", "end item", "start item", "line", "end item", "end all" }));
    EXPECT_EQ (recorder.lines(), (Lines{ "N:first", "N:second" }));

    // The second command still gets its "end item", with the signal as its outcome, while the
    // third and fourth were never announced.
    const auto second = recorder.endedCommands().at (1);
    EXPECT_EQ (second.inputPath, "/in/2");
    EXPECT_EQ (second.outcome.kind, CommandOutcome::Kind::signalled);
    EXPECT_EQ (second.outcome.signalNumber, SIGKILL);
    EXPECT_TRUE (qevtest::waitUntilGone (sleepPid)) << "sleep survived the stop";

    ASSERT_EQ (runner->commandQueue.size(), 2);
    EXPECT_EQ (runner->commandQueue[0].inputPath, "/in/3");
    EXPECT_EQ (runner->commandQueue[1].inputPath, "/in/4");

    // The next start runs the left-over commands first, then those added since.
    Recorder next (*runner);
    runner->addListener (&next);
    runner->commandQueue.add (commandFor ("echo fifth", "5"));
    // The thread has stopped, so the handler can be changed. It is of no use to the second run.
    recorder.onMessage = nullptr;
    ASSERT_TRUE (runner->startThread());
    ASSERT_TRUE (runner->waitForThreadToExit (60000));

    // Two commands left over from the stopped run and one added since.
    EXPECT_EQ (next.messages().front().commandsAnnounced, 3);
    EXPECT_EQ (next.lines(), (Lines{ "N:third", "N:fourth", "N:fifth" }));
    EXPECT_TRUE (runner->commandQueue.isEmpty());
}

TEST_F (CommandRunnerTest, StopWhileACommandIsBeingAnnouncedStillEndsThatCommand)
{
    // Stop arrives after the runner has taken the command but before its child exists:
    // the kill must still reach the child once it has started.
    juce::WaitableEvent announcing;

    // Keeps the runner inside the "start item" message until it has been told to exit, so the stop
    // is certain to come before the child is started.
    recorder.onMessage = [&] (const Received& r)
    {
        if (r.message == "start item")
        {
            announcing.signal();

            while (!runner->threadShouldExit())
                juce::Thread::sleep (1);
        }
    };

    runner->commandQueue.add (commandFor ("sleep 30; echo x", "1"));
    runner->commandQueue.add (commandFor ("echo never", "2"));
    ASSERT_TRUE (runner->startThread());
    ASSERT_TRUE (announcing.wait (30000));

    EXPECT_TRUE (runner->stopRunning (20000)) << "the command started after Stop was not killed";
    // There is no line, because the kill ends the sleep before the echo after it can run.
    EXPECT_EQ (recorder.skeleton(), (Lines{ "start", "start item", "end item", "end all" }));
    EXPECT_EQ (recorder.endedCommands().at (0).outcome.kind, CommandOutcome::Kind::signalled);
    EXPECT_EQ (runner->commandQueue.size(), 1);
}

TEST_F (CommandRunnerTest, AKillBetweenRunsDoesNotReachTheNextCommand)
{
    // With no command running there is nothing to kill, and the request must not be remembered and
    // strike the next child.
    runner->killCurrentCommand();
    EXPECT_TRUE (runner->stopRunning (1000)); // nothing runs: returns at once

    runCommands ({ "echo fine" });
    EXPECT_EQ (recorder.lines(), (Lines{ "N:fine" }));
    EXPECT_TRUE (recorder.endedCommands().at (0).outcome.succeeded());
}

TEST_F (CommandRunnerTest, DestroyingTheRunnerEndsTheRunningCommand)
{
    juce::WaitableEvent running;
    int sleepPid = 0;

    recorder.onMessage = [&] (const Received& r)
    {
        if (r.text == "started")
        {
            sleepPid = qevtest::waitForChildOf (runner->childProcess.getProcessId());
            running.signal();
        }
    };

    runner->commandQueue.add (commandFor ("echo started; sleep 30; echo x"));
    ASSERT_TRUE (runner->startThread());
    ASSERT_TRUE (running.wait (30000));
    ASSERT_NE (sleepPid, 0);

    // Destroyed here and not left to TearDown, because the handler uses local variables of this
    // test. The later reset in TearDown then finds an empty pointer and does nothing.
    runner.reset();

    // The closing messages still reach the listener while the runner is being destroyed.
    EXPECT_EQ (recorder.skeleton(), (Lines{ "start", "start item", "line", "end item", "end all" }));
    EXPECT_TRUE (qevtest::waitUntilGone (sleepPid)) << "sleep survived the runner";
}

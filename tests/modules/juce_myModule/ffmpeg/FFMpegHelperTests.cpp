/*
 * Checks how the helper turns FFmpeg's console text into progress values and listener messages:
 * first its static text and search functions, then lines handed to it directly, and last child
 * processes driven through its runner. The main fixture registers a recorder, which copies what
 * each message carries, and the tests read those copies back. Tests that use the runner queue
 * their commands, set the progress total, start the thread and then pump until it has ended or a
 * wanted message has come. The kill and stop tests wait for a first time message before they act.
 * A POSIX shell is needed throughout, and some tests need an installed FFmpeg.
 */
#include <WavBytes.h>
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <limits>
#include <juce_myModule/juce_myModule.h>

#include <cstdlib>
#include <mutex>
#include <optional>

using juce::FFMpegHelper;
using juce::String;

namespace
{
//==============================================================================
struct BetweenCase
{
    const char* text;
    const char* startMarker;
    const char* endMarker;
    const char* expected;
};

TEST (FFMpegHelperText, GetStringBetween)
{
    // The value runs from the end of the first start marker to the next end marker. In the first
    // row it begins after "Duration: " and stops at the first comma, so the later comma before the
    // bitrate plays no part.
    const BetweenCase cases[] = {
        { "  Duration: 00:02:52.00, start: 0.000000, bitrate: 10201 kb/s", "Duration: ", ",", "00:02:52.00" },
        { "frame= 1 time=00:00:04.00 bitrate=1", "time=", " ", "00:00:04.00" },
        { "time=00:00:04.00", "time=", " ", "" }, // no end marker after the value
        { "abc", "x", "c", "" },                  // start marker missing
        { "a, b", "", ",", "a" },                 // empty start marker: from the beginning
        { ", b", "", ",", "" },                   // end marker at position 0
        { "key=,value", "key=,", ",", "" },       // end marker only inside the start marker
        { "xx-->yy", "-->", "-", "" },            // end marker before the start marker ends
        { "say [hi] and [bye]", "[", "]", "hi" }, // first occurrences
        { "a:b", "a:", "", "" },                  // empty end marker never occurs
        { "Dauer: 1 Duration: 00:00:01.00, x", "Duration: ", ",", "00:00:01.00" },
    };

    // The failure text repeats all three arguments, because every row fails at the same source
    // line.
    for (const auto& c : cases)
        EXPECT_EQ (FFMpegHelper::getStringBetween (c.text, c.startMarker, c.endMarker), String (c.expected))
            << c.text << " | " << c.startMarker << " | " << c.endMarker;
}

TEST (FFMpegHelperText, TimeStringToFloat)
{
    // Fields count as hours, minutes and seconds from the left: "01:02:03.5" is 3600 + 120 + 3.5 =
    // 3723.5, and a lone "90" is 90 * 3600 = 324000. A sign applies to its own field only, so
    // "-01:30:00" is -3600 + 1800 = -1800.
    const std::pair<const char*, float> cases[] = {
        { "01:02:03.5", 3723.5f },
        { "00:02:52.00", 172.0f },
        { "90", 324000.0f },      // no colon: hours
        { "-00:00:05.00", 5.0f }, // the sign belongs to the hours alone
        { "-01:30:00", -1800.0f },
        { "N/A", 0.0f },
        { "", 0.0f },
        { "1::30", 3630.0f },        // an empty field counts 0
        { "00:01:02:99", 62.0f },    // fields after the third are ignored
        { " 00: 01:+02.5x", 62.5f }, // blanks and sign before each number, junk after
        { "00:00:1e1", 10.0f },
        { "00:00:.5", 0.5f },
        { "00:00:e5", 0.0f },
        { "00:00:1.5e", 1.5f }, // an exponent without digits is not part of the number
        { "nan:inf:0x10", 0.0f },
        // Exponents longer than an int holds (found by the FFmpeg-line fuzz target).
        { "00:00:2e4294967297", std::numeric_limits<float>::infinity() },
        { "00:00:2e-4294967297", 0.0f },
        { "00:00:2e+000000000000000000001", 20.0f },
    };

    // The comparison allows a few units in the last place, and an infinity equals itself, so the
    // overflowing exponent needs no separate check.
    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EQ (FFMpegHelper::timeStringToFloat (text), expected) << text;
}

//==============================================================================
class FindFFmpeg : public ::testing::Test
{
protected:
    // Lays out the candidates: "beside" and "exec" hold a script that can be run, "plain" holds a
    // file of the right name that cannot, and "empty" holds nothing.
    void SetUp() override
    {
        qevtest::writeScript (folder.file ("beside/ffmpeg"), "exit 0\n");
        // Creating the file also makes its missing parent folder. A file made this way has no
        // execute permission, so a search that looked at the name alone would wrongly stop here.
        folder.file ("plain/ffmpeg").create();
        folder.file ("plain/ffmpeg").replaceWithText ("not executable");
        qevtest::writeScript (folder.file ("exec/ffmpeg"), "exit 0\n");
        folder.file ("empty").createDirectory();
    }

    String path (const char* relative) const { return folder.file (relative).getFullPathName(); }

    qevtest::TempFolder folder;
};

TEST_F (FindFFmpeg, BesideUsFirstThenFirstExecutableOnTheSearchPath)
{
    const auto plain = path ("plain"), exec = path ("exec"), empty = path ("empty");

    // Both places have a usable file, so this shows that the given folder wins over the search
    // path.
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable (folder.file ("beside"), exec), path ("beside/ffmpeg"));
    // The search has to pass over a folder without the file and then a file that cannot be
    // executed before it reaches the third entry.
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable (folder.file ("empty"), empty + ":" + plain + ":" + exec),
               path ("exec/ffmpeg"));
    // A default File means there is no folder to look in first, and the search path alone decides.
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable ({}, exec), path ("exec/ffmpeg"));
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable (folder.file ("empty"), empty + ":" + plain), String());
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable (folder.file ("empty"), ""), String());
}

TEST_F (FindFFmpeg, RelativeSearchPathEntriesAreSkipped)
{
    // Commands run with an empty environment: only a full path is of use.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // With the temporary folder as working directory, the relative entry "exec" really does lead
    // to an executable ffmpeg. Only the rule against relative entries can then reject it.
    ASSERT_TRUE (folder.get().setAsCurrentWorkingDirectory());

    // The list splits into "exec", an empty entry, "." and a full path; the first three are
    // skipped and the last one is found.
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable (folder.file ("empty"), "exec::.:" + path ("exec")),
               path ("exec/ffmpeg"));
    EXPECT_EQ (FFMpegHelper::findFFmpegExecutable (folder.file ("empty"), "exec::."), String());

    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow. The expectations above do not leave the function when they fail, so this line is
    // still reached.
    previous.setAsCurrentWorkingDirectory();
}

TEST_F (FindFFmpeg, UsesPathFromTheEnvironmentOrTheStandardFolders)
{
    const auto* saved = std::getenv ("PATH");
    // The text is copied because setenv may invalidate the pointer getenv returned. The optional
    // keeps an unset PATH apart from one that is set but empty.
    const std::optional<std::string> previous =
        saved != nullptr ? std::optional<std::string> (saved) : std::nullopt;

    ::setenv ("PATH", (path ("plain") + ":" + path ("exec")).toRawUTF8(), 1);
    const auto fromPath = FFMpegHelper::findFFmpegExecutable();
    // Constructed while the changed PATH is in force, since the helper looks for FFmpeg as it is
    // built.
    FFMpegHelper helper;
    const auto fromConstruction = helper.ffmpegPath;

    ::unsetenv ("PATH");
    const auto withoutPath = FFMpegHelper::findFFmpegExecutable();

    // PATH is restored before anything is checked, so a failure below cannot leave the changed
    // value to later tests. If it was unset at the start, it simply stays unset.
    if (previous)
        ::setenv ("PATH", previous->c_str(), 1);

    EXPECT_EQ (fromPath, path ("exec/ffmpeg"));
    EXPECT_EQ (fromConstruction, path ("exec/ffmpeg"));
    // On a machine with an ffmpeg in /usr/local/bin the search without PATH may end there, so the
    // /usr/bin result is expected only where that file does not exist.
    if (!juce::File ("/usr/local/bin/ffmpeg").exists())
    {
        EXPECT_EQ (withoutPath, String ("/usr/bin/ffmpeg"));
    }
}

//==============================================================================
/** Records what the helper sends, from whichever thread it sends it. */
class Recorder : public juce::FFMpegHelperRunnerListener
{
public:
    // Holds copies, not the payload pointer: the helper passes addresses inside its own progress
    // data, which later lines overwrite. Fields that a message does not carry keep their defaults.
    struct Event
    {
        String message;
        float value = 0.0f;
        int index = 0, total = 0;
        String inputPath, outputPath, lastOutputLine;
        juce::CommandOutcome outcome;
        juce::MemoryBlock outputHeader; // the output's first 44 bytes at "end item"
    };

    // The message name decides what data points to, so the size is checked before each cast. A
    // message not named here must come without a payload.
    void ffMessageUpdate (String message, void* data, int size) override
    {
        Event e;
        e.message = message;

        if (message == "duration" || message == "time")
        {
            EXPECT_EQ (size, 4);
            e.value = *static_cast<const float*> (data);
        }
        else if (message == "output format")
        {
            EXPECT_EQ (size, (int) sizeof (double));
            // Sent as a double but kept as a float, which still holds whole numbers up to 16777216
            // exactly.
            e.value = (float) *static_cast<const double*> (data);
        }
        else if (message == "start item" || message == "end item")
        {
            EXPECT_EQ (size, (int) sizeof (FFMpegHelper::ProgressInfo));
            const auto& p = *static_cast<const FFMpegHelper::ProgressInfo*> (data);
            e.index = p.index;
            e.total = p.total;
            e.inputPath = p.inputPath;
            e.outputPath = p.outputPath;
            e.lastOutputLine = p.lastOutputLine;
            e.outcome = p.outcome;

            // Read inside the callback, so the bytes show the file as it stands when the message
            // is sent, not after the run. The path test is needed because juce::File expects an
            // absolute path. A file shorter than 44 bytes gives a shorter block, so tests check
            // the size before they look inside.
            if (message == "end item" && juce::File::isAbsolutePath (p.outputPath))
                juce::FileInputStream (juce::File (p.outputPath)).readIntoMemoryBlock (e.outputHeader, 44);
        }
        else
        {
            EXPECT_EQ (data, nullptr);
            EXPECT_EQ (size, 0);
        }

        // Locked only for the append, so reading the output above does not hold up a test thread
        // that is polling the events.
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (e);
    }

    // Returns a copy, so callers can go through the events without the lock while the runner's
    // thread adds more.
    std::vector<Event> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

    // Works on the copy from all() and takes no lock itself; the mutex is not recursive, so
    // locking here as well would hang.
    juce::StringArray messages() const
    {
        juce::StringArray result;
        for (const auto& e : all())
            result.add (e.message);
        return result;
    }

    // Keeps the order of arrival. For messages without a number the entries are the default 0.
    std::vector<float> values (const char* message) const
    {
        std::vector<float> result;
        for (const auto& e : all())
            if (e.message == message)
                result.push_back (e.value);
        return result;
    }

    std::vector<Event> itemEvents (const char* message) const
    {
        std::vector<Event> result;
        for (const auto& e : all())
            if (e.message == message)
                result.push_back (e);
        return result;
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex;
    std::vector<Event> events;
};

class FFMpegHelperTest : public ::testing::Test
{
protected:
    // Registered in the constructor's body, when both the recorder and the helper have been built.
    FFMpegHelperTest() { helper.addListener (&recorder); }

    /** What the runner sends for one output line: the text with a NUL over its terminator. */
    void sendLine (const String& message, const std::string& line)
    {
        // The added NUL is counted in the size passed on: the line "ab" goes over as 3 bytes.
        std::string buffer = line + '\0';
        helper.commandMessageUpdate (message, buffer.data(), (int) buffer.size());
    }

    // For "out.wav" the input becomes "in-out.wav" in the same folder. Nothing is created at that
    // path; it serves to check that paths reach the listener unchanged.
    juce::CommandRunner::CommandInfo command (const String& commandLine, const String& outputName = "out.wav")
    {
        juce::CommandRunner::CommandInfo info;
        info.inputPath = folder.file ("in-" + outputName).getFullPathName();
        info.outputPath = folder.file (outputName).getFullPathName();
        info.commandLine = commandLine;
        return info;
    }

    /** Queues the commands, starts the runner and waits until its thread has ended. */
    void run (const std::vector<juce::CommandRunner::CommandInfo>& commands)
    {
        for (const auto& c : commands)
            helper.runner.commandQueue.add (c);

        // Taken after the last add and before the start, because the queue shrinks as the runner
        // takes commands from it.
        helper.progress.total = helper.runner.commandQueue.size();
        helper.runner.startThread();
        // If the wait runs out, this assertion leaves only this function; the calling test goes on
        // to its own checks.
        ASSERT_TRUE (qevtest::pumpUntil ([this] { return !helper.runner.isThreadRunning(); }, 120000));
    }

    /** Writes an executable shell script and returns the command that runs it. */
    String scriptCommand (const char* name, const String& body)
    {
        // Quoted so that a temporary path with blanks stays one word of the command line.
        return qevtest::writeScript (folder.file (name), body).getFullPathName().quoted();
    }

    // Declared first and so destroyed last, after the helper whose commands use files in it.
    qevtest::TempFolder folder;
    Recorder recorder; // outlives the helper, whose runner may still call it
    FFMpegHelper helper;
};

//==============================================================================
struct LineCase
{
    const char* name;
    std::string line;
    const char* expectedMessage; // nullptr: nothing is sent
    // Not looked at when no message is expected.
    float expectedValue;
};

// A time counts only if the trimmed line begins with lower-case "frame=" or "size=" and a blank
// follows the value. In "size=  1kB time=00:00:09.00   " trimming removes the closing blanks, so
// the value has no end marker and nothing is sent. A duration likewise needs its blank before and
// its comma after. "N/A" passes these rules and is sent as 0.
TEST_F (FFMpegHelperTest, ReadsDurationAndTimeFromTheLinesThatCarryThem)
{
    const LineCase cases[] = {
        { "duration", "  Duration: 00:02:52.00, start: 0.000000, bitrate: 10201 kb/s", "duration", 172.0f },
        { "duration N/A", "  Duration: N/A, bitrate: N/A", "duration", 0.0f },
        { "video progress",
          "frame=  100 fps=0.0 q=-0.0 size=  256kB time=00:00:04.00 bitrate= 524.3kbits/s speed=8x",
          "time",
          4.0f },
        { "audio progress",
          "size=    6891kB time=00:00:20.00 bitrate=2822.4kbits/s speed= 741x",
          "time",
          20.0f },
        { "audio progress N/A", "size=N/A time=N/A bitrate=N/A speed=N/A", "time", 0.0f },
        { "padded progress", "\t frame= 1 time=00:01:00.00 x \t", "time", 60.0f },
        { "time at line end", "frame=  100 fps=0.0 time=00:00:09.00", nullptr, 0 },
        { "time at end before blanks", "size=  1kB time=00:00:09.00   ", nullptr, 0 },
        { "time in another line", "Stream #0:0: time=00:00:09.00 x", nullptr, 0 },
        { "capital Frame", "Frame= 1 time=00:00:09.00 x", nullptr, 0 },
        { "filesize", "filesize=1 time=00:00:09.00 x", nullptr, 0 },
        { "duration without its blank", "Duration:00:00:09.00, x", nullptr, 0 },
        { "duration without comma", "  Duration: 00:00:09.00", nullptr, 0 },
        { "not UTF-8", "\xff\xfe Metadata \xe9  Duration: 00:00:10.00, start: 0", "duration", 10.0f },
        { "blank", "   \t", nullptr, 0 },
    };

    // Lines ended by LF and by CR arrive under different message names but must be read alike, so
    // the whole table runs once for each.
    for (const auto* message : { "new line", "return line" })
    {
        for (const auto& c : cases)
        {
            // The recorder keeps the events of earlier rows, so each row is judged by how much the
            // count grows.
            const auto before = recorder.all().size();
            sendLine (message, c.line);
            const auto events = recorder.all();

            if (c.expectedMessage == nullptr)
            {
                EXPECT_EQ (events.size(), before) << message << ": " << c.name;
                continue;
            }

            // Must stop the test when nothing came, or back() would look at an earlier row's
            // event.
            ASSERT_EQ (events.size(), before + 1) << message << ": " << c.name;
            EXPECT_EQ (events.back().message, String (c.expectedMessage)) << c.name;
            EXPECT_FLOAT_EQ (events.back().value, c.expectedValue) << c.name;
            // The value is also kept in the helper's progress data; the message name selects which
            // field to compare.
            EXPECT_FLOAT_EQ (String (c.expectedMessage) == "time" ? helper.progress.time
                                                                  : helper.progress.duration,
                             c.expectedValue)
                << c.name;
        }
    }
}

TEST_F (FFMpegHelperTest, ReadsEveryConsoleLineOfAMergedLine)
{
    // The runner hands a CR-ended piece and a later LF-ended one over as one line.
    sendLine ("new line", "  Duration: 00:00:10.00, start: 0\rsize=  1kB time=00:00:02.50 x");
    // Three console lines in one call: two progress updates parted by CR, then a warning after CR
    // LF. Each update must give its own time message, not just the first or last.
    sendLine ("new line",
              "size=  1kB time=00:00:03.00 x\rsize=  2kB time=00:00:03.03 x\r\n[mp3 @ 0x1] warning");

    EXPECT_EQ (recorder.messages().joinIntoString (","), String ("duration,time,time,time"));
    EXPECT_EQ (recorder.values ("duration"), std::vector<float>{ 10.0f });
    EXPECT_EQ (recorder.values ("time"), (std::vector<float>{ 2.5f, 3.0f, 3.03f }));
    // The last piece alone is kept, not the merged text it came in.
    EXPECT_EQ (helper.progress.lastOutputLine, String ("[mp3 @ 0x1] warning"));
}

TEST_F (FFMpegHelperTest, NewDurationResetsTimeAndPayloadPointsIntoProgress)
{
    // Gives the time a value other than 0 before the second listener is added, so that listener
    // sees just the two messages sent further down.
    sendLine ("return line", "frame= 1 time=00:00:30.00 x");
    EXPECT_FLOAT_EQ (helper.progress.time, 30.0f);

    struct Capture : juce::FFMpegHelperRunnerListener
    {
        void ffMessageUpdate (String, void* data, int) override { pointers.push_back (data); }
        std::vector<void*> pointers;
    } capture;
    helper.addListener (&capture);

    sendLine ("new line", "  Duration: 00:01:00.00, start: 0");
    sendLine ("return line", "size= 1kB time=00:00:15.00 x");

    EXPECT_FLOAT_EQ (helper.progress.duration, 60.0f);
    EXPECT_FLOAT_EQ (helper.progress.time, 15.0f);
    // Stops here on a wrong count, since the next two lines index the vector.
    ASSERT_EQ (capture.pointers.size(), 2u);
    // The payload is the address of the progress field itself, which is why a listener that wants
    // the value later has to copy it.
    EXPECT_EQ (capture.pointers[0], &helper.progress.duration);
    EXPECT_EQ (capture.pointers[1], &helper.progress.time);

    const auto durations = recorder.values ("duration");
    ASSERT_EQ (durations.size(), 1u);
    sendLine ("new line", "  Duration: 00:02:00.00, start: 0");
    // The time stood at 15 before this second duration, so 0 can only come from the reset.
    EXPECT_FLOAT_EQ (helper.progress.time, 0.0f);
}

TEST_F (FFMpegHelperTest, KeepsTheLastNonEmptyLineOfTheCurrentCommand)
{
    auto info = command ("true");
    // The helper is called directly with the payload the runner would send; no thread runs in this
    // test.
    helper.commandMessageUpdate ("start item", &info, (int) sizeof (info));
    sendLine ("new line", "  first  ");
    sendLine ("return line", "size= 1kB time=00:00:01.00 x");
    sendLine ("new line", "  Conversion failed!\t");
    sendLine ("new line", "   ");
    // The blank line sent last did not replace the text, and the tab after it was trimmed.
    EXPECT_EQ (helper.progress.lastOutputLine, String ("Conversion failed!"));

    // Set by hand, as no process ran that could have supplied an outcome.
    info.outcome = juce::CommandOutcome::exitedWith (1);
    helper.commandMessageUpdate ("end item", &info, (int) sizeof (info));
    const auto ends = recorder.itemEvents ("end item");
    ASSERT_EQ (ends.size(), 1u);
    EXPECT_EQ (ends[0].lastOutputLine, String ("Conversion failed!"));
    EXPECT_EQ (ends[0].outcome.kind, juce::CommandOutcome::Kind::exited);
    EXPECT_EQ (ends[0].outcome.exitCode, 1);

    // The same info still carries exit code 1. An outcome of notRun afterwards shows that starting
    // an item resets the outcome and does not copy it from the command.
    helper.commandMessageUpdate ("start item", &info, (int) sizeof (info));
    EXPECT_EQ (helper.progress.lastOutputLine, String());
    EXPECT_EQ (helper.progress.outcome.kind, juce::CommandOutcome::Kind::notRun);
}

TEST_F (FFMpegHelperTest, IgnoresUnknownMessages)
{
    int value = 0;
    // Names are matched with their case, so "Start" is not "start". An "end" handed over through
    // this call reaches no listener either, although a full run does send them one.
    helper.commandMessageUpdate ("Start", &value, 4);
    helper.commandMessageUpdate ("end", nullptr, 0);
    helper.commandMessageUpdate ("line", nullptr, 0);
    EXPECT_TRUE (recorder.all().empty());
}

//==============================================================================
// Driven through the real runner.

TEST_F (FFMpegHelperTest, ScriptedFFmpegThroughTheRunner)
{
    // An FFmpeg-made extensible file for the fake to "produce".
    const auto made = folder.file ("made.wav");
    ASSERT_EQ (qevtest::runShell (
                   "/usr/bin/ffmpeg -v error -f lavfi -i sine=duration=0.5 -ac 2 -acodec pcm_s24le -y "
                   + made.getFullPathName().quoted()),
               0);

    // Pauses let every write arrive on its own, as FFmpeg's progress lines do.
    const juce::StringArray script{
        "printf 'ffmpeg version fake\\n'",
        "cat " + made.getFullPathName().quoted() + " > \"$1\"",
        "sleep 0.2",
        "printf '  Duration: 00:02:52.00, start: 0.000000, bitrate: 10201 kb/s\\n'",
        "sleep 0.2",
        "printf 'frame=  100 fps=0.0 q=-0.0 size=  256kB time=00:00:04.00 bitrate= 524.3kbits/s speed=8x\\r'",
        "sleep 0.2",
        "printf 'size=    6891kB time=00:00:20.00 bitrate=2822.4kbits/s speed= 741x\\r'",
        "sleep 0.2",
        "printf 'frame=  300 time=00:00:30.00\\r'",
        "sleep 0.2",
        "printf 'Stream mapping: time=00:00:40.00 x\\n'",
        "sleep 0.2",
        "printf 'Conversion failed!\\n'",
        "exit 3",
    };
    // The joined lines form one shell script, in which $1 is the output path that the command line
    // below passes.
    const auto fake = scriptCommand ("fake-ffmpeg", script.joinIntoString ("\n") + "\n");
    const auto info = command (fake + " " + folder.file ("out.wav").getFullPathName().quoted());

    run ({ info });

    // Only two of the four lines with a time get through: "frame=  300 time=00:00:30.00" has no
    // blank after the value, and the "Stream mapping" line does not begin like a progress line.
    EXPECT_EQ (recorder.messages().joinIntoString (","),
               String ("start,start item,duration,time,time,end item,end"));
    EXPECT_EQ (recorder.values ("duration"), std::vector<float>{ 172.0f });
    EXPECT_EQ (recorder.values ("time"), (std::vector<float>{ 4.0f, 20.0f }));

    const auto ends = recorder.itemEvents ("end item");
    ASSERT_EQ (ends.size(), 1u);
    EXPECT_EQ (ends[0].outcome.kind, juce::CommandOutcome::Kind::exited);
    EXPECT_EQ (ends[0].outcome.exitCode, 3);
    EXPECT_EQ (ends[0].lastOutputLine, String ("Conversion failed!"));
    EXPECT_EQ (ends[0].inputPath, info.inputPath);
    EXPECT_EQ (ends[0].outputPath, info.outputPath);

    // Normalised before "end item" was sent, failure or not.
    ASSERT_EQ (ends[0].outputHeader.getSize(), 44u);
    const auto* header = static_cast<const char*> (ends[0].outputHeader.getData());
    // Ten bytes from offset 12: the chunk name, its length 16 as four little-endian bytes, and the
    // format tag 1 for plain PCM as two. The next chunk therefore starts at 12 + 8 + 16 = 36.
    EXPECT_EQ (std::memcmp (header + 12, "fmt \x10\0\0\0\x01\0", 10), 0);
    EXPECT_EQ (std::memcmp (header + 36, "data", 4), 0);
}

TEST_F (FFMpegHelperTest, StartItemCountsTheCommandsOfTheRun)
{
    // Five commands, the second without a Duration line: the previous duration stays.
    const auto withDuration =
        scriptCommand ("with-duration", "printf '  Duration: 00:00:07.00, start: 0\\n'\n");
    const auto silent = scriptCommand ("silent", "exit 0\n");

    run ({ command (withDuration, "1.wav"),
           command (silent, "2.wav"),
           command (silent, "3.wav"),
           command (silent, "4.wav"),
           command ("", "5.wav") });

    const auto starts = recorder.itemEvents ("start item");
    ASSERT_EQ (starts.size(), 5u);
    for (int i = 0; i < 5; ++i)
    {
        // The index counts from 1, so the last of five reports 5 of 5.
        EXPECT_EQ (starts[(size_t) i].index, i + 1);
        EXPECT_EQ (starts[(size_t) i].total, 5);
        EXPECT_EQ (starts[(size_t) i].outputPath, folder.file (String (i + 1) + ".wav").getFullPathName());
    }

    EXPECT_EQ (recorder.itemEvents ("end item").size(), 5u);
    EXPECT_EQ (recorder.values ("duration"), std::vector<float>{ 7.0f });
    // Four commands ran after the one that gave a duration, and none of them cleared it.
    EXPECT_FLOAT_EQ (helper.progress.duration, 7.0f);
    // The empty command line cannot be started, yet it still gets its start and end messages and
    // the run goes on to a normal end.
    EXPECT_EQ (recorder.itemEvents ("end item").back().outcome.kind,
               juce::CommandOutcome::Kind::failedToStart);
    EXPECT_EQ (recorder.messages()[recorder.messages().size() - 1], String ("end"));
}

/** A WAV as a killed FFmpeg leaves it: both sizes still 0xFFFFFFFF. */
juce::MemoryBlock partialWav (int dataBytes)
{
    // Stereo with 16 bits takes 4 bytes a frame, hence 44100 * 4 bytes a second.
    const qevtest::Format stereo16{ 1, 2, 44100, 44100 * 4, 4, 16 };
    juce::MemoryOutputStream out;
    out << qevtest::wavBytes (0xffffffff, 16, stereo16, 0xffffffff, 0);
    // Multiplying by the odd number 13 gives a byte pattern that repeats only after 256 steps, so
    // samples that were shifted or dropped in a rewrite would show up in the comparison.
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (i * 13));
    return out.getMemoryBlock();
}

class FFMpegHelperKillTest : public FFMpegHelperTest
{
protected:
    // Leaves a command running that has written its whole output and then sleeps, so the caller
    // can kill or stop it at a known point. All the commands queued here write to the same output
    // file.
    void startKillableFake (int dataBytes, int commands)
    {
        const auto partial = folder.file ("partial.wav");
        partial.replaceWithData (partialWav (dataBytes).getData(), (size_t) dataBytes + 44);
        original = partialWav (dataBytes);

        // The progress line is printed after cat has finished, so once its time message arrives
        // the output is complete on disk.
        const auto fake =
            scriptCommand ("hanging-ffmpeg",
                           "cat " + partial.getFullPathName().quoted() + " > \"$1\"\n"
                               + "printf 'size=  1kB time=00:00:01.00 bitrate=1\\r'\n" + "sleep 60\n");
        const auto out = folder.file ("out.wav").getFullPathName();
        for (int i = 0; i < commands; ++i)
            helper.runner.commandQueue.add (command (fake + " " + out.quoted()));

        helper.progress.total = commands;
        helper.runner.startThread();
        // A failure here ends only this function, not the test that called it.
        ASSERT_TRUE (qevtest::pumpUntil ([this] { return !recorder.values ("time").empty(); }, 30000));
    }

    // Includes the 44-byte header with its unfinished sizes, so comparisons of the samples start
    // at offset 44.
    juce::MemoryBlock original;
};

TEST_F (FFMpegHelperKillTest, KilledCommandLeavesAPartialFileWithATruthfulHeader)
{
    // Three full copy blocks and 100 bytes more, so a copy in blocks has to go round several times
    // and finish with a partial one.
    const int dataBytes = 3 * juce::WavNormaliser::copyBlockSize + 100;
    startKillableFake (dataBytes, 1);

    helper.runner.killCurrentCommand();
    ASSERT_TRUE (qevtest::pumpUntil ([this] { return !helper.runner.isThreadRunning(); }, 30000));

    const auto ends = recorder.itemEvents ("end item");
    EXPECT_EQ (ends[0].outcome.kind, juce::CommandOutcome::Kind::signalled);
    // Signal 9 is SIGKILL, which a process can neither catch nor ignore; FFmpeg would get no
    // chance to finish its header.
    EXPECT_EQ (ends[0].outcome.signalNumber, 9);
    EXPECT_FALSE (ends[0].outcome.succeeded());

    juce::MemoryBlock result;
    folder.file ("out.wav").loadFileAsData (result);
    // The length is unchanged: only the header's contents were corrected.
    ASSERT_EQ ((int) result.getSize(), 44 + dataBytes);
    const auto* bytes = static_cast<const uint8_t*> (result.getData());
    // The RIFF size leaves out its own first 8 bytes: 44 + dataBytes - 8 = 36 + dataBytes.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (36 + dataBytes));
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 40), (juce::uint32) dataBytes);
    EXPECT_EQ (
        std::memcmp (bytes + 44, static_cast<const char*> (original.getData()) + 44, (size_t) dataBytes),
        0);
}

TEST_F (FFMpegHelperKillTest, StopGivesThePartialFileATruthfulHeaderAndKeepsTheRestQueued)
{
    const int dataBytes = 3 * juce::WavNormaliser::copyBlockSize + 100;
    // The second command is there to show that a stop leaves it in the queue.
    startKillableFake (dataBytes, 2);

    EXPECT_TRUE (helper.runner.stopRunning (30000));

    // One pair of item messages for two queued commands: the stopped one is still reported as
    // ended, and the other does not start.
    EXPECT_EQ (recorder.messages().joinIntoString (","), String ("start,start item,time,end item,end"));
    EXPECT_EQ (recorder.itemEvents ("end item")[0].outcome.kind, juce::CommandOutcome::Kind::signalled);
    EXPECT_EQ (helper.runner.commandQueue.size(), 1);

    // The Stop was pending before the rewrite began, so the cut-short file is rewritten
    // whole: sizes that tell the truth, the samples untouched, no temporary file left.
    juce::MemoryBlock result;
    folder.file ("out.wav").loadFileAsData (result);
    ASSERT_EQ ((int) result.getSize(), 44 + dataBytes);
    const auto* bytes = static_cast<const uint8_t*> (result.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 40), (juce::uint32) dataBytes);
    EXPECT_EQ (
        std::memcmp (bytes + 44, static_cast<const char*> (original.getData()) + 44, (size_t) dataBytes),
        0);
    EXPECT_FALSE (folder.file (".out.wav").exists());
}

TEST_F (FFMpegHelperTest, RealFFmpegConvertsAnMp3IntoACanonicalWav)
{
    ASSERT_TRUE (helper.ffmpegPath.isNotEmpty());
    const auto mp3 = folder.file ("sine.mp3");
    const auto wav = folder.file ("sine.wav");
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -y "
                                  + mp3.getFullPathName().quoted()),
               0);

    auto info = command (helper.ffmpegPath.quoted() + " -i " + mp3.getFullPathName().quoted()
                             + " -ac 2 -acodec pcm_s24le -ar 48000 -af volume=0.0dB "
                             + wav.getFullPathName().quoted() + " -y",
                         "sine.wav");
    // Replaces the made-up path from command() with the MP3 that is really read.
    info.inputPath = mp3.getFullPathName();
    run ({ info });

    const auto durations = recorder.values ("duration");
    ASSERT_EQ (durations.size(), 1u);
    // MP3 encoding works in whole frames and adds padding, so the length is only close to 3
    // seconds.
    EXPECT_NEAR (durations[0], 3.0f, 0.1f);
    const auto times = recorder.values ("time");
    ASSERT_FALSE (times.empty());
    EXPECT_NEAR (times.back(), 3.0f, 0.1f);

    const auto messages = recorder.messages();
    // The number of time messages depends on how fast FFmpeg runs, so only the two messages at
    // either end are fixed.
    EXPECT_EQ (messages[0], String ("start"));
    EXPECT_EQ (messages[1], String ("start item"));
    EXPECT_EQ (messages[messages.size() - 2], String ("end item"));
    EXPECT_EQ (messages[messages.size() - 1], String ("end"));

    const auto ends = recorder.itemEvents ("end item");
    ASSERT_EQ (ends.size(), 1u);
    EXPECT_TRUE (ends[0].outcome.succeeded()) << ends[0].outcome.describe();
    EXPECT_EQ (ends[0].index, 1);
    EXPECT_EQ (ends[0].inputPath, mp3.getFullPathName());

    juce::MemoryBlock result;
    wav.loadFileAsData (result);
    // The checks below read up to offset 44, so a shorter file must stop the test here.
    ASSERT_GT (result.getSize(), 44u);
    const auto* bytes = static_cast<const uint8_t*> (result.getData());
    const auto dataSize = juce::ByteOrder::littleEndianInt (bytes + 40);
    EXPECT_EQ (std::memcmp (bytes, "RIFF", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) result.getSize() - 8);
    EXPECT_EQ (std::memcmp (bytes + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 16), 16u);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 20), 1);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 22), 2);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 24), 48000u);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + 34), 24);
    EXPECT_EQ (std::memcmp (bytes + 36, "data", 4), 0);
    // Header and samples make up the whole file, so no further chunk follows the data.
    EXPECT_EQ (44 + dataSize, result.getSize());
    // Two channels of 3 bytes make 6 bytes a frame, so 3 seconds at 48000 frames a second are
    // about 864000 bytes.
    EXPECT_NEAR (dataSize / (48000.0 * 6), 3.0, 0.1);

    String decodeErrors;
    // Decodes the whole file and throws the result away. Error text is sent to standard output so
    // that it is captured; at this log level a sound file prints nothing.
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -v error -i " + wav.getFullPathName().quoted()
                                      + " -f null - 2>&1",
                                  &decodeErrors),
               0);
    EXPECT_TRUE (decodeErrors.trim().isEmpty()) << decodeErrors;
}

// An owner that finishes each output itself gets the file as FFmpeg wrote it at "end item":
// the helper neither rewrites it nor says anything of a rewrite.
TEST_F (FFMpegHelperTest, AnOwnerThatFinishesOutputsGetsTheFileAsFFmpegWroteIt)
{
    ASSERT_TRUE (helper.ffmpegPath.isNotEmpty());
    const auto wav = folder.file ("float.wav");
    // Has to be set before the run, because the helper would otherwise rewrite the output before
    // "end item".
    helper.finishesOutputs = false;

    auto info =
        command (helper.ffmpegPath.quoted() + " -nostdin -f lavfi -i sine=duration=1 -acodec pcm_f32le "
                     + wav.getFullPathName().quoted() + " -y",
                 "float.wav");
    run ({ info });

    // Read before the second run, which adds another "end item" to the same recorder.
    const auto ends = recorder.itemEvents ("end item");
    ASSERT_EQ (ends.size(), 1u);
    EXPECT_TRUE (ends[0].outcome.succeeded()) << ends[0].outcome.describe();
    ASSERT_TRUE (wav.existsAsFile());
    EXPECT_FALSE (juce::CanonicalWav::isCanonical (wav)) << "FFmpeg's float WAV has a longer header";
    EXPECT_FALSE (helper.outputPump().isActive());

    // The helper's own rule, for comparison: the same file made canonical before "end item".
    helper.finishesOutputs = true;
    // The command's -y lets FFmpeg overwrite the file from the first run, so both checks look at
    // output made by the same command.
    run ({ info });
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (wav));
}

} // namespace

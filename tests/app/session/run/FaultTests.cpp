// Faults around a conversion run: a full disk, a read-only output folder, an input removed
// after it was queued, FFmpeg killed from outside. Each time the run goes on with the next
// file, the file is reported as not converted, every input keeps every byte and no
// temporary file is left behind.
#include "../ConversionRun.h"

#include <ConversionCommand.h>
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace
{
/** A real audio file of the given length at 8 kHz, made by FFmpeg. */
juce::File makeInput (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    const auto status =
        qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=8000:duration="
                           + juce::String (seconds) + " -y " + file.getFullPathName().quoted());
    EXPECT_EQ (status, 0) << file.getFullPathName();
    return file;
}

/** A folder mounted for the test and unmounted with it; valid() is false where mounting
    is not permitted.
*/
class Mount
{
public:
    Mount (const juce::File& at, const juce::String& type, const juce::String& options)
        : folder (at)
    {
        folder.createDirectory();
        mounted = ::mount (type == "bind" ? options.toRawUTF8() : type.toRawUTF8(),
                           folder.getFullPathName().toRawUTF8(),
                           type == "bind" ? nullptr : type.toRawUTF8(),
                           type == "bind" ? MS_BIND : 0,
                           type == "bind" ? nullptr : options.toRawUTF8())
                  == 0;
    }

    ~Mount()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    /** Makes the mount read-only (for a bind mount, only this view of the folder). */
    bool makeReadOnly()
    {
        return mounted
               && ::mount (nullptr,
                           folder.getFullPathName().toRawUTF8(),
                           nullptr,
                           MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr)
                      == 0;
    }

    bool valid() const { return mounted; }

private:
    juce::File folder;
    bool mounted = false;
};

/** Every file under folder with its bytes, to compare before and after a run. */
std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& folder, const juce::String& pattern)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, pattern))
        files[f.getFullPathName()] = qevtest::contentsOf (f);
    return files;
}

juce::StringArray temporaryFiles (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, ".*"))
        found.add (f.getFullPathName());
    return found;
}

constexpr const char* options = "-ac 2 -ar 44100 -acodec pcm_s16le";

/** The ended files in the order of the list: with several at once they end in any order. */
std::vector<qevtest::ConversionRun::Ended> inListOrder (std::vector<qevtest::ConversionRun::Ended> ended,
                                                        const juce::StringArray& list)
{
    std::stable_sort (ended.begin(),
                      ended.end(),
                      [&list] (const auto& a, const auto& b)
                      { return list.indexOf (a.progress.inputPath) < list.indexOf (b.progress.inputPath); });
    return ended;
}

class Faults : public ::testing::TestWithParam<int>
{
protected:
    /** Queues the inputs in order, with a healthy file after them so that the run's going
        on shows; runs them and checks what every fault case must hold. Where the condition
        is no longer a fault for this program, the inputs must all convert instead.
    */
    void runAndCheck (const juce::StringArray& inputs,
                      std::function<void()> afterQueueing = {},
                      bool inputsStillConvert = false)
    {
        const auto healthy = makeInput (temp.file ("healthy/after.flac"), 0.5);
        auto list = inputs;
        list.add (healthy.getFullPathName());

        const auto before = snapshot (temp.get(), "*.flac");
        // FFmpeg waits at a gate until the fault is in place, so that it strikes between the
        // queueing and the conversion.
        const auto gate = temp.file ("gate");
        const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"),
                                                  "while [ ! -e " + gate.getFullPathName().quoted()
                                                      + " ]; do /bin/sleep 0.01; done\n"
                                                        "exec /usr/bin/ffmpeg \"$@\"\n");
        ASSERT_TRUE (run.start (list.joinIntoString ("\n"), ffmpeg.getFullPathName(), options));
        ASSERT_TRUE (run.waitForTheStart());

        if (afterQueueing)
            afterQueueing();

        ASSERT_TRUE (gate.create());

        ASSERT_TRUE (run.waitForTheEnd());
        ASSERT_EQ (run.summaries().size(), 1u);
        queued = run.summaries()[0].total;
        ended = inListOrder (run.ended(), list);
        ASSERT_FALSE (ended.empty());

        // The run went on to the healthy file, and converted it.
        EXPECT_EQ (ended.back().progress.inputPath, healthy.getFullPathName());
        EXPECT_TRUE (ended.back().converted) << ended.back().progress.lastOutputLine;

        for (size_t i = 0; i + 1 < ended.size(); ++i)
            EXPECT_EQ (ended[i].converted, inputsStillConvert) << ended[i].progress.inputPath;

        // Every input that is still there is as it was.
        for (const auto& [path, bytes] : before)
        {
            if (juce::File (path).existsAsFile())
            {
                EXPECT_TRUE (qevtest::sameBytes (qevtest::contentsOf (juce::File (path)), bytes)) << path;
            }
        }

        EXPECT_TRUE (temporaryFiles (temp.get()).isEmpty())
            << temporaryFiles (temp.get()).joinIntoString ("\n");
    }

    /** The faults strike while FFmpeg runs; the run's plan does not weigh the room before it
        (what that decides is RoomCheckTests'), and FFmpeg waits at the gate. */
    void SetUp() override { run.session.setWeighsRoomFirst (false); }

    qevtest::TempFolder temp;
    qevtest::ConversionRun run{ GetParam() };
    int queued = 0;
    std::vector<qevtest::ConversionRun::Ended> ended;
};

// The disk fills up while FFmpeg writes: FFmpeg fails.
TEST_P (Faults, ADiskFullWhileFFmpegWritesFailsThatFileOnly)
{
    Mount disk (temp.file ("small"), "tmpfs", "size=1m");
    if (!disk.valid())
        GTEST_SKIP() << "mounting is not permitted here";

    // 20 s of stereo 16-bit 44.1 kHz is 3.5 MB: more than the disk holds.
    const auto input = makeInput (temp.file ("small/long.flac"), 20.0);
    runAndCheck ({ input.getFullPathName() });
    EXPECT_EQ (queued, 2);
    std::cout << "FIGURE fault disk full while FFmpeg writes: "
              << (ended.size() == 2 && !ended[0].converted ? "not converted" : "CONVERTED") << ", "
              << ended[0].progress.outcome.describe() << std::endl;
}

// FFmpeg's output fits, but the rewrite's temporary copy does not: the output stays as
// FFmpeg left it and the temporary file goes.
TEST_P (Faults, ADiskThatHoldsTheOutputOnlyOnceStillTakesItsCanonicalForm)
{
    Mount disk (temp.file ("small"), "tmpfs", "size=2m");
    if (!disk.valid())
        GTEST_SKIP() << "mounting is not permitted here";

    // 7 s of stereo 16-bit 44.1 kHz is 1.2 MB: it fits once, not twice. The output is made
    // canonical within the file itself, so it needs no room for a second copy.
    const auto input = makeInput (temp.file ("small/seven.flac"), 7.0);
    runAndCheck ({ input.getFullPathName() }, {}, true);
    ASSERT_EQ (ended.size(), 2u);
    EXPECT_TRUE (ended[0].progress.outcome.succeeded());

    const auto output = ConversionCommand::outputFileFor (input);
    EXPECT_TRUE (ended[0].converted);
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (output));
    EXPECT_FALSE (juce::WavNormaliser::temporaryFileFor (output).exists());
    std::cout << "FIGURE fault disk that holds the output once: "
              << (ended[0].converted ? "converted" : "NOT CONVERTED") << ", output "
              << (juce::CanonicalWav::isCanonical (output) ? "canonical" : "NOT CANONICAL") << std::endl;
}

TEST_P (Faults, AReadOnlyOutputFolderFailsThatFileOnly)
{
    const auto input = makeInput (temp.file ("ro/song.flac"), 0.5);
    const auto outputFolder = ConversionCommand::outputFileFor (input).getParentDirectory();
    std::unique_ptr<Mount> readOnly;
    bool permitted = true;

    // The output folder exists once the file is queued; it then becomes read-only.
    runAndCheck ({ input.getFullPathName() },
                 [&]
                 {
                     readOnly =
                         std::make_unique<Mount> (outputFolder, "bind", outputFolder.getFullPathName());
                     permitted = readOnly->makeReadOnly();
                 });

    if (!permitted)
        GTEST_SKIP() << "mounting is not permitted here";

    EXPECT_EQ (queued, 2);
    EXPECT_FALSE (ConversionCommand::outputFileFor (input).exists());
    std::cout << "FIGURE fault read-only output folder: "
              << (!ended[0].converted ? "not converted" : "CONVERTED") << ", "
              << ended[0].progress.outcome.describe() << std::endl;
}

TEST_P (Faults, AnInputRemovedAfterItWasQueuedFailsThatFileOnly)
{
    const auto input = makeInput (temp.file ("gone/song.flac"), 0.5);

    runAndCheck ({ input.getFullPathName() }, [&] { ASSERT_TRUE (input.deleteFile()); });

    EXPECT_EQ (queued, 2);
    EXPECT_FALSE (ConversionCommand::outputFileFor (input).exists());
    std::cout << "FIGURE fault input removed after queueing: "
              << (!ended[0].converted ? "not converted" : "CONVERTED") << ", "
              << ended[0].progress.outcome.describe() << std::endl;
}

// FFmpeg runs in real time here (the arealtime filter), so that it can be killed mid-file
// by someone else: only its own process is killed, by its id, not the runner's group.
TEST_P (Faults, FFmpegKilledFromOutsideMidFileFailsThatFileOnly)
{
    const auto input = makeInput (temp.file ("killed/song.flac"), 30.0);
    const auto healthy = makeInput (temp.file ("healthy/after.flac"), 0.5);
    const auto before = snapshot (temp.get(), "*.flac");

    // Both run in real time; the healthy file is short.
    ASSERT_TRUE (run.start (input.getFullPathName() + "\n" + healthy.getFullPathName(),
                            "/usr/bin/ffmpeg",
                            juce::String (options) + " -af arealtime"));
    const auto output = ConversionCommand::outputFileFor (input);
    const auto written = ConversionCommand::temporaryOutputFor (output);
    ASSERT_TRUE (
        qevtest::pumpUntil ([&] { return written.getSize() > 100000 || !run.session.isRunning(); }, 60000));
    ASSERT_TRUE (run.session.isRunning()) << "FFmpeg ended before it could be killed";

    // The FFmpeg process of this input, found by its command line.
    juce::String pids;
    ASSERT_EQ (
        qevtest::runShell (
            "for p in $(pgrep -x ffmpeg); do tr '\\0' '\\n' 2>/dev/null < /proc/$p/cmdline | grep -qxF "
                + input.getFullPathName().quoted ('\'') + " && echo $p; done; true",
            &pids),
        0);
    ASSERT_EQ (pids.trim().getIntValue() > 0, true) << pids;
    ASSERT_EQ (::kill (pids.trim().getIntValue(), SIGKILL), 0);

    ASSERT_TRUE (run.waitForTheEnd());
    ended = inListOrder (run.ended(), { input.getFullPathName(), healthy.getFullPathName() });
    ASSERT_EQ (ended.size(), 2u);
    EXPECT_FALSE (ended[0].converted);
    EXPECT_EQ (ended[0].progress.outcome.describe(), "killed by signal 9");
    EXPECT_TRUE (ConversionReport::endItemLogText (ended[0].progress, false).contains ("killed by signal 9"));
    EXPECT_TRUE (ended[1].converted);

    for (const auto& [path, bytes] : before)
        EXPECT_TRUE (qevtest::sameBytes (qevtest::contentsOf (juce::File (path)), bytes)) << path;

    EXPECT_TRUE (temporaryFiles (temp.get()).isEmpty());
    std::cout << "FIGURE fault FFmpeg killed from outside: "
              << (!ended[0].converted ? "not converted" : "CONVERTED") << ", "
              << ended[0].progress.outcome.describe() << "; the next file converted" << std::endl;
}

//==============================================================================
// The reason a failed file is logged with: FFmpeg's own line that names the cause, from
// real runs of FFmpeg through the session (a stand-in only for the output past 4 GiB, which
// would take 4 GiB of disk and half a minute). All files in one run, two at once; FFmpeg
// waits at a gate until every fault is in place.
TEST (FaultReasons, EachFailedFileIsLoggedWithTheLineThatNamesItsCause)
{
    qevtest::TempFolder temp;
    Mount fullDisk (temp.file ("full"), "tmpfs", "size=1m");
    if (!fullDisk.valid())
        GTEST_SKIP() << "mounting is not permitted here";

    // Whoever runs FFmpeg for the locked folder (nobody) must reach the inputs.
    ASSERT_EQ (::chmod (temp.get().getFullPathName().toRawUTF8(), 0755), 0);

    // An encoded file cut to its first keptBytes (at most), as a download cut short.
    const auto makeCut = [&] (const juce::String& path, const juce::String& codecArguments, size_t keptBytes)
    {
        const auto whole = makeInput (temp.file ("whole/" + juce::File (path).getFileName()), 5.0);
        const auto encoded = temp.file ("whole/encoded-" + juce::File (path).getFileName());
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -i "
                                      + whole.getFullPathName().quoted() + " " + codecArguments + " -y "
                                      + encoded.getFullPathName().quoted()),
                   0);
        const auto bytes = qevtest::contentsOf (encoded);
        const auto cut = temp.file (path);
        cut.getParentDirectory().createDirectory();
        cut.replaceWithData (bytes.getData(), juce::jmin (keptBytes, bytes.getSize()));
        return cut;
    };

    const auto noise = temp.file ("noise/noise.wav");
    noise.getParentDirectory().createDirectory();
    {
        juce::MemoryBlock bytes (20000);
        juce::Random random (17);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        noise.replaceWithData (bytes.getData(), bytes.getSize());
    }

    struct Row
    {
        const char* what;
        juce::File input;
        juce::String named; ///< a path the reason must hold: the input, or the output folder
        const char* endsWith;
    };

    const auto outputFolderOf = [] (const juce::File& input)
    { return ConversionCommand::outputFileFor (input).getParentDirectory().getFullPathName() + "/"; };

    const auto full = makeInput (temp.file ("full/long.flac"), 20.0); // 3.5 MB of output, 1 MB of disk
    const auto readOnly = makeInput (temp.file ("ro/song.flac"), 0.5);
    const auto locked = makeInput (temp.file ("locked/song.flac"), 0.5);
    const auto cutM4a = makeCut ("cut/download.m4a", "-c:a aac", 4000); // its index comes last
    const auto cutFlac = makeCut ("cut/header.flac", "-c:a flac", 2000);
    const auto gone = makeInput (temp.file ("gone/song.flac"), 0.5);
    const auto huge = makeInput (temp.file ("huge/recording.flac"), 0.5);

    const Row rows[] = {
        // Refused before FFmpeg writes: its output's size is known from FFmpeg's description.
        { "full disk", full, outputFolderOf (full).dropLastCharacters (1) + ", where ", " MB are free" },
        { "read-only file system", readOnly, outputFolderOf (readOnly), ": Read-only file system" },
        { "folder the user may not write to", locked, outputFolderOf (locked), ": Permission denied" },
        { "not audio", noise, noise.getFullPathName(), ": Invalid data found when processing input" },
        { "download cut short",
          cutM4a,
          cutM4a.getFullPathName(),
          ": Invalid data found when processing input" },
        { "cut inside its header", cutFlac, cutFlac.getFullPathName(), ": End of file" },
        { "removed after queueing", gone, gone.getFullPathName(), ": No such file or directory" },
        { "output past 4 GiB", huge, {}, "(the output would be larger than the 4 GiB a WAV file can hold)" },
    };

    // FFmpeg as the user "nobody" for the locked folder; for the huge recording a stand-in that
    // does what FFmpeg does past 4 GiB: sizes of 0xFFFFFFFF, the whole length, a warning, success.
    const auto gate = temp.file ("gate");
    const auto ffmpeg = qevtest::writeScript (
        temp.file ("bin/ffmpeg"),
        "while [ ! -e " + gate.getFullPathName().quoted()
            + " ]; do /bin/sleep 0.01; done\n"
              "for a; do [ \"$a\" = -y ] || out=$a; done\n"
              "case \"$2\" in\n"
              "  */locked/*) exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/ffmpeg \"$@\" ;;\n"
              "  */huge/*)\n"
              "    printf 'RIFF\\377\\377\\377\\377WAVEfmt \\020\\0\\0\\0\\1\\0\\2\\0\\104\\254\\0\\0\\020\\261\\2\\0"
              "\\4\\0\\020\\0data\\377\\377\\377\\377' > \"$out\"\n"
              "    /usr/bin/truncate -s 4500000000 \"$out\"\n"
              "    echo '[wav @ 0x55e0fcf31240] Filesize 4500000000 invalid for wav, output file will be broken'\n"
              "    exit 0 ;;\n"
              "esac\n"
              "exec /usr/bin/ffmpeg \"$@\"\n");

    juce::StringArray list;
    for (const auto& row : rows)
        list.add (row.input.getFullPathName());

    // The full disk, too, as FFmpeg starts: the plan does not weigh the room before the run.
    qevtest::ConversionRun run (2);
    run.session.setWeighsRoomFirst (false);
    ASSERT_TRUE (run.start (list.joinIntoString ("\n"), ffmpeg.getFullPathName(), options));
    ASSERT_TRUE (run.waitForTheStart());

    // The faults that strike after queueing: the output folder turns read-only, an input goes.
    const auto readOnlyFolder = ConversionCommand::outputFileFor (readOnly).getParentDirectory();
    Mount readOnlyView (readOnlyFolder, "bind", readOnlyFolder.getFullPathName());
    ASSERT_TRUE (readOnlyView.makeReadOnly());
    ASSERT_TRUE (gone.deleteFile());
    ASSERT_TRUE (gate.create());

    ASSERT_TRUE (run.waitForTheEnd());
    const auto ended = inListOrder (run.ended(), list);
    ASSERT_EQ (ended.size(), std::size (rows));

    for (size_t i = 0; i < ended.size(); ++i)
    {
        const auto& row = rows[i];
        const auto logText = ConversionReport::endItemLogText (ended[i]).trim();
        const auto reason = ended[i].notConvertedBecause.isNotEmpty() ? ended[i].notConvertedBecause
                            : ended[i].progress.outputTooLarge        ? logText
                                                                      : ended[i].progress.reasonLine;
        std::cout << "REASON " << row.what << ": " << logText << std::endl;

        EXPECT_FALSE (ended[i].converted) << row.what;
        EXPECT_TRUE (reason.endsWith (row.endsWith)) << row.what << ": " << reason;
        EXPECT_TRUE (reason.contains (row.named)) << row.what << ": " << reason;
        EXPECT_TRUE (logText.contains (reason)) << row.what << ": " << logText;
        EXPECT_FALSE (logText.contains ("Conversion failed!") || logText.contains ("bitrate=")
                      || logText.contains ("ffmpeg version"))
            << row.what << ": " << logText;
        EXPECT_FALSE (ConversionCommand::outputFileFor (row.input).exists()) << row.what;
    }
}

INSTANTIATE_TEST_SUITE_P (Jobs,
                          Faults,
                          ::testing::Values (1, 2),
                          [] (const auto& info) { return info.param == 1 ? "OneAtATime" : "TwoAtOnce"; });

} // namespace

// Whether an output fits, decided from FFmpeg's own description before it writes: the size
// of a PCM output, the room on its disk, and the 4 GiB that a WAV file holds.

#include "../ConversionRun.h"
#include "FatCard.h"

#include <Localisation.h>
#include <OutputRoom.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
TEST (PcmBytesPerSecond, ReadsFFmpegsDescriptionOfItsOutputStream)
{
    const struct
    {
        const char* line;
        double expected;
    } cases[] = {
        { "Stream #0:0: Audio: pcm_f32le ([3][0][0][0] / 0x0003), 44100 Hz, stereo, flt, 2822 kb/s",
          352800.0 },
        { "Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 22050 Hz, mono, s16, 352 kb/s", 44100.0 },
        { "Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 48000 Hz, 5.1(side), s32 (24 bit), 6912 kb/s",
          864000.0 },
        { "Stream #0:0: Audio: pcm_alaw ([6][0][0][0] / 0x0006), 8000 Hz, mono, s16, 64 kb/s", 8000.0 },
        { "Stream #0:0: Audio: pcm_u8 ([1][0][0][0] / 0x0001), 8000 Hz, 3 channels, u8, 192 kb/s", 24000.0 },
        { "Stream #0:0: Audio: pcm_f64le, 44100 Hz, weird layout, dbl, 5644 kb/s", 705500.0 },
        { "Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 192 kb/s", 0.0 },
        { "Stream #0:0: Video: png, rgb24, 500x500", 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (juce::FFMpegHelper::pcmBytesPerSecond (c.line), c.expected) << c.line;
}

TEST (OutputRoom, RefusesWhatWouldNotFitAndWhatNoWavCanHold)
{
    installTranslationTable (TranslationTable::english);

    OutputRoom room;
    room.durationSeconds = 60.0;
    room.bytesPerSecond = 352800.0;
    room.folder = "/media/card";
    room.freeBytes = 30'000'000;
    EXPECT_EQ (OutputRoom::outputBytes (60.0, 352800.0), 21'168'044);
    EXPECT_EQ (room.refusal(), "");

    room.neededBeside = 10'000'000;
    EXPECT_EQ (room.refusal(),
               "it needs 21.2 MB on /media/card, where 30.0 MB are free and the files converting beside it "
               "still need 10.0 MB");

    // What FFmpeg has written of it already is its own.
    room.alreadyWritten = 2'000'000;
    room.freeBytes = 29'500'000;
    EXPECT_EQ (room.refusal(), "");

    room = {};
    room.bytesPerSecond = 352800.0;
    room.freeBytes = 21'168'043;
    room.durationSeconds = 60.0;
    room.folder = "/f";
    EXPECT_EQ (room.refusal(), "it needs 21.2 MB on /f, where 21.2 MB are free");

    // Past 4 GiB whatever the room, with the input's length and the most these settings allow.
    room.freeBytes = std::numeric_limits<juce::int64>::max();
    room.durationSeconds = 14000.0;
    EXPECT_EQ (
        room.refusal(),
        "the output would be 4.94 GB, more than the 4 GiB a WAV file (and a FAT32 card) can hold: at these "
        "settings that is at most 3:22:53 of audio, and the input lasts 3:53:20");

    installTranslationTable (TranslationTable::simplifiedChinese);
    EXPECT_TRUE (room.refusal().startsWith (juce::String::fromUTF8 ("\xe8\xbe\x93\xe5\x87\xba")))
        << room.refusal();
    installTranslationTable (TranslationTable::english);
}

// A disk smaller than the batch, two files at once, and an input too long for any WAV: each
// file that cannot fit is refused with what it needs, before it fills the disk, and leaves
// nothing; the files that fit are converted.
TEST (OutputRoom, RefusesBeforeWritingOnARealDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root here";

    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto disk = temp.file ("disk");
    ASSERT_TRUE (disk.createDirectory());

    if (::mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=6m") != 0)
        GTEST_SKIP() << "mounting is not permitted here";

    const auto make = [&] (const juce::String& name, const juce::String& source)
    {
        const auto file = temp.file ("in/" + name);
        file.getParentDirectory().createDirectory();
        EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i " + source + " -y "
                                      + file.getFullPathName().quoted()),
                   0);
        return file;
    };

    // 44.1 kHz stereo float: 352,800 bytes a second.
    const auto small = make ("small.flac", "sine=duration=5");                      // 1.8 MB out
    const auto big = make ("big.flac", "sine=duration=60");                         // 21.2 MB out
    const auto endless = make ("endless.flac", "anullsrc=r=8000:cl=mono -t 14000"); // 4.9 GB out

    // The check of each file as its FFmpeg starts, which stands behind the run's plan: the
    // plan would leave "small" out after "big", before anything starts (RoomCheckTests).
    qevtest::ConversionRun run (2);
    run.session.setWeighsRoomFirst (false);
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (run.session.start (small.getFullPathName() + "\n" + big.getFullPathName() + "\n"
                                        + endless.getFullPathName(),
                                    "-ac 2 -acodec pcm_f32le -ar 44100",
                                    { disk.getFullPathName(), {} }));
    ASSERT_TRUE (run.waitForTheEnd());
    const auto log = run.session.getLog().getText();
    ::umount2 (disk.getFullPathName().toRawUTF8(), MNT_DETACH);

    ASSERT_EQ (run.summaries().size(), 1u);
    EXPECT_EQ (run.summaries()[0].converted, 1) << log;
    EXPECT_TRUE (log.contains ("Not converted (it needs 21.2 MB on " + disk.getFullPathName() + ", where "))
        << log;
    EXPECT_TRUE (log.contains (
        "Not converted (the output would be 4.94 GB, more than the 4 GiB a WAV file (and a FAT32 "
        "card) can hold: at these settings that is at most 3:22:53 of audio, and the input "
        "lasts 3:53:20)"))
        << log;
    EXPECT_FALSE (log.contains ("No space left on device")) << log;

    // A refused file's output never stood: its block names none as removed.
    EXPECT_FALSE (log.contains ("Its unfinished output was removed")) << log;
}

// A card whose file system gives no size (fusefat reports none for a small FAT32 image) is
// not taken for a full one: its files are converted.
TEST (OutputRoom, ADiskThatGivesNoSizeIsNotTakenForAFullOne)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get(), "-F 32");
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    struct statvfs disk;
    ASSERT_EQ (::statvfs (card.mountPoint.getFullPathName().toRawUTF8(), &disk), 0);
    if (disk.f_blocks != 0)
        GTEST_SKIP() << "this fusefat gives the card's size";

    const auto song = temp.file ("in/song.flac");
    song.getParentDirectory().createDirectory();
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=2 -y "
                                  + song.getFullPathName().quoted()),
               0);

    qevtest::ConversionRun run;
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (run.session.start (song.getFullPathName(),
                                    "-acodec pcm_s16le",
                                    { card.mountPoint.getFullPathName(), {} }));
    ASSERT_TRUE (run.waitForTheEnd());
    ASSERT_EQ (run.summaries().size(), 1u);
    EXPECT_TRUE (run.summaries()[0].allConverted()) << run.session.getLog().getText();
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (card.mountPoint.getChildFile ("song.wav")));
}

} // namespace

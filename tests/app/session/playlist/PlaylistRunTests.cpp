// Playlists carried by real runs of the session and the real FFmpeg: a dropped folder's
// playlist written into a chosen folder on tmpfs (and again only when it would change), and
// beside the files, where a playlist with nothing to point at is not written and says why.
#include "../ConversionRun.h"

#include <ConversionRecords.h>
#include <InputFileList.h>
#include <ProcessProbe.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <juce_myModule/juce_myModule.h>

#include <sys/mount.h>
#include <sys/stat.h>

namespace
{
constexpr const char* options = "-ac 1 -ar 22050 -acodec pcm_s16le";

void makeSong (const juce::File& song)
{
    song.getParentDirectory().createDirectory();
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.3 -y "
                                  + song.getFullPathName().quoted()),
               0);
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

/** The entries of a playlist (lines that are no comment), CRLF or LF. */
juce::StringArray entriesOf (const juce::File& playlist)
{
    juce::StringArray entries;

    for (auto line : juce::StringArray::fromLines (playlist.loadFileAsString()))
    {
        line = line.trimCharactersAtEnd ("\r").trimCharactersAtStart ("\xef\xbb\xbf");

        if (line.isNotEmpty() && !line.startsWithChar ('#'))
            entries.add (line);
    }

    return entries;
}

/** A library of an album with a subfolder, a file FFmpeg cannot read, a file outside the
    library, and the album's playlist naming them all and more. */
class PlaylistRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeSong (temp.file ("lib/Album/01 One.flac"));
        makeSong (temp.file ("lib/Album/02 Two.flac"));
        makeSong (temp.file ("lib/Album/CD2/03 Three.flac"));
        makeSong (temp.file ("secret.flac"));
        temp.file ("lib/Album/broken.flac").replaceWithText ("no sound at all");
        writeBytes (album().getChildFile ("Album.m3u8"), playlistText);
        run.session.setRecordsFolder (temp.file ("records"));
        run.session.setOnlyNewAndChangedFiles (true, false);
    }

    juce::File album() const { return temp.file ("lib/Album"); }

    /** The album dropped and converted into folder (empty: beside the files). */
    ConversionSession::RunSummary convert (const juce::String& folder)
    {
        const auto drop = InputFileList::addDroppedFiles ({}, { album().getFullPathName() }, { folder });
        EXPECT_TRUE (drop.listText.contains (album().getChildFile ("Album.m3u8").getFullPathName()))
            << drop.message;

        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        EXPECT_TRUE (run.session.start (drop.listText, options, { folder, drop.droppedFolders }));
        EXPECT_TRUE (run.waitForTheEnd());
        EXPECT_FALSE (run.summaries().empty());
        return run.summaries().empty() ? ConversionSession::RunSummary() : run.summaries().back();
    }

    juce::String log() { return run.session.getLog().getText(); }

    const std::string playlistText = "\xEF\xBB\xBF#EXTM3U\r\n"
                                     "#EXTINF:1,One\r\n01 One.flac\r\n"
                                     "#EXTINF:1,Three\r\nCD2/03 Three.flac\r\n"
                                     "#EXTINF:1,Broken\r\nbroken.flac\r\n"
                                     "Gone.flac\r\n"
                                     "../../secret.flac\r\n"
                                     "https://radio.example/stream\r\n"
                                     "#EXTINF:1,Two\r\n02 Two.flac\r\n";

    qevtest::TempFolder temp;
    qevtest::ConversionRun run;
};

// Onto tmpfs: the playlist stands beside the album's outputs, its entries the outputs'
// names from there, its mark, line endings and #EXTINF lines kept; what has no output is
// left out and named. A run that changes nothing leaves it as it was; a song removed from
// the library leaves the playlist, and the playlist is written again.
TEST_F (PlaylistRun, IsWrittenIntoTheChosenFolderAndAgainOnlyWhenItChanges)
{
    const auto card = temp.file ("card");
    card.createDirectory();

    if (::mount ("tmpfs", card.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "mounting tmpfs needs root here";

    struct Unmount
    {
        juce::File at;
        ~Unmount() { ::umount2 (at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount{ card };

    const auto first = convert (card.getFullPathName());
    const auto written = card.getChildFile ("Album/Album.m3u8");

    ASSERT_EQ (first.playlists.size(), 1u) << log();
    EXPECT_TRUE (first.playlists[0].written);
    EXPECT_FALSE (first.playlists[0].unchanged);
    EXPECT_EQ (first.playlists[0].entries, 3);
    EXPECT_EQ (first.playlists[0].leftOut, 4);
    EXPECT_EQ (first.converted, 3);
    EXPECT_EQ (bytesOf (written),
               "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One\r\n01 One.wav\r\n#EXTINF:1,Three\r\nCD2/03 Three.wav\r\n"
               "#EXTINF:1,Two\r\n02 Two.wav\r\n");

    for (const auto& entry : entriesOf (written))
        EXPECT_TRUE (written.getParentDirectory().getChildFile (entry).existsAsFile()) << entry;

    for (const auto* line :
         { "Playlist written: %1/Album/Album.m3u8 (entries: 3, left out: 4), from %2/Album.m3u8",
           "Left out: broken.flac (not converted in this run)",
           "Left out: Gone.flac (no such file)",
           "Left out: ../../secret.flac (outside the dropped folders)",
           "Left out: https://radio.example/stream (a URL, not a file of the library)" })
        EXPECT_TRUE (log().contains (juce::String (line)
                                         .replace ("%1", card.getFullPathName())
                                         .replace ("%2", album().getFullPathName())))
            << line << "\n"
            << log();

    EXPECT_TRUE (
        ConversionReport::runEndText (first).contains ("Playlists written: 1 (entries: 3, left out: 4)"))
        << ConversionReport::runEndText (first);

    // Noted as the program's own, from the library's playlist.
    EXPECT_EQ (ConversionRecords (temp.file ("records")).makerOf (written.getFullPathName()),
               album().getChildFile ("Album.m3u8").getFullPathName());

    // Nothing of the run is left but its outputs and the playlist.
    EXPECT_EQ (card.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size(), 6);

    struct stat before, after;
    ASSERT_EQ (::stat (written.getFullPathName().toRawUTF8(), &before), 0);
    juce::Thread::sleep (20);

    const auto second = convert (card.getFullPathName());
    ASSERT_EQ (second.playlists.size(), 1u);
    EXPECT_TRUE (second.playlists[0].written && second.playlists[0].unchanged);
    EXPECT_EQ (second.upToDate, 3);
    ASSERT_EQ (::stat (written.getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE (log().contains ("Playlist up to date: " + written.getFullPathName())) << log();
    EXPECT_TRUE (ConversionReport::runEndText (second).contains ("Playlists up to date: 1"))
        << ConversionReport::runEndText (second);
    EXPECT_FALSE (ConversionReport::runEndText (second).contains ("Playlists written"))
        << ConversionReport::runEndText (second);

    ASSERT_TRUE (album().getChildFile ("02 Two.flac").deleteFile());
    const auto third = convert (card.getFullPathName());
    ASSERT_EQ (third.playlists.size(), 1u);
    EXPECT_EQ (third.playlists[0].entries, 2);
    EXPECT_EQ (
        bytesOf (written),
        "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One\r\n01 One.wav\r\n#EXTINF:1,Three\r\nCD2/03 Three.wav\r\n");
    EXPECT_TRUE (log().contains ("Left out: 02 Two.flac (no such file)")) << log();

    // Every song gone: the playlist on the card names none of them any more.
    ASSERT_TRUE (album().getChildFile ("01 One.flac").deleteFile());
    ASSERT_TRUE (album().getChildFile ("CD2/03 Three.flac").deleteFile());
    const auto fourth = convert (card.getFullPathName());
    ASSERT_EQ (fourth.playlists.size(), 1u);
    EXPECT_TRUE (fourth.playlists[0].written);
    EXPECT_EQ (fourth.playlists[0].entries, 0);
    EXPECT_EQ (bytesOf (written), "\xEF\xBB\xBF#EXTM3U\r\n");
}

// Beside the files, the playlist goes into its folder's "QEV_Wav" and reaches the
// subfolder's; one with no entry that has an output is not written, and the end says so.
TEST_F (PlaylistRun, IsWrittenBesideTheFilesOrSaysWhyNot)
{
    writeBytes (album().getChildFile ("Radio.m3u"), "#EXTM3U\nhttp://radio.example/stream\n");

    const auto summary = convert ({});
    const auto written = album().getChildFile ("QEV_Wav/Album.m3u8");

    ASSERT_EQ (summary.playlists.size(), 2u) << log();
    EXPECT_EQ (entriesOf (written),
               juce::StringArray ({ "01 One.wav", "../CD2/QEV_Wav/03 Three.wav", "02 Two.wav" }));

    for (const auto& entry : entriesOf (written))
        EXPECT_TRUE (written.getParentDirectory().getChildFile (entry).existsAsFile()) << entry;

    EXPECT_FALSE (summary.playlists[1].written);
    EXPECT_FALSE (album().getChildFile ("QEV_Wav/Radio.m3u").exists());
    EXPECT_TRUE (
        log().contains ("Playlist not written: " + album().getChildFile ("Radio.m3u").getFullPathName()
                        + "\n  (none of its entries has an output in this run)"))
        << log();
    EXPECT_TRUE (ConversionReport::runEndText (summary).contains ("Playlists not written: 1 (see the log)"));
}

// A stopped run writes no playlist: what stood stays as it was, and the end says why.
TEST_F (PlaylistRun, IsNotWrittenByAStoppedRun)
{
    const auto marker = "43." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const auto ffmpeg = qevtest::writeScript (temp.file ("bin/ffmpeg"), "/bin/sleep " + marker + "\n");
    const auto drop = InputFileList::addDroppedFiles ({}, { album().getFullPathName() });

    run.session.setFFmpegPath (ffmpeg.getFullPathName());
    ASSERT_TRUE (run.session.start (drop.listText, options, { {}, drop.droppedFolders }));
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }));
    run.session.stop();
    ASSERT_TRUE (run.waitForTheEnd());

    ASSERT_EQ (run.summaries().size(), 1u);
    const auto& summary = run.summaries().back();
    ASSERT_EQ (summary.playlists.size(), 1u);
    EXPECT_FALSE (summary.playlists[0].written);
    EXPECT_EQ (summary.playlists[0].notWrittenBecause, "the run was stopped");
    EXPECT_FALSE (album().getChildFile ("QEV_Wav/Album.m3u8").exists());
    EXPECT_TRUE (
        log().contains ("Playlist not written: " + album().getChildFile ("Album.m3u8").getFullPathName()))
        << log();
    run.session.dropLeftQueued();
}

// Beside the files, a playlist's folder that another run holds is not written into: the
// playlist says why, as the files of that folder do.
TEST_F (PlaylistRun, IsNotWrittenIntoAFolderAnotherRunHolds)
{
    const auto folder = album().getChildFile ("QEV_Wav");
    ASSERT_TRUE (folder.createDirectory());
    const auto marker = "44." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray{ "flock", folder.getFullPathName(), "sleep", marker }));
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return !qevtest::processesWith (marker).isEmpty(); }));

    const auto summary = convert ({});
    holder.kill();

    ASSERT_EQ (summary.playlists.size(), 1u) << log();
    EXPECT_FALSE (summary.playlists[0].written);
    EXPECT_TRUE (summary.playlists[0].notWrittenBecause.startsWith ("another run of the program (process "))
        << summary.playlists[0].notWrittenBecause;
    EXPECT_FALSE (folder.getChildFile ("Album.m3u8").exists());

    // The subfolder's file was this run's to convert; the playlist still waits for its own.
    EXPECT_TRUE (album().getChildFile ("CD2/QEV_Wav/03 Three.wav").existsAsFile());
}
} // namespace

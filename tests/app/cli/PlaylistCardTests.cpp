// A library's playlist carried onto a card through FUSE by the built program, as a user's
// script runs it: on the card it points at files that are there, and only at them; the
// player's order of the album's files holds with the playlist among them; a run that changes
// nothing leaves it as it is, and a library with a song gone gets it written again.
#include "FatCard.h"

#include <ProgramRun.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
class PlaylistOnACard : public ::testing::TestWithParam<qevtest::CardFormat>
{
protected:
    void SetUp() override
    {
        card = std::make_unique<qevtest::FatCard> (temp.get(), GetParam());

        if (!card->valid())
            GTEST_SKIP() << card->whyNotMounted();
    }

    void makeSong (const juce::String& relativePath, int frequency)
    {
        const auto song = temp.file (relativePath);
        song.getParentDirectory().createDirectory();
        ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=frequency="
                                      + juce::String (frequency) + ":duration=1 -y "
                                      + song.getFullPathName().quoted()),
                   0);
    }

    qevtest::ProgramOutcome run (const juce::StringArray& arguments)
    {
        juce::StringArray all{ "--convert", "--output", card->mountPoint.getFullPathName() };
        all.addArray (arguments);
        return qevtest::runProgram (temp.get(), QEV_APP_EXECUTABLE, all);
    }

    std::string bytesOf (const juce::File& file) const
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    /** The playlist's entries that name no file on the card, seen from its place there. Its
        bytes are Windows-1252 or UTF-8: an entry is read as UTF-8 where it is that, else byte
        by byte (Latin-1, which is Windows-1252 for the letters here). */
    juce::StringArray entriesMissingOnTheCard (const juce::File& playlist) const
    {
        juce::StringArray missing;
        const auto bytes = bytesOf (playlist);

        for (size_t start = 0; start < bytes.size();)
        {
            auto end = bytes.find ('\n', start);
            end = end == std::string::npos ? bytes.size() : end;
            auto line = bytes.substr (start, end - start);
            start = end + 1;

            if (!line.empty() && line.back() == '\r')
                line.pop_back();

            if (line.empty() || line.front() == '#')
                continue;

            juce::String entry;

            if (juce::CharPointer_UTF8::isValidString (line.data(), (int) line.size()))
                entry = juce::String::fromUTF8 (line.data(), (int) line.size());
            else
                for (const auto c : line)
                    entry += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);

            if (!playlist.getParentDirectory().getChildFile (entry).existsAsFile())
                missing.add (entry);
        }

        return missing;
    }

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::FatCard> card;
};

std::string formatName (const ::testing::TestParamInfo<qevtest::CardFormat>& info)
{
    return info.param == qevtest::CardFormat::fat ? "fusefat" : "exfatFuse";
}

// The album's playlist, made on Windows (Windows-1252, CRLF, backslashes), names its songs
// out of order, one in a subfolder, one gone, one FFmpeg cannot read, one outside the
// library and a stream. Its name sorts before the songs', and it is written after them.
TEST_P (PlaylistOnACard, PointsAtTheFilesOnTheCardInTheirOrder)
{
    makeSong ("songs/Album/01 One.flac", 200);
    makeSong ("songs/Album/02 Two.flac", 300);
    makeSong ("songs/Album/CD2/03 Three.flac", 400);
    makeSong ("secret.flac", 500);
    temp.file ("songs/Album/04 Broken.mp3").replaceWithText ("no sound here");

    const std::string playlist = "#EXTM3U\r\n"
                                 "#EXTINF:1,Caf\xe9\r\n02 Two.flac\r\n"
                                 "#EXTINF:1,One\r\n01 One.flac\r\n"
                                 "CD2\\03 Three.flac\r\n"
                                 "#EXTINF:1,Gone\r\n05 Gone.flac\r\n"
                                 "04 Broken.mp3\r\n"
                                 "..\\..\\secret.flac\r\n"
                                 "http://radio.example/live\r\n";
    ASSERT_TRUE (temp.file ("songs/Album/00 Album.m3u").replaceWithData (playlist.data(), playlist.size()));

    ASSERT_TRUE (temp.file ("songs/Album/Radio.m3u").replaceWithText ("http://radio.example/live\n"));

    const auto first = run ({ "--update", "songs/Album" });
    EXPECT_EQ (first.status, 1) << first.err << first.out; // the broken song
    EXPECT_TRUE (first.err.contains ("3 of 4 converted")) << first.err;

    const auto onTheCard = card->mountPoint.getChildFile ("Album/00 Album.m3u");
    EXPECT_EQ (bytesOf (onTheCard),
               "#EXTM3U\r\n#EXTINF:1,Caf\xe9\r\n02 Two.wav\r\n#EXTINF:1,One\r\n01 One.wav\r\n"
               "CD2/03 Three.wav\r\n");
    EXPECT_TRUE (entriesMissingOnTheCard (onTheCard).isEmpty())
        << entriesMissingOnTheCard (onTheCard).joinIntoString (", ");

    const auto written = "Playlist written: " + onTheCard.getFullPathName()
                         + " (entries: 3, left out: 4), from "
                         + temp.file ("songs/Album/00 Album.m3u").getFullPathName();
    EXPECT_TRUE (first.out.contains (written)) << first.out;

    for (const auto* leftOut : { "Left out: 05 Gone.flac (no such file)",
                                 "Left out: 04 Broken.mp3 (not converted in this run)",
                                 "Left out: ..\\..\\secret.flac (outside the dropped folders)",
                                 "Left out: http://radio.example/live (a URL, not a file of the library)" })
        EXPECT_TRUE (first.out.contains (leftOut)) << leftOut << "\n" << first.out;

    EXPECT_TRUE (
        first.out.contains ("Playlists written: 1 (entries: 3, left out: 4); Playlists not written: 1"))
        << first.out;
    EXPECT_TRUE (
        first.err.contains ("Playlist not written: " + temp.file ("songs/Album/Radio.m3u").getFullPathName()
                            + "\n    none of its entries has an output in this run\n"))
        << first.err;
    EXPECT_FALSE (card->mountPoint.getChildFile ("Album/Radio.m3u").exists());

    // The songs play in order: the playlist has no place among them, and none moved for it.
    auto order = card->directoryOrder ("Album");
    order.removeString ("00 Album.m3u");
    EXPECT_EQ (order.joinIntoString ("|"), juce::String ("CD2|01 One.wav|02 Two.wav"));

    // Through fusefat the card's order is what it lists: the playlist came last and stays.
    if (GetParam() == qevtest::CardFormat::fat)
    {
        EXPECT_EQ (card->directoryOrder ("Album").indexOf ("00 Album.m3u"), 3);
    }

    // --check finds the card as the run left it: nothing out of the player's order.
    const auto check = qevtest::runProgram (temp.get(),
                                            QEV_APP_EXECUTABLE,
                                            { "--check", card->mountPoint.getFullPathName() });
    EXPECT_EQ (check.status, 0) << check.out << check.err;

    // Nothing changed: the playlist stays as it is.
    struct stat before, after;
    ASSERT_EQ (::stat (onTheCard.getFullPathName().toRawUTF8(), &before), 0);
    juce::Thread::sleep (2100);

    const auto second = run ({ "--update", "songs/Album" });
    EXPECT_TRUE (second.err.contains ("0 of 4 converted, 3 up to date")) << second.err;
    EXPECT_TRUE (second.out.contains ("Playlist up to date: " + onTheCard.getFullPathName())) << second.out;
    ASSERT_EQ (::stat (onTheCard.getFullPathName().toRawUTF8(), &after), 0);
    EXPECT_EQ (after.st_mtime, before.st_mtime);

    // A song gone from the library: the playlist is written again without it.
    ASSERT_TRUE (temp.file ("songs/Album/01 One.flac").deleteFile());
    const auto third = run ({ "--update", "songs/Album" });
    EXPECT_EQ (bytesOf (onTheCard), "#EXTM3U\r\n#EXTINF:1,Caf\xe9\r\n02 Two.wav\r\nCD2/03 Three.wav\r\n");
    EXPECT_TRUE (third.out.contains ("Left out: 01 One.flac (no such file)")) << third.out;
    EXPECT_TRUE (entriesMissingOnTheCard (onTheCard).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Cards,
                          PlaylistOnACard,
                          ::testing::Values (qevtest::CardFormat::fat, qevtest::CardFormat::exfat),
                          formatName);
} // namespace

/*
 * Drops real files, folders, links and FIFOs onto an input list and checks the text, counts,
 * messages and reasons that come back. Fixture tests lay out a small tree in a temporary folder,
 * hand its paths to addDroppedFiles together with the list as it stood, and compare the returned
 * text line by line. The list travels as plain text, one path a line, so order, blanks and the
 * final line feed are part of what is checked. Two tests without the fixture hold the extension
 * check and the file chooser's patterns to the same table of accepted extensions.
 */
#include <gtest/gtest.h>
#include <InputFileList.h>
#include <InputFormats.h>
#include <TestSupport.h>

#include <juce_myModule/juce_myModule.h>

#include <cstdio>
#include <fnmatch.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and may reuse names such as music/a.mp3 without meeting another test's files.
class DroppedFiles : public ::testing::Test
{
protected:
    qevtest::TempFolder temp;

    // Creates the missing parent folders first, so a nested path needs no setup of its own. The
    // content is plain text whatever the extension: these tests expect names and file types to
    // decide, not the bytes inside.
    juce::String makeFile (const juce::String& relativePath)
    {
        const auto file = temp.file (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("audio");
        return file.getFullPathName();
    }

    // Names a place in the temporary folder without creating anything there, which is why it also
    // serves for folders, for links still to be made and for paths that must not exist.
    juce::String path (const juce::String& relativePath) const
    {
        return temp.file (relativePath).getFullPathName();
    }

    // Puts no line feed after the last path. Comparing with it therefore also checks that a list
    // which has just gained a line does not end in one.
    static juce::String lines (const juce::StringArray& paths) { return paths.joinIntoString ("\n"); }
};
} // namespace

TEST_F (DroppedFiles, AddsAudioAndVideoFilesAndPlaylistsWhateverTheCaseOfTheirExtension)
{
    // Of these 17 names 14 are taken. The three left out are notes.txt, k.jpg and the file called
    // just mp3, which has no dot and so no extension. Loose files keep the order of the drop:
    // X.MP3 stays ahead of b.Flac.
    const juce::StringArray dropped{ makeFile ("a.wav"),  makeFile ("X.MP3"),     makeFile ("b.Flac"),
                                     makeFile ("c.m4a"),  makeFile ("notes.txt"), makeFile ("mp3"),
                                     makeFile ("d.OPUS"), makeFile ("e.aiff"),    makeFile ("f.Mp4"),
                                     makeFile ("g.MKV"),  makeFile ("h.webm"),    makeFile ("i.wv"),
                                     makeFile ("j.ape"),  makeFile ("k.jpg"),     makeFile ("l.m2ts"),
                                     makeFile ("m.M3U"),  makeFile ("n.m3u8") };

    const auto result = InputFileList::addDroppedFiles ("", dropped);

    EXPECT_EQ (result.listText,
               lines ({ path ("a.wav"),
                        path ("X.MP3"),
                        path ("b.Flac"),
                        path ("c.m4a"),
                        path ("d.OPUS"),
                        path ("e.aiff"),
                        path ("f.Mp4"),
                        path ("g.MKV"),
                        path ("h.webm"),
                        path ("i.wv"),
                        path ("j.ape"),
                        path ("l.m2ts"),
                        path ("m.M3U"),
                        path ("n.m3u8") }));
    EXPECT_EQ (result.filesNotAdded, 3);
    EXPECT_EQ (result.message, "3 files were not added to the list: not an audio or video format");
    // The same drop on the same empty list must give the same text again: nothing may be
    // remembered from one call to the next.
    EXPECT_EQ (InputFileList::addDroppedFiles ("", dropped).listText, result.listText);
}

TEST (AcceptedExtensions, AreMatchedWhateverTheirCase)
{
    for (const auto& extension : InputFormats::acceptedExtensions())
    {
        EXPECT_EQ (extension, extension.toLowerCase());
        EXPECT_TRUE (extension.startsWithChar ('.'));

        // Lower, upper and mixed case; a folder's dots do not count.
        auto mixed = extension;
        // Starts at 1 to step over the dot and raises every second character: .flac becomes .FlAc,
        // .mp3 becomes .Mp3.
        for (int i = 1; i < mixed.length(); i += 2)
            mixed = mixed.replaceSection (i, 1, mixed.substring (i, i + 1).toUpperCase());

        for (const auto& variant : { extension, extension.toUpperCase(), mixed })
        {
            EXPECT_TRUE (InputFileList::hasAcceptedExtension ("/m/name" + variant)) << variant;
            // The last extension decides, so name.wav.txt counts as text.
            EXPECT_FALSE (InputFileList::hasAcceptedExtension ("/m/name" + variant + ".txt")) << variant;
            // The whole extension must match, not just its beginning: .wavx is refused although it
            // starts with .wav.
            EXPECT_FALSE (InputFileList::hasAcceptedExtension ("/m/name" + variant + "x")) << variant;
        }
    }

    EXPECT_FALSE (InputFileList::hasAcceptedExtension ("/m/notes.txt"));
    EXPECT_FALSE (InputFileList::hasAcceptedExtension ("/m/mid.mid")); // FFmpeg plays no MIDI
}

TEST_F (DroppedFiles, FolderAddsItsAudioFilesAndThoseOfItsSubfoldersInPathOrder)
{
    makeFile ("music/track 10.wav");
    makeFile ("music/track 2.wav");
    makeFile ("music/Y.FLAC");
    makeFile ("music/cover.jpg");
    makeFile ("music/other.m4a");
    makeFile ("music/sub/b.ogg");
    makeFile ("music/sub/clip.MOV");
    makeFile ("music/sub/deeper/c.Ape");
    makeFile ("music/sub/deeper/booklet.pdf");
    makeFile ("music/All.M3U"); // playlists are taken too
    makeFile ("music/sub/b.m3u8");
    makeFile ("music/folder.wav/inside.mp3"); // a folder is never added, only its files
    // A folder with an audio name and nothing in it: it must become neither a line nor a file
    // counted as left out.
    temp.file ("music/empty.mp3").createDirectory();

    const auto result = InputFileList::addDroppedFiles ("", { path ("music") });

    // The order compares whole paths, ignores case and reads digits as numbers: track 2 comes
    // before track 10, Y.FLAC comes last, and the files under sub stand between other.m4a and
    // track 2.
    EXPECT_EQ (result.listText,
               lines ({ path ("music/All.M3U"),
                        path ("music/folder.wav/inside.mp3"),
                        path ("music/other.m4a"),
                        path ("music/sub/b.m3u8"),
                        path ("music/sub/b.ogg"),
                        path ("music/sub/clip.MOV"),
                        path ("music/sub/deeper/c.Ape"),
                        path ("music/track 2.wav"),
                        path ("music/track 10.wav"),
                        path ("music/Y.FLAC") }));
    // cover.jpg and booklet.pdf. The folders folder.wav and empty.mp3 do not count.
    EXPECT_EQ (result.filesNotAdded, 2);
    EXPECT_EQ (result.message, "2 files were not added to the list: not an audio or video format");
}

TEST_F (DroppedFiles, CountsWhatIsNotAddedOverTheWholeDrop)
{
    makeFile ("one/a.mp3");
    makeFile ("one/notes.txt");
    makeFile ("two/b.flac");
    makeFile ("two/.hidden");
    makeFile ("two/sub/c.exe");
    const auto loose = makeFile ("loose.doc");
    const auto listed = makeFile ("listed.wav");

    struct Case
    {
        const char* label;
        juce::StringArray dropped;
        int notAdded;
        juce::String message;
    };

    // The first row adds up over all three dropped items: notes.txt from one, .hidden and
    // sub/c.exe from two, and loose.doc make 4, so hidden files count as well. A missing path
    // without an accepted extension is reported as a wrong format, not as unreadable. The wording
    // changes between 1 file was and 4 files were, and is empty when nothing was left out.
    const Case cases[] = {
        { "two folders and a file",
          { path ("one"), loose, path ("two") },
          4,
          "4 files were not added to the list: not an audio or video format" },
        { "one file", { loose }, 1, "1 file was not added to the list: not an audio or video format" },
        { "all taken", { path ("one/a.mp3"), path ("two/b.flac") }, 0, "" },
        { "already listed: not added again, but no format fault", { listed }, 0, "" },
        { "nothing dropped", {}, 0, "" },
        { "a path that is nowhere",
          { path ("nowhere") },
          1,
          "1 file was not added to the list: not an audio or video format" },
    };

    for (const auto& c : cases)
    {
        // Each row starts again from the list holding just listed.wav, so the rows do not depend
        // on their order.
        const auto result = InputFileList::addDroppedFiles (listed, c.dropped);
        EXPECT_EQ (result.filesNotAdded, c.notAdded) << c.label;
        EXPECT_EQ (result.message, c.message) << c.label;
    }

    // A folder's own name never makes it a line, even when it looks like an audio file.
    makeFile ("album.flac/track.flac");
    EXPECT_EQ (InputFileList::addDroppedFiles ("", { path ("album.flac") }).listText,
               path ("album.flac/track.flac"));
}

TEST_F (DroppedFiles, KeepsTheDropOrderAroundAFolder)
{
    // z.mp3 is dropped first and a.mp3 last, so sorting the whole drop would show at once. Sorting
    // applies inside the folder, where a.wav comes before b.wav although it was created later.
    const auto first = makeFile ("z.mp3");
    makeFile ("folder/b.wav");
    makeFile ("folder/a.wav");
    const auto last = makeFile ("a.mp3");

    EXPECT_EQ (InputFileList::addDroppedFiles ("", { first, path ("folder"), last }).listText,
               lines ({ first, path ("folder/a.wav"), path ("folder/b.wav"), last }));
}

TEST_F (DroppedFiles, SkipsOnlyPathsThatWereListedBeforeTheDrop)
{
    const auto listed = makeFile ("folder/listed.wav");
    const auto fresh = makeFile ("folder/fresh.mp3");
    // Untidy on purpose: an indented path, a trailing blank and empty lines. The result must hold
    // the two paths trimmed and without the gaps, and listed must still be recognised behind its
    // indent.
    const auto existing = "\n  " + listed + "\n/elsewhere/other.ogg \n\n";

    // The folder and a file inside it arrive in one drop: both copies are added.
    EXPECT_EQ (InputFileList::addDroppedFiles (existing, { listed, path ("folder"), fresh }).listText,
               lines ({ listed, "/elsewhere/other.ogg", fresh, fresh }));

    // Equal only character for character: case or a trailing blank make another line.
    EXPECT_EQ (InputFileList::addDroppedFiles (listed, { listed.toUpperCase() }).listText,
               lines ({ listed, listed.toUpperCase() }));
}

TEST_F (DroppedFiles, ListEndsWithALineFeedWhenNothingNewArrives)
{
    const auto listed = makeFile ("a.wav");

    // With nothing new the list still ends in one line feed: it is kept when present and added
    // when absent. A list without any path stays empty and gets none, even if it held blanks.
    EXPECT_EQ (InputFileList::addDroppedFiles (listed + "\n", { listed }).listText, listed + "\n");
    EXPECT_EQ (InputFileList::addDroppedFiles (listed, { path ("b.txt") }).listText, listed + "\n");
    EXPECT_EQ (InputFileList::addDroppedFiles ("", { path ("b.txt") }).listText, "");
    EXPECT_EQ (InputFileList::addDroppedFiles (" \n ", {}).listText, "");
}

TEST_F (DroppedFiles, AddsAPathWithAnAcceptedExtensionEvenWhenNothingIsThere)
{
    // Missing paths dropped by themselves are judged by extension alone, and a relative one is
    // kept as written; nowhere has no extension and is left out. A broken link found while
    // searching a folder is treated differently: it is reported as unreadable.
    const auto ghost = path ("nowhere/ghost.flac");

    EXPECT_EQ (
        InputFileList::addDroppedFiles ("/a.wav", { ghost, "relative/name.MP3", path ("nowhere") }).listText,
        lines ({ "/a.wav", ghost, "relative/name.MP3" }));
}

// The chooser's patterns are matched as fnmatch does (zenity hands them to GTK, which
// matches each one case by case): every accepted extension in any case, nothing else.
TEST (AudioFilePattern, OffersEveryAcceptedExtensionInAnyCase)
{
    // One pattern for each extension, in the same order as the table; the index lookup below
    // relies on that.
    const auto patterns = juce::StringArray::fromTokens (InputFileList::audioFilePattern(), ";", "");
    const auto extensions = InputFormats::acceptedExtensions();

    ASSERT_EQ (patterns.size(), extensions.size());
    EXPECT_EQ (patterns[0], "*.[wW][aA][vV]");
    // A digit has no case and stands without brackets.
    EXPECT_EQ (patterns[extensions.indexOf (".mp3")], "*.[mM][pP]3");

    const auto matchesAny = [&patterns] (const juce::String& name)
    {
        // Flags of 0 leave fnmatch sensitive to case, so the brackets in the pattern must cover
        // both cases themselves.
        for (const auto& pattern : patterns)
            if (::fnmatch (pattern.toRawUTF8(), name.toRawUTF8(), 0) == 0)
                return true;
        return false;
    };

    for (const auto& extension : extensions)
    {
        auto mixed = extension;
        for (int i = 1; i < mixed.length(); i += 2)
            mixed = mixed.replaceSection (i, 1, mixed.substring (i, i + 1).toUpperCase());

        for (const auto& name : { "a" + extension, "A" + extension.toUpperCase(), "a b" + mixed })
            EXPECT_TRUE (matchesAny (name)) << name;

        EXPECT_FALSE (matchesAny ("a" + extension + ".txt")) << extension;
    }

    EXPECT_FALSE (matchesAny ("notes.txt"));
    EXPECT_FALSE (matchesAny ("mp3"));
}

namespace
{
/** Makes a file under a name given as raw bytes, and returns its path text. */
juce::String makeRawFile (const juce::File& folder, const std::string& nameBytes)
{
    // Joined as bytes, not as a juce::String, because the name may not be valid UTF-8. A file that
    // could not be opened is not reported here; the caller notices when its line is missing from
    // the list.
    const auto path = folder.getFullPathName().toStdString() + "/" + nameBytes;
    if (auto* f = std::fopen (path.c_str(), "w"))
    {
        std::fputs ("audio", f);
        std::fclose (f);
    }
    return juce::PathText::fromBytes (path);
}
} // namespace

// A second run over the same folder must not take the first run's outputs as inputs.
TEST_F (DroppedFiles, PassesOverFoldersOfConvertedFilesAndSaysSo)
{
    makeFile ("music/a.mp3");
    makeFile ("music/QEV_Wav/a.wav");
    // A converted folder inside a converted folder. The outer one is not entered, so this one is
    // not reported and the count stays at 2.
    makeFile ("music/QEV_Wav/QEV_Wav/a.wav");
    makeFile ("music/sub/c.flac");
    makeFile ("music/sub/qev_wav/c.wav"); // FAT does not tell the case apart either

    const auto result = InputFileList::addDroppedFiles ("", { path ("music") });

    EXPECT_EQ (result.listText, lines ({ path ("music/a.mp3"), path ("music/sub/c.flac") }));
    // Folders passed over appear in notAdded but do not count as files, so this number and the
    // size of notAdded can differ.
    EXPECT_EQ (result.filesNotAdded, 0);
    EXPECT_EQ (result.message, "2 QEV_Wav folders of converted files were passed over");
    ASSERT_EQ (result.notAdded.size(), 2);
    EXPECT_EQ (result.notAdded[0].path, path ("music/QEV_Wav"));
    EXPECT_EQ (result.notAdded[1].path, path ("music/sub/qev_wav"));

    const auto log = InputFileList::notAddedLogText (result.notAdded);
    EXPECT_TRUE (log.contains (path ("music/QEV_Wav") + "\n")) << log;
    EXPECT_TRUE (log.contains ("a folder of converted files, passed over")) << log;
}

// FIFOs and devices are no recordings (a FIFO would block FFmpeg for ever); everything left
// out is named with its reason, not only counted.
TEST_F (DroppedFiles, NamesEveryFileItLeavesOutWithItsReason)
{
    makeFile ("music/a.mp3");
    makeFile ("music/cover.jpg");
    ASSERT_EQ (::mkfifo (path ("music/fifo.mp3").toRawUTF8(), 0600), 0);
    // A link is judged by what it leads to: the name says FLAC, but the target is a device.
    ASSERT_EQ (::symlink ("/dev/null", path ("music/device.flac").toRawUTF8()), 0);
    // The target does not exist, so this entry exists in the folder but cannot be examined.
    ASSERT_EQ (::symlink ("nowhere.flac", path ("music/gone.flac").toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (path ("loose fifo.wav").toRawUTF8(), 0600), 0);

    const auto result = InputFileList::addDroppedFiles ("", { path ("music"), path ("loose fifo.wav") });

    using Reason = InputFileList::NotAdded::Reason;
    EXPECT_EQ (result.listText, path ("music/a.mp3"));
    // One wrong format, three that are no regular files (two FIFOs and the device) and one
    // unreadable link.
    EXPECT_EQ (result.filesNotAdded, 5);

    std::map<juce::String, Reason> reasons;
    // Keyed by path, so the comparison does not depend on the order in which entries were found.
    for (const auto& entry : result.notAdded)
        reasons[entry.path] = entry.reason;

    const std::map<juce::String, Reason> expected{
        { path ("music/cover.jpg"), Reason::notAudio },
        { path ("music/fifo.mp3"), Reason::notRegularFile },
        { path ("music/device.flac"), Reason::notRegularFile },
        { path ("music/gone.flac"), Reason::unreadable },
        { path ("loose fifo.wav"), Reason::notRegularFile },
    };
    EXPECT_EQ (reasons, expected);
    EXPECT_EQ (result.message,
               "1 file was not added to the list: not an audio or video format; 3 files were not added to "
               "the list: not a regular file; 1 file or folder could not be read");

    const auto log = InputFileList::notAddedLogText (result.notAdded);
    for (const auto& [p, reason] : expected)
        EXPECT_TRUE (log.contains ("    " + p)) << p << "\n" << log;
    // The system's own error text for the broken link must reach the log.
    EXPECT_TRUE (log.contains ("No such file or directory")) << log;
}

// Every name Linux allows stays one line of the list, and that line leads back to exactly
// that file: line feeds, carriage returns, Latin-1 and GBK bytes, a backslash that looks
// like an escape.
TEST_F (DroppedFiles, TakesEveryNameLinuxAllowsAsOneLineThatLeadsBackToIt)
{
    const auto folder = temp.file ("names");
    ASSERT_TRUE (folder.createDirectory());
    // The doubled backslash puts the characters \x41 into the name itself. Read back as an escape
    // they would turn into A and lead to backAslash.wav, which does not exist.
    const std::vector<std::string> names{ "a\nb.flac",          "c\rd.mp3",
                                          "caf\xe9.flac",       "\xd6\xd0\xce\xc4.mp3",
                                          "back\\x41slash.wav", "\xe4\xb8\xad.ogg" };

    juce::StringArray expected;
    for (const auto& name : names)
        expected.add (makeRawFile (folder, name));
    expected.sort (false);

    const auto result = InputFileList::addDroppedFiles ("", { folder.getFullPathName() });
    const auto listed = juce::StringArray::fromLines (result.listText);
    // fromLines breaks at carriage returns as well as line feeds, so a raw one left in any name
    // would raise the count above six.
    ASSERT_EQ (listed.size(), (int) names.size()) << result.listText;
    EXPECT_TRUE (result.notAdded.isEmpty());

    for (const auto& line : listed)
    {
        EXPECT_TRUE (expected.contains (line)) << line;
        struct stat info;
        // Turning the line back into bytes must give a name the system finds; comparing text alone
        // would not prove that.
        EXPECT_EQ (::stat (juce::PathText::toBytes (line).c_str(), &info), 0) << line;
    }

    // Dropped by itself, such a file is taken the same way.
    const auto single = juce::PathText::fromBytes (folder.getFullPathName().toStdString() + "/a\nb.flac");
    EXPECT_EQ (InputFileList::addDroppedFiles ("", { single }).listText, single);
}

TEST_F (DroppedFiles, SearchesAFolderReachedByLinksOnce)
{
    makeFile ("music/a.mp3");
    makeFile ("music/sub/b.mp3");
    // Leads back up to music, so a search that simply followed links would go round in a circle.
    ASSERT_EQ (::symlink ("..", path ("music/sub/up").toRawUTF8()), 0);
    // A second way to music/sub, without a circle: b.mp3 could be listed twice through it.
    ASSERT_EQ (::symlink (path ("music/sub").toRawUTF8(), path ("music/again").toRawUTF8()), 0);

    const auto result = InputFileList::addDroppedFiles ("", { path ("music") });
    // Counts lines instead of naming them, leaving open by which of its paths b.mp3 is listed.
    EXPECT_EQ (juce::StringArray::fromLines (result.listText).size(), 2) << result.listText;
    // Meeting a folder again is not reported as something left out.
    EXPECT_TRUE (result.notAdded.isEmpty());
}

/*
 * Tests how dropped files and folders are merged into the input list, a text with one path per
 * line. mergeDroppedFiles takes the present text and the dropped paths and returns the whole new
 * text, with the earlier lines first and the accepted paths after them. The fixture makes real
 * files in a temporary folder, because a dropped folder is searched on disk. The last test pins
 * the file chooser's filter to the same set of extensions.
 */
#include <gtest/gtest.h>
#include <InputFileList.h>
#include <TestSupport.h>

namespace
{
class DroppedFiles : public ::testing::Test
{
protected:
    qevtest::TempFolder temp;

    juce::String makeFile (const juce::String& relativePath)
    {
        const auto file = temp.file (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("audio");
        return file.getFullPathName();
    }

    // Only names a path, for expected lines and for things that must not exist.
    juce::String path (const juce::String& relativePath) const
    {
        return temp.file (relativePath).getFullPathName();
    }

    static juce::String lines (const juce::StringArray& paths) { return paths.joinIntoString ("\n"); }
};
} // namespace

TEST_F (DroppedFiles, AddsAudioFilesWhateverTheCaseOfTheirExtension)
{
    // m4a, aiff and txt are not accepted, nor is a file merely called "mp3" without a dot.
    // Accepted paths keep their own spelling, as X.MP3 shows.
    const juce::StringArray dropped{ makeFile ("a.wav"), makeFile ("X.MP3"),     makeFile ("b.Flac"),
                                     makeFile ("c.m4a"), makeFile ("notes.txt"), makeFile ("mp3"),
                                     makeFile ("d.ogg"), makeFile ("e.au"),      makeFile ("f.aac"),
                                     makeFile ("g.ec3"), makeFile ("h.caf"),     makeFile ("i.aif"),
                                     makeFile ("j.ape"), makeFile ("k.wma"),     makeFile ("l.aiff") };

    EXPECT_EQ (InputFileList::mergeDroppedFiles ("", dropped),
               lines ({ path ("a.wav"),
                        path ("X.MP3"),
                        path ("b.Flac"),
                        path ("d.ogg"),
                        path ("e.au"),
                        path ("f.aac"),
                        path ("g.ec3"),
                        path ("h.caf"),
                        path ("i.aif"),
                        path ("j.ape"),
                        path ("k.wma") }));
}

TEST_F (DroppedFiles, FolderAddsItsAudioFilesAndThoseOfItsSubfoldersInPathOrder)
{
    makeFile ("music/track 10.wav");
    makeFile ("music/track 2.wav");
    makeFile ("music/Y.FLAC");
    makeFile ("music/cover.jpg");
    makeFile ("music/other.m4a");
    makeFile ("music/sub/b.ogg");
    makeFile ("music/sub/deeper/c.Ape");
    makeFile ("music/folder.wav/inside.mp3"); // a folder is never added, only its files
    // An empty folder named like an audio file must add nothing.
    temp.file ("music/empty.mp3").createDirectory();

    // Numbers inside names are compared by value, so "track 2" comes before "track 10", and case
    // is ignored, which puts Y.FLAC last.
    EXPECT_EQ (InputFileList::mergeDroppedFiles ("", { path ("music") }),
               lines ({ path ("music/folder.wav/inside.mp3"),
                        path ("music/sub/b.ogg"),
                        path ("music/sub/deeper/c.Ape"),
                        path ("music/track 2.wav"),
                        path ("music/track 10.wav"),
                        path ("music/Y.FLAC") }));
}

TEST_F (DroppedFiles, KeepsTheDropOrderAroundAFolder)
{
    const auto first = makeFile ("z.mp3");
    makeFile ("folder/b.wav");
    makeFile ("folder/a.wav");
    const auto last = makeFile ("a.mp3");

    // Sorting stays within the folder: its two files take the folder's place between z.mp3 and
    // a.mp3.
    EXPECT_EQ (InputFileList::mergeDroppedFiles ("", { first, path ("folder"), last }),
               lines ({ first, path ("folder/a.wav"), path ("folder/b.wav"), last }));
}

TEST_F (DroppedFiles, SkipsOnlyPathsThatWereListedBeforeTheDrop)
{
    const auto listed = makeFile ("folder/listed.wav");
    const auto fresh = makeFile ("folder/fresh.mp3");
    // The empty lines and outer blanks must be gone from the merged text.
    const auto existing = "\n  " + listed + "\n/elsewhere/other.ogg \n\n";

    // The folder and a file inside it arrive in one drop: both copies are added.
    EXPECT_EQ (InputFileList::mergeDroppedFiles (existing, { listed, path ("folder"), fresh }),
               lines ({ listed, "/elsewhere/other.ogg", fresh, fresh }));

    // Equal only character for character: case or a trailing blank make another line.
    EXPECT_EQ (InputFileList::mergeDroppedFiles (listed, { listed.toUpperCase() }),
               lines ({ listed, listed.toUpperCase() }));
}

TEST_F (DroppedFiles, ListEndsWithALineFeedWhenNothingNewArrives)
{
    const auto listed = makeFile ("a.wav");

    // A list that gains nothing comes back with one line feed at its end, whether it had one
    // before or not. An empty or blank list stays empty, without a line feed.
    EXPECT_EQ (InputFileList::mergeDroppedFiles (listed + "\n", { listed }), listed + "\n");
    EXPECT_EQ (InputFileList::mergeDroppedFiles (listed, { path ("b.m4a") }), listed + "\n");
    EXPECT_EQ (InputFileList::mergeDroppedFiles ("", { path ("b.m4a") }), "");
    EXPECT_EQ (InputFileList::mergeDroppedFiles (" \n ", {}), "");
}

TEST_F (DroppedFiles, AddsAPathWithAnAcceptedExtensionEvenWhenNothingIsThere)
{
    const auto ghost = path ("nowhere/ghost.flac");

    // For a path that is no folder the extension decides, so a missing file and even a relative
    // name are listed; queueConversions later passes over such lines. "nowhere" has no extension
    // and is left out.
    EXPECT_EQ (InputFileList::mergeDroppedFiles ("/a.wav", { ghost, "relative/name.MP3", path ("nowhere") }),
               lines ({ "/a.wav", ghost, "relative/name.MP3" }));
}

TEST (AudioFilePattern, IsTheChooserFilterOfTheExtensionTable)
{
    // The order of the extensions is part of the expected text.
    EXPECT_EQ (InputFileList::audioFilePattern(),
               "*.wav;*.ogg;*.au;*.aac;*.ec3;*.caf;*.aif;*.ape;*.mp3;*.wma;*.flac");
}

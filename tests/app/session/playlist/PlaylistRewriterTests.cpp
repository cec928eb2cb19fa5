// A playlist of the library rewritten for the outputs of a run: a table of entries against
// what each becomes, then what the playlist keeps of itself (its encoding, line endings,
// byte order mark and comments). The library is real files in a folder of the test, with a
// folder outside it that no entry may reach.
#include <CaseName.h>
#include <PlaylistRewriter.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <juce_myModule/juce_myModule.h>

#include <set>
#include <unistd.h>

namespace
{
using LeftOut = PlaylistRewriter::LeftOut;

/** A library (Album with a CD2 folder, files converted or not), a folder beside it that is
    not dropped, and the run as the rewriter meets it. Every path looked up is noted. */
class Library
{
public:
    Library()
    {
        for (const auto* name : { "Album/01 One.flac",
                                  "Album/02 Two.flac",
                                  "Album/CD2/03 Three.flac",
                                  "Album/failed.flac",
                                  "Album/not listed.flac",
                                  "Album/Caf\xc3\xa9.flac",
                                  "Album/\xe6\x97\xa5\xe6\x9c\xac.flac",
                                  "Album/#1 Hit.flac",
                                  "Album/two\nlines.flac",
                                  "Outside/secret.flac",
                                  "Outside/listed.flac" })
        {
            const auto file = temp.file (juce::String::fromUTF8 (name));
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("x");
        }

        ::symlink (path ("Outside/secret.flac").c_str(), path ("Album/link to secret.flac").c_str());
        ::symlink (path ("Album/02 Two.flac").c_str(), path ("Album/link to two.flac").c_str());
        ::symlink (path ("Outside").c_str(), path ("Album/link out").c_str());
        ::symlink (path ("Album/two\nlines.flac").c_str(), path ("Album/link to lines.flac").c_str());

        run.playlistFolder = path ("Album");
        run.droppedFolders = { path ("Album") };
        run.outputFolder = path ("card/Album");
        run.legacyEncoding = "WINDOWS-1252";

        convert ("Album/01 One.flac", "card/Album/01 One.wav");
        convert ("Album/02 Two.flac", "card/Album/02 Two.wav");
        convert ("Album/CD2/03 Three.flac", "card/Album/CD2/03 Three.wav");
        convert ("Album/Caf\xc3\xa9.flac", "card/Album/Caf\xc3\xa9.wav");
        convert ("Album/\xe6\x97\xa5\xe6\x9c\xac.flac", "card/Album/\xe6\x97\xa5\xe6\x9c\xac.wav");
        convert ("Outside/listed.flac", "card/listed.wav");
        convert ("Album/#1 Hit.flac", "card/Album/#1 Hit.wav");
        convert ("Album/two\nlines.flac", "card/Album/two\nlines.wav");
        convert ("Album/failed.flac", {});

        run.look = [this] (const std::string& lookedUp)
        {
            looked.insert (lookedUp);
            return PlaylistRewriter::lookUp (lookedUp);
        };
    }

    std::string path (const std::string& relative) const
    {
        return temp.get().getFullPathName().toStdString() + "/" + relative;
    }

    /** The run listed the input, and converted it into output (empty: it did not). */
    void convert (const std::string& input, const std::string& output)
    {
        run.listedPaths.push_back (path (input));
        run.outputOfInput[PlaylistRewriter::lookUp (path (input)).realPath] =
            output.empty() ? "" : path (output);
    }

    /** True when a path outside the dropped folders was looked up, other than the one input
        listed there. */
    bool lookedOutside() const
    {
        for (const auto& lookedUp : looked)
            if (lookedUp.rfind (path ("Album/"), 0) != 0 && lookedUp != path ("Outside/listed.flac"))
                return true;

        return false;
    }

    qevtest::TempFolder temp;
    PlaylistRewriter::Run run;
    std::set<std::string> looked;
};

struct EntryCase
{
    std::string name;
    std::string entry;    // as the playlist line holds it; "@" stands for the library's folder
    std::string expected; // the rewritten entry; empty when left out
    LeftOut reason = LeftOut::noSuchFile;
};

void PrintTo (const EntryCase& c, std::ostream* os) { *os << c.name; }

class PlaylistEntry : public ::testing::TestWithParam<EntryCase>
{
};

std::vector<EntryCase> entryCases()
{
    return {
        { "Relative", "01 One.flac", "01 One.wav" },
        { "InASubfolder", "CD2/03 Three.flac", "CD2/03 Three.wav" },
        { "WindowsBackslashes", "CD2\\03 Three.flac", "CD2/03 Three.wav" },
        { "SpelledInAnotherCase", "cd2\\03 THREE.FLAC", "CD2/03 Three.wav" },
        { "InAnotherCaseBeyondALinkLeadingOut", "Link Out/SECRET.flac", "", LeftOut::noSuchFile },
        { "DotDotThatStaysInside", "CD2/../02 Two.flac", "02 Two.wav" },
        { "AbsoluteInside", "@/Album/02 Two.flac", "02 Two.wav" },
        { "LinkInsideToAnInput", "link to two.flac", "02 Two.wav" },
        { "AbsoluteListedOutside", "@/Outside/listed.flac", "../listed.wav" },
        { "AbsoluteOutside", "@/Outside/secret.flac", "", LeftOut::outsideTheFolders },
        { "SystemFile", "/etc/passwd", "", LeftOut::outsideTheFolders },
        { "DotDotEscaping", "../Outside/secret.flac", "", LeftOut::outsideTheFolders },
        { "DotDotAboveTheRoot",
          "../../../../../../../../../../../etc/passwd",
          "",
          LeftOut::outsideTheFolders },
        { "LinkLeadingOut", "link to secret.flac", "", LeftOut::outsideTheFolders },
        { "WindowsDrive", "C:\\Music\\01 One.flac", "", LeftOut::outsideTheFolders },
        { "OutputThatReadsAsAComment", "./#1 Hit.flac", "./#1 Hit.wav" },
        { "OutputWithALineBreak", "link to lines.flac", "", LeftOut::notOnALine },
        { "Url", "http://example.com/01%20One.flac", "", LeftOut::url },
        { "FileUrl", "file://@/Album/01 One.flac", "", LeftOut::url },
        { "MissingFile", "Gone.flac", "", LeftOut::noSuchFile },
        { "LineThatIsNoFile", "just some words", "", LeftOut::noSuchFile },
        { "AFolder", "CD2", "", LeftOut::notAFile },
        { "NotConverted", "failed.flac", "", LeftOut::notConverted },
        { "NotInTheRun", "not listed.flac", "", LeftOut::notInTheRun },
    };
}

std::string withFolder (std::string text, const std::string& folder)
{
    for (auto at = text.find ('@'); at != std::string::npos; at = text.find ('@', at + folder.size()))
        text.replace (at, 1, folder);

    return text;
}

// Each entry, with its #EXTINF: pointed at its output from the playlist's place on the card,
// or left out with its reason (and its #EXTINF with it), never looking up a file outside the
// dropped folders but the run's own inputs.
TEST_P (PlaylistEntry, BecomesItsOutputOrIsLeftOutWithItsReason)
{
    Library library;
    const auto& row = GetParam();
    const auto folder = library.temp.get().getFullPathName().toStdString();
    const auto playlist = "#EXTM3U\n#EXTINF:12,Artist - Title\n" + withFolder (row.entry, folder) + "\n";

    const auto result = PlaylistRewriter::rewrite (playlist, false, library.run);

    if (row.expected.empty())
    {
        EXPECT_EQ (result.bytes, "#EXTM3U\n");
        EXPECT_EQ (result.entries, 0);
        ASSERT_EQ (result.leftOut.size(), 1u);
        EXPECT_EQ (result.leftOut[0].reason, row.reason)
            << PlaylistRewriter::describe (result.leftOut[0].reason);
        EXPECT_EQ (result.leftOut[0].lineNumber, 3);
        EXPECT_EQ (result.leftOut[0].entry, juce::String (withFolder (row.entry, folder)));
    }
    else
    {
        EXPECT_EQ (result.bytes, "#EXTM3U\n#EXTINF:12,Artist - Title\n" + row.expected + "\n");
        EXPECT_EQ (result.entries, 1);
        EXPECT_TRUE (result.leftOut.empty());
    }

    EXPECT_FALSE (library.lookedOutside());
}

INSTANTIATE_TEST_SUITE_P (Entries, PlaylistEntry, ::testing::ValuesIn (entryCases()), qevtest::CaseName());

// Beside the files, the playlist goes into the "QEV_Wav" folder of its own, and the entries
// of a subfolder lead into that folder's.
TEST (PlaylistRewriter, PointsFromItsOwnOutputFolderIntoTheOthers)
{
    Library library;
    library.run.outputFolder = library.path ("Album/QEV_Wav");
    library.run.outputOfInput[PlaylistRewriter::lookUp (library.path ("Album/01 One.flac")).realPath] =
        library.path ("Album/QEV_Wav/01 One.wav");
    library.run.outputOfInput[PlaylistRewriter::lookUp (library.path ("Album/CD2/03 Three.flac")).realPath] =
        library.path ("Album/CD2/QEV_Wav/03 Three.wav");

    const auto result = PlaylistRewriter::rewrite ("01 One.flac\nCD2/03 Three.flac\n", true, library.run);
    EXPECT_EQ (result.bytes, "01 One.wav\n../CD2/QEV_Wav/03 Three.wav\n");
}

// CRLF and LF lines keep their endings, a last line without one stays so, the byte order
// mark stays, and every comment, directive and blank line is kept byte for byte.
TEST (PlaylistRewriter, KeepsLineEndingsTheMarkAndComments)
{
    Library library;
    const std::string mark = "\xEF\xBB\xBF";
    const auto playlist =
        mark
        + "#EXTM3U\r\n#PLAYLIST:Caf\xc3\xa9 Mix\r\n\r\n#EXTINF:61,One\r\n01 One.flac\r\n"
          "# a note of the user's\n#EXTINF:5,Gone\r\nGone.flac\r\n#EXTINF:62,Two\n02 Two.flac";

    const auto result = PlaylistRewriter::rewrite (playlist, false, library.run);

    EXPECT_EQ (result.bytes,
               mark
                   + "#EXTM3U\r\n#PLAYLIST:Caf\xc3\xa9 Mix\r\n\r\n#EXTINF:61,One\r\n01 One.wav\r\n"
                     "# a note of the user's\n#EXTINF:62,Two\n02 Two.wav");
    EXPECT_EQ (result.entries, 2);
    ASSERT_EQ (result.leftOut.size(), 1u);
    EXPECT_EQ (result.leftOut[0].lineNumber, 8);
    EXPECT_FALSE (result.legacyEncoding);
}

// An .m3u whose bytes are no UTF-8 is read in the legacy encoding: its lines that do not
// change keep their bytes, an entry names its file in either spelling, the new entry is
// written in the same encoding, and one whose output's name has no place in it is left out
// and said so.
TEST (PlaylistRewriter, KeepsALegacyEncodingAndSaysWhatItCannotWrite)
{
    Library library;
    const std::string playlist = "#EXTM3U\r\n#EXTINF:61,Caf\xe9 au lait\r\nCaf\xe9.flac\r\n"
                                 "\xe6\x97\xa5\xe6\x9c\xac.flac\r\n01 One.flac\r\n";

    const auto result = PlaylistRewriter::rewrite (playlist, false, library.run);

    EXPECT_TRUE (result.legacyEncoding);
    EXPECT_EQ (result.bytes, "#EXTM3U\r\n#EXTINF:61,Caf\xe9 au lait\r\nCaf\xe9.wav\r\n01 One.wav\r\n");
    ASSERT_EQ (result.leftOut.size(), 1u);
    EXPECT_EQ (result.leftOut[0].reason, LeftOut::notInTheEncoding);

    // The same bytes as an .m3u8 are UTF-8 whatever they hold: the Japanese name is written,
    // the entry in Windows-1252 names no file.
    const auto asUtf8 = PlaylistRewriter::rewrite (playlist, true, library.run);
    EXPECT_FALSE (asUtf8.legacyEncoding);
    EXPECT_EQ (asUtf8.bytes, "#EXTM3U\r\n\xe6\x97\xa5\xe6\x9c\xac.wav\r\n01 One.wav\r\n");
    ASSERT_EQ (asUtf8.leftOut.size(), 1u);
    EXPECT_EQ (asUtf8.leftOut[0].reason, LeftOut::noSuchFile);
}

TEST (PlaylistRewriter, NormalisesAndRelatesPathsByTheirText)
{
    EXPECT_EQ (PlaylistRewriter::lexicallyNormal ("/a/./b//c/../d"), std::optional<std::string> ("/a/b/d"));
    EXPECT_EQ (PlaylistRewriter::lexicallyNormal ("/a/../.."), std::nullopt);
    EXPECT_EQ (PlaylistRewriter::lexicallyNormal ("/"), std::optional<std::string> ("/"));

    EXPECT_EQ (PlaylistRewriter::relativePath ("/card/Album", "/card/Album/x.wav"), "x.wav");
    EXPECT_EQ (PlaylistRewriter::relativePath ("/card/Album", "/card/Album/CD2/x.wav"), "CD2/x.wav");
    EXPECT_EQ (PlaylistRewriter::relativePath ("/card/Album/QEV_Wav", "/card/Album/CD2/QEV_Wav/x.wav"),
               "../CD2/QEV_Wav/x.wav");
    EXPECT_EQ (PlaylistRewriter::relativePath ("/card", "/card/A/B/x.wav"), "A/B/x.wav");
    EXPECT_EQ (PlaylistRewriter::relativePath ("/card/A/B", "/card/x.wav"), "../../x.wav");
}
} // namespace

/*
 * Installs the build once into a temporary prefix and checks the resulting tree as a desktop, a
 * package and a command-line user would meet it. The outcome of the install is kept in static
 * members that the tests share, and SetUp stops each test if the install failed. System tools and
 * databases do part of the checking: desktop-file-validate, appstreamcli, bash and the
 * shared-mime-info files under /usr/share/mime. Name and version are compared with the build's own
 * JUCE definitions, so texts that carry them must change together with the build.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <map>
#include <memory>

// "cmake --install" of the build this test belongs to, into a fresh prefix, done once for
// all the tests here: the program and what the desktop and Debian want beside it.
namespace
{
// Names the desktop entry, the metainfo file and the icons, which is how the desktop finds one
// from another.
const juce::String appId = "io.github.qev.QevFormatConverter";

// Single quotes keep the shell from interpreting the path, provided the path itself holds no
// single quote.
juce::String quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

/** The key=value lines of a desktop entry (its group header and comments left out). */
std::map<juce::String, juce::String> readDesktopEntry (const juce::File& file)
{
    juce::StringArray lines;
    file.readLines (lines);
    std::map<juce::String, juce::String> entry;

    // A group header holds no "=" and drops out by that. The cut is at the first "=", so a value
    // may contain more of them, and a translated key such as Name[xx] remains an entry of its own.
    for (const auto& line : lines)
        if (line.containsChar ('=') && !line.startsWithChar ('#'))
            entry[line.upToFirstOccurrenceOf ("=", false, false)] =
                line.fromFirstOccurrenceOf ("=", false, false);

    return entry;
}

/** Every MIME type that shared-mime-info gives a file name ending in .extension. */
juce::StringArray mimeTypesForExtension (const juce::String& extension)
{
    // globs2 lines are "weight:type:pattern[:flags]".
    juce::StringArray lines, types;
    juce::File ("/usr/share/mime/globs2").readLines (lines);

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, ":", "");

        // A line like "50:audio/flac:*.flac" has the type in field 1 and the pattern in field 2.
        // Only the plain pattern for the extension counts, and a type listed twice is added once.
        if (fields.size() >= 3 && fields[2].equalsIgnoreCase ("*." + extension))
            types.addIfNotAlreadyThere (fields[1]);
    }

    return types;
}

juce::String readGzipped (const juce::File& file)
{
    // The decompressor takes ownership of the released file stream, as the true says. The gzip
    // format must be named because the class expects zlib data by default.
    juce::GZIPDecompressorInputStream stream (file.createInputStream().release(),
                                              true,
                                              juce::GZIPDecompressorInputStream::gzipFormat);
    return stream.readEntireStreamAsString();
}

class Install : public ::testing::Test
{
protected:
    // GoogleTest calls this once before the first test of the fixture. The result is only stored
    // here, so that SetUp can report it, with the install log, in each test.
    static void SetUpTestSuite()
    {
        prefix = std::make_unique<qevtest::TempFolder>();
        installStatus =
            qevtest::runShell (juce::String ("'") + QEV_CMAKE_COMMAND + "' --install '" + QEV_BUILD_DIR
                                   + "' --prefix " + quoted (prefix->get()) + " 2>&1",
                               &installOutput);
    }

    // Lets go of the prefix right after the last test instead of at program exit.
    static void TearDownTestSuite() { prefix.reset(); }

    void SetUp() override { ASSERT_EQ (installStatus, 0) << installOutput; }

    static juce::File installed (const juce::String& path) { return prefix->file (path); }

    static std::map<juce::String, juce::String> desktopEntry()
    {
        return readDesktopEntry (installed ("share/applications/" + appId + ".desktop"));
    }

    // Static, because GoogleTest creates a new fixture object for each test while the installed
    // tree has to outlive them all.
    static inline std::unique_ptr<qevtest::TempFolder> prefix;
    // Starts at -1 so that an install that never ran counts as failed.
    static inline int installStatus = -1;
    static inline juce::String installOutput;
};
} // namespace

TEST_F (Install, PutsEachFileInItsPlaceAndNothingElse)
{
    juce::StringArray files;

    for (const auto& entry : juce::RangedDirectoryIterator (prefix->get(), true, "*", juce::File::findFiles))
        files.add (entry.getFile().getRelativePathFrom (prefix->get()));

    // A directory iterator promises no order, so the names are sorted, with case, before they are
    // compared.
    files.sort (false);
    // One joined text catches missing and surplus files alike. A newly installed file has to be
    // added here at its sorted place.
    EXPECT_EQ (files.joinIntoString ("\n"),
               juce::String ("bin/QevFormatConverter\n"
                             "share/applications/<id>.desktop\n"
                             "share/bash-completion/completions/QevFormatConverter\n"
                             "share/doc/qevformatconverter/changelog.gz\n"
                             "share/doc/qevformatconverter/copyright\n"
                             "share/icons/hicolor/128x128/apps/<id>.png\n"
                             "share/icons/hicolor/256x256/apps/<id>.png\n"
                             "share/icons/hicolor/48x48/apps/<id>.png\n"
                             "share/icons/hicolor/scalable/apps/<id>.svg\n"
                             "share/man/man1/QevFormatConverter.1.gz\n"
                             "share/metainfo/<id>.metainfo.xml")
                   .replace ("<id>", appId));

    EXPECT_EQ (qevtest::runShell ("test -x " + quoted (installed ("bin/QevFormatConverter"))), 0);
}

TEST_F (Install, DesktopEntryIsValidAndOpensFilesWithTheProgram)
{
    juce::String output;
    EXPECT_EQ (qevtest::runShell ("desktop-file-validate "
                                      + quoted (installed ("share/applications/" + appId + ".desktop"))
                                      + " 2>&1",
                                  &output),
               0);
    // The validator may print remarks and still exit with 0; these count as failures too.
    EXPECT_EQ (output, "");

    // A copy that is not const, since operator[] adds a missing key with an empty value, which
    // then fails its comparison.
    auto entry = desktopEntry();
    EXPECT_EQ (entry["Type"], "Application");
    EXPECT_EQ (entry["Name"], "QevFormatConverter");
    // The desktop replaces %F with the paths of all selected files.
    EXPECT_EQ (entry["Exec"], "QevFormatConverter %F");
    EXPECT_EQ (entry["Icon"], appId);
    EXPECT_EQ (entry["Terminal"], "false");
    // JUCE names the window's X class after the application, which is how the desktop
    // matches the window to this entry, whose file is named by the application id.
    EXPECT_EQ (entry["StartupWMClass"], JUCE_APPLICATION_NAME_STRING);
    EXPECT_TRUE (entry["Keywords"].isNotEmpty());
}

// The entry must offer the program for every container it takes, under the names the file
// manager gives those files: shared-mime-info's own type names (not aliases, and in its
// spelling, "audio/AMR"), every type a file name of that extension can have.
TEST_F (Install, DesktopEntryNamesTheMimeTypeOfEveryInputFormat)
{
    // The list may close with a semicolon, which would otherwise yield an empty last entry that is
    // no known type.
    const auto mimeTypes =
        juce::StringArray::fromTokens (desktopEntry()["MimeType"].trimCharactersAtEnd (";"), ";", "");

    juce::StringArray knownTypes;
    juce::File ("/usr/share/mime/types").readLines (knownTypes);

    // One direction: each type on offer must be an official name. The loop further down checks the
    // other, that no type of a supported extension is left out.
    for (const auto& type : mimeTypes)
        EXPECT_TRUE (knownTypes.contains (type)) << type << " is not a type of shared-mime-info";

    for (const auto* extension : { "wav", "ogg",  "oga", "opus", "au",  "aac", "m4a",  "m4b", "ac3", "aiff",
                                   "aif", "aifc", "ape", "mp3",  "mp2", "wma", "flac", "wv",  "mka", "amr",
                                   "3gp", "webm", "mp4", "mkv",  "mov", "avi", "wmv",  "flv", "mpeg" })
    {
        const auto typesOfExtension = mimeTypesForExtension (extension);
        // Without this check, an extension unknown to the database would pass, because the loop
        // below would have nothing to compare.
        EXPECT_FALSE (typesOfExtension.isEmpty()) << extension;

        for (const auto& type : typesOfExtension)
            EXPECT_TRUE (mimeTypes.contains (type))
                << "." << extension << " files of type " << type << " are not offered to the program";
    }
}

TEST_F (Install, MetainfoIsValidAndDescribesThisInstall)
{
    // validate-tree checks the metadata of the installed tree, and that its launchable is
    // a desktop entry installed there.
    juce::String output;
    // --no-net keeps the result independent of a network connection, as the addresses in the file
    // are not fetched.
    EXPECT_EQ (qevtest::runShell ("appstreamcli validate-tree --no-net " + quoted (prefix->get()) + " 2>&1",
                                  &output),
               0)
        << output;

    const auto metainfo = installed ("share/metainfo/" + appId + ".metainfo.xml");
    const auto component = juce::XmlDocument::parse (metainfo);
    // parse returns null for a missing or malformed file, and the lines below use the pointer.
    ASSERT_NE (component, nullptr);
    EXPECT_EQ (component->getStringAttribute ("type"), "desktop-application");
    EXPECT_EQ (component->getChildElementAllSubText ("id", {}), appId);
    EXPECT_EQ (component->getChildElementAllSubText ("project_license", {}), "GPL-3.0-only");

    // The newest release is this version.
    const auto* releases = component->getChildByName ("releases");
    ASSERT_NE (releases, nullptr);
    ASSERT_NE (releases->getFirstChildElement(), nullptr);
    // Reads the first child only, so the releases have to be listed with the newest on top.
    EXPECT_EQ (releases->getFirstChildElement()->getStringAttribute ("version"),
               juce::String (JUCE_APPLICATION_VERSION_STRING));

    // One screenshot for each picture in docs/, each of them there.
    const auto* screenshots = component->getChildByName ("screenshots");
    ASSERT_NE (screenshots, nullptr);
    juce::StringArray pictures;

    for (const auto* screenshot : screenshots->getChildWithTagNameIterator ("screenshot"))
    {
        const auto url = screenshot->getChildElementAllSubText ("image", {});
        EXPECT_TRUE (url.startsWith ("https://")) << url;
        // The part after the last slash is the file name that must also exist in docs/.
        const auto picture = url.fromLastOccurrenceOf ("/", false, false);
        EXPECT_TRUE (juce::File (QEV_SOURCE_DIR).getChildFile ("docs/" + picture).existsAsFile()) << url;
        pictures.add (picture);
    }

    pictures.sort (false);
    // The complete sorted list is compared, so a picture that is missing, added or named twice
    // shows up.
    EXPECT_EQ (pictures.joinIntoString (" "), "screenshot-converted.png screenshot-en.png screenshot-zh.png");
}

TEST_F (Install, IconIsThereAtEverySizeUnderTheNameTheDesktopEntryUses)
{
    // Taken from the entry rather than from appId, so a wrong Icon value leads to files that are
    // not there.
    const auto iconName = desktopEntry()["Icon"];

    for (const auto size : { 48, 128, 256 })
    {
        SCOPED_TRACE (size);
        const auto icon = juce::ImageFileFormat::loadFrom (
            installed ("share/icons/hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/"
                       + iconName + ".png"));
        // Compares the real pixel size with the folder's name. An image that could not be loaded
        // has width 0 and fails here.
        EXPECT_EQ (icon.getWidth(), size);
        EXPECT_EQ (icon.getHeight(), size);
        EXPECT_TRUE (icon.hasAlphaChannel());
    }

    const auto svg =
        juce::XmlDocument::parse (installed ("share/icons/hicolor/scalable/apps/" + iconName + ".svg"));
    ASSERT_NE (svg, nullptr);
    EXPECT_EQ (svg->getTagName(), "svg");
    EXPECT_EQ (svg->getStringAttribute ("viewBox"), "0 0 256 256");
    // Well-formed XML is not enough: JUCE must also be able to turn it into a drawable.
    EXPECT_NE (juce::Drawable::createFromSVG (*svg), nullptr);
}

// The manual page and Debian's changelog carry the version by hand or by the build; both
// must name this one.
TEST_F (Install, ManualPageAndChangelogNameThisVersion)
{
    const juce::String version (JUCE_APPLICATION_VERSION_STRING);

    const auto manualPage = readGzipped (installed ("share/man/man1/QevFormatConverter.1.gz"));
    EXPECT_TRUE (manualPage.startsWith (".TH QEVFORMATCONVERTER 1 ")) << manualPage.substring (0, 80);
    // The version is looked for with its closing quote, so a longer one that merely begins the
    // same does not match.
    EXPECT_TRUE (manualPage.contains ("\"QevFormatConverter " + version + "\""))
        << manualPage.substring (0, 80);

    const auto changelog = readGzipped (installed ("share/doc/qevformatconverter/changelog.gz"));
    // A Debian changelog has its newest entry on top, so the version at the very start must be
    // this one.
    EXPECT_TRUE (changelog.startsWith ("qevformatconverter (" + version + ") "))
        << changelog.substring (0, 80);

    const auto copyright = installed ("share/doc/qevformatconverter/copyright").loadFileAsString();
    EXPECT_TRUE (
        copyright.startsWith ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    EXPECT_TRUE (copyright.contains ("/usr/share/common-licenses/GPL-3"));
}

// What a user of the installed package meets on the command line: the manual page tells
// every option that --help shows, and Tab completes them, with the installed program.
TEST_F (Install, ManualPageAndBashCompletionCoverEveryOptionOfHelp)
{
    juce::String help;
    ASSERT_EQ (qevtest::runShell (quoted (installed ("bin/QevFormatConverter")) + " --help", &help), 0);

    juce::StringArray helpLines, options;
    helpLines.addLines (help);
    // Option lines in the help begin with two blanks and the dashes. The first word is kept
    // without its comma, so "  --name, more" gives "--name".
    for (const auto& line : helpLines)
        if (line.startsWith ("  --"))
            options.add (line.trim().upToFirstOccurrenceOf (" ", false, false).trimCharactersAtEnd (","));

    // Guards the loop at the end, which would pass without checking a thing if no options were
    // found in the help.
    ASSERT_TRUE (options.contains ("--convert")) << help;

    const auto manualPage = readGzipped (installed ("share/man/man1/QevFormatConverter.1.gz"));
    const auto completion = installed ("share/bash-completion/completions/QevFormatConverter");
    qevtest::TempFolder scratch;
    const auto tab = scratch.file ("tab.sh");
    // Imitates the Tab key without an interactive shell: it fills COMP_WORDS and COMP_CWORD as
    // bash would, calls the completion function and prints its COMPREPLY, one word per line. The
    // word being completed is "--", once right after the program and once after --convert. In the
    // first round the unquoted empty $line vanishes, leaving two words and index 1; in the second
    // there are three words and index 2.
    ASSERT_TRUE (tab.replaceWithText (
        "source " + quoted (completion)
            + "\nfor line in '' --convert; do\n"
              "  COMP_WORDS=(QevFormatConverter $line --); COMP_CWORD=${#COMP_WORDS[@]}; "
              "((COMP_CWORD--))\n"
              "  _QevFormatConverter; printf '%s\\n' \"${COMPREPLY[@]}\"\n"
              "done\n",
        false,
        false,
        "\n"));
    juce::String offered;
    // With the installed bin first in PATH, a call by plain name finds the program under test. The
    // scratch HOME keeps the user's own files out of the result.
    ASSERT_EQ (qevtest::runShell ("cd / && PATH=" + quoted (installed ("bin")) + ":/usr/bin:/bin HOME="
                                      + quoted (scratch.get()) + " bash " + quoted (tab),
                                  &offered),
               0);

    juce::StringArray offeredWords;
    // Holds the offers of both rounds together, so an option may appear in either of them.
    offeredWords.addLines (offered);

    for (const auto& option : options)
    {
        // Manual page source writes a literal hyphen as \-, so --convert is searched for as
        // \-\-convert.
        EXPECT_TRUE (manualPage.contains (option.replace ("-", "\\-"))) << option;
        EXPECT_TRUE (offeredWords.contains (option)) << option << "\n" << offered;
    }
}

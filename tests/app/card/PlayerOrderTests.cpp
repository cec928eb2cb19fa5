// The player's order where it can be checked without root or FUSE: the order names are
// compared in, and what the folder functions do on a file system that does not keep
// creation order (the machine's own disk, tmpfs).

#include "FatCard.h"

#include <Localisation.h>
#include <PlayerOrder.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
/** Every group is written out by hand in the order a file manager shows it. */
struct OrderCase
{
    const char* what;
    std::vector<std::string> inOrder;
};

const OrderCase orderCases[] = {
    { "numbers by their value", { "2.wav", "10.wav", "100.wav" } },
    { "numbers inside names",
      { "Track 2.wav", "Track 9.wav", "Track 10.wav", "Track 10b.wav", "Track 11.wav" } },
    { "a number after a letter", { "Live.wav", "Live2.wav", "Live10.wav", "Lively.wav" } },
    { "case ignored", { "apple.wav", "Banana.wav", "cherry.wav", "DATE.wav" } },
    { "case ignored inside a numbered name",
      { "track 1.wav", "Track 2.wav", "track 3.wav", "TRACK 10.wav" } },
    { "names equal but for case: the bytes decide, capitals first", { "A.wav", "a.wav" } },
    { "the same name in two cases among others", { "Intro.wav", "intro.wav", "Outro.wav" } },
    { "leading zeros, as albums number their tracks", { "01.wav", "02.wav", "09.wav", "10.wav", "11.wav" } },
    { "a leading zero before a larger single digit", { "007 Bond.wav", "8 Ball.wav", "9 Lives.wav" } },
    { "leading zeros against plain numbers", { "01 Intro.wav", "02 Song.wav", "3 Song.wav", "10 Coda.wav" } },
    { "a name before the longer names it starts", { "abc.wav", "abcd.wav", "abcde.wav" } },
    { "an equal prefix with different numbers after it",
      { "Disc 1 Track 2.wav", "Disc 1 Track 10.wav", "Disc 2 Track 1.wav" } },
    { "Chinese names with numbers",
      { "\xe7\xac\xac"
        "2\xe9\xa6\x96.wav",
        "\xe7\xac\xac"
        "10\xe9\xa6\x96.wav",
        "\xe7\xac\xac"
        "11\xe9\xa6\x96.wav" } },
    // Bytes that are no UTF-8 (a Latin-1 or GBK name from a Windows archive) are ordered
    // as their escapes: by byte value among themselves, before letters, and the numbers
    // around them still by value.
    { "no UTF-8: the bytes by value", { "x\xe8.wav", "x\xe9.wav", "x\xea.wav", "x\xff.wav" } },
    { "no UTF-8: numbers by value beside the bytes",
      { "caf\xe9 2.wav", "caf\xe9 10.wav", "caf\xe9 11.wav" } },
    { "no UTF-8: before the letters", { "caf\xe9.wav", "cafe.wav", "cafes.wav" } },
    { "no UTF-8: GBK bytes and numbers", { "\xb8\xe8 1.wav", "\xb8\xe8 2.wav", "\xb8\xe8 12.wav" } },
};

TEST (PlayerOrder, ComparesNamesInTheOrderAFileManagerShows)
{
    std::mt19937 random (27);

    for (const auto& c : orderCases)
    {
        SCOPED_TRACE (c.what);

        for (size_t i = 0; i < c.inOrder.size(); ++i)
        {
            const auto& name = c.inOrder[i];
            EXPECT_FALSE (PlayerOrder::comesBefore (name, name)) << name;

            for (size_t j = i + 1; j < c.inOrder.size(); ++j)
            {
                EXPECT_TRUE (PlayerOrder::comesBefore (name, c.inOrder[j])) << name << " | " << c.inOrder[j];
                EXPECT_FALSE (PlayerOrder::comesBefore (c.inOrder[j], name)) << c.inOrder[j] << " | " << name;
            }
        }

        // Sorting any shuffle gives the same list back.
        for (int round = 0; round < 5; ++round)
        {
            auto names = c.inOrder;
            std::shuffle (names.begin(), names.end(), random);
            std::sort (names.begin(), names.end(), PlayerOrder::comesBefore);
            EXPECT_EQ (names, c.inOrder);
        }
    }
}

//==============================================================================
/** Makes a file from its name's exact bytes, which juce::File cannot name when they are no UTF-8. */
bool makeFile (const std::string& path)
{
    const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);

    if (fd < 0)
        return false;

    const bool written = ::write (fd, path.data(), path.size()) == (ssize_t) path.size();
    return ::close (fd) == 0 && written;
}

std::string contentOf (const std::string& path)
{
    std::string text;
    const auto fd = ::open (path.c_str(), O_RDONLY);

    if (fd < 0)
        return {};

    char buffer[4096];
    ssize_t got = 0;

    while ((got = ::read (fd, buffer, sizeof (buffer))) > 0)
        text.append (buffer, (size_t) got);

    ::close (fd);
    return text;
}

/** A fresh folder on the machine's own disk (/tmp) and one on tmpfs (/dev/shm), where there is one. */
std::vector<std::string> plainFolderRoots()
{
    std::vector<std::string> roots{
        juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString()
    };

    if (juce::File ("/dev/shm").isDirectory() && ::access ("/dev/shm", W_OK) == 0)
        roots.emplace_back ("/dev/shm");

    return roots;
}

class PlainFolder : public ::testing::TestWithParam<std::string>
{
protected:
    PlainFolder()
        : folder (
            juce::File (GetParam())
                .getChildFile ("qev-order-test-" + juce::String::toHexString (juce::Random().nextInt64()))
                .getNonexistentSibling (false))
    {
        folder.createDirectory();
    }

    ~PlainFolder() override { folder.deleteRecursively(); }

    std::string path (const std::string& relative = {}) const
    {
        const auto top = folder.getFullPathName().toStdString();
        return relative.empty() ? top : top + "/" + relative;
    }

    /** Files made in an order that is not the player's, with one that is no UTF-8, a
        hidden one and a folder among them. */
    const std::vector<std::string> madeFiles{ "track 10.wav",
                                              "Track 2.wav",
                                              "caf\xe9.wav",
                                              "track 1.wav",
                                              ".hidden" };

    void makeTheFiles (const std::string& relative = {})
    {
        for (const auto& name : madeFiles)
            ASSERT_TRUE (makeFile (path (relative.empty() ? name : relative + "/" + name))) << name;
    }

    juce::File folder;
};

TEST_P (PlainFolder, ListsEveryEntryOnceAndDoesNotKeepCreationOrder)
{
    makeTheFiles();
    ASSERT_EQ (::mkdir (path ("Album").c_str(), 0755), 0);

    // Every name once, hidden ones, folders and names that are no UTF-8 included, in the
    // order the folder gives them.
    const auto entries = PlayerOrder::entriesInDirectoryOrder (path());
    const std::multiset<std::string> listed (entries.begin(), entries.end());
    const std::multiset<std::string> expected{ "track 10.wav", "Track 2.wav", "caf\xe9.wav",
                                               "track 1.wav",  ".hidden",     "Album" };
    EXPECT_EQ (listed, expected);
    EXPECT_EQ (entries, qevtest::entriesAsReaddirGivesThem (path()));

    EXPECT_TRUE (PlayerOrder::entriesInDirectoryOrder (path ("Album")).empty());
    EXPECT_TRUE (PlayerOrder::entriesInDirectoryOrder (path ("missing")).empty());

    // Only FAT and exFAT keep it; the machine's own disk and tmpfs do not, nor does a
    // folder that is not there.
    EXPECT_FALSE (PlayerOrder::keepsEntriesInCreationOrder (path()));
    EXPECT_FALSE (PlayerOrder::keepsEntriesInCreationOrder (path ("Album")));
    EXPECT_FALSE (PlayerOrder::keepsEntriesInCreationOrder (path ("missing")));
    EXPECT_FALSE (PlayerOrder::keepsEntriesInCreationOrder ("/"));
}

TEST_P (PlainFolder, PutInOrderLeavesAFolderThatKeepsNoOrderAsItIs)
{
    makeTheFiles();
    ASSERT_EQ (::mkdir (path ("Album").c_str(), 0755), 0);
    makeTheFiles ("Album");

    const auto topBefore = qevtest::entriesAsReaddirGivesThem (path());
    const auto albumBefore = qevtest::entriesAsReaddirGivesThem (path ("Album"));

    const auto failed =
        PlayerOrder::putInOrder ({ path ("Album"), path(), path ("Album"), path ("missing") }, path());
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");

    // Every file is still there with what it held, nothing was moved or added (no folder
    // for files waiting), and the entries are where they were.
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (path()), topBefore);
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (path ("Album")), albumBefore);

    for (const auto& relative : { std::string(), std::string ("Album/") })
        for (const auto& name : madeFiles)
            EXPECT_EQ (contentOf (path (relative + name)), path (relative + name)) << relative << name;
}

//==============================================================================
// Where a card can be mounted (root, fusefat): files made out of order, one in the slot of a
// deleted file, are put in the player's order by renames, each with what it held.
// Only the files from the first one out of place on move: those before it keep their
// entries, and through FUSE's FAT driver their modification times, which a rename renews.
TEST (PlayerOrder, LeavesTheFilesAlreadyInTheirPlacesOnAFatCard)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();
    ASSERT_EQ (::mkdir ((top + "/Album").c_str(), 0755), 0);

    for (const auto* name : { "01.wav", "02.wav", "03.wav", "05.wav", "04.wav", "06.wav" })
        ASSERT_TRUE (makeFile (top + "/Album/" + name)) << name;

    // A day ago, so that a rename's new time shows.
    for (const auto* name : { "01.wav", "02.wav", "03.wav", "05.wav", "04.wav", "06.wav" })
        ASSERT_EQ (
            qevtest::runShell ("touch -d '1 day ago' " + juce::String (top + "/Album/" + name).quoted()),
            0);

    const auto modified = [&] (const char* name)
    {
        struct stat info;
        return ::stat ((top + "/Album/" + name).c_str(), &info) == 0 ? info.st_mtime : (time_t) 0;
    };
    const auto before = modified ("01.wav");

    const auto failed = PlayerOrder::putInOrder ({ top + "/Album" }, top);
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top + "/Album"),
               (std::vector<std::string>{ "01.wav", "02.wav", "03.wav", "04.wav", "05.wav", "06.wav" }));

    for (const auto* name : { "01.wav", "02.wav", "03.wav" })
        EXPECT_EQ (modified (name), before) << name << " was moved";

    for (const auto* name : { "04.wav", "05.wav", "06.wav" })
        EXPECT_EQ (contentOf (top + "/Album/" + name), top + "/Album/" + name) << name;
}

TEST (PlayerOrder, PutsTheFilesOfAFatCardsFoldersInOrder)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();
    ASSERT_TRUE (PlayerOrder::keepsEntriesInCreationOrder (top));
    ASSERT_EQ (::mkdir ((top + "/Album").c_str(), 0755), 0);

    // "a slot" is deleted, so that "Track 3.wav" takes its place, ahead of the others.
    for (const auto* name : { "Album/a slot",
                              "Album/track 10.wav",
                              "Album/track 2.wav",
                              "Album/Track 1.wav",
                              "zz.wav",
                              "b.wav" })
        ASSERT_TRUE (makeFile (top + "/" + name)) << name;

    ASSERT_EQ (::unlink ((top + "/Album/a slot").c_str()), 0);
    ASSERT_TRUE (makeFile (top + "/Album/Track 3.wav"));
    ASSERT_EQ (qevtest::entriesAsReaddirGivesThem (top + "/Album"),
               (std::vector<std::string>{ "Track 3.wav", "track 10.wav", "track 2.wav", "Track 1.wav" }));

    const auto failed = PlayerOrder::putInOrder ({ top + "/Album", top }, top);
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");

    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top + "/Album"),
               (std::vector<std::string>{ "Track 1.wav", "track 2.wav", "Track 3.wav", "track 10.wav" }));
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top),
               (std::vector<std::string>{ "Album", "b.wav", "zz.wav" }));

    for (const auto* name : { "Album/Track 1.wav",
                              "Album/track 2.wav",
                              "Album/Track 3.wav",
                              "Album/track 10.wav",
                              "b.wav",
                              "zz.wav" })
        EXPECT_EQ (contentOf (top + "/" + name), top + "/" + name) << name;
}

/** A FAT card image mounted by the kernel on a loop device, as a card reader's card is;
    valid() is false where this machine cannot (no root, no loop device, no vfat driver). */
class KernelFatCard
{
public:
    explicit KernelFatCard (const juce::File& folder)
        : image (folder.getChildFile ("kernel.img"))
        , mountPoint (folder.getChildFile ("kernel"))
    {
        mountPoint.createDirectory();
        mounted = ::geteuid() == 0
                  && qevtest::runShell ("mkfs.vfat -C " + image.getFullPathName().quoted()
                                        + " 65536 >/dev/null 2>&1 && mount -t vfat -o loop "
                                        + image.getFullPathName().quoted() + " "
                                        + mountPoint.getFullPathName().quoted() + " >/dev/null 2>&1")
                         == 0;
    }

    ~KernelFatCard()
    {
        if (mounted)
            qevtest::runShell ("umount " + mountPoint.getFullPathName().quoted());
    }

    juce::File image, mountPoint;
    bool mounted = false;
};

/** A card filled elsewhere: its albums made in an order a player plays wrongly, each with a
    file, a file of the top among them, and a hidden folder at the end. */
void makeAlbumsOutOfOrder (const std::string& top)
{
    for (const auto* album : { "Album C", "Album A" })
    {
        ASSERT_EQ (::mkdir ((top + "/" + album).c_str(), 0755), 0);
        ASSERT_TRUE (makeFile (top + "/" + album + "/01.wav"));
    }

    ASSERT_TRUE (makeFile (top + "/intro.wav"));
    ASSERT_EQ (::mkdir ((top + "/Album B").c_str(), 0755), 0);
    ASSERT_TRUE (makeFile (top + "/Album B/01.wav"));
    ASSERT_EQ (::mkdir ((top + "/.hidden").c_str(), 0755), 0);
}

void expectEveryFileKept (const std::string& top)
{
    for (const auto* name : { "Album A/01.wav", "Album B/01.wav", "Album C/01.wav", "intro.wav" })
        EXPECT_EQ (contentOf (top + "/" + name), top + "/" + name) << name;
}

const std::vector<std::string> albumsInOrder{ ".hidden", "Album A", "Album B", "Album C", "intro.wav" };

// Folders out of order move where renaming a folder keeps what it holds: exfat-fuse and
// the kernel's drivers. Hidden folders have no place of their own but make room like any
// entry after the first folder out of place.
TEST (PlayerOrder, PutsTheFoldersOfAnExfatCardInOrderWithWhatTheyHold)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get(), qevtest::CardFormat::exfat);

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();
    makeAlbumsOutOfOrder (top);

    const auto failed = PlayerOrder::putFoldersInOrder ({ top }, top);
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");
    EXPECT_EQ (card.directoryOrder(),
               juce::StringArray ({ ".hidden", "Album A", "Album B", "Album C", "intro.wav" }));
    expectEveryFileKept (top);
}

TEST (PlayerOrder, PutsTheFoldersOfAKernelMountedFatCardInOrderWithWhatTheyHold)
{
    qevtest::TempFolder temp;
    KernelFatCard card (temp.get());

    if (!card.mounted)
        GTEST_SKIP() << "the kernel cannot mount a FAT image on a loop device here";

    const auto top = card.mountPoint.getFullPathName().toStdString();
    ASSERT_TRUE (PlayerOrder::keepsEntriesInCreationOrder (top));
    makeAlbumsOutOfOrder (top);

    const auto failed = PlayerOrder::putFoldersInOrder ({ top }, top);
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top), albumsInOrder);
    expectEveryFileKept (top);

    EXPECT_TRUE (PlayerOrder::putFoldersInOrder ({ top }, top).isEmpty());
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top), albumsInOrder);
}

// FUSE's FAT driver empties a folder that is renamed: nothing moves, and the first folder
// out of order is named with why; a card whose albums are in order says nothing.
TEST (PlayerOrder, LeavesTheFoldersOfAFusefatCardAndSaysWhy)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();
    ASSERT_EQ (::mkdir ((top + "/Box").c_str(), 0755), 0);
    makeAlbumsOutOfOrder (top + "/Box");
    const auto before = qevtest::entriesAsReaddirGivesThem (top + "/Box");

    const auto failed = PlayerOrder::putFoldersInOrder ({ top + "/Box", top }, top);
    EXPECT_EQ (failed,
               juce::StringArray (top
                                  + "/Box: the folder Album C is out of order and was left there: renaming a "
                                    "folder through fusefat empties it"));
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top + "/Box"), before);
    expectEveryFileKept (top + "/Box");

    ASSERT_EQ (::mkdir ((top + "/Zoo").c_str(), 0755), 0);
    ASSERT_EQ (::mkdir ((top + "/.Trash-0").c_str(), 0755), 0);
    EXPECT_TRUE (PlayerOrder::putFoldersInOrder ({ top }, top).isEmpty());
}

// A card's folders were being put in order where a folder keeps what it holds when renamed
// (the kernel's driver) when the run was killed; the card now goes through fusefat, where a
// renamed folder loses it: the waiting albums come back whole, made anew and filled file by file.
TEST (PlayerOrder, PutsBackTheWaitingAlbumsOfAKilledRunWholeThroughFusefat)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();

    for (const auto* file :
         { ".qev-order/Album B/01.wav", ".qev-order/Album B/CD2/01.wav", ".qev-order/Album C/01.wav" })
    {
        const auto path = card.mountPoint.getChildFile (file);
        ASSERT_TRUE (path.getParentDirectory().createDirectory());
        ASSERT_TRUE (path.replaceWithText (file));
    }

    ASSERT_TRUE (card.mountPoint.getChildFile ("Album A").createDirectory());

    const auto leftovers = PlayerOrder::finishWhatAKilledRunLeft (top);
    EXPECT_TRUE (leftovers.failed.isEmpty()) << leftovers.failed.joinIntoString ("\n");
    EXPECT_EQ (leftovers.filesPutBack, 3);

    for (const auto* file :
         { ".qev-order/Album B/01.wav", ".qev-order/Album B/CD2/01.wav", ".qev-order/Album C/01.wav" })
        EXPECT_EQ (
            card.mountPoint.getChildFile (juce::String (file).fromFirstOccurrenceOf ("/", false, false))
                .loadFileAsString(),
            juce::String (file))
            << file;

    EXPECT_FALSE (card.mountPoint.getChildFile (".qev-order").exists());
}

// A run's end puts a folder in order after old outputs went: a file put back must not take
// the hole one of them left among the files kept in place.
TEST (PlayerOrder, PutsAFolderInOrderWithoutFillingAHoleOutOfOrderOnAFatCard)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();
    const auto album = top + "/Album";
    ASSERT_EQ (::mkdir (album.c_str(), 0755), 0);

    for (const auto* name : { "1.wav", "x.wav", "2.wav", "4.wav", "3.wav" })
        ASSERT_TRUE (makeFile (album + "/" + name)) << name;

    ASSERT_EQ (::unlink ((album + "/x.wav").c_str()), 0);

    const auto failed = PlayerOrder::putInOrder ({ album }, top);
    EXPECT_TRUE (failed.isEmpty()) << failed.joinIntoString ("\n");
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (album),
               (std::vector<std::string>{ "1.wav", "2.wav", "3.wav", "4.wav" }));

    for (const auto* name : { "1.wav", "2.wav", "3.wav", "4.wav" })
        EXPECT_EQ (contentOf (album + "/" + name), album + "/" + name) << name;
}

// New files made elsewhere on the card come in at their turns while the folder is put in
// order; what they replace goes only once they are in. A hole that a removed file left among
// the files kept in place takes a file put back before its turn: the listing shows it, and
// the folder is put in order once more.
TEST (PlayerOrder, TakesNewFilesInAtTheirTurnsAndFillsNoHoleOutOfOrderOnAFatCard)
{
    qevtest::TempFolder temp;
    qevtest::FatCard card (temp.get());

    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto top = card.mountPoint.getFullPathName().toStdString();
    const auto album = top + "/Album", made = top + "/.made";
    ASSERT_EQ (::mkdir (album.c_str(), 0755), 0);
    ASSERT_EQ (::mkdir (made.c_str(), 0755), 0);

    // "1.wav" and "2.wav" stay in place; "x.wav" leaves a hole between them that "3.wav"
    // and "4.wav" fit.
    for (const auto* name : { "1.wav", "x.wav", "2.wav", "4.mp3", "5.wav", "3.wav" })
        ASSERT_TRUE (makeFile (album + "/" + name)) << name;

    for (const auto* name : { "4.wav", "5.wav" })
        ASSERT_TRUE (makeFile (made + "/" + name)) << name;

    ASSERT_EQ (::unlink ((album + "/x.wav").c_str()), 0);

    const auto settled = PlayerOrder::putInOrderWith (
        album,
        top,
        { { made + "/4.wav", "4.wav", "4.mp3" }, { made + "/5.wav", "5.wav", {} } },
        PlayerOrder::orderKeepingOf (top));

    EXPECT_EQ (settled.error, 0) << std::strerror (settled.error);
    EXPECT_EQ (settled.arrived, (std::vector<int>{ 0, 0 }));
    EXPECT_EQ (settled.gone, (std::vector<int>{ 0, 0 }));
    EXPECT_TRUE (settled.reordered);
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (album),
               (std::vector<std::string>{ "1.wav", "2.wav", "3.wav", "4.wav", "5.wav" }));
    EXPECT_EQ (qevtest::entriesAsReaddirGivesThem (top), (std::vector<std::string>{ "Album", ".made" }));
    EXPECT_TRUE (qevtest::entriesAsReaddirGivesThem (made).empty());

    for (const auto* name : { "1.wav", "2.wav", "3.wav" })
        EXPECT_EQ (contentOf (album + "/" + name), album + "/" + name) << name;

    for (const auto* name : { "4.wav", "5.wav" })
        EXPECT_EQ (contentOf (album + "/" + name), made + "/" + name) << name;
}

std::string rootName (const ::testing::TestParamInfo<std::string>& info)
{
    return info.param == "/dev/shm" ? "tmpfs" : "theMachinesDisk";
}

INSTANTIATE_TEST_SUITE_P (PlayerOrder, PlainFolder, ::testing::ValuesIn (plainFolderRoots()), rootName);

// Each list in the order a file manager shows it; shuffled, it sorts back.
TEST (PlayerOrder, ComesBeforeSortsNamesAsAFileManagerShowsThem)
{
    const std::vector<std::vector<std::string>> lists = {
        { "track 1.wav", "track 2.wav", "Track 3.wav", "track 10.wav" },
        { "a_b.wav", "a_b (2).wav", "a_b (10).wav", "Song.wav", "song (2).wav" },
        { "a.wav", "a live.wav", "a_live.wav", "ab.wav" },
        { "disc 2", "track 1.wav" },
        { "Album", "Alone.wav", "keep me.txt" },
        { "sp.wav", "sp (2).wav", "sp1.wav" },
        { "\xe4\xb8\x80.wav", "\xe4\xb8\x80 (2).wav" },
    };

    for (const auto& list : lists)
    {
        auto shuffled = list;
        std::reverse (shuffled.begin(), shuffled.end());
        std::sort (shuffled.begin(), shuffled.end(), PlayerOrder::comesBefore);
        EXPECT_EQ (shuffled, list) << list.front();

        for (const auto& name : list)
            EXPECT_FALSE (PlayerOrder::comesBefore (name, name)) << name;
    }

    // Names alike but for case or leading zeros still have one order.
    EXPECT_NE (PlayerOrder::comesBefore ("Song.wav", "song.wav"),
               PlayerOrder::comesBefore ("song.wav", "Song.wav"));
    EXPECT_NE (PlayerOrder::comesBefore ("02.wav", "2.wav"), PlayerOrder::comesBefore ("2.wav", "02.wav"));
}

TEST (PlayerOrder, KnowsFatAndExfatByWhatTheFileSystemIs)
{
    const std::string exfatBoot ("\xeb\x76\x90"
                                 "EXFAT   \0\0\0\0\0",
                                 16);
    const std::string ntfsBoot ("\xeb\x52\x90"
                                "NTFS    \0\0\0\0\0",
                                16);
    const struct
    {
        const char* type;
        std::string deviceStart;
        bool card;
    } cases[] = {
        { "vfat", {}, true },           { "msdos", {}, true },          { "exfat", {}, true },
        { "fuse.fusefat", {}, true },   { "fuseblk", exfatBoot, true }, // exfat-fuse
        { "fuseblk", ntfsBoot, false },                                 // NTFS-3G
        { "fuseblk", {}, false },                                       // a device this user cannot read
        { "fuseblk", "EXF", false },    { "ext4", exfatBoot, false },   { "tmpfs", {}, false },
        { "fuse.sshfs", {}, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PlayerOrder::isFatOrExfat (c.type, c.deviceStart), c.card) << c.type;

    qevtest::TempFolder temp;
    EXPECT_FALSE (PlayerOrder::keepsEntriesInCreationOrder (temp.get().getFullPathName().toStdString()));
    EXPECT_FALSE (PlayerOrder::keepsEntriesInCreationOrder ("/no/such/folder"));
}
} // namespace

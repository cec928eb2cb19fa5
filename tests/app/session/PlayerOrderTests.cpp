// The player's order of names, and which file systems keep entries in the order they were
// made. Window-free; the cards themselves are in OutputFolderTests.

#include <PlayerOrder.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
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

#pragma once

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <dirent.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace qevtest
{

/** The names in a folder (bytes), "." and ".." left out, in the order readdir gives them, as
    ls -U shows them: read here, not through the program's own listing, which the tests
    check. Empty for a folder that cannot be read. */
inline std::vector<std::string> entriesAsReaddirGivesThem (const std::string& folder)
{
    std::vector<std::string> names;

    if (auto* directory = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (directory))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        ::closedir (directory);
    }

    return names;
}

/** The file systems of the devices' cards. */
enum class CardFormat
{
    fat,  ///< through fusefat
    exfat ///< through exfat-fuse, which needs a block device: the image goes on a loop device
};

/** The format by name in a parameterised test's listing and failures. */
inline void PrintTo (CardFormat format, std::ostream* out)
{
    *out << (format == CardFormat::fat ? "FAT" : "exFAT");
}

/** A card image (256 MB unless asked otherwise) mounted through FUSE, as the device's card: FAT made with
    mkfs.vfat and formatOptions ("-F 32" for FAT32; FAT16 by default), or exFAT made with
    mkfs.exfat. Where this machine cannot mount one, valid() is false and whyNotMounted()
    says why, for the test's skip. */
class FatCard
{
public:
    explicit FatCard (const juce::File& folder, const juce::String& formatOptions = {})
        : FatCard (folder, CardFormat::fat, formatOptions)
    {
    }

    FatCard (const juce::File& folder,
             CardFormat cardFormat,
             const juce::String& formatOptions = {},
             int kilobytes = 262144)
        : format (cardFormat)
        , image (folder.getChildFile ("card.img"))
        , mountPoint (folder.getChildFile ("card"))
    {
        mountPoint.createDirectory();

        if (::geteuid() != 0)
        {
            whyNot = "mounting a card image through FUSE needs root here";
            return;
        }

        if (format == CardFormat::fat)
        {
            mounted = qevtest::runShell ("mkfs.vfat " + formatOptions + " -C "
                                         + image.getFullPathName().quoted() + " " + juce::String (kilobytes)
                                         + " >/dev/null 2>&1 && "
                                           "fusefat -o rw+ "
                                         + image.getFullPathName().quoted() + " "
                                         + mountPoint.getFullPathName().quoted() + " >/dev/null 2>&1")
                      == 0;

            if (!mounted)
                whyNot = "no fusefat or mkfs.vfat here";

            return;
        }

        if (qevtest::runShell ("truncate -s " + juce::String (kilobytes) + "K "
                               + image.getFullPathName().quoted() + " && mkfs.exfat " + formatOptions + " "
                               + image.getFullPathName().quoted() + " >/dev/null 2>&1")
            != 0)
        {
            whyNot = "no mkfs.exfat here";
            return;
        }

        juce::String output;

        if (qevtest::runShell ("losetup -f --show " + image.getFullPathName().quoted(), &output) != 0
            || !output.trim().startsWith ("/dev/"))
        {
            whyNot = "no loop device for the exFAT image here (exfat-fuse needs a block device)";
            return;
        }

        loopDevice = output.trim();
        mounted = mount();

        if (!mounted)
            whyNot = "exfat-fuse cannot mount here";
    }

    ~FatCard()
    {
        if (mounted)
            qevtest::runShell ("fusermount -u " + mountPoint.getFullPathName().quoted());

        if (loopDevice.isNotEmpty())
            qevtest::runShell ("losetup -d " + loopDevice.quoted());
    }

    bool valid() const { return mounted; }
    juce::String whyNotMounted() const { return whyNot; }

    /** The names in a folder of the card in the order the card holds them, which a player
        reads, as ls -U shows them. exfat-fuse lists the entries made since it was mounted in
        another order: the exFAT card is mounted again first. */
    juce::StringArray directoryOrder (const juce::String& relative = {}) const
    {
        if (format == CardFormat::exfat && mounted)
        {
            qevtest::runShell ("fusermount -u " + mountPoint.getFullPathName().quoted());
            EXPECT_TRUE (mount()) << "the exFAT card could not be mounted again";
        }

        juce::StringArray names;
        const auto folder = relative.isEmpty() ? mountPoint : mountPoint.getChildFile (relative);
        for (const auto& name : entriesAsReaddirGivesThem (folder.getFullPathName().toStdString()))
            names.add (juce::String::fromUTF8 (name.c_str()));
        return names;
    }

    /** A FAT card's cluster, from its boot sector: what every file takes a whole number of. */
    juce::int64 clusterBytes() const
    {
        juce::FileInputStream in (image);
        unsigned char boot[14] = {};

        if (format != CardFormat::fat || in.read (boot, sizeof (boot)) != (int) sizeof (boot))
            return 0;

        return (juce::int64) (boot[11] | (boot[12] << 8)) * boot[13];
    }

    /** The bytes free on the card, as the file system tells an ordinary user. */
    juce::int64 freeBytes() const
    {
        struct statvfs disk;
        return ::statvfs (mountPoint.getFullPathName().toRawUTF8(), &disk) == 0
                   ? (juce::int64) disk.f_bavail * (juce::int64) disk.f_frsize
                   : -1;
    }

    /** Fills the card with a file of whole clusters ("filler.bin" at its top) until less than
        a cluster more than bytes is free. */
    bool leaveFree (juce::int64 bytes) const
    {
        const auto cluster = clusterBytes();
        const auto filler = (freeBytes() - bytes) / cluster * cluster;

        return cluster > 0 && filler >= 0
               && qevtest::runShell ("head -c " + juce::String (filler) + " /dev/zero > "
                                     + mountPoint.getChildFile ("filler.bin").getFullPathName().quoted())
                      == 0
               && freeBytes() >= bytes && freeBytes() < bytes + cluster;
    }

    CardFormat format;
    juce::File image, mountPoint;
    juce::String loopDevice;
    bool mounted = false;
    juce::String whyNot;

private:
    bool mount() const
    {
        return qevtest::runShell ("mount.exfat-fuse " + loopDevice.quoted() + " "
                                  + mountPoint.getFullPathName().quoted() + " >/dev/null 2>&1")
               == 0;
    }
};

} // namespace qevtest

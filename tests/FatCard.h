#pragma once

#include <TestSupport.h>

#include <cstring>
#include <dirent.h>
#include <string>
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

/** A FAT image of 256 MB mounted through FUSE (fusefat), as the device's card, made with
    mkfs.vfat and formatOptions ("-F 32" for FAT32; FAT16 by default). Where this machine
    cannot mount one, valid() is false and whyNotMounted() says why, for the test's skip. */
class FatCard
{
public:
    explicit FatCard (const juce::File& folder, const juce::String& formatOptions = {})
        : image (folder.getChildFile ("card.img"))
        , mountPoint (folder.getChildFile ("card"))
    {
        mountPoint.createDirectory();

        if (::geteuid() != 0)
        {
            whyNot = "mounting a FAT image through FUSE needs root here";
            return;
        }

        mounted = qevtest::runShell ("mkfs.vfat " + formatOptions + " -C " + image.getFullPathName().quoted()
                                     + " 262144 >/dev/null 2>&1 && "
                                       "fusefat -o rw+ "
                                     + image.getFullPathName().quoted() + " "
                                     + mountPoint.getFullPathName().quoted() + " >/dev/null 2>&1")
                  == 0;

        if (!mounted)
            whyNot = "no fusefat or mkfs.vfat here";
    }

    ~FatCard()
    {
        if (mounted)
            qevtest::runShell ("fusermount -u " + mountPoint.getFullPathName().quoted());
    }

    bool valid() const { return mounted; }
    juce::String whyNotMounted() const { return whyNot; }

    /** The names in a folder of the card in directory order, as ls -U shows them. */
    juce::StringArray directoryOrder (const juce::String& relative = {}) const
    {
        juce::StringArray names;
        const auto folder = relative.isEmpty() ? mountPoint : mountPoint.getChildFile (relative);
        for (const auto& name : entriesAsReaddirGivesThem (folder.getFullPathName().toStdString()))
            names.add (juce::String::fromUTF8 (name.c_str()));
        return names;
    }

    juce::File image, mountPoint;
    bool mounted = false;
    juce::String whyNot;
};

} // namespace qevtest

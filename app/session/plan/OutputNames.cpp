#include "OutputNames.h"

#include <CardNames.h>
#include <juce_myModule/juce_myModule.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace OutputNames
{
namespace
{
/** The real path of a folder (links resolved), as a path text; for a folder that does
    not exist yet, its parent's real path and its name, so that a "QEV_Wav" still to be
    made is keyed as it will be.
*/
juce::String realFolderText (const juce::String& folderText)
{
    char resolved[PATH_MAX];

    if (::realpath (juce::PathText::toBytes (folderText).c_str(), resolved) != nullptr)
        return juce::PathText::fromBytes (resolved, std::strlen (resolved));

    const juce::File folder (folderText);
    const auto parent = folder.getParentDirectory().getFullPathName();

    if (parent != folderText && ::realpath (juce::PathText::toBytes (parent).c_str(), resolved) != nullptr)
        return juce::File::addTrailingSeparator (juce::PathText::fromBytes (resolved, std::strlen (resolved)))
               + folder.getFileName();

    return folderText;
}
} // namespace

bool isNameTooLong (const juce::File& output)
{
    return output.getFileName().getNumBytesAsUTF8() > NAME_MAX
           || output.getFullPathName().getNumBytesAsUTF8() >= PATH_MAX;
}

juce::String outputFolderFor (const juce::File& input,
                              const RunOutputs::Destination& destination,
                              const FolderPlacer& placeFolder)
{
    if (destination.folder.isEmpty())
        return input.getParentDirectory().getChildFile (RunOutputs::outputFolderName).getFullPathName();

    const auto line = input.getFullPathName();
    juce::String longestRoot;

    for (const auto& root : destination.droppedFolders)
    {
        const auto withSlash = juce::File::addTrailingSeparator (root);

        if (line.startsWith (withSlash) && root.length() > longestRoot.length())
            longestRoot = root;
    }

    auto folder = destination.folder;

    if (longestRoot.isEmpty())
        return folder;

    // A dropped folder keeps its structure below its own name, in names the card takes.
    const auto relative = juce::File (longestRoot).getFileName() + "/"
                          + input.getParentDirectory().getFullPathName().substring (longestRoot.length());
    auto source = juce::File (longestRoot).getParentDirectory().getFullPathName();

    for (const auto& component : juce::StringArray::fromTokens (relative, "/", ""))
    {
        if (component.isEmpty())
            continue;

        source = juce::File::addTrailingSeparator (source) + component;
        const auto name = juce::PathText::fromBytes (
            CardNames::cardSafeName (RunOutputs::readableFileName (juce::PathText::toBytes (component)),
                                     false)
                .toStdString());
        folder = placeFolder ? placeFolder (source, folder, name)
                             : juce::File::addTrailingSeparator (folder) + name;
    }

    return folder;
}

juce::File outputFileNamed (const juce::String& folder,
                            const std::string& outputBaseNameBytes,
                            const RunOutputs::Destination& destination)
{
    const auto name = destination.folder.isNotEmpty()
                          ? CardNames::wavNameFor (outputBaseNameBytes)
                          : RunOutputs::readableFileName (outputBaseNameBytes) + ".wav";

    // Appended as text: getChildFile would read a name such as "~x.wav" as a home folder.
    return juce::File (juce::File::addTrailingSeparator (folder)
                       + juce::PathText::fromBytes (name.toStdString()));
}

std::string stemBytesOf (const juce::File& input)
{
    return RunOutputs::stemOf (juce::PathText::toBytes (input.getFileName()));
}

juce::String ownOutputName (const juce::File& input)
{
    const auto fileName = input.getFileName();
    const auto lastDot = fileName.lastIndexOfChar ('.');
    return (lastDot >= 0 ? fileName.substring (0, lastDot) : fileName) + ".wav";
}

juce::String OutputKeys::of (const juce::File& file)
{
    const auto folder = file.getParentDirectory().getFullPathName();
    auto known = realFolders.find (folder);

    if (known == realFolders.end())
        known = realFolders.emplace (folder, realFolderText (folder)).first;

    return CardNames::foldedForCard (juce::File::addTrailingSeparator (known->second) + file.getFileName());
}

juce::String outputKeyOf (const juce::File& file)
{
    return CardNames::foldedForCard (
        juce::File::addTrailingSeparator (realFolderText (file.getParentDirectory().getFullPathName()))
        + file.getFileName());
}
} // namespace OutputNames

namespace ConversionCommand
{
using namespace OutputNames;

juce::File outputFileFor (const juce::File& input, const Destination& destination)
{
    return outputFileNamed (outputFolderFor (input, destination), stemBytesOf (input), destination);
}

juce::File outputFileKeepingExtension (const juce::File& input, const Destination& destination)
{
    return outputFileNamed (outputFolderFor (input, destination),
                            juce::PathText::toBytes (input.getFileName()),
                            destination);
}

juce::File temporaryOutputFor (const juce::File& output, const Destination& destination)
{
    if (destination.folder.isNotEmpty())
    {
        // Mixed (splitmix64's finaliser) so that paths differing only at their end differ in
        // the first digits too: FAT makes a file's short name from those, and slows down with
        // every name that shares them.
        auto hash = (unsigned long long) output.getFullPathName().hashCode64();
        hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
        hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
        hash ^= hash >> 31;

        char name[32];
        std::snprintf (name, sizeof (name), "%016llx.wav.part", hash);
        return juce::File (juce::File::addTrailingSeparator (destination.folder)
                           + RunOutputs::unfinishedFolderName + "/" + juce::String (name));
    }

    const auto name = juce::PathText::toBytes (output.getFileName());
    const auto folder = juce::File::addTrailingSeparator (output.getParentDirectory().getFullPathName());
    std::string temporary = "." + name + ".part";

    if (temporary.size() > NAME_MAX)
    {
        // Cut at a character's start, then tell cut names apart by a hash of the whole.
        auto keep = (size_t) NAME_MAX - 24;

        while (keep > 0 && ((unsigned char) name[keep] & 0xc0) == 0x80)
            --keep;

        char hash[24];
        std::snprintf (hash,
                       sizeof (hash),
                       "-%016llx",
                       (unsigned long long) juce::String (output.getFileName()).hashCode64());
        temporary = "." + name.substr (0, keep) + hash + ".part";
    }

    return juce::File (folder + juce::PathText::fromBytes (temporary));
}
} // namespace ConversionCommand

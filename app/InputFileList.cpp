#include "InputFileList.h"

namespace InputFileList
{

juce::StringArray acceptedExtensions()
{
    return { ".wav", ".ogg", ".au", ".aac", ".ec3", ".caf", ".aif", ".ape", ".mp3", ".wma", ".flac" };
}

juce::String audioFilePattern()
{
    juce::StringArray patterns;

    for (const auto& extension : acceptedExtensions())
        patterns.add ("*" + extension);

    return patterns.joinIntoString (";");
}

bool hasAcceptedExtension (const juce::String& path)
{
    const auto lowerCasePath = path.toLowerCase();

    for (const auto& extension : acceptedExtensions())
        if (lowerCasePath.endsWith (extension))
            return true;

    return false;
}

juce::StringArray findAudioFiles (const juce::File& folder)
{
    juce::StringArray found;

    // JUCE's wildcard match is case-sensitive where file names are, so "A.MP3" would slip
    // through the pattern: every file is listed and the extension tested in lower case.
    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles))
        if (hasAcceptedExtension (file.getFileName()))
            found.add (file.getFullPathName());

    // The directory's own order is arbitrary; "track 2" before "track 10", and exact
    // comparison only breaks ties that differ in case.
    std::sort (found.begin(),
               found.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   const auto natural = a.compareNatural (b);
                   return natural != 0 ? natural < 0 : a.compare (b) < 0;
               });

    return found;
}

juce::String mergeDroppedFiles (const juce::String& existingListText, const juce::StringArray& droppedPaths)
{
    const auto existingText = existingListText.trim();
    const auto existingLines = juce::StringArray::fromTokens (existingText, "\n", "");

    juce::StringArray additions;

    const auto addUnlessListed = [&] (const juce::String& path)
    {
        if (!existingLines.contains (path, false))
            additions.add (path);
    };

    for (const auto& path : droppedPaths)
    {
        // juce::File needs an absolute path; anything else can only be a file name to add.
        if (juce::File::isAbsolutePath (path) && juce::File (path).isDirectory())
            for (const auto& found : findAudioFiles (juce::File (path)))
                addUnlessListed (found);

        if (hasAcceptedExtension (path))
            addUnlessListed (path);
    }

    const auto additionText = additions.joinIntoString ("\n");

    return existingText.isEmpty() ? additionText : existingText + "\n" + additionText;
}

} // namespace InputFileList

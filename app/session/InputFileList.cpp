#include "InputFileList.h"
#include "Localisation.h"

namespace InputFileList
{

// Entries must be in lower case, since hasAcceptedExtension() lowers only the path it compares,
// and must start with the dot: a bare "wav" would also accept a file called "mywav".
juce::StringArray acceptedExtensions()
{
    // clang-format off
    return {
        // the program's first list
        ".wav", ".ogg", ".au", ".aac", ".ec3", ".caf", ".aif", ".ape", ".mp3", ".wma", ".flac",
        // more audio
        ".m4a", ".m4b", ".opus", ".oga", ".spx", ".aiff", ".aifc", ".wv", ".mka", ".mp2", ".mpga",
        ".ac3", ".eac3", ".dts", ".amr", ".tta", ".w64", ".rf64", ".mpc", ".dsf", ".dff", ".ra",
        ".snd",
        // video: its audio is converted
        ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".wmv", ".asf", ".flv", ".f4v", ".3gp",
        ".3g2", ".ts", ".m2ts", ".mts", ".mpg", ".mpeg", ".vob", ".ogv", ".rm", ".rmvb",
    };
    // clang-format on
}

// Spells each letter in both cases, so that a case-sensitive match still finds "SONG.MP3": ".mp3"
// becomes "*.[mM][pP]3". The dot and digits have no upper case and stay as they are.
juce::String audioFilePattern()
{
    juce::StringArray patterns;

    for (const auto& extension : acceptedExtensions())
    {
        juce::String pattern ("*");

        // getAndAdvance() moves p on, which is why the loop has no step of its own.
        for (auto p = extension.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const auto upper = juce::CharacterFunctions::toUpperCase (c);

            if (upper != c)
                pattern << "[" << juce::String::charToString (c) << juce::String::charToString (upper) << "]";
            else
                pattern << juce::String::charToString (c);
        }

        patterns.add (pattern);
    }

    return patterns.joinIntoString (";");
}

// Only the end of the path counts: "a.wav.part" is refused, and so is "x.wav/" because of its
// slash.
bool hasAcceptedExtension (const juce::String& path)
{
    const auto lowerCasePath = path.toLowerCase();

    for (const auto& extension : acceptedExtensions())
        if (lowerCasePath.endsWith (extension))
            return true;

    return false;
}

FolderContents searchFolder (const juce::File& folder)
{
    FolderContents contents;

    // JUCE's wildcard match is case-sensitive where file names are, so "A.MP3" would slip
    // through the pattern: every file is listed and the extension tested in lower case.
    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles))
    {
        if (hasAcceptedExtension (file.getFileName()))
            contents.audioFiles.add (file.getFullPathName());
        else
            ++contents.otherFiles;
    }

    // The directory's own order is arbitrary; "track 2" before "track 10", and exact
    // comparison only breaks ties that differ in case.
    std::sort (contents.audioFiles.begin(),
               contents.audioFiles.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   const auto natural = a.compareNatural (b);
                   return natural != 0 ? natural < 0 : a.compare (b) < 0;
               });

    return contents;
}

juce::StringArray findAudioFiles (const juce::File& folder) { return searchFolder (folder).audioFiles; }

DropResult addDroppedFiles (const juce::String& existingListText, const juce::StringArray& droppedPaths)
{
    const auto existingText = existingListText.trim();
    const auto existingLines = juce::StringArray::fromTokens (existingText, "\n", "");

    DropResult result;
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
        {
            const auto contents = searchFolder (juce::File (path));

            for (const auto& found : contents.audioFiles)
                addUnlessListed (found);

            result.filesNotAdded += contents.otherFiles;

            // A folder named like an audio file ("x.wav/") is a folder: only its files count.
            continue;
        }

        if (hasAcceptedExtension (path))
            addUnlessListed (path);
        else
            ++result.filesNotAdded;
    }

    const auto additionText = additions.joinIntoString ("\n");

    result.listText = existingText.isEmpty() ? additionText : existingText + "\n" + additionText;
    result.message = filesNotAddedMessage (result.filesNotAdded);
    return result;
}

juce::String mergeDroppedFiles (const juce::String& existingListText, const juce::StringArray& droppedPaths)
{
    return addDroppedFiles (existingListText, droppedPaths).listText;
}

juce::String filesNotAddedMessage (int count)
{
    // The empty text tells addDroppedFiles() that there is nothing to say.
    if (count <= 0)
        return {};

    if (count == 1)
        return juce::translate ("1 file was not added to the list: not an audio or video format");

    return LocalisableText{
        "%1 files were not added to the list: not an audio or video format",
        { juce::String (count) }
    }.translated();
}

} // namespace InputFileList

#include "ConversionCommand.h"

#include <sys/stat.h>

namespace ConversionCommand
{

namespace
{
/** Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past
    U+10FFFF. JUCE's own check lets overlong forms through, and JUCE then sizes a copy of such
    text by its characters but copies its bytes, writing past the end of the copy.
*/
bool isWellFormedUtf8 (const char* text)
{
    for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0;)
    {
        const auto lead = *p++;

        if (lead < 0x80)
            continue;

        int extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the allowed range of the first continuation byte

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        for (int i = 0; i < extra; ++i, ++p)
            if (*p < (i == 0 ? low : 0x80) || *p > (i == 0 ? high : 0xbf))
                return false;
    }

    return true;
}

// True when both paths name one file, however it is reached (links, "QEV_Wav" being a
// link to the input's own folder, ...): deleting or writing one would destroy the other.
bool isSameFile (const juce::String& first, const juce::String& second)
{
    struct stat firstInfo, secondInfo;

    return ::stat (first.toRawUTF8(), &firstInfo) == 0 && ::stat (second.toRawUTF8(), &secondInfo) == 0
           && firstInfo.st_dev == secondInfo.st_dev && firstInfo.st_ino == secondInfo.st_ino;
}
} // namespace

juce::String quoteForShell (const juce::String& text)
{
    juce::String quoted ("\"");
    quoted.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '\\' || c == '"' || c == '$' || c == '`')
            quoted << '\\';

        quoted << juce::String::charToString (c);
    }

    return quoted + "\"";
}

juce::StringArray splitArguments (const juce::String& argumentText)
{
    return juce::CommandLineTokeniser::words (argumentText);
}

juce::String quoteArguments (const juce::String& argumentText)
{
    juce::StringArray quoted;

    for (const auto& word : splitArguments (argumentText))
        quoted.add (quoteForShell (word));

    return quoted.joinIntoString (" ");
}

juce::File outputFileFor (const juce::File& input)
{
    // Not File::getFileNameWithoutExtension: it keeps ".mp3" whole, where the name
    // without its last extension is empty.
    const auto fileName = input.getFileName();
    const auto lastDot = fileName.lastIndexOfChar ('.');
    const auto baseName = lastDot >= 0 ? fileName.substring (0, lastDot) : fileName;

    const auto folder = input.getParentDirectory().getChildFile (outputFolderName);

    // Appended as text: getChildFile would read a name such as "~x.wav" as a home folder.
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + baseName + ".wav");
}

juce::String buildCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments,
                               const juce::String& outputPath)
{
    juce::StringArray parts{ "exec", quoteForShell (ffmpegPath), "-i", quoteForShell (inputPath) };

    const auto options = quoteArguments (optionArguments);

    if (options.isNotEmpty())
        parts.add (options);

    parts.add (quoteForShell (outputPath));
    parts.add ("-y");

    return parts.joinIntoString (" ");
}

int queueConversions (const juce::String& inputListText,
                      const juce::String& ffmpegPath,
                      const juce::String& optionArguments,
                      juce::Array<juce::CommandRunner::CommandInfo>& queue)
{
    int appended = 0;

    for (const auto& line : juce::StringArray::fromTokens (inputListText.trim(), "\n", ""))
    {
        // The line itself goes to FFmpeg, so only a plain absolute path is usable: juce::File
        // would expand "~" and resolve relative paths against a working folder FFmpeg never sees.
        if (!line.startsWithChar ('/'))
            continue;

        // A name whose bytes are not UTF-8 is no text: read character by character it becomes
        // another name, which may be another file's, so such a line is never converted.
        if (!isWellFormedUtf8 (line.toRawUTF8()))
            continue;

        const juce::File input (line);
        const auto output = outputFileFor (input);
        const auto outputFolder = output.getParentDirectory();

        if (!outputFolder.isDirectory())
            outputFolder.createDirectory();

        if (!input.existsAsFile())
            continue;

        if (isSameFile (line, output.getFullPathName()))
            continue;

        if (output.existsAsFile())
            output.deleteFile();

        if (!outputFolder.isDirectory())
            outputFolder.createDirectory();

        juce::CommandRunner::CommandInfo command;
        command.inputPath = line;
        command.outputPath = output.getFullPathName();
        command.commandLine = buildCommandLine (ffmpegPath, line, optionArguments, command.outputPath);
        command.queued = true;

        queue.add (command);
        ++appended;
    }

    return appended;
}

} // namespace ConversionCommand

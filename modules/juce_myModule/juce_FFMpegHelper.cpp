#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace juce
{

namespace
{
/** FFmpeg prints file names and tags as they are; bytes that are not valid UTF-8 become
    '?' so that such a line still turns into text.
*/
String textFromBytes (const char* bytes, int length)
{
    if (CharPointer_UTF8::isValidString (bytes, length))
        return String::fromUTF8 (bytes, length);

    std::string cleaned (bytes, (size_t) length);

    for (auto& c : cleaned)
        if ((unsigned char) c >= 0x80)
            c = '?';

    return String::fromUTF8 (cleaned.data(), length);
}

/** The leading decimal number of a field (blanks, sign, digits, point, exponent), or 0
    when the field does not begin with one. Read without the C locale's decimal point.
*/
double leadingNumber (const String& field)
{
    auto p = field.getCharPointer();

    while (p.isWhitespace())
        ++p;

    const auto start = p;

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;

    while (p.isDigit())
    {
        ++p;
        ++digits;
    }

    if (*p == '.')
    {
        ++p;

        while (p.isDigit())
        {
            ++p;
            ++digits;
        }
    }

    if (digits == 0)
        return 0.0;

    String number (start, p);

    if (*p == 'e' || *p == 'E')
    {
        auto exponent = p + 1;
        const bool negative = *exponent == '-';

        if (*exponent == '+' || *exponent == '-')
            ++exponent;

        // JUCE reads the exponent into an int that overflows on long exponents: it gets a
        // saturated one instead. A line is far shorter than the margin, so a saturated
        // exponent still makes the number 0 or infinite exactly when the true one does.
        constexpr int saturatedExponent = 1000000;
        int value = 0;
        bool hasDigits = false;

        for (; exponent.isDigit(); ++exponent)
        {
            value = jmin (saturatedExponent, value * 10 + (int) (*exponent - '0'));
            hasDigits = true;
        }

        if (hasDigits)
            number << 'e' << (negative ? "-" : "") << value;
    }

    return number.getDoubleValue();
}
} // namespace

//==============================================================================
FFMpegHelper::FFMpegHelper()
    : ffmpegPath (findFFmpegExecutable())
{
    runner.addListener (this);
}

FFMpegHelper::~FFMpegHelper()
{
    // The runner calls back into this object: its thread must end while we are whole.
    runner.stopRunning();
}

//==============================================================================
void FFMpegHelper::commandMessageUpdate (String message, void* data, int size)
{
    if (message == "new line" || message == "return line")
    {
        handleOutputLine (static_cast<const char*> (data), size);
    }
    else if (message == "end item")
    {
        if (auto* command = static_cast<const CommandRunner::CommandInfo*> (data))
            progress.outcome = command->outcome;

        // Whatever happened: a killed FFmpeg (Stop included) leaves a partial file that gets a
        // truthful header. The file is this command's own fresh output, so it is made canonical
        // in place, with no second copy of a long recording. Only a Stop that arrives while that
        // is under way abandons it, so that the runner stops promptly; the file is then left
        // incomplete and never canonical, so that it is not taken for a converted one.
        const bool stopAlreadyRequested = runner.threadShouldExit();
        WavNormaliser::normaliseInPlace (progress.writtenPath(),
                                         [this, stopAlreadyRequested]
                                         { return !stopAlreadyRequested && runner.threadShouldExit(); });

        sent2Listener ("end item", &progress, (int) sizeof (progress));
    }
    else if (message == "start item")
    {
        if (auto* command = static_cast<const CommandRunner::CommandInfo*> (data))
        {
            progress.inputPath = command->inputPath;
            progress.outputPath = command->outputPath;
            progress.temporaryPath = command->temporaryPath;
            progress.commandLine = command->commandLine;
        }

        // The runner has already taken the current command off the queue.
        progress.index = progress.total - runner.commandQueue.size();
        progress.outcome = {};
        progress.lastOutputLine = {};

        sent2Listener ("start item", &progress, (int) sizeof (progress));
    }
    else if (message == "start")
    {
        sent2Listener ("start", nullptr, 0);
    }
    else if (message == "end all")
    {
        sent2Listener ("end", nullptr, 0);
    }
}

void FFMpegHelper::handleOutputLine (const char* line, int size)
{
    if (line == nullptr || size <= 0)
        return;

    // The runner's NUL over the terminator ends the text. When a CR-ended piece shares the
    // runner's buffer with a later LF-ended one, both arrive as one line: each console
    // line inside is read on its own, so that no position is lost or misread.
    const auto length = (int) ::strnlen (line, (size_t) size);

    for (const auto& piece : StringArray::fromTokens (textFromBytes (line, length), "\r\n", ""))
    {
        const auto text = piece.trim();

        if (text.isNotEmpty())
            handleConsoleLine (text);
    }
}

void FFMpegHelper::handleConsoleLine (const String& text)
{
    progress.lastOutputLine = text;

    // Video progress lines begin with "frame"; for audio-only output FFmpeg begins them
    // with "size=".
    if (text.startsWith ("frame") || text.startsWith ("size="))
    {
        const auto value = getStringBetween (text, "time=", " ");

        if (value.isNotEmpty())
        {
            progress.time = timeStringToFloat (value);
            sent2Listener ("time", &progress.time, (int) sizeof (progress.time));
        }
    }
    else if (text.contains ("Duration:"))
    {
        const auto value = getStringBetween (text, "Duration: ", ",");

        if (value.isNotEmpty())
        {
            progress.duration = timeStringToFloat (value);
            progress.time = 0.0f;
            sent2Listener ("duration", &progress.duration, (int) sizeof (progress.duration));
        }
    }
}

void FFMpegHelper::sent2Listener (String message, void* data, int size)
{
    callEachListener ([&] (FFMpegHelperRunnerListener& l) { l.ffMessageUpdate (message, data, size); });
}

//==============================================================================
String FFMpegHelper::getStringBetween (String text, String startMarker, String endMarker)
{
    int from = 0;

    if (startMarker.isNotEmpty())
    {
        from = text.indexOf (startMarker);

        if (from < 0)
            return {};
    }

    // The end marker is looked for from where the start marker begins, not after it.
    const auto to = text.indexOf (from, endMarker);
    const auto start = from + startMarker.length();

    if (to <= 0 || to <= start)
        return {};

    return text.substring (start, to);
}

float FFMpegHelper::timeStringToFloat (String text)
{
    float fields[3] = { 0.0f, 0.0f, 0.0f };
    int fieldStart = 0;

    for (int i = 0; i < 3; ++i)
    {
        const auto colon = text.indexOfChar (fieldStart, ':');
        fields[i] = (float) leadingNumber (text.substring (fieldStart, colon < 0 ? text.length() : colon));

        if (colon < 0)
            break;

        fieldStart = colon + 1;
    }

    return (fields[0] * 3600.0f + fields[1] * 60.0f) + fields[2];
}

//==============================================================================
String FFMpegHelper::findFFmpegExecutable()
{
    const auto* searchPath = std::getenv ("PATH");

    return findFFmpegExecutable (File::getSpecialLocation (File::currentExecutableFile).getParentDirectory(),
                                 searchPath != nullptr ? String::fromUTF8 (searchPath)
                                                       : String ("/usr/local/bin:/usr/bin:/bin"));
}

String FFMpegHelper::findFFmpegExecutable (const File& folderBesideUs, const String& searchPath)
{
    if (folderBesideUs != File())
    {
        const auto besideUs = folderBesideUs.getChildFile ("ffmpeg");

        if (besideUs.existsAsFile())
            return besideUs.getFullPathName();
    }

    for (const auto& folder : StringArray::fromTokens (searchPath, ":", ""))
    {
        if (!File::isAbsolutePath (folder))
            continue;

        const auto candidate = File (folder).getChildFile ("ffmpeg");

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}

} // namespace juce

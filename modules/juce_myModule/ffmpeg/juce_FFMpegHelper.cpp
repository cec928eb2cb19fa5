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
        // An owner that finishes its outputs itself does it once the listeners hear of the end.
        if (finishesOutputs)
        {
            const bool stopAlreadyRequested = runner.threadShouldExit();
            const auto shouldAbort = [this, stopAlreadyRequested]
            { return !stopAlreadyRequested && runner.threadShouldExit(); };

            if (pump.isActive())
            {
                // Written as FFmpeg converted: only what it wrote is left to be proved.
                progress.streamed = pump.end (progress.outcome.succeeded(), shouldAbort);
                progress.outputTooLarge = progress.streamed.verdict == OutputPump::Result::Verdict::tooLarge;
            }
            else
            {
                const auto rewrite = WavNormaliser::normaliseInPlace (progress.writtenPath(), shouldAbort);
                progress.outputTooLarge = rewrite == WavNormaliser::Result::tooLarge;
            }
        }

        progress.reasonLine = reason.get();

        sent2Listener ("end item", &progress, (int) sizeof (progress));
    }
    else if (message == "start item")
    {
        progress.outputStreamed = false;
        progress.streamed = {};

        if (auto* command = static_cast<CommandRunner::CommandInfo*> (data))
        {
            progress.inputPath = command->inputPath;
            progress.outputPath = command->outputPath;
            progress.temporaryPath = command->temporaryPath;
            progress.commandLine = command->commandLine;

            if (command->streamsOutput)
            {
                // The runner hands the pipe's write end to FFmpeg as its descriptor 3.
                progress.outputStreamed = true;
                command->outputStreamFd =
                    pump.begin (progress.writtenPath(),
                                true,
                                { command->directIo, command->readsBackFromDevice, readBackLock.get() });
            }
        }

        // The runner has already taken the current command off the queue.
        progress.index = progress.total - runner.commandQueue.size();
        progress.outcome = {};
        progress.lastOutputLine = {};
        progress.reasonLine = {};
        progress.outputTooLarge = false;
        progress.outputBytesPerSecond = 0.0;
        describingOutput = false;
        reason.clear();
        audioStreams.clear();
        progress.audioStreamChoices.clear();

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
    reason.add (text);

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
    else if (text.startsWith ("Output #"))
    {
        describingOutput = true;
        audioStreams.read (text);
        progress.audioStreamChoices = audioStreams.choices();
    }
    else if (describingOutput && progress.outputBytesPerSecond <= 0.0 && text.startsWith ("Stream #"))
    {
        progress.outputBytesPerSecond = pcmBytesPerSecond (text);

        // Said before FFmpeg writes its first sample, so that an output that cannot fit is
        // stopped before it fills the disk.
        if (progress.outputBytesPerSecond > 0.0)
            sent2Listener ("output format", &progress.outputBytesPerSecond, (int) sizeof (double));
    }
    else if (!describingOutput && (text.startsWith ("Stream #") || text.startsWith ("Stream mapping:")))
    {
        audioStreams.read (text);
    }
    else if (text.contains ("Duration:") && !describingOutput)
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

double FFMpegHelper::pcmBytesPerSecond (const String& streamLine)
{
    const auto description = streamLine.fromFirstOccurrenceOf ("Audio: ", false, false);
    const auto codec =
        description.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (",", false, false);

    if (!codec.startsWith ("pcm_"))
        return 0.0;

    const auto digits = codec.substring (4).retainCharacters ("0123456789");
    const auto bytesPerSample = codec.contains ("law") ? 1 : digits.getIntValue() / 8;
    const auto fields = StringArray::fromTokens (description, ",", "");
    int rate = 0, channels = 0;

    for (int i = 0; i < fields.size(); ++i)
    {
        const auto field = fields[i].trim();

        if (field.endsWith (" Hz"))
        {
            rate = field.getIntValue();
            const auto layout = fields[i + 1].trim().upToFirstOccurrenceOf ("(", false, false);
            static const std::pair<const char*, int> layouts[] = {
                { "mono", 1 },      { "stereo", 2 }, { "2.1", 3 }, { "3.0", 3 }, { "quad", 4 },
                { "4.0", 4 },       { "4.1", 5 },    { "5.0", 5 }, { "5.1", 6 }, { "6.0", 6 },
                { "hexagonal", 6 }, { "6.1", 7 },    { "7.0", 7 }, { "7.1", 8 }, { "octagonal", 8 }
            };

            for (const auto& [name, count] : layouts)
                if (layout == name)
                    channels = count;

            if (layout.endsWith (" channels"))
                channels = layout.getIntValue();
        }
    }

    if (rate > 0 && channels > 0 && bytesPerSample > 0)
        return (double) rate * channels * bytesPerSample;

    // Otherwise the bit rate FFmpeg gives, exact for PCM but for its rounding.
    for (const auto& field : fields)
        if (field.trim().endsWith (" kb/s"))
            return field.trim().getDoubleValue() * 1000.0 / 8.0;

    return 0.0;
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
    return findFFmpegExecutable (File::getSpecialLocation (File::currentExecutableFile).getParentDirectory(),
                                 SearchPath::ofThisProcess());
}

String FFMpegHelper::findFFmpegExecutable (const File& folderBesideUs, const String& searchPath)
{
    if (folderBesideUs != File())
    {
        const auto besideUs = folderBesideUs.getChildFile ("ffmpeg");

        if (besideUs.existsAsFile())
            return besideUs.getFullPathName();
    }

    const auto onSearchPath = SearchPath::findExecutable ("ffmpeg", searchPath);
    return onSearchPath.existsAsFile() ? onSearchPath.getFullPathName() : String();
}

} // namespace juce

// The FFmpeg output interpreter on arbitrary console output: every line goes through the
// helper as the runner delivers it, and the text helpers get pieces of it; nothing may
// crash or read out of bounds (duration and time may be any float: percentOf copes).
#include <juce_myModule/juce_myModule.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::FFMpegHelper helper;

    helper.progress = {};
    const std::string text (reinterpret_cast<const char*> (data), size);

    // Lines as the runner hands them over: terminator replaced by a NUL.
    for (size_t start = 0; start < text.size();)
    {
        auto end = text.find_first_of ("\r\n", start);
        const bool isReturn = end != std::string::npos && text[end] == '\r';

        if (end == std::string::npos)
            end = text.size();

        std::string line = text.substr (start, end - start);
        line.push_back ('\0');
        helper.commandMessageUpdate (isReturn ? "return line" : "new line", line.data(), (int) line.size());
        start = end + 1;
    }

    if (juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
    {
        const auto s = juce::String::fromUTF8 (text.data(), (int) text.size());
        const auto third = s.length() / 3;
        // Pieces cut as our code cuts them, with an end: JUCE's one-argument substring copies
        // text with overlong UTF-8 forms past the end of its buffer.
        const auto between = juce::FFMpegHelper::getStringBetween (s,
                                                                   s.substring (0, third),
                                                                   s.substring (2 * third, s.length()));

        if (between.length() > s.length())
            std::abort();

        juce::ignoreUnused (juce::FFMpegHelper::timeStringToFloat (s));
    }

    return 0;
}

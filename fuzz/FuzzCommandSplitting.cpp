// Command-line splitting on arbitrary text: the runner's splitCommandLine, and the
// catalogue-argument splitting and quoting. Quoting the words and splitting again gives
// the same words; the runner's splitting keeps each quoted word as one piece.
#include <ConversionCommand.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);

    // juce::String holds UTF-8 only; what the program splits always came from a String.
    if (!juce::CharPointer_UTF8::isValidString (text, (int) size))
        return 0;

    const auto input = juce::String::fromUTF8 (text, (int) size);

    const auto pieces = juce::ShellChildProcess::splitCommandLine (input);

    if (pieces.joinIntoString ({}).length() > input.length())
        std::abort();

    const auto words = ConversionCommand::splitArguments (input);
    const auto quoted = ConversionCommand::quoteArguments (input);

    if (ConversionCommand::splitArguments (quoted) != words)
        std::abort();

    if (!words.isEmpty())
    {
        juce::StringArray expected;

        for (auto& word : words)
            expected.add (ConversionCommand::quoteForShell (word));

        if (juce::ShellChildProcess::splitCommandLine (quoted) != expected)
            std::abort();
    }

    return 0;
}

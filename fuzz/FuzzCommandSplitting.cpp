// Command-text splitting on arbitrary text: the one tokeniser behind the runner's
// splitCommandLine and the catalogue's splitArguments, and the quoting of words. Every raw
// piece is a word on its own again, with the same unquoted form; quoting the words and
// splitting again gives the same words; the runner keeps each quoted word as one piece.
#include <ConversionCommand.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);

    // juce::String holds UTF-8 only; what the program splits always came from a String.
    if (!juce::CharPointer_UTF8::isValidString (text, (int) size))
        return 0;

    const auto input = juce::String::fromUTF8 (text, (int) size);
    const auto tokens = juce::CommandLineTokeniser::tokenise (input);

    juce::StringArray pieces, words;
    int rawLength = 0;

    for (const auto& token : tokens)
    {
        const auto again = juce::CommandLineTokeniser::tokenise (token.raw);

        if (again.size() != 1 || again.getReference (0) != token)
            std::abort();

        pieces.add (token.raw);
        words.add (token.word);
        rawLength += token.raw.length();
    }

    if (rawLength > input.length() || juce::ShellChildProcess::splitCommandLine (input) != pieces
        || ConversionCommand::splitArguments (input) != words)
        std::abort();

    const auto quoted = ConversionCommand::quoteArguments (input);

    if (ConversionCommand::splitArguments (quoted) != words)
        std::abort();

    juce::StringArray expected;

    for (auto& word : words)
        expected.add (ConversionCommand::quoteForShell (word));

    if (juce::ShellChildProcess::splitCommandLine (quoted) != expected)
        std::abort();

    return 0;
}

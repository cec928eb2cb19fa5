/*
 * Splits command text in a single pass, carrying the open quote and a half-built token from one
 * character to the next. Each token grows in both forms at once, and a separator outside quotes or
 * the end of the text closes it. The two list methods run that same pass and keep one form each.
 */
namespace juce
{

namespace
{
// Inside double quotes the shell gives a backslash a meaning only before these.
bool isEscapableInDoubleQuotes (juce_wchar c) noexcept
{
    return c == '\\' || c == '"' || c == '$' || c == '`' || c == '\n';
}
} // namespace

Array<CommandLineTokeniser::Token> CommandLineTokeniser::tokenise (const String& text)
{
    enum class Quote
    {
        none,
        single,
        doubled
    };

    Array<Token> tokens;
    Token token;
    bool isWord = false; // a quote makes a word even when nothing is between the quotes
    auto quote = Quote::none;

    const auto finishToken = [&]
    {
        if (isWord)
            tokens.add (token);

        // Reset even when nothing was added: a continued line standing alone has filled raw, which
        // would otherwise leak into the next word.
        token = {};
        isWord = false;
    };

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote == Quote::none && isSeparator (c))
        {
            finishToken();
            continue;
        }

        token.raw << String::charToString (c);

        if (quote == Quote::single)
        {
            // isWord needs no setting here, since the opening quote has already set it.
            if (c == '\'')
                quote = Quote::none;
            else
                token.word << String::charToString (c);

            continue;
        }

        // Bare \b gives b, but "a\b\$c" gives a\b$c: the first backslash falls through as a plain
        // character. The isEmpty test comes before *p, so a final backslash stays literal.
        if (c == '\\' && !p.isEmpty() && (quote == Quote::none || isEscapableInDoubleQuotes (*p)))
        {
            const auto escaped = p.getAndAdvance();
            token.raw << String::charToString (escaped);

            // A backslash and a line feed together only continue the line.
            if (escaped != '\n')
            {
                token.word << String::charToString (escaped);
                isWord = true;
            }

            continue;
        }

        if (quote == Quote::doubled && c == '"')
            quote = Quote::none;
        else if (quote == Quote::none && c == '"')
            quote = Quote::doubled;
        else if (quote == Quote::none && c == '\'')
            quote = Quote::single;
        else
            token.word << String::charToString (c);

        isWord = true;
    }

    // The last word has no separator after it, and an unclosed quote also ends here.
    finishToken();
    return tokens;
}

StringArray CommandLineTokeniser::rawPieces (const String& text)
{
    StringArray pieces;

    for (const auto& token : tokenise (text))
        pieces.add (token.raw);

    return pieces;
}

StringArray CommandLineTokeniser::words (const String& text)
{
    StringArray result;

    for (const auto& token : tokenise (text))
        result.add (token.word);

    return result;
}

} // namespace juce

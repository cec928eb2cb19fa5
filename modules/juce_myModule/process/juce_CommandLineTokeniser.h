#pragma once

namespace juce
{

/**
    Cuts command text into words by the POSIX shell's rules for quoting, and by nothing
    else: no expansions, no operators, no comments. The runner uses it to hand the shell
    a command line, and the option catalogue to turn an option code into FFmpeg's
    arguments, so that both read the same text as the same words.

    - Words end at blanks, tabs and line feeds outside quotes, and also at carriage returns
      (the shell would keep a CR in the word; text edited with CR LF line ends splits here
      as with LF).
    - Single quotes: everything up to the next single quote is literal.
    - Double quotes: a backslash escapes only a backslash, double quote, dollar sign, back
      quote or line feed (and a backslash with a line feed is removed, as a continued
      line); any other backslash stays.
    - Outside quotes a backslash makes the next character literal; with a line feed it is a
      continued line and is removed; at the very end of the text it stays as it is.
    - An unclosed quote runs to the end of the text. A quoted empty stretch ('' or "") is
      a word; text that holds only separators and continued lines gives none.
    - Characters such as ; | & $ ` ( ) # stay plain characters of the words.

    Each token is seen in two ways from one pass: as its raw piece, the word exactly as
    it stands in the text, quotes and backslashes kept (what the shell must be given), and
    as the word itself, quotes and escapes removed (what the shell hands to a command).
    Pieces joined by single blanks are read by the shell as the same words, as long as
    the text does not end inside a quote or with a lone backslash.
*/
class CommandLineTokeniser
{
public:
    /** One word of the text, in both of its forms. */
    struct Token
    {
        String raw;  ///< as it stands in the text: quotes and backslashes kept
        String word; ///< as a command receives it: quotes and escapes removed

        bool operator== (const Token& other) const { return raw == other.raw && word == other.word; }
        bool operator!= (const Token& other) const { return !operator== (other); }
    };

    /** Every word of text, in order. */
    static Array<Token> tokenise (const String& text);

    /** The raw pieces of the words of text. */
    static StringArray rawPieces (const String& text);

    /** The words of text, unquoted. */
    static StringArray words (const String& text);

    /** True for the characters that end a word outside quotes: blank, tab, CR and LF. */
    static bool isSeparator (juce_wchar c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }
};

} // namespace juce

#pragma once

namespace juce
{

/**
    File paths as text. Linux allows any byte but "/" and NUL in a name: line feeds, and
    bytes that are no UTF-8 (Latin-1 or GBK names unpacked from Windows archives). Such a
    path cannot be held in a juce::String or shown on one line of the input list, so it is
    written in its path text: every byte of a malformed UTF-8 sequence and every control
    character as \xNN (two upper-case hex digits), everything else as it is. A backslash
    that would read as such an escape ("\x41") is written as \x5C itself.

    fromBytes and toBytes are exact inverses: toBytes (fromBytes (b)) == b for every byte
    string b. A text typed by hand reads the same way: "\x" with two hex digits is that
    byte, any other backslash is a backslash. Everything that hands a path to the system
    goes through toBytes.
*/
struct PathText
{
    /** The path text of a name or path given as raw bytes. Always well-formed UTF-8 with no
        control characters. */
    static String fromBytes (const char* bytes, size_t size);
    static String fromBytes (const std::string& bytes);

    /** The bytes a path text stands for. */
    static std::string toBytes (const String& text);

    /** True when the bytes are well-formed UTF-8 as RFC 3629 defines it: no overlong forms,
        no surrogates, nothing past U+10FFFF. */
    static bool isWellFormedUtf8 (const char* bytes, size_t size);

    /** The length of the well-formed UTF-8 sequence that starts at p (1 to 4), or 0 when it
        is malformed or cut short by end. */
    static int wellFormedSequenceLength (const unsigned char* p, const unsigned char* end);
};

} // namespace juce

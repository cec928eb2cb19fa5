/*
 * Converts between raw path bytes and their escaped text form, moving through the input by single
 * bytes, escapes or whole UTF-8 sequences. wellFormedSequenceLength alone decides what counts as
 * UTF-8: isWellFormedUtf8 steps by its result, and fromBytes copies what it accepts unless another
 * rule calls for an escape. Both directions use isEscapeAt, so a change to the escape form has to
 * reach appendEscaped and toBytes together.
 */
namespace juce
{

namespace
{
bool isHexDigit (unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a digit that isHexDigit has accepted. Or-ing in 0x20 folds upper case to lower: 'C'
// (0x43) becomes 'c' (0x63), giving 2 + 10 = 12.
int hexValue (unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool isEscapeAt (const unsigned char* p, const unsigned char* end)
{
    return end - p >= 4 && p[0] == '\\' && p[1] == 'x' && isHexDigit (p[2]) && isHexDigit (p[3]);
}

void appendEscaped (std::string& text, unsigned char byte)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    text += "\\x";
    text += hexDigits[byte >> 4];
    text += hexDigits[byte & 15];
}
} // namespace

int PathText::wellFormedSequenceLength (const unsigned char* p, const unsigned char* end)
{
    if (p >= end)
        return 0;

    const auto lead = *p;

    if (lead < 0x80)
        return 1;

    int extra = 0;
    unsigned char low = 0x80, high = 0xbf; // the allowed range of the first continuation byte

    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        extra = 2;
        // After E0 a byte below A0 would be an overlong form; after ED one above 9F would be a
        // surrogate.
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
        return 0;

    // The lead byte counts too: E2 82 at the very end leaves 2 bytes with extra at 2, so the
    // sequence is cut short.
    if (end - p <= extra)
        return 0;

    for (int i = 1; i <= extra; ++i)
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xbf))
            return 0;

    return 1 + extra;
}

bool PathText::isWellFormedUtf8 (const char* bytes, size_t size)
{
    auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + size;

    while (p < end)
    {
        const auto length = wellFormedSequenceLength (p, end);

        if (length == 0)
            return false;

        p += length;
    }

    return true;
}

String PathText::fromBytes (const char* bytes, size_t size)
{
    std::string text;
    text.reserve (size + 8);

    auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + size;

    while (p < end)
    {
        const auto length = wellFormedSequenceLength (p, end);

        // Just one byte is escaped before reading resumes, so E2 82 41 becomes "\xE2\x82A".
        if (length == 0 || *p < 0x20 || *p == 0x7f || isEscapeAt (p, end))
        {
            appendEscaped (text, *p);
            ++p;
        }
        else
        {
            text.append (reinterpret_cast<const char*> (p), (size_t) length);
            p += length;
        }
    }

    return String::fromUTF8 (text.data(), (int) text.size());
}

String PathText::fromBytes (const std::string& bytes) { return fromBytes (bytes.data(), bytes.size()); }

std::string PathText::toBytes (const String& text)
{
    // strlen, not getNumBytesAsUTF8: a String that came in holding malformed UTF-8 must be
    // read as the bytes it holds, not walked character by character.
    const auto* start = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto* end = start + std::strlen (text.toRawUTF8());
    std::string bytes;
    bytes.reserve ((size_t) (end - start));

    for (auto* p = start; p < end;)
    {
        if (isEscapeAt (p, end))
        {
            bytes += (char) (hexValue (p[2]) * 16 + hexValue (p[3]));
            // Skipping the whole escape keeps a decoded backslash from being read again: "\x5Cx41"
            // yields the four characters "\x41".
            p += 4;
        }
        else
            bytes += (char) *p++;
    }

    return bytes;
}

} // namespace juce

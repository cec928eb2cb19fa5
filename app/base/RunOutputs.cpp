/*
 * Makes readable text of file names whose bytes may not be UTF-8, and takes the extension off a
 * name. readableFileName tries three ways in turn: the bytes as they are, the legacy encoding that
 * goes with the installed translation table, and last a replacement byte by byte. The result for a
 * legacy name therefore depends on which table is installed at the time of the call.
 */
#include "RunOutputs.h"
#include "Localisation.h"

#include <juce_myModule/juce_myModule.h>

#include <iconv.h>
#include <optional>

namespace RunOutputs
{
const char* legacyNameEncoding()
{
    switch (installedTranslationTable())
    {
        case TranslationTable::simplifiedChinese: return "GB18030";
        case TranslationTable::traditionalChinese: return "BIG5";
        case TranslationTable::english: break;
    }

    return "WINDOWS-1252";
}

namespace
{
/** The bytes decoded from encoding, when every one of them makes a character that is not
    a control character. */
std::optional<std::string> decodeCleanly (const std::string& bytes, const char* encoding)
{
    const auto converter = ::iconv_open ("UTF-8", encoding);

    if (converter == (iconv_t) -1)
        return std::nullopt;

    // A UTF-8 character takes at most four bytes, which sets the room per input byte; the extra
    // four keep the buffer from being empty.
    std::string decoded (bytes.size() * 4 + 4, '\0');
    auto* in = const_cast<char*> (bytes.data());
    auto inLeft = bytes.size();
    auto* out = decoded.data();
    auto outLeft = decoded.size();
    const auto result = ::iconv (converter, &in, &inLeft, &out, &outLeft);
    ::iconv_close (converter);

    // iconv also fails on a multibyte character cut off at the end of the name, so half a
    // character rejects the encoding.
    if (result == (size_t) -1 || inLeft != 0)
        return std::nullopt;

    decoded.resize (decoded.size() - outLeft);

    // The cast matters where char is signed: without it each byte from 0x80 up would be negative,
    // and every non-ASCII name would be refused.
    for (const auto c : decoded)
        if ((unsigned char) c < 0x20 || c == 0x7f)
            return std::nullopt;

    if (!juce::PathText::isWellFormedUtf8 (decoded.data(), decoded.size()))
        return std::nullopt;

    return decoded;
}
} // namespace

juce::String readableFileName (const std::string& nameBytes)
{
    if (juce::PathText::isWellFormedUtf8 (nameBytes.data(), nameBytes.size()))
        return juce::String::fromUTF8 (nameBytes.data(), (int) nameBytes.size());

    if (const auto decoded = decodeCleanly (nameBytes, legacyNameEncoding()))
        return juce::String::fromUTF8 (decoded->data(), (int) decoded->size());

    std::string replaced;
    auto* p = reinterpret_cast<const unsigned char*> (nameBytes.data());
    const auto* end = p + nameBytes.size();

    while (p < end)
    {
        const auto length = juce::PathText::wellFormedSequenceLength (p, end);

        // Zero means that no well-formed sequence starts here. Stepping on by one byte keeps the
        // loop moving and lets the next good character survive.
        if (length == 0)
        {
            replaced += '_';
            ++p;
        }
        else
        {
            replaced.append (reinterpret_cast<const char*> (p), (size_t) length);
            p += length;
        }
    }

    return juce::String::fromUTF8 (replaced.data(), (int) replaced.size());
}

std::string stemOf (const std::string& nameBytes)
{
    // "a.tar.gz" gives "a.tar". Pass a bare name: in a path, a dot in a folder's name could be the
    // last one.
    const auto lastDot = nameBytes.rfind ('.');
    return lastDot != std::string::npos ? nameBytes.substr (0, lastDot) : nameBytes;
}
} // namespace RunOutputs

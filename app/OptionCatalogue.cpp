#include "OptionCatalogue.h"

#include <cmath>

#include <QevResources.h>
#include <juce_myModule/juce_myModule.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// RapidJSON's accessors assume the right type (they assert, or read the wrong union member
// in a release build), so every lookup goes through these and answers null on a mismatch.
const rapidjson::Value* memberOf (const rapidjson::Value* object, const char* key)
{
    if (object == nullptr || !object->IsObject())
        return nullptr;

    const auto found = object->FindMember (key);
    return found != object->MemberEnd() ? &found->value : nullptr;
}

const rapidjson::Value* groupOf (const rapidjson::Document& doc, const char* group)
{
    const auto* value = memberOf (&doc, group);
    return value != nullptr && value->IsObject() ? value : nullptr;
}

const rapidjson::Value* entriesOf (const rapidjson::Document& doc, const char* group)
{
    const auto* value = memberOf (groupOf (doc, group), "value");
    return value != nullptr && value->IsArray() ? value : nullptr;
}

// A JSON string as text; empty for anything else, and for bytes that are not UTF-8 (the
// parser does not validate encodings, and half a character is no usable label or argument).
juce::String stringOf (const rapidjson::Value* value)
{
    if (value == nullptr || !value->IsString())
        return {};

    const auto* bytes = value->GetString();
    const auto length = (int) value->GetStringLength();

    if (length <= 0 || !juce::CharPointer_UTF8::isValidString (bytes, length))
        return {};

    return juce::String::fromUTF8 (bytes, length);
}

bool isBitGroup (const char* group) { return std::strcmp (group, OptionCatalogue::bitGroup) == 0; }

// Writes all of bytes to fd, through short writes and interruptions.
bool writeAll (int fd, const std::string& bytes)
{
    const char* next = bytes.data();
    size_t remaining = bytes.size();

    while (remaining > 0)
    {
        const auto written = ::write (fd, next, remaining);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        if (written == 0)
            return false;

        next += written;
        remaining -= (size_t) written;
    }

    return true;
}

// A hidden, not yet existing file beside target, opened exclusively for writing, so that
// two savers never share one temporary file. Returns -1 when none could be created.
int createTemporaryBeside (const juce::File& target, juce::File& temporary)
{
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = "." + target.getFileNameWithoutExtension() + "_temp"
                          + juce::String::toHexString (random.nextInt()) + target.getFileExtension();
        temporary = target.getSiblingFile (name);

        const auto fd =
            ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1;
}
} // namespace

//==============================================================================
juce::String OptionCatalogue::embeddedText()
{
    return juce::String::fromUTF8 (QevResources::config_json, QevResources::config_jsonSize);
}

bool OptionCatalogue::load (rapidjson::Document& doc)
{
    const auto size = juce::ConfigLoader::loadConfig (nullptr, -1, fileName);

    if (size > 0)
    {
        juce::HeapBlock<char> buffer ((size_t) size);
        const auto bytesRead = juce::ConfigLoader::loadConfig (buffer.get(), size, fileName);

        if (bytesRead > 0 && parse (doc, buffer.get(), (size_t) bytesRead))
            return true;
    }

    const auto parsedEmbedded =
        parse (doc, QevResources::config_json, (size_t) QevResources::config_jsonSize);
    jassert (parsedEmbedded);
    juce::ignoreUnused (parsedEmbedded);
    return false;
}

namespace
{
/** RapidJSON's reader, writer and destructor all recurse once per level of nesting, so a
    file of a million "[" would exhaust the stack. A catalogue needs four levels; anything
    nested deeper than maxNesting is refused before it is parsed. */
constexpr int maxNesting = 256;

bool nestingWithinLimit (const char* text, size_t length)
{
    int depth = 0;
    bool inString = false;

    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

bool allNumbersFinite (const rapidjson::Value& root)
{
    // Walked without recursion, so that deep nesting cannot exhaust the stack here.
    std::vector<const rapidjson::Value*> pending{ &root };

    while (!pending.empty())
    {
        const auto* value = pending.back();
        pending.pop_back();

        if (value->IsDouble() && !std::isfinite (value->GetDouble()))
            return false;

        if (value->IsArray())
            for (const auto& element : value->GetArray())
                pending.push_back (&element);
        else if (value->IsObject())
            for (const auto& member : value->GetObject())
                pending.push_back (&member.value);
    }

    return true;
}
} // namespace

bool OptionCatalogue::parse (rapidjson::Document& doc, const char* text, size_t length)
{
    if (text == nullptr)
        return false;

    // Read straight from memory: Document::Parse (text, length) would skip a byte-order mark,
    // which is not JSON. Parsed into a document of its own, so a failure cannot touch doc.
    if (!nestingWithinLimit (text, length))
        return false;

    rapidjson::MemoryStream stream (text, length);
    rapidjson::Document parsed;
    parsed.ParseStream<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>> (stream);

    // The reader takes a NUL byte for the end of the text; anything after one is not JSON.
    if (parsed.HasParseError() || stream.Tell() != length)
        return false;

    // RapidJSON reads a number just past the double range, such as 3e308, as infinity, which its
    // writer cannot write: a save would cut the file short there. Such text is refused as
    // RapidJSON refuses 1e400.
    if (!allNumbersFinite (parsed))
        return false;

    doc.Swap (parsed);
    return true;
}

//==============================================================================
std::vector<OptionCatalogue::Item> OptionCatalogue::items (const rapidjson::Document& doc, const char* group)
{
    std::vector<Item> result;
    const auto* entries = entriesOf (doc, group);

    if (entries == nullptr)
        return result;

    const auto translated = !isBitGroup (group);

    for (rapidjson::SizeType position = 0; position < entries->Size(); ++position)
    {
        const auto text = stringOf (memberOf (&(*entries)[position], "text"));
        const auto label = translated && text.isNotEmpty() ? juce::translate (text) : text;

        if (label.isNotEmpty())
            result.push_back ({ label, (int) position + 1 });
    }

    return result;
}

int OptionCatalogue::defaultIndex (const rapidjson::Document& doc, const char* group)
{
    const auto* value = memberOf (groupOf (doc, group), "default");
    return value != nullptr && value->IsInt() ? value->GetInt() : 0;
}

juce::String OptionCatalogue::codeAt (const rapidjson::Document& doc, const char* group, int index)
{
    const auto* entries = entriesOf (doc, group);

    if (entries == nullptr || index < 0 || (rapidjson::SizeType) index >= entries->Size())
        return {};

    return stringOf (memberOf (&(*entries)[(rapidjson::SizeType) index], "code"));
}

//==============================================================================
void OptionCatalogue::setDefaultIndex (rapidjson::Document& doc, const char* group, int index)
{
    if (!doc.IsObject())
        return;

    const auto found = doc.FindMember (group);

    if (found == doc.MemberEnd() || !found->value.IsObject())
        return;

    const auto defaultMember = found->value.FindMember ("default");

    if (defaultMember != found->value.MemberEnd())
        defaultMember->value.SetInt (index);
}

std::string OptionCatalogue::serialise (const rapidjson::Document& doc)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer (buffer);
    doc.Accept (writer);
    return { buffer.GetString(), buffer.GetSize() };
}

bool OptionCatalogue::writeFileAtomically (const juce::File& target, const std::string& bytes)
{
    if (target.getFullPathName().isEmpty() || !target.getParentDirectory().createDirectory())
        return false;

    juce::File temporary;
    const auto fd = createTemporaryBeside (target, temporary);

    if (fd < 0)
        return false;

    // replaceWithData would move a short file over the target after a failed write (full
    // disk); here the target is only replaced once the whole content is on the disk.
    auto complete = writeAll (fd, bytes);
    complete = ::fsync (fd) == 0 && complete;
    complete = ::close (fd) == 0 && complete;

    if (complete
        && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    ::unlink (temporary.getFullPathName().toRawUTF8());
    return false;
}

juce::File OptionCatalogue::userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("QEV")
        .getChildFile ("QevFormatConverter");
}

#include "OptionCatalogue.h"

#include <QevResources.h>
#include <juce_myModule/juce_myModule.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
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

//==============================================================================
// The user's catalogue that the last load() could not use. A save must not replace it: it
// may hold hours of the user's editing with one comma missing.
std::mutex fileLeftAloneLock;
juce::File fileLeftAlone;

void rememberFileLeftAlone (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (fileLeftAloneLock);
    fileLeftAlone = file;
}

bool isFileLeftAlone (const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (fileLeftAloneLock);
    return fileLeftAlone != juce::File() && fileLeftAlone == file;
}

/** A catalogue is a few kilobytes; a file far larger is none, and is not read into memory. */
constexpr int maxFileMegabytes = 16;

/** What lies at the place of the user's file. */
struct FileContents
{
    bool exists = false;
    std::string bytes;
    LocalisableText problem; // set when something is there that could not be read
};

LocalisableText cannotBeRead (int error) { return { "it cannot be read (%1)", { std::strerror (error) } }; }

FileContents readUserFile (const juce::File& file)
{
    FileContents contents;

    // Not blocking: a pipe with this name must not hold up the start.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
        {
            contents.exists = true;
            contents.problem = cannotBeRead (errno);
        }

        return contents;
    }

    contents.exists = true;
    struct stat info = {};
    constexpr off_t maxBytes = (off_t) maxFileMegabytes * 1024 * 1024;

    if (::fstat (fd, &info) != 0)
        contents.problem = cannotBeRead (errno);
    else if (S_ISDIR (info.st_mode))
        contents.problem = { "it is a folder, not a file", {} };
    else if (!S_ISREG (info.st_mode))
        contents.problem = { "it is not a regular file", {} };
    else if (info.st_size > maxBytes)
        contents.problem = { "it is larger than %1 MB", { juce::String (maxFileMegabytes) } };

    char buffer[8192];

    while (contents.problem.isEmpty())
    {
        const auto count = juce::retryWhileInterrupted ([&] { return ::read (fd, buffer, sizeof (buffer)); });

        if (count < 0)
            contents.problem = cannotBeRead (errno);
        else if (count == 0)
            break;
        else if ((off_t) (contents.bytes.size() + (size_t) count) > maxBytes)
            contents.problem = { "it is larger than %1 MB", { juce::String (maxFileMegabytes) } };
        else
            contents.bytes.append (buffer, (size_t) count);
    }

    ::close (fd);

    if (!contents.problem.isEmpty())
        contents.bytes.clear();

    return contents;
}

bool isBlank (const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            return false;

    return true;
}

// The notice shown at start-up; its two values are the file and why it could not be used.
constexpr const char* noticeKey =
    "%1 could not be used: %2. The built-in options are used instead; the file is left as it is, "
    "and your choices will not be saved until it is corrected or removed.";
} // namespace

//==============================================================================
juce::String CatalogueLoadResult::notice() const
{
    if (problem.isEmpty())
        return {};

    return LocalisableText::fill (juce::translate (noticeKey),
                                  { file.getFullPathName(), problem.translated() });
}

juce::String CatalogueLoadResult::englishNotice() const
{
    if (problem.isEmpty())
        return {};

    return LocalisableText::fill (noticeKey, { file.getFullPathName(), problem.english() });
}

//==============================================================================
juce::String OptionCatalogue::embeddedText()
{
    return juce::String::fromUTF8 (QevResources::config_json, QevResources::config_jsonSize);
}

CatalogueLoadResult OptionCatalogue::load (rapidjson::Document& doc)
{
    CatalogueLoadResult result;

    // Without a data folder there is no user file, and nothing will be saved.
    if (juce::File::isAbsolutePath (juce::ConfigLoader::fullpath))
    {
        result.file = juce::File (juce::ConfigLoader::fullpath).getChildFile (fileName);
        const auto contents = readUserFile (result.file);
        result.problem = contents.problem;

        const char* text = contents.bytes.data();
        auto length = contents.bytes.size();

        // Windows editors begin UTF-8 files with a byte-order mark; the user means the JSON after it.
        if (length >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
        {
            text += 3;
            length -= 3;
        }

        if (contents.exists && result.problem.isEmpty() && !isBlank (text, length))
        {
            rapidjson::Document parsed;

            if (parse (parsed, text, length, &result.problem))
            {
                result.problem = shapeProblem (parsed);

                if (result.problem.isEmpty())
                {
                    doc.Swap (parsed);
                    result.usedUserFile = true;
                }
            }
        }
    }

    rememberFileLeftAlone (result.leavesFileAlone() ? result.file : juce::File());

    if (!result.usedUserFile)
    {
        const auto parsedEmbedded =
            parse (doc, QevResources::config_json, (size_t) QevResources::config_jsonSize);
        jassert (parsedEmbedded);
        juce::ignoreUnused (parsedEmbedded);
    }

    return result;
}

LocalisableText OptionCatalogue::shapeProblem (const rapidjson::Document& doc)
{
    if (!doc.IsObject())
        return { "its top level is not an object", {} };

    for (const auto* group : { sampleRateGroup, bitGroup, channelGroup })
    {
        const auto* value = memberOf (&doc, group);

        if (value == nullptr)
            return { "\"%1\" is missing", { group } };

        if (!value->IsObject())
            return { "\"%1\" is not an object", { group } };

        const auto* entries = entriesOf (doc, group);

        if (entries == nullptr)
            return { "\"%1\" has no \"value\" list", { group } };

        const auto offersAChoice = std::any_of (
            entries->Begin(),
            entries->End(),
            [] (const rapidjson::Value& entry) { return stringOf (memberOf (&entry, "text")).isNotEmpty(); });

        if (!offersAChoice)
            return { "\"%1\" offers no choice: no entry of its \"value\" list has a \"text\"", { group } };
    }

    return {};
}

std::pair<int, int> OptionCatalogue::lineAndColumnAt (const char* text, size_t length, size_t offset)
{
    offset = std::min (offset, length);
    int line = 1;
    int column = 1;

    for (size_t i = 0; i < offset; ++i)
    {
        const auto byte = (unsigned char) text[i];

        if (byte == '\n')
        {
            ++line;
            column = 1;
        }
        else if ((byte & 0xc0) != 0x80) // the continuation bytes of a character do not count
        {
            ++column;
        }
    }

    return { line, column };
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

bool OptionCatalogue::parse (rapidjson::Document& doc,
                             const char* text,
                             size_t length,
                             LocalisableText* problem)
{
    LocalisableText why;

    const auto positioned = [text, length] (size_t offset, rapidjson::ParseErrorCode code)
    {
        const auto [line, column] = lineAndColumnAt (text, length, offset);
        const auto message = juce::String (rapidjson::GetParseError_En (code)).trimCharactersAtEnd (".");
        return LocalisableText{ "line %1, column %2: %3",
                                { juce::String (line), juce::String (column), message } };
    };

    if (text == nullptr)
        why = positioned (0, rapidjson::kParseErrorDocumentEmpty);
    // Read straight from memory: Document::Parse (text, length) would skip a byte-order mark,
    // which is not JSON. Parsed into a document of its own, so a failure cannot touch doc.
    else if (!nestingWithinLimit (text, length))
        why = { "it is nested more than %1 levels deep", { juce::String (maxNesting) } };

    rapidjson::Document parsed;

    if (why.isEmpty())
    {
        rapidjson::MemoryStream stream (text, length);
        parsed.ParseStream<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>> (stream);

        if (parsed.HasParseError())
            why = positioned (parsed.GetErrorOffset(), parsed.GetParseError());
        // The reader takes a NUL byte for the end of the text; anything after one is not JSON.
        else if (stream.Tell() != length)
            why = positioned (stream.Tell(), rapidjson::kParseErrorDocumentRootNotSingular);
        // RapidJSON reads a number just past the double range, such as 3e308, as infinity, which
        // its writer cannot write: a save would cut the file short there. Such text is refused
        // as RapidJSON refuses 1e400.
        else if (!allNumbersFinite (parsed))
            why = { "it holds a number too large to be saved", {} };
    }

    if (!why.isEmpty())
    {
        if (problem != nullptr)
            *problem = why;

        return false;
    }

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
    if (isFileLeftAlone (target))
        return false;

    if (target.getFullPathName().isEmpty() || !target.getParentDirectory().createDirectory())
        return false;

    juce::File temporary;
    const auto fd = createTemporaryBeside (target, temporary);

    if (fd < 0)
        return false;

    // replaceWithData would move a short file over the target after a failed write (full
    // disk); here the target is only replaced once the whole content is on the disk.
    auto complete = juce::PosixFiles::writeAll (fd, bytes.data(), bytes.size());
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

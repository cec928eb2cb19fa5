/*
 * Keeps small files about finished conversions, so that a later run can tell which outputs are
 * still up to date and what changed for the others. write stores the command line with the state
 * of input and output; check, recordsCommand and whyNotUpToDate find that record through a hash of
 * both paths and compare it with the disk. A second kind of file, the maker note, is found through
 * the output's path alone and names the input it was made from. Both kinds are rows of
 * length-prefixed fields, put in place by replaceWhole. write and noteMaker look at the output
 * themselves, so they have to run once it stands under its final name.
 */
#include "ConversionRecords.h"
#include "RecordFiles.h"
#include "Localisation.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

namespace
{
/** The first line of every record: what it is, and the layout it follows. */
constexpr const char* recordMagic = "QevFormatConverter conversion record 2";

/** What the first line starts with in every layout, older ones included. */
constexpr const char* recordMagicPrefix = "QevFormatConverter conversion record ";

/** No record is anywhere near this long; a longer file is not one. */
constexpr off_t largestRecord = 1 << 20;

// The first member, exists, means a regular file: a folder, or a link seen through lstat, gives
// false although its size and times are filled in. Times become whole nanoseconds, so 2 s and 5 ns
// give 2000000005.
ConversionRecords::FileState stateFromStat (const struct stat& info)
{
    return { S_ISREG (info.st_mode),
             (std::int64_t) info.st_size,
             (std::int64_t) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
             (std::uint64_t) info.st_ino,
             (std::int64_t) info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec };
}

/** A record's fields in order, each written as its length in decimal, a blank, its bytes
    and a line feed, so that any byte of a path or command line (a line feed too) is kept. */
struct Record
{
    std::string inputPath;
    ConversionRecords::FileState input;
    std::string commandLine;
    std::string outputPath;
    // Of the output only size and modification time are stored. After parse its inode and change
    // time say nothing, which is why the methods below compare it with hasSameSizeAndTime.
    ConversionRecords::FileState output;

    std::string serialise() const
    {
        std::string text;
        const auto add = [&text] (const std::string& field)
        {
            // The length counts bytes, not characters. The value 48000 is written as "5 48000" and
            // a line feed.
            text += std::to_string (field.size());
            text += ' ';
            text += field;
            text += '\n';
        };

        // parse reads the fields in exactly this order. A field added, dropped or moved needs a
        // new recordMagic, or records already on disk would be taken for damaged ones.
        add (recordMagic);
        add (inputPath);
        add (std::to_string (input.size));
        add (std::to_string (input.modifiedNs));
        add (std::to_string (input.inode));
        add (std::to_string (input.changedNs));
        add (commandLine);
        add (outputPath);
        add (std::to_string (output.size));
        add (std::to_string (output.modifiedNs));
        return text;
    }

    enum class Parsed
    {
        whole,
        olderLayout, ///< a record, written by an earlier version: convert, nothing is damaged
        damaged
    };

    // Fills the members as it goes, so they hold a full record only when the answer is whole.
    Parsed parse (const std::string& text)
    {
        size_t position = 0;
        const auto field = [&text, &position] (std::string& value)
        {
            size_t length = 0;
            size_t digits = 0;

            // Eight digits at most keep the length below 100000000, so the sums below cannot
            // overflow. A ninth digit fails the test for the blank.
            while (position < text.size() && text[position] >= '0' && text[position] <= '9' && digits < 8)
            {
                length = length * 10 + (size_t) (text[position++] - '0');
                ++digits;
            }

            // The rest must hold the value and its line feed. For "3 abc" with its line feed, 6
            // bytes, position is 1 here: 6 - 1 - 1 = 4 bytes remain, just the 3 + 1 needed, and
            // the line feed is at index 5.
            if (digits == 0 || position >= text.size() || text[position] != ' '
                || text.size() - position - 1 < length + 1 || text[position + 1 + length] != '\n')
                return false;

            value = text.substr (position + 1, length);
            // Passes the blank, the value and the line feed: from 1 by 3 + 2 to 6, where the next
            // length starts.
            position += length + 2;
            return true;
        };

        const auto digitsOf = [&field] (std::string& digits)
        {
            // The largest unsigned 64-bit number has 20 digits. Signs and blanks, which strtoull
            // would accept, are refused here.
            return field (digits) && !digits.empty() && digits.size() <= 20
                   && digits.find_first_not_of ("0123456789") == std::string::npos;
        };

        const auto number = [&digitsOf] (std::int64_t& value)
        {
            std::string digits;

            // The largest signed 64-bit number has 19 digits, one fewer than digitsOf lets
            // through.
            if (!digitsOf (digits) || digits.size() > 19)
                return false;

            value = std::strtoll (digits.c_str(), nullptr, 10);
            return true;
        };

        const auto unsignedNumber = [&digitsOf] (std::uint64_t& value)
        {
            std::string digits;

            if (!digitsOf (digits))
                return false;

            // strtoull tells of a value that is too large only through errno, which it leaves
            // alone on success, so an old error has to be cleared first. Twenty nines are refused
            // this way.
            errno = 0;
            value = std::strtoull (digits.c_str(), nullptr, 10);
            return errno == 0;
        };

        std::string magic;
        // Not stored in the file: write makes a record only when both files exist, so a record
        // implies it.
        input.exists = output.exists = true;

        if (!field (magic))
            return Parsed::damaged;

        // rfind from position 0 is a test for the beginning of the text. The same words with any
        // other layout number give olderLayout; a different text gives damaged.
        if (magic != recordMagic)
            return magic.rfind (recordMagicPrefix, 0) == 0 ? Parsed::olderLayout : Parsed::damaged;

        // && runs from left to right and stops at the first failure, so the fields are taken in
        // the order of the file. The last test refuses bytes after the final field.
        return field (inputPath) && number (input.size) && number (input.modifiedNs)
                       && unsignedNumber (input.inode) && number (input.changedNs) && field (commandLine)
                       && field (outputPath) && number (output.size) && number (output.modifiedNs)
                       && position == text.size()
                   ? Parsed::whole
                   : Parsed::damaged;
    }
};

enum class ReadResult
{
    read,
    missing,
    olderLayout,
    // The file could not be opened for a reason other than being absent, or it is no regular file,
    // empty, too long, cut short or damaged.
    unusable
};

ReadResult readRecord (const std::string& path, Record& record)
{
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    // ENOTDIR means that a part of the path is no folder, so no record can be there either.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unusable;

    struct stat info;
    std::string text;
    // The size is checked before the text is resized to it, so a file that is no record cannot
    // claim a large block of memory.
    bool complete = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size > 0
                    && info.st_size <= largestRecord;

    if (complete)
    {
        text.resize ((size_t) info.st_size);
        size_t done = 0;

        // read may hand over fewer bytes than asked for, so it is repeated until the size from
        // fstat is reached.
        while (done < text.size())
        {
            const auto got = juce::retryWhileInterrupted (
                [&] { return ::read (fd, text.data() + done, text.size() - done); });

            // Zero here means that the file has become shorter since fstat; the text then stays
            // incomplete and the record counts as unusable.
            if (got <= 0)
                break;

            done += (size_t) got;
        }

        complete = done == text.size();
    }

    ::close (fd);

    if (!complete)
        return ReadResult::unusable;

    switch (record.parse (text))
    {
        case Record::Parsed::whole: return ReadResult::read;
        case Record::Parsed::olderLayout: return ReadResult::olderLayout;
        case Record::Parsed::damaged: break;
    }

    return ReadResult::unusable;
}

/** The first field of a maker note: what it is, and its layout. The second layout adds
    the input's device, inode, size, modification time and the hash of its bytes. */
constexpr const char* makerMagic = "QevFormatConverter output maker 2";
// noteMaker writes makerMagic alone, but madeFrom still accepts this older layout, which has five
// fields.
constexpr const char* firstMakerMagic = "QevFormatConverter output maker 1";

std::int64_t numberIn (const std::string& digits) { return std::strtoll (digits.c_str(), nullptr, 10); }

} // namespace

//==============================================================================
namespace RecordFiles
{
/** FNV-1a over the bytes, 64 bits: stable across builds and machines, unlike std::hash. */
std::uint64_t fnv1a (const std::string& bytes, std::uint64_t hash)
{
    // The hash passed in is the starting value, so texts can be chained: hashing "a" and then "b"
    // from that result equals hashing "ab" at once. recordPathFor relies on this.
    for (const auto c : bytes)
    {
        // Without the cast, a signed char would spread its sign: 0xE9 would flip the upper 56 bits
        // too, and the file names would depend on the platform.
        hash ^= (unsigned char) c;
        hash *= 0x100000001b3ULL;
    }

    return hash;
}

/** A hash as a file's name: its top byte the folder (256 of them, so that none grows long),
    the rest the name. */
std::string nameOfHash (std::uint64_t hash)
{
    char name[32];
    // 0x0123456789abcdef gives "01/23456789abcdef". The zero padding keeps each name at 17
    // characters, well within the buffer.
    std::snprintf (name,
                   sizeof (name),
                   "%02x/%014llx",
                   (unsigned) (hash >> 56),
                   (unsigned long long) (hash & 0xffffffffffffffULL));
    return name;
}

/** Writes bytes to target whole, through a rename, so that a reader (another instance of
    the program) sees the old file or the new one, never a part. The system's reason, or
    an empty text. */
juce::String replaceWhole (const std::string& target, const std::string& bytes)
{
    // A name no other writer uses, in the target's own folder, so that the rename is atomic.
    static std::atomic<unsigned long long> counter{ 0 };
    // The target has to contain a slash, as the paths from recordPathFor and makerNotePathFor do.
    const auto slash = target.rfind ('/');
    // A target "r/01/ab" gives "r/01/.ab.4711.1.tmp" in process 4711. The process number keeps
    // running programs apart, the counter the writes within one of them.
    const auto temporary = target.substr (0, slash + 1) + "." + target.substr (slash + 1) + "."
                           + std::to_string (::getpid()) + "." + std::to_string (++counter) + ".tmp";

    auto fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    // Folders are made only once open reports that one is missing, so a usual write costs no extra
    // call. Mode 0700 keeps them to the user, as 0600 does the file.
    if (fd < 0 && errno == ENOENT)
    {
        if (const auto error = juce::PosixFiles::makeFolders (target.substr (0, slash), 0700); error != 0)
            return juce::String (::strerror (error)) + ": "
                   + juce::PathText::fromBytes (target.substr (0, slash));

        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }

    if (fd < 0)
        return juce::String (::strerror (errno)) + ": "
               + juce::PathText::fromBytes (target.substr (0, slash));

    // No fsync: a record lost or cut short by a power cut only makes its file convert again.
    auto written = juce::PosixFiles::writeAll (fd, bytes.data(), bytes.size());
    // Kept at once, because close may overwrite errno.
    auto error = errno;

    // Some file systems report a failed write only at close. Its error counts only when the
    // writing itself went well; otherwise the first reason stands.
    if (::close (fd) != 0 && written)
    {
        written = false;
        error = errno;
    }

    if (written && ::rename (temporary.c_str(), target.c_str()) == 0)
        return {};

    // If written is still true, it was rename that failed, and errno is its own. The text is made
    // before unlink, which could change errno.
    const auto reason = juce::String (::strerror (written ? errno : error));
    ::unlink (temporary.c_str());
    return reason + ": " + juce::PathText::fromBytes (target);
}

// Gives no value when the file cannot be opened or a field is malformed. An empty file gives an
// empty list, so callers have to check the number of fields.
std::optional<std::vector<std::string>> readFields (const std::string& path, std::size_t largest)
{
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    std::string text;
    char buffer[4096];

    for (;;)
    {
        const auto got = juce::retryWhileInterrupted ([&] { return ::read (fd, buffer, sizeof (buffer)); });

        // An error and the end of the file both end the loop, and so does a text already longer
        // than largest, which bounds the memory a wrong file can take.
        if (got <= 0 || text.size() > largest)
            break;

        text.append (buffer, (size_t) got);
    }

    ::close (fd);
    std::vector<std::string> fields;

    for (size_t position = 0; position < text.size();)
    {
        const auto blank = text.find (' ', position);

        // Between position and the blank there must be one to eight bytes, all of them digits: the
        // first byte that is no digit has to be the blank itself.
        if (blank == std::string::npos || blank == position || blank - position > 8
            || text.find_first_not_of ("0123456789", position) != blank)
            return std::nullopt;

        const auto length = (size_t) std::strtoull (text.c_str() + position, nullptr, 10);

        if (text.size() - blank - 1 < length + 1 || text[blank + 1 + length] != '\n')
            return std::nullopt;

        fields.push_back (text.substr (blank + 1, length));
        // In "3 abc" with its line feed, the blank is at 1 and the length is 3, so the next field
        // starts at 1 + 3 + 2 = 6.
        position = blank + length + 2;
    }

    return fields;
}
} // namespace RecordFiles

using namespace RecordFiles;

//==============================================================================
juce::File ConversionRecords::defaultFolder()
{
    // A relative XDG_CACHE_HOME is invalid and ignored, as the base-directory rules say.
    const auto* cacheHome = std::getenv ("XDG_CACHE_HOME");
    // With XDG_CACHE_HOME as /tmp/c the folder is /tmp/c/QEV/QevFormatConverter/records, and the
    // maker notes go to "makers" beside it. An unset, empty or relative value leads to .cache in
    // the home folder.
    const auto cache =
        cacheHome != nullptr && cacheHome[0] == '/'
            ? juce::File (juce::PathText::fromBytes (cacheHome, std::strlen (cacheHome)))
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    return cache.getChildFile ("QEV").getChildFile ("QevFormatConverter").getChildFile ("records");
}

// Nothing is created here; replaceWhole makes the folder with the first file written. The path is
// also kept as bytes, the form in which the file names are built.
ConversionRecords::ConversionRecords (const juce::File& recordsFolder)
    : folder (recordsFolder)
    , folderBytes (juce::PathText::toBytes (recordsFolder.getFullPathName()))
{
}

// stat follows links, so the state is that of the file a link leads to. If stat fails, for
// whatever reason, the result is a default FileState.
ConversionRecords::FileState ConversionRecords::stateOf (const juce::String& pathText)
{
    struct stat info;

    if (::stat (juce::PathText::toBytes (pathText).c_str(), &info) != 0)
        return {};

    return stateFromStat (info);
}

std::string ConversionRecords::recordPathFor (const std::string& inputBytes,
                                              const std::string& outputBytes) const
{
    // A NUL between them, which no path holds: no two pairs give the hash the same bytes.
    auto hash = fnv1a (inputBytes);
    // Without the NUL, "/a/b" with "/c" and "/a" with "/b/c" would hash the same bytes. The length
    // is given because a plain "\0" literal would turn into an empty string.
    hash = fnv1a (std::string (1, '\0'), hash);
    hash = fnv1a (outputBytes, hash);

    return folderBytes + "/" + nameOfHash (hash);
}

juce::File ConversionRecords::recordFileFor (const juce::String& inputPath,
                                             const juce::String& outputPath) const
{
    return juce::File (juce::PathText::fromBytes (
        recordPathFor (juce::PathText::toBytes (inputPath), juce::PathText::toBytes (outputPath))));
}

// Goes from the record to the output and last to the input, and ends at the first difference.
// whyNotUpToDate makes its tests in the same order and has to be kept in step with it.
ConversionRecords::Verdict ConversionRecords::check (const juce::CommandRunner::CommandInfo& command) const
{
    const auto inputBytes = juce::PathText::toBytes (command.inputPath);
    const auto outputBytes = juce::PathText::toBytes (command.outputPath);
    Record record;

    switch (readRecord (recordPathFor (inputBytes, outputBytes), record))
    {
        case ReadResult::missing:
        case ReadResult::olderLayout: return Verdict::convert;
        // A record that is there but cannot be used gets its own verdict, so the caller can tell
        // it from an ordinary reason to convert.
        case ReadResult::unusable: return Verdict::recordUnusable;
        case ReadResult::read: break;
    }

    // Two pairs may share a hash: the record names its own.
    if (record.inputPath != inputBytes || record.outputPath != outputBytes
        || record.commandLine != juce::PathText::toBytes (command.commandLine))
        return Verdict::convert;

    // The output first: lstat, so that a link put in its place is not taken for it.
    struct stat outputInfo;

    if (::lstat (outputBytes.c_str(), &outputInfo) != 0
        || !stateFromStat (outputInfo).hasSameSizeAndTime (record.output))
        return Verdict::convert;

    // stateOf follows links, so an input that is a link is judged by the file behind it.
    return stateOf (command.inputPath) == record.input ? Verdict::upToDate : Verdict::convert;
}

juce::String ConversionRecords::write (const juce::CommandRunner::CommandInfo& command,
                                       const FileState& inputWhenStarted) const
{
    Record record;
    record.inputPath = juce::PathText::toBytes (command.inputPath);
    // Taken from the caller, not read now: if the input changed while it was being converted, the
    // record holds the earlier state and the file converts again. Its present state would let the
    // old output pass as up to date.
    record.input = inputWhenStarted;
    record.commandLine = juce::PathText::toBytes (command.commandLine);
    record.outputPath = juce::PathText::toBytes (command.outputPath);

    struct stat outputInfo;

    if (::lstat (record.outputPath.c_str(), &outputInfo) != 0)
        return ::strerror (errno);

    record.output = stateFromStat (outputInfo);

    // Nothing is stored for something that is no regular file, yet the text returned is empty, as
    // after success. An empty result therefore means no error, not that a record exists.
    if (!record.input.exists || !record.output.exists)
        return {};

    return replaceWhole (recordPathFor (record.inputPath, record.outputPath), record.serialise());
}

// The hash covers the output alone, so an output has one note whatever it was made from, and a
// conversion from another input replaces it. Records in "/c/records" have their notes under
// "/c/makers/".
std::string ConversionRecords::makerNotePathFor (const std::string& outputBytes) const
{
    // Beside the records, not among them: what the choice keeps stays apart from what is
    // noted whatever the choice.
    return folderBytes.substr (0, folderBytes.find_last_of ('/') + 1) + "makers/"
           + nameOfHash (fnv1a (outputBytes));
}

juce::String ConversionRecords::noteMaker (const juce::String& outputPath,
                                           const juce::String& inputPath) const
{
    const auto outputBytes = juce::PathText::toBytes (outputPath);
    struct stat outputInfo, inputInfo;

    if (::lstat (outputBytes.c_str(), &outputInfo) != 0)
        return ::strerror (errno);

    const auto output = stateFromStat (outputInfo);
    // These five fields are in each note; the next five follow together or not at all.
    std::vector<std::string> fields{ makerMagic,
                                     outputBytes,
                                     juce::PathText::toBytes (inputPath),
                                     std::to_string (output.size),
                                     std::to_string (output.modifiedNs) };

    // The input's file, so that a run that keeps the card in step finds it again once it is
    // renamed or moved; its bytes were read just now, and are read again from memory.
    const auto hash = contentHashOf (inputPath);

    // Without the state or the hash the note keeps its five fields: it still names the input's
    // path, but cannot help to find the file under another one.
    if (::stat (juce::PathText::toBytes (inputPath).c_str(), &inputInfo) == 0 && hash.has_value())
    {
        const auto input = stateFromStat (inputInfo);
        // The device comes straight from stat, since stateFromStat does not pass it on.
        fields.push_back (std::to_string ((std::uint64_t) inputInfo.st_dev));
        fields.push_back (std::to_string (input.inode));
        fields.push_back (std::to_string (input.size));
        fields.push_back (std::to_string (input.modifiedNs));
        fields.push_back (std::to_string (*hash));
    }

    std::string text;

    // The same form as a record's fields, a length, a blank, the bytes and a line feed, which
    // readFields takes apart again.
    for (const auto& field : fields)
        text += std::to_string (field.size()) + " " + field + "\n";

    return replaceWhole (makerNotePathFor (outputBytes), text);
}

// Answers with a default MadeFrom when there is no usable note, when the note belongs to another
// output, or when the output has changed since the note was written.
ConversionRecords::MadeFrom ConversionRecords::madeFrom (const juce::String& outputPath) const
{
    const auto outputBytes = juce::PathText::toBytes (outputPath);
    const auto fields = readFields (makerNotePathFor (outputBytes));

    // Two outputs may share a hash: the note names its own.
    if (!fields.has_value() || fields->size() < 5 || (*fields)[1] != outputBytes)
        return {};

    const auto& f = *fields;
    const bool first = f[0] == firstMakerMagic && f.size() == 5;
    // Six to nine fields are refused, so below, a note either ends at f[4] or holds everything up
    // to f[9].
    const bool second = f[0] == makerMagic && (f.size() == 5 || f.size() == 10);

    if (!first && !second)
        return {};

    struct stat outputInfo;

    if (::lstat (outputBytes.c_str(), &outputInfo) != 0)
        return {};

    const auto output = stateFromStat (outputInfo);

    // The numbers are compared as text: noteMaker wrote them with to_string too, so equal values
    // have equal digits. An output replaced since then is not credited to the old input.
    if (!output.exists || std::to_string (output.size) != f[3] || std::to_string (output.modifiedNs) != f[4])
        return {};

    MadeFrom made;
    made.input = juce::PathText::fromBytes (f[2]);

    if (f.size() == 10)
    {
        // Set for the long form alone, so a caller can tell a known file from a note that holds
        // just the path. The fields follow the order in which noteMaker adds them.
        made.knowsFile = true;
        made.device = (std::uint64_t) std::strtoull (f[5].c_str(), nullptr, 10);
        made.inode = (std::uint64_t) std::strtoull (f[6].c_str(), nullptr, 10);
        made.size = numberIn (f[7]);
        made.modifiedNs = numberIn (f[8]);
        made.contentHash = (std::uint64_t) std::strtoull (f[9].c_str(), nullptr, 10);
    }

    return made;
}

juce::String ConversionRecords::makerOf (const juce::String& outputPath) const
{
    return madeFrom (outputPath).input;
}

std::optional<std::uint64_t> ConversionRecords::contentHashOf (const juce::String& pathText)
{
    const auto fd = ::open (juce::PathText::toBytes (pathText).c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    // The state takes the file piece by piece, so a file of any length needs just the 1 MiB
    // buffer. It has to be reset before the first update and given back with XXH3_freeState, which
    // is why the loop breaks on an error instead of returning.
    auto* state = XXH3_createState();
    XXH3_64bits_reset (state);
    std::vector<char> buffer (1 << 20);
    bool whole = true;

    for (;;)
    {
        const auto got =
            juce::retryWhileInterrupted ([&] { return ::read (fd, buffer.data(), buffer.size()); });

        // An error and the end of the file both stop the loop, but only an error makes the hash
        // worthless.
        if (got < 0)
            whole = false;

        if (got <= 0)
            break;

        XXH3_64bits_update (state, buffer.data(), (size_t) got);
    }

    ::close (fd);
    const auto hash = XXH3_64bits_digest (state);
    XXH3_freeState (state);

    // The hash of a part would look like that of another file. An empty file is no error: it gives
    // the hash of no bytes.
    if (!whole)
        return std::nullopt;

    return (std::uint64_t) hash;
}

// Unlike check, this does not look at the input: it stays true when the input has changed or gone,
// as long as the record fits the command and the output is as it was left.
bool ConversionRecords::recordsCommand (const juce::CommandRunner::CommandInfo& command) const
{
    const auto inputBytes = juce::PathText::toBytes (command.inputPath);
    const auto outputBytes = juce::PathText::toBytes (command.outputPath);
    Record record;

    if (readRecord (recordPathFor (inputBytes, outputBytes), record) != ReadResult::read)
        return false;

    struct stat outputInfo;

    // The order matters: lstat fills outputInfo, which the last test reads.
    return record.inputPath == inputBytes && record.outputPath == outputBytes
           && record.commandLine == juce::PathText::toBytes (command.commandLine)
           && ::lstat (outputBytes.c_str(), &outputInfo) == 0
           && stateFromStat (outputInfo).hasSameSizeAndTime (record.output);
}

namespace
{
/** The gain a command line applies, in dB: 0 without one. */
double gainIn (const juce::String& commandLine)
{
    const auto volume = commandLine.indexOf ("volume=");
    // Skips the 7 characters of "volume="; getDoubleValue then stops at the first character that
    // belongs to no number, so "volume=-3.5dB" gives -3.5.
    return volume < 0 ? 0.0 : commandLine.substring (volume + 7).getDoubleValue();
}

/** What differs between two command lines, word by word, the words both share at either
    end left out: {now, before}. */
std::pair<juce::String, juce::String> changedWords (const juce::String& now, const juce::String& before)
{
    juce::StringArray a, b;
    // Blanks inside quotes do not split a word, so a quoted path with blanks stays in one piece,
    // its quotes included.
    a.addTokens (now, " ", "\"'");
    b.addTokens (before, " ", "\"'");
    int front = 0;

    // For "a b X c" now and "a b Y Z c" before, front becomes 2 and back 1, which leaves "X" and
    // "Y Z".
    while (front < a.size() && front < b.size() && a[front] == b[front])
        ++front;

    int back = 0;

    // The limits keep a word already counted in front from being counted again from the end. "a a"
    // against "a" has front 1, back stays 0, and the result is "a" and an empty text.
    while (back < a.size() - front && back < b.size() - front
           && a[a.size() - 1 - back] == b[b.size() - 1 - back])
        ++back;

    const auto middle = [front, back] (const juce::StringArray& words)
    {
        juce::StringArray part;

        for (int i = front; i < words.size() - back; ++i)
            part.add (words[i]);

        return part.joinIntoString (" ");
    };

    return { middle (a), middle (b) };
}
} // namespace

// Makes the tests of check one after the other and tells the first that fails, in the user's
// language. A default Reason means that nothing stands against the output.
ConversionRecords::Reason
ConversionRecords::whyNotUpToDate (const juce::CommandRunner::CommandInfo& command) const
{
    const auto inputBytes = juce::PathText::toBytes (command.inputPath);
    const auto outputBytes = juce::PathText::toBytes (command.outputPath);
    Record record;

    switch (readRecord (recordPathFor (inputBytes, outputBytes), record))
    {
        case ReadResult::missing:
            return { true, juce::translate ("no record of an earlier conversion"), Reason::Kind::noRecord };
        case ReadResult::olderLayout:
            return { false,
                     juce::translate ("its record was written by an earlier version"),
                     Reason::Kind::recordUnusable };
        case ReadResult::unusable:
            return { false, juce::translate ("its record cannot be read"), Reason::Kind::recordUnusable };
        case ReadResult::read: break;
    }

    // Another pair with the same hash owns this record, so for this command it is the same as
    // having none.
    if (record.inputPath != inputBytes || record.outputPath != outputBytes)
        return { true, juce::translate ("no record of an earlier conversion"), Reason::Kind::noRecord };

    const auto before = juce::PathText::fromBytes (record.commandLine);

    if (before != command.commandLine)
    {
        const auto gainNow = gainIn (command.commandLine), gainBefore = gainIn (before);
        // Both lines are compared with their gain taken out. From "volume=1.5dB" to "volume=3.0dB"
        // no words differ any more, so the gain alone has changed. If there was no gain before,
        // the "-af" and the empty quotes remain on one side, and the test below strips those
        // characters as well. The gain is looked for with one decimal, as juce::String writes it
        // here.
        const auto [wordsNow, wordsBefore] =
            changedWords (command.commandLine.replace ("volume=" + juce::String (gainNow, 1) + "dB", {}),
                          before.replace ("volume=" + juce::String (gainBefore, 1) + "dB", {}));

        // The gain said as the user chose it; any other option as it stands on the command line.
        if (gainNow != gainBefore && wordsNow.removeCharacters ("-af\" ").isEmpty()
            && wordsBefore.removeCharacters ("-af\" ").isEmpty())
            return { false,
                     LocalisableText{ "the gain changed from %1 dB to %2 dB",
                                      { juce::String (gainBefore, 1), juce::String (gainNow, 1) } }
                         .translated(),
                     Reason::Kind::optionsChanged };

        // Compared again with the gain left in, so that a gain that changed along with other
        // options shows in the message too.
        const auto [changedNow, changedBefore] = changedWords (command.commandLine, before);
        return { false,
                 LocalisableText{ "the options changed: %1 (before: %2)", { changedNow, changedBefore } }
                     .translated(),
                 Reason::Kind::optionsChanged };
    }

    struct stat outputInfo;

    if (::lstat (outputBytes.c_str(), &outputInfo) != 0)
        return { false, juce::translate ("its output is no longer there"), Reason::Kind::outputChanged };

    if (!stateFromStat (outputInfo).hasSameSizeAndTime (record.output))
        return { false,
                 juce::translate ("its output was changed since it was converted"),
                 Reason::Kind::outputChanged };

    const auto input = stateOf (command.inputPath);

    // The size is asked first, because a file of another size has usually got a new time as well,
    // and the size says more.
    if (input.size != record.input.size)
        return { false,
                 juce::translate ("the input changed since it was converted: its size"),
                 Reason::Kind::inputChanged };

    // Whatever else differs while the size is the same is told as a change of time.
    if (input != record.input)
        return { false,
                 juce::translate ("the input changed since it was converted: its time"),
                 Reason::Kind::inputChanged };

    return {};
}

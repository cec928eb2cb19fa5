/*
 * Reads a card's folder tree into plain data, judges that data against a target format, and words
 * the result for the user. read() and readAgain() are the parts that touch the file system;
 * judge() works on the Card they return, so its findings describe the card as it was when read.
 * Each Finding carries a Kind, which is counted for the summary line, and a Mend, which says what
 * could be done about it. Metadata and leftover folders are reported as a whole and never entered.
 * After a change, readAgain() renews just the folders it is told about, and the new Card can be
 * judged afresh.
 */
#include "CardCheck.h"
#include "CardWavCheck.h"

#include "CardNames.h"
#include "PlayerOrder.h"

#include <InputFormats.h>
#include <RunOutputs.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace CardCheck
{
namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

bool isMacMetadataName (const juce::String& name)
{
    return name == ".DS_Store" || name == ".Trashes" || name == ".Spotlight-V100" || name == ".fseventsd";
}

bool isWindowsMetadataName (const juce::String& name)
{
    return name.equalsIgnoreCase ("Thumbs.db") || name.equalsIgnoreCase ("desktop.ini");
}

/** Folders of this program's own that a stopped run can leave: the unfinished outputs and
    the new files of a stopped --fix, whose originals are still in place (removed), and the
    files a stopped reordering left waiting (put back). */
bool isRemovableLeftover (const juce::String& name)
{
    return name == RunOutputs::unfinishedFolderName || name == ".qev-new";
}

bool isWaitingFolder (const juce::String& name)
{
    return PlayerOrder::isWaitingFolderName (name.toStdString());
}

bool isMetadataOrLeftoverFolder (const juce::String& name)
{
    return isMacMetadataName (name) || isRemovableLeftover (name) || isWaitingFolder (name);
}

/** The finding of a file or folder that other systems or a stopped run left, if it is one. */
std::optional<Finding> metadataOrLeftover (const Entry& entry, const juce::String& name)
{
    const bool isFile = entry.type == Entry::Type::file;

    // These names may belong to files or folders, but a link or device of that name is no metadata
    // and goes on to the ordinary checks.
    if (isMacMetadataName (name) && entry.type != Entry::Type::other)
        return Finding{ Kind::metadata, entry.name, { "macOS metadata", {} }, Mend::remove };

    // By its magic number: a file of the user's may well begin with "._".
    if (name.startsWith ("._") && isFile && isAppleDouble (entry.head))
        return Finding{ Kind::metadata, entry.name, { "macOS metadata (AppleDouble)", {} }, Mend::remove };

    if (isWindowsMetadataName (name) && isFile)
        return Finding{ Kind::metadata, entry.name, { "Windows metadata", {} }, Mend::remove };

    if (entry.type == Entry::Type::folder && isRemovableLeftover (name))
        return Finding{ Kind::leftover, entry.name, { "left by a run that was stopped", {} }, Mend::remove };

    if (entry.type == Entry::Type::folder && isWaitingFolder (name))
        return Finding{ Kind::leftover,
                        entry.name,
                        { "files left waiting by a run that was stopped", {} },
                        Mend::putBack };

    // No finding here means that judgeFolder goes on with its checks of the name and the content.
    return std::nullopt;
}

// Metadata and leftovers get one finding and nothing more. For other entries a bad name does not
// end the checks, so one file can be reported for its name, its case and its format.
void judgeFolder (const Folder& folder, bool keepsCreationOrder, const Target& target, FolderReport& report)
{
    auto& findings = report.findings;

    if (!folder.readable)
    {
        // The empty name makes this a finding about the folder itself; text() then prints it
        // without a name in front.
        findings.push_back ({ Kind::unreadable, {}, { "the folder cannot be read", {} }, Mend::none });
        return;
    }

    // Files and folders share this map, since they share one set of names within a folder.
    std::map<juce::String, juce::String> namesByLowerCase;
    std::vector<std::string> filesStaying;

    for (const auto& entry : folder.entries)
    {
        const auto name = textOf (entry.name);

        if (const auto finding = metadataOrLeftover (entry, name))
        {
            findings.push_back (*finding);
            continue;
        }

        const bool isFile = entry.type == Entry::Type::file;
        const auto safe = CardNames::cardSafeName (name, isFile);

        // Tested on the raw bytes, and first: the later branches compare decoded text. The chain
        // gives an entry at most one badName finding.
        if (!juce::CharPointer_UTF8::isValidString (entry.name.c_str(), (int) entry.name.size()))
            findings.push_back (
                { Kind::badName, entry.name, { "a name that is not UTF-8 text", {} }, Mend::none });
        else if (safe != name)
            findings.push_back ({ Kind::badName,
                                  entry.name,
                                  { "a name that a FAT card cannot take (it would be \"%1\")", { safe } },
                                  Mend::none });
        // The last extension keeps its trailing dot or space through cardSafeName ("x.mp3.").
        else if (name.endsWithChar ('.') || name.endsWithChar (' '))
            findings.push_back ({ Kind::badName,
                                  entry.name,
                                  { "a name that ends in a dot or a space, which a FAT card drops", {} },
                                  Mend::none });

        // insert keeps the first spelling, so with "A.wav", "a.wav" and "a.WAV" in that order,
        // both later names are reported against "A.wav".
        const auto [clash, isNew] = namesByLowerCase.insert ({ name.toLowerCase(), name });

        if (!isNew)
            findings.push_back ({ Kind::caseClash,
                                  entry.name,
                                  { "a name that differs only in case from \"%1\"", { clash->second } },
                                  Mend::none });

        // Collected before the checks for unreadable and empty files, because those hold a place
        // in the order too. Metadata never gets this far.
        if (entry.type != Entry::Type::folder && PlayerOrder::takesAPlace (entry.name))
            filesStaying.push_back (entry.name);

        if (!isFile)
            continue;

        // Comes before the size check, because the size means nothing for an entry whose lstat
        // failed.
        if (!entry.readable)
        {
            findings.push_back ({ Kind::unreadable, entry.name, { "cannot be read", {} }, Mend::none });
            continue;
        }

        if (entry.size == 0)
        {
            findings.push_back ({ Kind::empty, entry.name, { "an empty file", {} }, Mend::none });
            continue;
        }

        // JUCE gives back the whole name when it has no dot, which is why dotless names are
        // dropped next.
        const auto extension = name.fromLastOccurrenceOf (".", true, false).toLowerCase();

        // A "._" file that gets here lacks the AppleDouble number. Its name is checked like any
        // other, but its format is not judged.
        if (!name.containsChar ('.') || name.startsWith ("._"))
            continue;

        // A WAV is judged by the facts read from it, other audio by its extension alone.
        if (extension == ".wav")
            judgeWav (entry, target, findings);
        else if (audioExtensions().contains (extension))
            findings.push_back (
                { Kind::notChosenFormat,
                  entry.name,
                  { "not in the chosen format: %1",
                    { LocalisableText{ "%1 file, not WAV", { extension.substring (1).toUpperCase() } }
                          .translated() } },
                  Mend::convert });
    }

    // Compares the order in which the folder listed its files with the player's. A folder gets one
    // such finding, however many files are out of place.
    if (keepsCreationOrder
        && !std::is_sorted (filesStaying.begin(), filesStaying.end(), PlayerOrder::comesBefore))
        findings.push_back (
            { Kind::notInOrder, {}, { "the files are not in the player's order", {} }, Mend::reorder });
}

// One row of the summary: the text for a count of one Kind. The order of the rows is the order in
// countsLine(), and a Kind without a row would be counted but never shown.
struct KindText
{
    Kind kind;
    const char* key;
    // Null when the "%1" text also serves for one.
    const char* keyForOne; ///< the text for a count of 1, where English says it otherwise
};

// clang-format off
const KindText kindTexts[] = {
    { Kind::notCanonical,    "%1 not canonical", nullptr },
    { Kind::notChosenFormat, "%1 not in the chosen format", nullptr },
    { Kind::notInOrder,      "%1 folders out of order", "1 folder out of order" },
    { Kind::badName,         "%1 names a card cannot take", "1 name a card cannot take" },
    { Kind::caseClash,       "%1 names differing only in case", "1 name differing only in case" },
    { Kind::metadata,        "%1 metadata files", "1 metadata file" },
    { Kind::leftover,        "%1 leftovers of a stopped run", "1 leftover of a stopped run" },
    { Kind::empty,           "%1 empty files", "1 empty file" },
    { Kind::unreadable,      "%1 unreadable", nullptr },
};
// clang-format on
} // namespace

//==============================================================================
Target targetFromArguments (const juce::String& ffmpegArguments)
{
    const auto words = juce::CommandLineTokeniser::words (ffmpegArguments);
    Target target;

    // Stops one short of the end, so a flag in last place has no value and is ignored. The step is
    // one word, not two, so a flag without a value cannot shift the pairs after it. When a flag is
    // repeated, the last one counts.
    for (int i = 0; i + 1 < words.size(); ++i)
    {
        const auto& value = words[i + 1];

        if (words[i] == "-ar")
            target.sampleRate = value.getIntValue();
        else if (words[i] == "-ac")
            target.channels = value.getIntValue();
        else if (words[i] == "-acodec" || words[i] == "-c:a" || words[i] == "-codec:a")
        {
            // pcm_s16le, pcm_s24le, pcm_f32le, pcm_u8, ...
            if (value.startsWith ("pcm_"))
            {
                // In "pcm_s24le" the character at 4 is "s" and the text from 5 is "24le", which
                // getIntValue reads as 24. "pcm_f32le" gives float and 32.
                target.isFloat = value[4] == 'f';
                target.bits = value.substring (5).getIntValue();
            }
        }
    }

    return target;
}

bool isAppleDouble (const std::vector<juce::uint8>& head)
{
    // The size is tested first, so a file shorter than four bytes is never indexed past its end.
    return head.size() >= 4 && head[0] == 0x00 && head[1] == 0x05 && head[2] == 0x16 && head[3] == 0x07;
}

const juce::StringArray& audioExtensions()
{
    // Built once, on the first call, so the returned reference stays valid for the rest of the
    // program. The cut needs ".mp4" to be in the list; the count given is larger than what
    // remains, and JUCE limits it to the end.
    static const juce::StringArray extensions = []
    {
        juce::StringArray all = InputFormats::acceptedExtensions();
        // The list ends with video containers, from ".mp4" on.
        all.removeRange (all.indexOf (".mp4"), all.size());
        return all;
    }();

    return extensions;
}

bool Report::isClean() const
{
    // Relies on judge() having counted each finding.
    return std::all_of (counts.begin(), counts.end(), [] (int n) { return n == 0; });
}

// Asks the findings and not the counts, because the remedy belongs to the finding: one leftover is
// removed, another is put back.
bool Report::hasMendable() const
{
    for (const auto& folder : folders)
        for (const auto& finding : folder.findings)
            if (finding.mend != Mend::none)
                return true;

    return false;
}

juce::String Report::countsLine() const
{
    if (isClean())
        return juce::translate ("Nothing found: the card is ready for the player.");

    juce::StringArray parts;

    // With the English texts, two metadata files and one empty file give "Found: 2 metadata files,
    // 1 empty file". Kinds with a count of zero are left out.
    for (const auto& each : kindTexts)
        if (const auto n = counts[(size_t) each.kind]; n > 0)
            parts.add (n == 1 && each.keyForOne != nullptr
                           ? juce::translate (each.keyForOne)
                           : LocalisableText{ each.key, { juce::String (n) } }.translated());

    return LocalisableText{ "Found: %1", { parts.joinIntoString (juce::translate (", ")) } }.translated();
}

juce::String Report::text() const
{
    juce::String text;

    for (const auto& folder : folders)
    {
        text << textOf (folder.path) << "\n";

        for (const auto& finding : folder.findings)
            text << "    " << (finding.name.empty() ? juce::String() : textOf (finding.name) + ": ")
                 << finding.what.translated() << "\n";
    }

    // FUSE's FAT driver gives no size for a small FAT32 card.
    text << (freeBytes.has_value()
                 ? LocalisableText{ "Free space: %1", { juce::File::descriptionOfSizeInBytes (*freeBytes) } }
                 : LocalisableText{ "Free space: the card does not say", {} })
                .translated()
         << "\n";

    return text + countsLine() + "\n";
}

// Touches no file, so the same Card can be judged against several targets. Folders without
// findings are left out of the report; the others keep the card's order.
Report judge (const Card& card, const Target& target)
{
    Report report;
    report.freeBytes = card.freeBytes;

    for (const auto& folder : card.folders)
    {
        FolderReport folderReport{ folder.path, {} };
        judgeFolder (folder, card.keepsCreationOrder, target, folderReport);

        // The Kind's value is the index, so counts needs a slot for each Kind. This runs before
        // the folder's report is moved away below.
        for (const auto& finding : folderReport.findings)
            ++report.counts[(size_t) finding.kind];

        if (!folderReport.findings.empty())
            report.folders.push_back (std::move (folderReport));
    }

    return report;
}

//==============================================================================
namespace
{
/** The first bytes of a file, read at once: the whole header of a canonical WAV, so that
    most files cost one read (each one a round trip to the driver on a FUSE card). */
struct FileStart
{
    static constexpr int size = 128;
    juce::uint8 bytes[size];
    // How many of the bytes were really read; those beyond are uninitialised and must not be used.
    juce::int64 length = 0;
};

bool readAt (int fd, const FileStart& start, juce::int64 position, void* into, size_t size)
{
    // Only a range wholly inside the start is copied. With 128 bytes held, 8 bytes at 120 come
    // from memory, while 12 at 120 are all read from the file.
    if (position + (juce::int64) size <= start.length)
    {
        std::copy (start.bytes + position, start.bytes + position + (juce::int64) size, (juce::uint8*) into);
        return true;
    }

    // A short read counts as a failure, so a caller never works with a half-filled buffer.
    return ::pread (fd, into, size, (off_t) position) == (ssize_t) size;
}

/** The chunks of a RIFF/WAVE file and its format; no more than a player would ever look at. */
WavFacts readWav (int fd, juce::int64 length, const FileStart& start)
{
    WavFacts wav;
    const auto readFromFile = [&] (juce::int64 position, void* into, size_t size)
    { return readAt (fd, start, position, into, size); };
    wav.layout = juce::RiffLayout::read (length, readFromFile);

    if (const auto* fmt = wav.layout.find ("fmt "))
    {
        // The smallest of three limits, so a false declared size can neither demand a huge buffer
        // nor reach past the file's end: 16 declared gives 16 bytes, but only 10 if the file ends
        // there.
        wav.format.resize (
            (size_t) std::min<juce::int64> ({ fmt->declaredSize, 40, length - fmt->bodyStart() }));

        // An empty format tells a failed read from one that gave bytes.
        if (!readAt (fd, start, fmt->bodyStart(), wav.format.data(), wav.format.size()))
            wav.format.clear();
    }

    return wav;
}

/** Whether a file's bytes matter to the judgement: WAV files and AppleDouble candidates are
    read; other audio is opened to learn that it can be. */
bool needsOpening (const juce::String& name)
{
    return name.startsWith ("._")
           || audioExtensions().contains (name.fromLastOccurrenceOf (".", true, false).toLowerCase());
}

// Expects entry.size to be set already, since it limits the reads below.
void readFile (const std::string& path, const juce::String& name, Entry& entry)
{
    if (!needsOpening (name))
    {
        // Asks only for the permission, so a file whose content does not matter is never opened.
        entry.readable = ::access (path.c_str(), R_OK) == 0;
        return;
    }

    // O_NONBLOCK keeps the open from hanging if the path has become a pipe since lstat; O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
    {
        entry.readable = false;
        return;
    }

    FileStart start;
    const auto got =
        ::pread (fd, start.bytes, (size_t) std::min<juce::int64> (entry.size, FileStart::size), 0);

    // A file can open and still fail to read, for instance on a damaged card; it then counts as
    // unreadable too.
    if (got < 0)
        entry.readable = false;
    else
    {
        start.length = got;
        // A short copy is enough, as isAppleDouble looks at the first four bytes.
        entry.head.assign (start.bytes, start.bytes + std::min<ssize_t> (got, 16));

        // The twelve bytes are "RIFF", a four-byte size and "WAVE". The content decides here and
        // not the extension; a file without these marks keeps its default wav facts.
        if (got >= 12 && std::equal (start.bytes, start.bytes + 4, "RIFF")
            && std::equal (start.bytes + 8, start.bytes + 12, "WAVE"))
            entry.wav = readWav (fd, entry.size, start);
    }

    ::close (fd);
}

Entry readEntry (const std::string& path, const std::string& name)
{
    Entry entry;
    entry.name = name;
    const auto child = path + "/" + name;
    struct stat info;

    // lstat does not follow links, so a symbolic link becomes Type::other. It is never entered,
    // and a link to a parent folder cannot make the walk endless. On failure the entry stays in
    // the list by name, marked unreadable.
    if (::lstat (child.c_str(), &info) != 0)
    {
        entry.readable = false;
        return entry;
    }

    entry.size = (juce::int64) info.st_size;

    if (S_ISDIR (info.st_mode))
        entry.type = Entry::Type::folder;
    else if (S_ISREG (info.st_mode))
        readFile (child, textOf (name), entry);
    else
        entry.type = Entry::Type::other;

    return entry;
}

bool isFolderToGoInto (const Entry& entry)
{
    return entry.type == Entry::Type::folder && entry.readable
           && !isMetadataOrLeftoverFolder (textOf (entry.name));
}

// Adds the folder itself and then, depth first, everything below it, so a parent stands before its
// subfolders in the list.
void readFolder (const std::string& path, std::vector<Folder>& folders)
{
    folders.push_back ({ path, true, {} });
    int error = 0;
    const auto names = juce::PosixFiles::namesIn (path, error);
    std::vector<std::string> subfolders;

    if (error != 0)
    {
        // The folder keeps its place in the list without entries, so that judgeFolder can report
        // it.
        folders.back().readable = false;
        return;
    }

    std::vector<Entry> entries;

    for (const auto& name : names)
    {
        entries.push_back (readEntry (path, name));

        if (isFolderToGoInto (entries.back()))
            subfolders.push_back (path + "/" + name);
    }

    // Has to happen before the recursion: after it, back() would be a subfolder. The entries keep
    // the order in which they were listed, which the order check in judgeFolder depends on; only
    // the subfolders are sorted.
    folders.back().entries = std::move (entries);
    std::sort (subfolders.begin(), subfolders.end(), PlayerOrder::comesBefore);

    for (const auto& subfolder : subfolders)
        readFolder (subfolder, folders);
}
} // namespace

Card read (const std::string& top)
{
    Card card;
    card.top = top;
    card.keepsCreationOrder = PlayerOrder::keepsEntriesInCreationOrder (top);

    struct statvfs space;

    // A file system that reports no blocks leaves freeBytes unset, which is not the same as a full
    // card with 0 bytes free. Both factors are widened before they are multiplied: 1000 blocks of
    // 4096 bytes give 4096000.
    if (::statvfs (top.c_str(), &space) == 0 && space.f_blocks > 0)
        card.freeBytes = (juce::int64) space.f_bavail * (juce::int64) space.f_frsize;

    readFolder (top, card.folders);
    return card;
}

// Reuses what is known of unchanged files, to spare the slow reads. The paths have to be spelt as
// in the earlier Card, files as folder + "/" + name. A changed file is noticed only if its folder
// is among changedFolders as well.
Card readAgain (const Card& earlier,
                const std::set<std::string>& changedFolders,
                const std::set<std::string>& changedFiles)
{
    Card card;
    card.top = earlier.top;
    card.keepsCreationOrder = earlier.keepsCreationOrder;
    card.freeBytes = juce::PosixFiles::freeBytesOn (earlier.top);

    for (const auto& before : earlier.folders)
    {
        if (changedFolders.count (before.path) == 0)
        {
            card.folders.push_back (before);
            continue;
        }

        // Folders a --fix makes are its own hidden ones: the folders to go into stay those
        // read before, in their order.
        Folder folder{ before.path, true, {} };
        int error = 0;
        const auto names = juce::PosixFiles::namesIn (before.path, error);
        folder.readable = error == 0;

        // Points into the earlier Card, which stays unchanged and outlives this map.
        std::map<std::string, const Entry*> known;

        for (const auto& entry : before.entries)
            known.emplace (entry.name, &entry);

        // The names come from the new listing: removed files drop out, new ones are read, and the
        // order is the present one even where an entry's facts are reused.
        for (const auto& name : names)
        {
            const auto found = known.find (name);

            if (found != known.end() && changedFiles.count (before.path + "/" + name) == 0)
                folder.entries.push_back (*found->second);
            else
                folder.entries.push_back (readEntry (before.path, name));
        }

        card.folders.push_back (std::move (folder));
    }

    return card;
}
} // namespace CardCheck

/*
 * Carries out the mending of a card: plan() sorts the findings of a report into lists of paths by
 * what is to be done, and the other functions work on such paths and report each step through the
 * log. putBack(), remove() and rewrite() act on one path at a time. For conversions, namesFor()
 * picks the names first, then settle() puts the converted files into their folders, checks them
 * there and reorders the folders. noteReplacements() keeps on the card which source each new file
 * replaces, which helps only if it is written before settle() starts; finishReplacements() reads
 * that note to remove sources a stopped run left. flush() pushes the changes out to the card.
 */
#include "CardFix.h"

#include "CardNames.h"
#include "PlayerOrder.h"

#include <RunOutputs.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace CardFix
{
namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

// For "/card/a/b.mp3" this gives "/card/a" and nameOf() gives "b.mp3". A path without a slash
// comes back whole from both.
std::string parentOf (const std::string& path) { return path.substr (0, path.find_last_of ('/')); }

std::string nameOf (const std::string& path) { return path.substr (path.find_last_of ('/') + 1); }

void say (const Log& log, const char* key, const std::string& path)
{
    log (LocalisableText{ key, { textOf (path) } }.translated());
}

void sayFailure (const Log& log, const char* key, const std::string& path, int error)
{
    log (LocalisableText{ key, { textOf (path), juce::String (std::strerror (error)) } }.translated());
}

// Removes a file, or a folder with everything below it, without logging. Something that is already
// gone counts as removed, so a repeated run does not fail on it.
bool removeQuietly (const std::string& path)
{
    // Most are files: each look before the removal is a round trip to a FUSE card's driver.
    if (::unlink (path.c_str()) == 0 || errno == ENOENT)
        return true;

    struct stat info;

    // lstat() does not follow links, so a link to a folder is not entered and what it points to
    // stays untouched.
    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT;

    // unlink() refused something that is no folder: there is nothing to go into, so this is a
    // plain failure.
    if (!S_ISDIR (info.st_mode))
        return false;

    int error = 0;
    bool removed = true;

    // The recursive call stands left of the &&, so the remaining names are still tried after one
    // of them has failed.
    for (const auto& name : juce::PosixFiles::namesIn (path, error))
        removed = removeQuietly (path + "/" + name) && removed;

    // rmdir() takes only an empty folder, so anything left below makes the whole removal fail.
    return ::rmdir (path.c_str()) == 0 && removed;
}

/** The sound of a WAV file: what its header counts, and what the file holds after the
    "data" chunk's header up to the next chunk or its end. */
struct Sound
{
    // All in bytes, byteRate per second. held can exceed declared when the header counts less than
    // the file holds, and fall below it when the file was cut short.
    juce::int64 declared = 0, held = 0, byteRate = 0, blockAlign = 0;
};

// Measures the file through its chunk list without changing it. Gives nothing when the file cannot
// be opened, lacks a "fmt " or "data" chunk, or has a "fmt " body under 16 bytes.
std::optional<Sound> soundOf (const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return std::nullopt;

    struct stat info;
    std::optional<Sound> sound;

    if (::fstat (fd, &info) == 0)
    {
        // A short read counts as a failure, so the caller does not work with a partly filled
        // buffer.
        const auto readAt = [fd] (juce::int64 position, void* into, size_t size)
        { return ::pread (fd, into, size, (off_t) position) == (ssize_t) size; };
        const auto layout = juce::RiffLayout::read ((juce::int64) info.st_size, readAt);
        const auto* fmt = layout.find ("fmt ");
        const auto* data = layout.find ("data");
        juce::uint8 format[16];

        if (fmt != nullptr && data != nullptr && fmt->declaredSize >= 16
            && readAt (fmt->bodyStart(), format, 16))
        {
            Sound s;
            s.declared = data->declaredSize;
            s.blockAlign = juce::ByteOrder::littleEndianShort (format + 12);
            // Worked out from the block size and the sample rate, not taken from the header's own
            // byte rate field: 4 bytes at 44100 Hz give 176400.
            s.byteRate = s.blockAlign * (juce::int64) juce::ByteOrder::littleEndianInt (format + 4);
            const auto available = layout.fileLength - data->bodyStart();
            // With "data" as the last chunk, everything up to the end of the file counts as held:
            // a body starting at byte 44 of a 1844-byte file holds 1800 bytes even if the header
            // says 1000. With a chunk behind it, the declared size is the limit, since what
            // follows belongs to that chunk.
            s.held = &layout.chunks.back() == data ? available : std::min (s.declared, available);
            sound = s;
        }
    }

    ::close (fd);
    return sound;
}

juce::String foldedName (const std::string& name) { return juce::PathText::fromBytes (name).toLowerCase(); }

bool isWavName (const std::string& name) { return foldedName (name).endsWith (".wav"); }
} // namespace

bool Plan::isEmpty() const
{
    return putBacks.empty() && removals.empty() && rewrites.empty() && rewritesToTheEnd.empty()
           && conversions.empty();
}

// Turns the findings into work without touching the card. Each path is the folder's path and the
// finding's name, and the lists keep the order of the report.
Plan plan (const CardCheck::Report& report, const CardCheck::Card& card)
{
    using CardCheck::Mend;
    Plan plan;

    for (const auto& folder : report.folders)
    {
        std::vector<std::string> converted;

        for (const auto& finding : folder.findings)
        {
            const auto path = folder.path + "/" + finding.name;

            switch (finding.mend)
            {
                case Mend::putBack: plan.putBacks.push_back (path); break;
                case Mend::remove: plan.removals.push_back (path); break;
                case Mend::rewrite: plan.rewrites.push_back (path); break;
                case Mend::rewriteToTheEnd: plan.rewritesToTheEnd.push_back (path); break;
                case Mend::convert:
                    // A file found both not canonical and in another format converts once.
                    if (std::find (converted.begin(), converted.end(), path) == converted.end())
                        converted.push_back (path);
                    break;
                // Reordering needs no list of its own: every folder of the card goes into
                // plan.folders below, whether it has findings or not.
                case Mend::reorder:
                case Mend::none: break;
            }
        }

        plan.conversions.insert (plan.conversions.end(), converted.begin(), converted.end());
    }

    // A file that is converted is not rewritten first.
    plan.rewrites.erase (
        std::remove_if (plan.rewrites.begin(),
                        plan.rewrites.end(),
                        [&] (const std::string& path) {
                            return std::find (plan.conversions.begin(), plan.conversions.end(), path)
                                   != plan.conversions.end();
                        }),
        plan.rewrites.end());

    for (const auto& folder : card.folders)
        plan.folders.push_back (folder.path);

    return plan;
}

bool putBack (const std::string& waitingFolder, const Log& log)
{
    // A file of the same name in the folder was written after the stop: it is the newer one.
    PlayerOrder::KilledRunLeftovers counts;

    if (const auto error = PlayerOrder::putBackWaitingFolder (waitingFolder, counts); error != 0)
    {
        sayFailure (log, "Not put back: %1 (%2)", waitingFolder, error);
        return false;
    }

    say (log, "Put back: %1", waitingFolder);
    return true;
}

// True also when nothing was there to remove, as removeQuietly() counts that as done.
bool remove (const std::string& path, const Log& log)
{
    if (removeQuietly (path))
    {
        say (log, "Removed: %1", path);
        return true;
    }

    sayFailure (log, "Not removed: %1 (%2)", path, errno);
    return false;
}

/** Why a rewrite left the file at path as it was, in the user's words. */
juce::String whyNotRewritten (const std::string& path, juce::WavNormaliser::Result result)
{
    using Result = juce::WavNormaliser::Result;
    // Zero means that no system error is known, in which case a general text stands in for
    // strerror().
    const auto error = juce::WavNormaliser::lastFailure();

    switch (result)
    {
        case Result::failed:
        {
            // The copy is made beside the file, and is gone again by now: a card with less
            // room than the file takes is full for it. fusefat says only "Operation not
            // permitted" of a card with no cluster left, and never tells its size.
            const auto text = textOf (path);
            const auto folder =
                juce::PathText::toBytes (juce::File (text).getParentDirectory().getFullPathName());
            // Free space that cannot be read counts as 0, so any file that is not empty then has
            // no room. With 20 MB free, a 30 MB file that failed with EPERM is reported as a full
            // card; with 40 MB free the same error keeps its own text.
            const bool noRoom =
                juce::PosixFiles::freeBytesOn (folder).value_or (0) < juce::File (text).getSize();

            if (error == ENOSPC || ((error == EPERM || error == EFBIG) && noRoom))
                return juce::translate ("the card is full: a rewritten copy does not fit beside the file");

            return error != 0 ? juce::String (std::strerror (error))
                              : juce::translate ("the card refused a read or a write");
        }
        case Result::tooLarge:
            return juce::translate ("it holds more sound than a WAV file's sizes can describe");
        case Result::aborted: return juce::translate ("stopped");
        // rewrite() also comes here after Result::rewritten, when the file still does not pass as
        // canonical; both cases get the text about the chunks below.
        case Result::leftUnchanged:
        case Result::rewritten: break;
    }

    return juce::translate ("its chunks leave no safe way to rewrite it");
}

// Rewrites in place and succeeds only if the normaliser says it rewrote the file and the file then
// reads as canonical. The log tells the user how much sound was kept wherever that differs from
// what the old header gave.
bool rewrite (const std::string& path, const Log& log, juce::WavNormaliser::SampleExtent extent)
{
    const auto text = textOf (path);
    // Has to be measured before normalise(), which replaces the header and the extent these
    // numbers come from.
    const auto before = soundOf (path);

    const auto result = juce::WavNormaliser::normalise (text, nullptr, extent);

    if (result != juce::WavNormaliser::Result::rewritten
        || !juce::CanonicalWav::isCanonical (juce::File (text)))
    {
        log (LocalisableText{ "Not rewritten: %1 (%2)", { textOf (path), whyNotRewritten (path, result) } }
                 .translated());
        return false;
    }

    const auto after = soundOf (path);

    // The rewrite itself succeeded; without both measurements or a byte rate there are just no
    // lengths to compare.
    if (!before.has_value() || !after.has_value() || before->byteRate == 0)
    {
        say (log, "Rewritten as a canonical WAV: %1", path);
        return true;
    }

    const auto [kept, given] = CardCheck::secondsTexts (after->declared, before->declared, before->byteRate);

    if (kept != given)
        log (LocalisableText{ "Rewritten as a canonical WAV of %1 seconds (its header gave %2): %3",
                              { kept, given, textOf (path) } }
                 .translated());
    else
        say (log, "Rewritten as a canonical WAV: %1", path);

    // The pad byte after an odd number of samples is no sound.
    const auto leftOut = before->held - after->declared - (after->declared & 1);

    // With 4-byte blocks, 1003 bytes held and 1000 kept, 3 bytes are left out: less than one
    // block, so the first text applies. With 1400 held, 400 are left out and the second applies.
    // An odd 1001 kept out of 1002 held leaves 0, as the last byte is padding, and nothing is
    // logged.
    if (leftOut > 0)
        log (LocalisableText{ leftOut < before->blockAlign
                                  ? "Left out of %1: the last %2 bytes, less than one sample of each channel"
                                  : "Left out of %1: the last %2 bytes, which its header does not count",
                              { textOf (path), juce::String (leftOut) } }
                 .translated());

    return true;
}

// Chooses a name for each file to convert, clashing neither with what stays in its folder nor with
// the other new files. The result is grouped by folder, so its order can differ from that of
// conversions. An entry with an empty name is not to be converted, and whyLeft says why.
std::vector<NewName> namesFor (const CardCheck::Card& card, const std::vector<std::string>& conversions)
{
    // The map sorts by path; this list keeps the folders in the order in which they first appear.
    std::vector<std::string> folderOrder;
    std::map<std::string, std::vector<std::string>> sourcesIn;

    for (const auto& source : conversions)
    {
        const auto folder = parentOf (source);

        if (sourcesIn.count (folder) == 0)
            folderOrder.push_back (folder);

        sourcesIn[folder].push_back (nameOf (source));
    }

    std::vector<NewName> names;

    for (const auto& folderPath : folderOrder)
    {
        const auto& sources = sourcesIn[folderPath];
        const std::set<std::string> going (sources.begin(), sources.end());
        // Names are held in lower case because a FAT card treats "Song.wav" and "song.WAV" as the
        // same name.
        std::set<juce::String> taken;

        // What stays keeps its name, and so does a WAV converted into its own place.
        for (const auto& folder : card.folders)
            if (folder.path == folderPath)
                for (const auto& entry : folder.entries)
                    if (going.count (entry.name) == 0 || isWavName (entry.name))
                        taken.insert (foldedName (entry.name));

        // As the run names its outputs in a chosen folder.
        const auto nameBy = [] (const std::string& source, bool keepingExtension) {
            return CardNames::wavNameFor (keepingExtension ? source : RunOutputs::stemOf (source))
                .toStdString();
        };

        // Counted over all sources before any name is given, so the outcome does not depend on
        // their order. When song.mp3 and song.flac lead to the same plain name, its count is 2 and
        // neither gets it; both go on to the name made from their whole file name.
        std::map<juce::String, int> sharing;

        for (const auto& source : sources)
            if (!isWavName (source))
                ++sharing[foldedName (nameBy (source, false))];

        for (const auto& source : sources)
        {
            NewName newName{ folderPath + "/" + source, {}, {}, {} };

            if (isWavName (source))
                newName.name = source;
            else
            {
                const auto plain = nameBy (source, false);
                const auto whole = nameBy (source, true);

                if (sharing[foldedName (plain)] == 1 && taken.count (foldedName (plain)) == 0)
                    newName.name = plain;
                else if (taken.count (foldedName (whole)) == 0)
                {
                    newName.name = whole;
                    newName.whyNamed = {
                        taken.count (foldedName (plain)) > 0
                            ? "%1 becomes %2: %3 is taken in its folder"
                            : "%1 becomes %2: another file of its folder would become %3 too",
                        { textOf (source), textOf (whole), textOf (plain) }
                    };
                }
                else
                    newName.whyLeft = { "not converted: the names %1 and %2 are taken in its folder",
                                        { textOf (plain), textOf (whole) } };
            }

            // Reserved at once, so that a later source of this folder cannot be given the same
            // name.
            if (!newName.name.empty())
                taken.insert (foldedName (newName.name));

            names.push_back (newName);
        }
    }

    return names;
}

std::string newFilesFolderIn (const std::string& folder) { return folder + "/" + newFilesFolderName; }

// Moves the converted files into their folders and reorders the folders, one folder at a time,
// then looks at the card again before counting anything as done. A failure is recorded and the
// work goes on with the next file or folder.
Settled settle (const std::vector<std::string>& folders,
                const std::vector<Converted>& converted,
                const std::string& top,
                bool inOrder,
                const Log& log)
{
    const auto keeping = inOrder ? PlayerOrder::orderKeepingOf (top) : PlayerOrder::OrderKeeping::none;
    // Both maps are keyed by folder, and their vectors run in step: sizes[folder][i] belongs to
    // arrivals[folder][i].
    std::map<std::string, std::vector<PlayerOrder::Arrival>> arrivals;
    std::map<std::string, std::vector<juce::int64>> sizes;
    std::vector<std::string> order = folders;

    for (const auto& each : converted)
    {
        const auto folder = parentOf (each.source);
        const auto source = nameOf (each.source);
        // The last field names the source to be replaced. It stays empty when the new file has the
        // source's own name, as a WAV converted into its own place does, since no separate source
        // is then left to remove.
        arrivals[folder].push_back (
            { each.converted, each.name, source == each.name ? std::string() : source });

        // What the run wrote and read back: the file in place must be that one.
        struct stat info;
        // Taken now, while the converted file is still at its first path. The -1 for a file that
        // cannot be looked at matches no real size, so the check after the move reports it.
        sizes[folder].push_back (::stat (each.converted.c_str(), &info) == 0 ? (juce::int64) info.st_size
                                                                             : -1);

        // Folders that only have arrivals are added behind the given ones, so that no converted
        // file is passed over.
        if (std::find (order.begin(), order.end(), folder) == order.end())
            order.push_back (folder);
    }

    Settled done;
    const auto fail = [&done, &log] (const char* key, const std::string& path, const juce::String& why)
    {
        log (LocalisableText{ key, { textOf (path), why } }.translated());
        done.notDone.push_back (textOf (path) + " (" + why + ")");
        ++done.failed;
    };

    for (const auto& folder : order)
    {
        const auto& coming = arrivals[folder];
        // arrived and gone hold one error number per entry of coming, at the same index, with 0
        // for success; error is that of the reordering.
        const auto settled = PlayerOrder::putInOrderWith (folder, top, coming, keeping);

        for (size_t i = 0; i < coming.size(); ++i)
        {
            const auto target = folder + "/" + coming[i].name;

            if (settled.arrived[i] != 0)
            {
                fail ("Not put in place: %1 (%2)", target, std::strerror (settled.arrived[i]));
                continue;
            }

            struct stat info;

            // The target must exist, have the size noted before the move and read as canonical. If
            // the conversion wrote 1000044 bytes and 999424 are found, it counts as failed.
            if (::stat (target.c_str(), &info) != 0 || (juce::int64) info.st_size != sizes[folder][i]
                || !juce::CanonicalWav::isCanonical (juce::File (textOf (target))))
            {
                fail ("Not put in place: %1 (%2)",
                      target,
                      juce::translate ("read back, it is not the file the conversion wrote"));
                continue;
            }

            say (log, "Converted into its place: %1", target);
            // Counted before the source is looked at: a file whose source stays behind adds to
            // converted and to failed alike.
            ++done.converted;
            done.newFiles.insert (target);

            if (coming[i].replaces.empty())
                continue;

            const auto source = folder + "/" + coming[i].replaces;

            // Even without an error the source is looked up again, since a removal counts only
            // once the name is gone from the folder.
            if (settled.gone[i] != 0)
                fail ("Not removed: %1 (%2)", source, std::strerror (settled.gone[i]));
            else if (struct stat gone; ::lstat (source.c_str(), &gone) == 0)
                fail ("Not removed: %1 (%2)", source, juce::translate ("it is still there"));
            else
                say (log, "Removed after its conversion: %1", source);
        }

        if (settled.error != 0)
            fail ("Not put in order: %1 (%2)", folder, std::strerror (settled.error));
        else if (settled.reordered)
        {
            say (log, "Put in the player's order: %1", folder);
            ++done.reordered;
            done.orderedFolders.insert (folder);
        }

        // A folder with arrivals counts as changed even if they all failed, as a failed attempt
        // may have altered it too.
        if (settled.reordered || !coming.empty())
            done.changedFolders.insert (folder);
    }

    return done;
}

namespace
{
std::string replacementsNoteIn (const std::string& top) { return newFilesFolderIn (top) + "/replacing"; }
} // namespace

// Writes pairs of target and source into the new files' folder of top, which must already exist.
// Conversions that keep their name are left out, and without any pair no file is written. Returns
// an empty text on success, else the error.
juce::String noteReplacements (const std::string& top, const std::vector<Converted>& converted)
{
    // Names may hold any byte but NUL: each path ends with one.
    std::string note;

    // For /card/a.mp3 becoming a.wav the note gets "/card/a.wav", a NUL, "/card/a.mp3" and a NUL:
    // the target first, then the source.
    for (const auto& each : converted)
        if (nameOf (each.source) != each.name)
            note += parentOf (each.source) + "/" + each.name + '\0' + each.source + '\0';

    if (note.empty())
        return {};

    const auto path = replacementsNoteIn (top);
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return std::strerror (errno);

    // Success needs the data to have been synced as well, because the note is meant to outlast a
    // stop.
    const bool written = juce::PosixFiles::writeAll (fd, note.data(), note.size()) && ::fdatasync (fd) == 0;
    // Kept before close(), which may set errno itself.
    const auto error = errno;
    ::close (fd);
    return written ? juce::String() : juce::String (std::strerror (error));
}

// Takes up the note of a stopped run and removes each source whose target is in place as a
// canonical WAV. Returns how many were removed and adds those that could not be to notRemoved.
// Without a readable note there is nothing to do.
int finishReplacements (const std::string& top, const Log& log, std::vector<std::string>& notRemoved)
{
    juce::MemoryBlock note;

    if (!juce::File (textOf (replacementsNoteIn (top))).loadFileAsData (note))
        return 0;

    // Built with its length, as the text holds NULs that would otherwise end it early.
    const std::string text ((const char*) note.getData(), note.getSize());
    int removed = 0;

    for (size_t at = 0;;)
    {
        const auto targetEnd = text.find ('\0', at);
        const auto sourceEnd = targetEnd == std::string::npos ? targetEnd : text.find ('\0', targetEnd + 1);

        // A pair counts only with both of its NULs, so a note that was cut off ends here and its
        // last, partial path is not used.
        if (sourceEnd == std::string::npos)
            break;

        const auto target = text.substr (at, targetEnd - at);
        const auto source = text.substr (targetEnd + 1, sourceEnd - targetEnd - 1);
        at = sourceEnd + 1;
        struct stat info;

        // Not yet in: the source stays, and is converted again.
        if (::lstat (source.c_str(), &info) != 0
            || !juce::CanonicalWav::isCanonical (juce::File (textOf (target))))
            continue;

        if (::unlink (source.c_str()) == 0)
        {
            say (log, "Removed after its conversion: %1", source);
            ++removed;
        }
        else
        {
            sayFailure (log, "Not removed: %1 (%2)", source, errno);
            notRemoved.push_back (source);
        }
    }

    return removed;
}

// Returns an empty text on success, else the error. syncfs() writes out the whole file system that
// top lies on, so files changed through other descriptors are covered too; it needs an open
// descriptor, for which the folder itself serves.
juce::String flush (const std::string& top)
{
    const int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return std::strerror (errno);

    const auto result = ::syncfs (fd);
    const auto error = errno;
    ::close (fd);
    return result == 0 ? juce::String() : juce::String (std::strerror (error));
}
} // namespace CardFix

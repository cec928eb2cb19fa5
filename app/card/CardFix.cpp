/*
 * Sorts the findings of a card check into lists of paths to work on and carries that work out on
 * the card. plan() only decides; putBack(), remove() and rewrite() then take one path each, log
 * the outcome and return whether it worked. Conversion itself happens elsewhere: settle() receives
 * pairs of source and finished file, groups them by the source's folder and hands each group to
 * PlayerOrder in a single call. It belongs after the other changes to those folders, and flush()
 * after everything, since it writes out only what has been changed by then. Nothing is kept
 * between calls.
 */
#include "CardFix.h"

#include <PlayerOrder.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace CardFix
{
namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

// With "/card/a/x.wav" this gives "/card/a" and nameOf() gives "x.wav". Without a slash both
// return the whole string, as npos + 1 wraps to 0.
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

// Tries unlink first and treats the path as a folder only when that fails. A path that is already
// gone counts as removed.
bool removeQuietly (const std::string& path)
{
    // Most are files: each look before the removal is a round trip to a FUSE card's driver.
    if (::unlink (path.c_str()) == 0 || errno == ENOENT)
        return true;

    struct stat info;

    // lstat, not stat: a link to a folder must not be taken for the folder, or the files it points
    // to would be deleted.
    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT;

    if (!S_ISDIR (info.st_mode))
        return false;

    int error = 0;
    bool removed = true;

    // The call stands before "&& removed" so that one failure does not stop the remaining entries
    // from being tried. The rmdir below comes first for the same reason.
    for (const auto& name : juce::PosixFiles::namesIn (path, error))
        removed = removeQuietly (path + "/" + name) && removed;

    return ::rmdir (path.c_str()) == 0 && removed;
}

} // namespace

bool Plan::isEmpty() const
{
    // folders is left out because plan() fills it from the card whatever was found. A report with
    // nothing but reorder findings therefore gives an empty plan too.
    return putBacks.empty() && removals.empty() && rewrites.empty() && conversions.empty();
}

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
                case Mend::convert:
                    // A file found both not canonical and in another format converts once.
                    if (std::find (converted.begin(), converted.end(), path) == converted.end())
                        converted.push_back (path);
                    break;
                // Reordering needs no path of its own here: folders below already lists the card's
                // folders.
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
                            // This has to wait until all folders are through, when conversions is
                            // complete. A WAV with both a rewrite and a convert finding stays only
                            // in conversions.
                            return std::find (plan.conversions.begin(), plan.conversions.end(), path)
                                   != plan.conversions.end();
                        }),
        plan.rewrites.end());

    // Taken from the card, as the report holds only folders with findings.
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

bool rewrite (const std::string& path, const Log& log)
{
    const auto text = textOf (path);

    // Any other result counts as not rewritten, and even a reported rewrite must pass
    // isCanonical() before it is logged as done.
    if (juce::WavNormaliser::normalise (text) == juce::WavNormaliser::Result::rewritten
        && juce::CanonicalWav::isCanonical (juce::File (text)))
    {
        say (log, "Rewritten as a canonical WAV: %1", path);
        return true;
    }

    say (log, "Not rewritten: %1", path);
    return false;
}

std::string newFilesFolderIn (const std::string& folder) { return folder + "/" + newFilesFolderName; }

Settled settle (const std::vector<std::string>& folders,
                const std::vector<Converted>& converted,
                const std::string& top,
                bool inOrder,
                const Log& log)
{
    // With none the loop below still runs for each folder, so converted files take their places
    // even in a stopped run.
    const auto keeping = inOrder ? PlayerOrder::orderKeepingOf (top) : PlayerOrder::OrderKeeping::none;
    std::map<std::string, std::vector<PlayerOrder::Arrival>> arrivals;
    std::vector<std::string> order = folders;

    for (const auto& each : converted)
    {
        const auto folder = parentOf (each.source);
        const auto name = nameOf (each.converted);
        const auto source = nameOf (each.source);
        // The third field names a source that has to go separately. For a.mp3 turned into a.wav it
        // is "a.mp3"; for x.wav turned into x.wav it is empty, because the new file replaces the
        // source by taking its name.
        arrivals[folder].push_back ({ each.converted, name, source == name ? std::string() : source });

        // A converted file's folder may be absent from folders; without this its files would stay
        // in the hidden folder.
        if (std::find (order.begin(), order.end(), folder) == order.end())
            order.push_back (folder);
    }

    Settled done;

    for (const auto& folder : order)
    {
        const auto& coming = arrivals[folder];
        const auto settled = PlayerOrder::putInOrderWith (folder, top, coming, keeping);

        // arrived and gone run parallel to coming: index i is the same file in all three, and 0
        // means success.
        for (size_t i = 0; i < coming.size(); ++i)
        {
            const auto target = folder + "/" + coming[i].name;

            if (settled.arrived[i] != 0)
            {
                sayFailure (log, "Not put in place: %1 (%2)", target, settled.arrived[i]);
                ++done.failed;
                continue;
            }

            say (log, "Converted into its place: %1", target);
            ++done.converted;
            done.newFiles.insert (target);

            if (coming[i].replaces.empty())
                continue;

            const auto source = folder + "/" + coming[i].replaces;

            if (settled.gone[i] == 0)
                say (log, "Removed after its conversion: %1", source);
            else
            {
                // Such a file counts twice: a.wav in place with a.mp3 still beside it adds one to
                // converted and one to failed.
                sayFailure (log, "Not removed: %1 (%2)", source, settled.gone[i]);
                ++done.failed;
            }
        }

        if (settled.error != 0)
        {
            // Folder and reason share the single placeholder of this key, so sayFailure(), which
            // fills two, does not fit.
            log (LocalisableText{ "Not put in order: %1",
                                  { textOf (folder) + ": " + juce::String (std::strerror (settled.error)) } }
                     .translated());
            ++done.failed;
        }
        else if (settled.reordered)
        {
            say (log, "Put in the player's order: %1", folder);
            ++done.reordered;
        }

        // A folder with arrivals is listed even if they all failed, whereas newFiles names only
        // those that arrived.
        if (settled.reordered || !coming.empty())
            done.changedFolders.insert (folder);
    }

    return done;
}

juce::String flush (const std::string& top)
{
    // syncfs takes any descriptor on the file system, so opening the top folder for reading is
    // enough.
    const int fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return std::strerror (errno);

    const auto result = ::syncfs (fd);
    // Saved before close(), which may overwrite errno.
    const auto error = errno;
    ::close (fd);
    return result == 0 ? juce::String() : juce::String (std::strerror (error));
}
} // namespace CardFix

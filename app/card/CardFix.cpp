#include "CardFix.h"

#include <PlayerOrder.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CardFix
{
namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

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

bool removeQuietly (const std::string& path)
{
    struct stat info;

    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT;

    if (!S_ISDIR (info.st_mode))
        return ::unlink (path.c_str()) == 0;

    int error = 0;
    bool removed = true;

    for (const auto& name : juce::PosixFiles::namesIn (path, error))
        removed = removeQuietly (path + "/" + name) && removed;

    return ::rmdir (path.c_str()) == 0 && removed;
}

} // namespace

bool Plan::isEmpty() const
{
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

bool putConvertedInPlace (const std::string& source, const std::string& converted, const Log& log)
{
    const auto target = parentOf (source) + "/" + nameOf (converted);

    if (::rename (converted.c_str(), target.c_str()) != 0)
    {
        sayFailure (log, "Not put in place: %1 (%2)", target, errno);
        return false;
    }

    say (log, "Converted into its place: %1", target);

    if (target == source)
        return true;

    if (::unlink (source.c_str()) == 0)
    {
        say (log, "Removed after its conversion: %1", source);
        return true;
    }

    sayFailure (log, "Not removed: %1 (%2)", source, errno);
    return false;
}

int putInOrder (const std::vector<std::string>& folders, const std::string& top, const Log& log)
{
    if (!PlayerOrder::keepsEntriesInCreationOrder (top))
        return 0;

    int reordered = 0;

    for (const auto& folder : folders)
    {
        int error = 0;
        const auto files = juce::PosixFiles::namesIn (folder, error, true);

        if (error != 0 || std::is_sorted (files.begin(), files.end(), PlayerOrder::comesBefore))
            continue;

        const auto failed = PlayerOrder::putInOrder ({ folder }, top);

        if (failed.isEmpty())
        {
            say (log, "Put in the player's order: %1", folder);
            ++reordered;
        }
        else
            log (LocalisableText{ "Not put in order: %1", { failed.joinIntoString ("; ") } }.translated());
    }

    return reordered;
}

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

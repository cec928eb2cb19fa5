#pragma once

#include "CardCheck.h"

#include <functional>
#include <set>

/**
    Mends what CardCheck found, each step safe to interrupt: a kill leaves every file either
    as it was or complete in its new form, and the next run finishes the job.

    plan() decides from a report (pure); the step functions change the card, one file or
    folder at a time, each saying what it did in a log line. The conversions themselves go
    through the conversion session (its temporary names, renames, checks and log); what
    this class adds for them is where their inputs come from and what goes once they are
    done. Window-free; the thread that calls.
*/
namespace CardFix
{
/** What --fix will do, in the order it does it. Paths are bytes. */
struct Plan
{
    std::vector<std::string> putBacks;    ///< waiting folders whose files go back first
    std::vector<std::string> removals;    ///< metadata and leftovers: files and folders
    std::vector<std::string> rewrites;    ///< WAV files rewritten in place
    std::vector<std::string> conversions; ///< files converted with the current choices
    std::vector<std::string> folders;     ///< every folder read, to be put in the player's order

    bool isEmpty() const;
};

Plan plan (const CardCheck::Report& report, const CardCheck::Card& card);

/** Called with each line of the log. */
using Log = std::function<void (const juce::String&)>;

/** Moves the files of a waiting folder back into the folder they were taken from and
    removes it; a name that is taken there stays where it is. True when all went back. */
bool putBack (const std::string& waitingFolder, const Log& log);

/** Removes a file, or a folder with everything in it. */
bool remove (const std::string& path, const Log& log);

/** The canonical rewrite in place (temporary file beside it, then a rename). */
bool rewrite (const std::string& path, const Log& log);

/** The hidden folder in folder (bytes) that a conversion writes into: the original keeps
    its place, whole, until the complete new file takes it by a rename. */
std::string newFilesFolderIn (const std::string& folder);

/** A file converted into the hidden folder, and the file it was converted from. */
struct Converted
{
    std::string source;    ///< bytes
    std::string converted; ///< bytes
};

/** What settle() did. */
struct Settled
{
    int converted = 0; ///< converted files in their places
    int reordered = 0; ///< folders put in the player's order
    int failed = 0;    ///< converted files not in place, sources not removed, folders not in order
    std::set<std::string> changedFolders; ///< where a file came, went or moved
    std::set<std::string> newFiles;       ///< the converted files in their places
};

/** Takes each converted file from the hidden folder into its source's folder (over a source
    of the same name; a source of another name, the MP3 beside its new WAV, goes once the new
    file is in) and puts each folder in the player's order where the card keeps creation
    order: one pass per folder after all its other changes, the converted files coming in at
    their turns, so that none is moved twice. Without inOrder (a run told to stop), only the
    converted files take their places. */
Settled settle (const std::vector<std::string>& folders,
                const std::vector<Converted>& converted,
                const std::string& top,
                bool inOrder,
                const Log& log);

/** Writes everything of the card's file system to it (syncfs); empty, or why not. */
juce::String flush (const std::string& top);

/** The name of the folder newFilesFolderIn gives. */
inline constexpr const char* newFilesFolderName = ".qev-new";
} // namespace CardFix

#pragma once

#include "CardCheck.h"

#include <functional>
#include <set>

/**
    Mends what CardCheck found, each step safe to interrupt: a kill leaves every file either
    as it was or complete in its new form, and the next run finishes the job.

    plan() decides from a report (pure); the step functions change the card, one file or
    folder at a time, each saying what it did in a log line. The conversions themselves are
    a run the caller makes (CardMend::Convert: the session's, with its temporary names,
    renames, checks and log); what this class adds for them is where their inputs come from
    and what goes once they are done. Window-free; the thread that calls.
*/
namespace CardFix
{
/** What --fix will do, in the order it does it. Paths are bytes. */
struct Plan
{
    std::vector<std::string> putBacks;         ///< waiting folders whose files go back first
    std::vector<std::string> removals;         ///< metadata and leftovers: files and folders
    std::vector<std::string> rewrites;         ///< WAV files rewritten in place
    std::vector<std::string> rewritesToTheEnd; ///< the same, keeping the samples past their header's size;
                                               ///< before a conversion too, which would read no further
    std::vector<std::string> conversions;      ///< files converted with the current choices
    std::vector<std::string> folders;          ///< every folder read, to be put in the player's order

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

/** The canonical rewrite in place (temporary file beside it, then a rename), read back: the
    log says how many seconds of sound the file holds where that is not what its header gave,
    and what of the bytes after its samples it leaves out. */
bool rewrite (const std::string& path,
              const Log& log,
              juce::WavNormaliser::SampleExtent extent = juce::WavNormaliser::SampleExtent::asDeclared);

/** The name a converted file takes in its folder, or why it is left for the user. */
struct NewName
{
    std::string source; ///< bytes
    std::string name;   ///< in the source's folder; empty when left
    LocalisableText whyLeft;
    LocalisableText whyNamed; ///< where the name is not the input's without its extension
};

/** The names the converted files take, by the run's rules: a WAV keeps its own name (it is
    converted into its place); any other file takes its name without its extension and
    ".wav", made one a card takes, or its whole name and ".wav" where that is taken (by a
    file that stays, or by another conversion in its folder: "x.mp3" beside "x.m4a" gives
    "x.mp3.wav" and "x.m4a.wav"). Names count as one as a card compares them, whatever
    their case. Where both are taken, the file is left, with why. Pure. */
std::vector<NewName> namesFor (const CardCheck::Card& card, const std::vector<std::string>& conversions);

/** The hidden folder in folder (bytes) that a conversion writes into: the original keeps
    its place, whole, until the complete new file takes it by a rename. */
std::string newFilesFolderIn (const std::string& folder);

/** A file converted into the hidden folder, and the file it was converted from. */
struct Converted
{
    std::string source;    ///< bytes
    std::string converted; ///< bytes: what the run wrote
    std::string name;      ///< the name it takes in its source's folder (namesFor)
};

/** What settle() did. */
struct Settled
{
    int converted = 0; ///< converted files in their places
    int reordered = 0; ///< folders put in the player's order
    int failed = 0;    ///< converted files not in place, sources not removed, folders not in order
    std::vector<juce::String> notDone;    ///< each failure: what and why, for the closing line
    std::set<std::string> changedFolders; ///< where a file came, went or moved
    std::set<std::string> newFiles;       ///< the converted files in their places
    std::set<std::string> orderedFolders; ///< folders whose files were moved into the player's order
};

/** Takes each converted file from the hidden folder into its source's folder under its name
    (over a source of the same name; a source of another name, the MP3 beside its new WAV,
    goes once the new file is in), reads back that each is there, canonical and whole, and
    that each source it replaces is gone, and puts each folder in the player's order where the card keeps
   creation order: one pass per folder after all its other changes, the converted files coming in at their
   turns, so that none is moved twice. Without inOrder (a run told to stop), only the converted files take
   their places. */
Settled settle (const std::vector<std::string>& folders,
                const std::vector<Converted>& converted,
                const std::string& top,
                bool inOrder,
                const Log& log);

/** Notes in the hidden folder, written out before any converted file takes its place, which
    sources of another name go once their converted files are in: a mend killed between the
    one and the other leaves both, and the next one, by finishReplacements, knows which is
    the conversion of which. Empty, or why the note could not be written. */
juce::String noteReplacements (const std::string& top, const std::vector<Converted>& converted);

/** What a killed mend noted: each source whose converted file is in its place, canonical,
    is removed, with a line of the log. Returns how many were removed; the paths that could
    not be go to notRemoved. */
int finishReplacements (const std::string& top, const Log& log, std::vector<std::string>& notRemoved);

/** Writes everything of the card's file system to it (syncfs); empty, or why not. */
juce::String flush (const std::string& top);

/** The name of the folder newFilesFolderIn gives. */
inline constexpr const char* newFilesFolderName = ".qev-new";
} // namespace CardFix

#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/**
    Simple players play a folder in the order of its directory entries, and a FAT or exFAT
    card keeps entries in the order they were made: files that finished out of order, or
    that took the slots of deleted ones, play out of order. This puts each folder's entries
    in the order a file manager shows them, by renames only on the same file system: no
    data is copied, and nothing that was in a folder is ever lost. Window-free; any thread.
*/
namespace PlayerOrder
{

/** The order a file manager shows names in: natural ("2" before "10"), case ignored, and
    a name before the same name with more before its extension ("a.wav", "a (2).wav"). */
bool comesBefore (const std::string& first, const std::string& second);

/** Folders (byte paths) in the player's order, one name after another: a folder's parent
    comes before it, and its siblings in the order a file manager shows them. */
bool folderComesBefore (const std::string& first, const std::string& second);

/** Whether a file (its name, bytes) has a place in the player's order. A player plays the
    audio files of a folder and passes over a playlist, wherever its entry stands: so a
    playlist never moves to put a folder in order, and the audio files around it are in
    order when they are among themselves. */
bool takesAPlace (const std::string& fileName);

/** The names in a folder (bytes), in directory order. */
std::vector<std::string> entriesInDirectoryOrder (const std::string& folder);

/** True when the folder's file system keeps entries in the order they were made (FAT,
    exFAT, also through FUSE), so that renames can put them in order: isFatOrExfat for its
    mount in /proc/self/mountinfo. */
bool keepsEntriesInCreationOrder (const std::string& folder);

/** What finishWhatAKilledRunLeft found and did. */
struct KilledRunLeftovers
{
    int filesPutBack = 0;      ///< complete outputs back in the folder they were taken from
    int olderFilesRemoved = 0; ///< waiting files whose folder holds a newer one of the name
    juce::StringArray failed;  ///< waiting folders that could not be emptied, with the reason
};

/** True for the names of the folders where files wait while their folder is put in order. */
bool isWaitingFolderName (const std::string& name);

/** Puts back the files of one such waiting folder (a byte path) as
    finishWhatAKilledRunLeft does, and removes it: 0, or the error that stopped it. */
int putBackWaitingFolder (const std::string& waitingFolder, KilledRunLeftovers& counts);

/** A run killed while it put a folder in order leaves that folder's files waiting in a
    hidden folder (".qev-order" inside top for top itself, ".qev-order-NAME" beside the
    folder NAME). This finds every such folder below top (a byte path) and puts each file
    back, never over a newer file of the same name, which it keeps, deleting the older one;
    then the waiting folder goes. */
KilledRunLeftovers finishWhatAKilledRunLeft (const std::string& top);

/** Whether a file system is FAT or exFAT, by its type as /proc/self/mountinfo names it and
    the first bytes of its device (empty when they cannot be read): the kernel's "vfat",
    "msdos" and "exfat", fusefat's "fuse.fusefat", and exfat-fuse, shown as "fuseblk" like
    other FUSE block devices, by the exFAT boot sector ("EXFAT   " at byte 3). */
bool isFatOrExfat (const std::string& type, const std::string& deviceStart);

/** What a file takes on the disk that holds folder is a whole number of these: the cluster
    of a FAT or exFAT file system, read from its boot sector where this user may read its
    device (fusefat counts its room in 1 KiB blocks whatever the cluster), else the
    file system's own block size; 0 when the disk cannot be asked. */
juce::int64 allocationUnitOf (const std::string& folder);

/** Puts the files of every folder in order where the file system of top (the chosen
    output folder) keeps creation order and their order is wrong: they wait in a fresh
    folder beside it (inside top, for top itself) while it is emptied, and come back in
    order. Folders are not moved: the run made them in order before any file. Folders are
    byte paths. Returns the folders that could not be put in order, with the system's
    reason; their files are back in them all the same.
*/
juce::StringArray putInOrder (std::vector<std::string> folders, const std::string& top);

/** Puts the sub-folders of every folder (byte paths) in order where the file system of top
    keeps creation order and their order is wrong, by the rules of files: a player plays
    folders in the order of their entries too, and a card filled elsewhere may hold them in
    any order. Every entry from the first folder out of place on waits where the folder's
    files wait (so a killed run leaves them for finishWhatAKilledRunLeft) and comes back,
    folders first, then files, each in order. Hidden folders have no place of their own.
    Through fusefat, which empties a folder that is renamed, nothing moves. Returns the
    folders that could not be put in order: with the system's reason, or, through fusefat,
    naming the first sub-folder out of order and why it was left.
*/
juce::StringArray putFoldersInOrder (std::vector<std::string> folders, const std::string& top);

/** How a card keeps the order of a folder's entries. */
enum class OrderKeeping
{
    none,     ///< not at all: there is no order to put files in
    asListed, ///< in creation order, which the listing shows (FAT, exFAT in the kernel)
    unlisted  ///< in creation order, which the listing does not show (exfat-fuse)
};

/** The order keeping of top's file system (a byte path). */
OrderKeeping orderKeepingOf (const std::string& top);

/** A new file that joins a folder while the folder is put in order: written elsewhere on the
    same file system, it comes in by a rename at its turn, and only then do the files it
    replaces go: the folder's file of its name and, when it was made from a file of another
    name, that one. */
struct Arrival
{
    std::string from;     ///< byte path of the new file
    std::string name;     ///< its name in the folder
    std::string replaces; ///< a file of the folder, of another name, that goes once it is in; or empty
};

/** What putInOrderWith did. */
struct Settled
{
    std::vector<int> arrived; ///< per arrival: 0 once in its place, or the error that kept it out
    std::vector<int> gone;    ///< per arrival: 0 once the files it replaces went, or the error
    bool reordered = false;   ///< files moved to put the folder in order
    int error = 0;            ///< what kept the folder out of order, or 0
};

/** Puts one folder (a byte path) in the player's order and takes the arrivals in, in one
    pass: the files from the first one out of place wait beside it as putInOrder's do (so
    that finishWhatAKilledRunLeft puts them back after a kill), then come back in order with
    the arrivals at their turns. Where the listing shows holes were filled out of order, the
    folder is put in order once more with every file moved. Where the card keeps no order,
    the arrivals just take their places. */
Settled putInOrderWith (const std::string& folder,
                        const std::string& top,
                        const std::vector<Arrival>& arrivals,
                        OrderKeeping keeping);

} // namespace PlayerOrder

#include "OutputSettler.h"
#include "ConversionCommand.h"
#include "Localisation.h"
#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <cstring>

void OutputSettler::beginRun (const juce::String& destinationFolder,
                              const juce::StringArray& outputs,
                              bool outputsWaitForTheirTurn,
                              bool keepsPlayerOrder)
{
    folder = destinationFolder;
    ordered = keepsPlayerOrder;

    const juce::ScopedLock placing (placementLock);
    placement = outputsWaitForTheirTurn ? OutputPlacement (outputs) : OutputPlacement();

    const juce::ScopedLock sl (waitingLock);
    waiting.clear();
    foldersWritten.clear();
}

void OutputSettler::noteFoldersTouched (const std::vector<std::string>& folders)
{
    const juce::ScopedLock sl (waitingLock);
    foldersWritten.insert (foldersWritten.end(), folders.begin(), folders.end());
}

void OutputSettler::fileEnded (EndedFile file, const Settled& settled)
{
    const auto outputPath = file.report.progress.outputPath;
    const bool finished = file.report.converted;

    // A finished file starts on its way to the card now, while the next one converts, so
    // that the flush at the end of the run waits only for the last ones.
    if (finished && folder.isNotEmpty())
        juce::PosixFiles::startWritingOut (juce::PathText::toBytes (file.report.progress.writtenPath()));

    const juce::ScopedLock placing (placementLock);

    if (finished)
    {
        const juce::ScopedLock sl (waitingLock);
        waiting.emplace (outputPath, std::move (file));
    }
    else
    {
        settle (file, settled);
    }

    for (const auto& path : placement.ended (outputPath, finished))
    {
        auto released = takeWaiting (path);
        settle (released, settled);
    }
}

void OutputSettler::settleEveryFileLeft (const Settled& settled)
{
    const juce::ScopedLock placing (placementLock);

    for (const auto& path : placement.releaseAll())
    {
        auto released = takeWaiting (path);
        settle (released, settled);
    }
}

OutputSettler::EndedFile OutputSettler::takeWaiting (const juce::String& outputPath)
{
    const juce::ScopedLock sl (waitingLock);
    const auto found = waiting.find (outputPath);
    jassert (found != waiting.end());
    auto file = std::move (found->second);
    waiting.erase (found);
    return file;
}

int OutputSettler::numWaiting() const
{
    const juce::ScopedLock sl (waitingLock);
    return (int) waiting.size();
}

void OutputSettler::settle (EndedFile& file, const Settled& settled)
{
    // Under the placement lock. Until the rename nothing under the output's name looks
    // converted, and the old output stays whole: the rename puts the new file in its place
    // in one step, which a kill leaves done or not done. fusefat and exfat-fuse give the
    // new entry the first free slots, which are the old one's own unless the folder has a
    // hole before it; the order step at the end mends that. The output keeps the time it
    // was written at, which FUSE's FAT driver would otherwise show now and store as the
    // rename's.
    auto& progress = file.report.progress;

    if (file.report.converted && progress.temporaryPath.isNotEmpty())
    {
        if (const auto error =
                juce::PosixFiles::renameKeepingTimes (juce::PathText::toBytes (progress.temporaryPath),
                                                      juce::PathText::toBytes (progress.outputPath));
            error != 0)
        {
            file.placeError = ::strerror (error);
            file.report.converted = false;
        }
    }

    if (file.report.converted && folder.isNotEmpty())
    {
        const juce::ScopedLock sl (waitingLock);
        foldersWritten.push_back (juce::PathText::toBytes (
            juce::File (progress.outputPath).getParentDirectory().getFullPathName()));
    }

    settled (file);
}

bool OutputSettler::finishRun (RunSummary& summary, juce::StringArray& failedFolders)
{
    if (folder.isEmpty())
        return false;

    std::vector<std::string> folders;
    const auto top = juce::PathText::toBytes (folder);

    {
        const juce::ScopedLock sl (waitingLock);
        folders = foldersWritten;
    }

    // Every folder from each output up to the chosen one: rebuilding one in order makes a
    // new entry in its parent.
    for (size_t i = 0, n = folders.size(); i < n; ++i)
        for (auto written = folders[i];
             written.size() > top.size() && written.compare (0, top.size(), top) == 0;)
        {
            written = written.substr (0, written.find_last_of ('/'));
            folders.push_back (written);
        }

    // Empty unless a killed run left files in it, which the next run into it deletes.
    juce::PosixFiles::removeEmptyFolder (top + "/" + ConversionCommand::unfinishedFolderName);

    // Files that took the slots of deleted ones, or that were already there, can still be
    // out of order; the folders that are in order are only read.
    // Folders first: an album folder that comes back brings its files in order with it.
    if (ordered)
    {
        failedFolders = PlayerOrder::putFoldersInOrder (folders, top);
        failedFolders.addArray (PlayerOrder::putInOrder (folders, top));
    }

    summary.onACard = PlayerOrder::keepsEntriesInCreationOrder (top);

    // On the card only once its file system has written everything out.
    if (const auto error = juce::PosixFiles::flushFileSystemOf (top); error == 0)
        summary.flushedFolder = folder;
    else
        summary.flushError = ::strerror (error);

    return true;
}

juce::String OutputSettler::finishWhatAKilledRunLeft (const juce::String& destinationFolder)
{
    const auto top = juce::PathText::toBytes (destinationFolder);
    const auto waiting = PlayerOrder::finishWhatAKilledRunLeft (top);
    juce::String text;

    if (waiting.filesPutBack + waiting.olderFilesRemoved > 0)
        text
            << LocalisableText{ "%1 files that a stopped run had taken out of their folders to put them in order are "
                                "back; %2 older copies of files written since were removed.",
                                { juce::String (waiting.filesPutBack),
                                  juce::String (waiting.olderFilesRemoved) } }
                   .translated()
            << "\n";

    for (const auto& failed : waiting.failed)
        text << juce::translate ("The files a stopped run left waiting could not be put back") << ": "
             << failed << "\n";

    // Nothing in the hidden folder is complete: every output takes its name before it is done.
    const auto unfinished = top + "/" + ConversionCommand::unfinishedFolderName;
    int error = 0;
    int removed = 0;

    for (const auto& name : juce::PosixFiles::namesIn (unfinished, error, true))
        if (juce::PosixFiles::removeRegularFile (unfinished + "/" + name))
            ++removed;

    juce::PosixFiles::removeEmptyFolder (unfinished);

    if (removed > 0)
        text << LocalisableText{ "%1 unfinished files of a stopped run were removed from %2",
                                 { juce::String (removed), juce::PathText::fromBytes (unfinished) } }
                    .translated()
             << "\n";

    return text;
}

bool OutputSettler::aKilledRunLeftWork (const juce::String& destinationFolder)
{
    const auto top = juce::PathText::toBytes (destinationFolder);
    int error = 0;

    if (!juce::PosixFiles::namesIn (top + "/" + ConversionCommand::unfinishedFolderName, error, true).empty())
        return true;

    // As the finish looks for them: folders only, which a FAT card through FUSE reads whole.
    std::vector<std::string> folders{ top };

    for (size_t i = 0; i < folders.size(); ++i)
    {
        for (const auto& name : juce::PosixFiles::foldersIn (folders[i], error))
        {
            if (PlayerOrder::isWaitingFolderName (name))
                return true;

            folders.push_back (folders[i] + "/" + name);
        }
    }

    return false;
}

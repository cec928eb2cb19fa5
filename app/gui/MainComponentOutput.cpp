// The Output button's menu of the main panel: where the outputs go, the folder to open, and
// the card's check and mend, which run on threads of their own; and the desktop's choosers
// of the files to add and of the output folder.
#include "MainComponent.h"
#include "CardCheck.h"
#include "ConversionReport.h"
#include "FileManager.h"

void MainContentComponent::createCardMendRun()
{
    cardMendRun = std::make_unique<CardMendRun> (session);
    cardMendRun->onEnded = [this] (const CardMend::Outcome& outcome)
    {
        // Message thread.
        showRunningLook (false);
        infoLabel->setText (outcome.closingLine, juce::dontSendNotification);
        refreshLogView();
    };
}

juce::PopupMenu MainContentComponent::outputMenu() const
{
    juce::PopupMenu menu;
    const auto chosen = session.getOutputFolder();
    // The shortcuts stand beside the items they choose (MainComponentKeys.cpp).
    const auto item = [&menu] (int id, const char* text, bool enabled, bool ticked, const char* shortcut)
    {
        juce::PopupMenu::Item entry (juce::translate (text));
        entry.setID (id).setEnabled (enabled).setTicked (ticked);
        entry.shortcutKeyDescription = shortcut;
        menu.addItem (entry);
    };

    item (1, "Beside each file, in QEV_Wav", true, chosen.isEmpty(), "");
    item (2, "Into a folder I choose (a device's card)...", true, chosen.isNotEmpty(), "Ctrl+D");
    // Beside the folder it keeps in step: it says nothing beside the files.
    item (6, "Keep the card in step", !session.isRunning(), session.getKeepsCardInStep(), "");
    menu.addSeparator();
    const auto folderToShow = chosen.isNotEmpty() ? chosen : lastOutputFolder;
    item (3, "Open the output folder", folderToShow.isNotEmpty(), false, "");
    const auto cardIsFree = chosen.isNotEmpty() && !session.isRunning() && !cardMendRun->isActive();
    item (4, "Check the card", cardIsFree, false, "Ctrl+K");
    item (5, "Mend the card", cardIsFree, false, "Ctrl+M");
    return menu;
}

void MainContentComponent::showOutputMenu()
{
    const auto chosen = session.getOutputFolder();
    const auto folderToShow = chosen.isNotEmpty() ? chosen : lastOutputFolder;

    outputMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (outputFolderButton.get()),
                                [target = postedCallTarget, folderToShow] (int item)
                                {
                                    if (target == nullptr)
                                        return;

                                    if (item == 1)
                                    {
                                        target->session.setOutputFolder ({});
                                        target->outputFolderButton->setButtonText (
                                            ConversionReport::outputFolderButtonText ({}));
                                    }
                                    else if (item == 2)
                                        target->chooseOutputFolder();
                                    else if (item == 3)
                                        FileManager::openFolder (folderToShow);
                                    else if (item == 4)
                                        target->checkCard();
                                    else if (item == 5)
                                        target->mendCard();
                                    else if (item == 6)
                                        target->switchKeepCardInStep();
                                });
}

void MainContentComponent::checkCard()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto folder = session.getOutputFolder();

    if (folder.isEmpty() || session.isRunning() || cardMendRun->isActive())
        return;

    // Below what the log holds (the last run's end, say), not in its place.
    const auto checking = LocalisableText{ "Checking the card %1", { folder } }.translated();
    session.getLog().append ((session.getLog().getText().isEmpty() ? "" : "\n") + checking + "\n");
    infoLabel->setText (checking, juce::dontSendNotification);
    refreshLogView();

    const auto target = CardCheck::targetFromArguments (getAudioComboString());

    // A card of thousands of files takes a moment to read through FUSE: not on this thread.
    juce::Thread::launch (
        [target, folder, panel = postedCallTarget]
        {
            const auto report = CardCheck::judge (CardCheck::read (juce::PathText::toBytes (folder)), target);

            juce::MessageManager::callAsync (
                [panel,
                 text = report.text()
                        + (report.hasMendable()
                               ? juce::translate (
                                     "Mend the card (in the Output menu, Ctrl+M) mends what it can of this")
                                     + "\n"
                               : juce::String()),
                 counts = report.countsLine()]
                {
                    if (panel == nullptr || panel->session.isRunning())
                        return;

                    panel->infoLabel->setText (counts, juce::dontSendNotification);
                    panel->session.getLog().append (text);
                    panel->refreshLogView();
                });
        });
}

void MainContentComponent::mendCard()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // FFmpeg may have gone since the window came to the front; the mend converts with it.
    if (!session.hasFFmpeg())
        checkFFmpeg();

    if (cardMendRun->start (session.getOutputFolder(), getAudioComboString()))
    {
        showRunningLook (true);
        infoLabel->setText (
            LocalisableText{ "Mending the card %1", { session.getOutputFolder() } }.translated(),
            juce::dontSendNotification);
    }

    refreshLogView();
}

void MainContentComponent::chooseFilesToAdd (bool folders)
{
    JUCE_ASSERT_MESSAGE_THREAD

    addFilesChooser.setStartFolder (session.getAddFilesFolder());
    addFilesChooser.open (
        folders,
        [target = postedCallTarget] (const juce::StringArray& paths)
        {
            // Message thread. Where the next dialog opens, after a restart too.
            if (target != nullptr)
                target->session.setAddFilesFolder (target->addFilesChooser.getStartFolder());

            if (target != nullptr && !target->session.isRunning() && !target->cardMendRun->isActive())
                target->filesDropped (paths, 0, 0);
        });
}

void MainContentComponent::chooseOutputFolder()
{
    // Opens where the user last was: the chosen folder, or where files were last added from.
    addFilesChooser.setStartFolder (session.getAddFilesFolder());
    addFilesChooser.openForOneFolder (
        juce::translate ("Where the converted files go"),
        session.getOutputFolder(),
        [target = postedCallTarget] (const juce::StringArray& paths)
        {
            // Message thread.
            if (target == nullptr || paths.isEmpty() || target->session.isRunning())
                return;

            const auto folder = paths[0];
            target->session.setOutputFolder (folder);
            target->outputFolderButton->setButtonText (ConversionReport::outputFolderButtonText (folder));
            target->outputFolderButton->setTooltip (folder);
        });
}

void MainContentComponent::switchKeepCardInStep()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (session.isRunning())
        return;

    // Into the chosen folder only: what was deleted or renamed among the dropped folders
    // follows there, and only new and changed files are converted.
    const auto inStep = !session.getKeepsCardInStep();
    session.setKeepsCardInStep (inStep);
    infoLabel->setText (
        juce::translate (inStep ? "From the next run on, the card is kept in step with the dropped folders"
                                : "The card is no longer kept in step; nothing is removed from it"),
        juce::dontSendNotification);
}

// The main panel's Preview: what Start would do, said in the log, with nothing changed.
#include "MainComponent.h"

void MainContentComponent::createPreviewButton()
{
    previewButton = std::make_unique<juce::TextButton> ("preview button");
    addAndMakeVisible (previewButton.get());
    previewButton->setButtonText (juce::translate ("Preview"));
    previewButton->setTooltip (juce::translate ("Show what Start would do, changing nothing"));
    previewButton->addListener (this);

    // The construction looked for FFmpeg before this button was made: it follows Start.
    previewButton->setEnabled (startButton->isEnabled());
}

void MainContentComponent::startPreview()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (session.isRunning() || cardMendRun->isActive())
        return;

    if (!session.hasFFmpeg())
        checkFFmpeg();

    notConvertedThisRun.clear();

    // A run of the session, its preparation alone: Start turns into its Stop meanwhile.
    if (session.preview (inputFilesEditor->getText(),
                         getAudioComboString(),
                         { session.getOutputFolder(), droppedFolders }))
    {
        showRunningLook (true);
        infoLabel->setText (juce::translate ("Previewing"), juce::dontSendNotification);
    }

    refreshLogView();
}

void MainContentComponent::previewEnded (const RunPreview& preview)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Message thread, from runEnded: the log holds the plan; the info line says what it found.
    showRunningLook (false);
    infoLabel->setText (preview.summaryText(), juce::dontSendNotification);
    refreshLogView();
}

#include "AddFilesChooser.h"
#include "ChooserResult.h"
#include "InputFileList.h"

#include <string>

namespace
{
const char* const title = "Choose a preset file to load.";
} // namespace

/** One run of zenity, shared with the thread that waits for it. */
struct AddFilesChooser::Desktop
{
    juce::ChildProcess child;
    std::atomic<bool> abandoned{ false };
};

AddFilesChooser::~AddFilesChooser()
{
    if (state != nullptr)
    {
        state->abandoned = true;
        state->child.kill();
    }
}

void AddFilesChooser::open (bool folders, Chosen callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isOpen())
        return;

    whenChosen = std::move (callback);
    purpose = { title, folders, false };
    openDesktop (startFolder);
}

void AddFilesChooser::openForOneFolder (const juce::String& dialogTitle,
                                        const juce::String& startIn,
                                        Chosen callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isOpen())
        return;

    whenChosen = std::move (callback);
    purpose = { dialogTitle, true, true };
    openDesktop (startIn.isNotEmpty() && juce::File (startIn).isDirectory() ? startIn : startFolder);
}

void AddFilesChooser::openDesktop (const juce::String& startIn)
{
    ChooserResult::Request request;
    request.title = purpose.title;
    request.startFolder =
        startIn.isNotEmpty() && juce::File (startIn).isDirectory()
            ? startIn
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    request.filterName = juce::translate ("Audio and video files");
    request.filterPattern = InputFileList::audioFilePattern();
    request.folders = purpose.folders;
    request.multiple = !purpose.oneFolder;
    toolkitStart = request.startFolder;

    auto desktop = std::make_shared<Desktop>();

    if (!desktop->child.start (ChooserResult::zenityArguments (request), juce::ChildProcess::wantStdOut))
    {
        openToolkitChooser();
        return;
    }

    state = desktop;

    // The dialog stays open as long as the user likes: its answer is waited for off this thread.
    juce::Thread::launch (
        [desktop, owner = juce::WeakReference<AddFilesChooser> (this)]
        {
            std::string printed;
            char buffer[4096];

            for (;;)
            {
                const auto n = desktop->child.readProcessOutput (buffer, (int) sizeof (buffer));

                if (n <= 0)
                    break;

                printed.append (buffer, (size_t) n);
            }

            desktop->child.waitForProcessToFinish (-1);
            const auto exitCode = desktop->child.getExitCode();

            if (desktop->abandoned)
                return;

            juce::MessageManager::callAsync (
                [owner, desktop, printed, exitCode]
                {
                    auto* chooser = owner.get();

                    if (chooser == nullptr || chooser->state != desktop)
                        return;

                    chooser->state = nullptr;

                    // 0: chosen; 1: cancelled; anything else: zenity could not show itself
                    // (no display it can use, say), and the toolkit's dialog does.
                    if (exitCode == 0)
                        chooser->chosen (ChooserResult::paths (printed));
                    else if (exitCode != 1)
                        chooser->openToolkitChooser();
                });
        });
}

void AddFilesChooser::openToolkitChooser()
{
    toolkitOpen = true;
    toolkitChooser = std::make_unique<juce::FileChooser> (
        purpose.title,
        juce::File (toolkitStart),
        purpose.oneFolder ? juce::String() : InputFileList::audioFilePattern(),
        false);

    // For the list the toolkit's dialog takes files and folders at once.
    const auto flags =
        purpose.oneFolder
            ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
            : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                  | juce::FileBrowserComponent::canSelectDirectories
                  | juce::FileBrowserComponent::canSelectMultipleItems;

    toolkitChooser->launchAsync (
        flags,
        [owner = juce::WeakReference<AddFilesChooser> (this)] (const juce::FileChooser& c)
        {
            // Message thread.
            juce::StringArray paths;

            for (const auto& file : c.getResults())
                if (file != juce::File())
                    paths.add (file.getFullPathName());

            // The chooser is let go at the next open, not inside its own callback.
            if (auto* chooser = owner.get())
            {
                chooser->toolkitOpen = false;
                chooser->chosen (paths);
            }
        });
}

void AddFilesChooser::chosen (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return;

    // The folder the user was looking at, whether a file or a folder in it was chosen.
    if (!purpose.oneFolder)
        startFolder = juce::File (paths[0]).getParentDirectory().getFullPathName();

    if (whenChosen != nullptr)
        whenChosen (paths);
}

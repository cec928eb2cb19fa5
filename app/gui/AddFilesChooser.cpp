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

    ChooserResult::Request request;
    request.title = title;
    request.startFolder =
        startFolder.isNotEmpty() && juce::File (startFolder).isDirectory()
            ? startFolder
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    request.filterName = juce::translate ("Audio and video files");
    request.filterPattern = InputFileList::audioFilePattern();
    request.folders = folders;

    auto desktop = std::make_shared<Desktop>();

    if (!desktop->child.start (ChooserResult::zenityArguments (request), juce::ChildProcess::wantStdOut))
    {
        openToolkitChooser (folders);
        return;
    }

    state = desktop;

    // The dialog stays open as long as the user likes: its answer is waited for off this thread.
    juce::Thread::launch (
        [desktop, owner = juce::WeakReference<AddFilesChooser> (this), folders]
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
                [owner, desktop, printed, exitCode, folders]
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
                        chooser->openToolkitChooser (folders);
                });
        });
}

void AddFilesChooser::openToolkitChooser (bool folders)
{
    toolkitOpen = true;
    toolkitChooser = std::make_unique<juce::FileChooser> (title,
                                                          juce::File (startFolder),
                                                          InputFileList::audioFilePattern(),
                                                          false);

    // The toolkit's dialog takes files and folders at once.
    juce::ignoreUnused (folders);
    toolkitChooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::canSelectDirectories
            | juce::FileBrowserComponent::canSelectMultipleItems,
        [owner = juce::WeakReference<AddFilesChooser> (this)] (const juce::FileChooser& c)
        {
            juce::StringArray paths;

            for (const auto& file : c.getResults())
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
    startFolder = juce::File (paths[0]).getParentDirectory().getFullPathName();

    if (whenChosen != nullptr)
        whenChosen (paths);
}

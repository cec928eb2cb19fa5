#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    The chooser of the + button: files (or, asked so, folders) to add to the list, opening
    in the folder the user last chose from.

    The desktop's own dialog (zenity) is run without a shell and its answer read with an
    unambiguous separator (ChooserResult), so that every name the file system allows comes
    back whole; JUCE's Linux chooser joins zenity's names with ":" and trims spaces. Where
    zenity is missing or cannot start, the toolkit's own dialog stands in, which returns
    files and folders together.

    Message thread; the chooser's answer comes back on it.
*/
class AddFilesChooser
{
public:
    AddFilesChooser() = default;

    /** Ends a dialog still open, without an answer. */
    ~AddFilesChooser();

    /** Message thread: the full paths chosen, in the dialog's order; never called for a
        cancelled dialog. */
    using Chosen = std::function<void (const juce::StringArray& paths)>;

    /** Opens the dialog, for files or for folders; does nothing while one is open. */
    void open (bool folders, Chosen whenChosen);

    bool isOpen() const noexcept { return state != nullptr || toolkitOpen; }

    /** Where the next dialog opens: the folder of the last path chosen. */
    juce::String getStartFolder() const { return startFolder; }
    void setStartFolder (const juce::String& folder) { startFolder = folder; }

private:
    struct Desktop;

    void chosen (const juce::StringArray& paths);
    void openToolkitChooser (bool folders);

    std::shared_ptr<Desktop> state;
    std::unique_ptr<juce::FileChooser> toolkitChooser;
    bool toolkitOpen = false;
    juce::String startFolder;
    Chosen whenChosen;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AddFilesChooser)
    JUCE_DECLARE_NON_COPYABLE (AddFilesChooser)
};

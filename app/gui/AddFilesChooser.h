#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

//==============================================================================
/**
    The chooser of the + button: files (or, asked so, folders) to add to the list, opening
    in the folder the user last chose from; and the output folder's, one folder.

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

    /** Opens the dialog for one folder (the output folder's), titled dialogTitle, in
        startIn (or the folder files were last chosen from, or the home folder); the + button's
        start folder stays as it was. Does nothing while a dialog is open. */
    void openForOneFolder (const juce::String& dialogTitle, const juce::String& startIn, Chosen whenChosen);

    bool isOpen() const noexcept { return state != nullptr || toolkitOpen; }

    /** Where the next dialog opens: the folder of the last path chosen. */
    juce::String getStartFolder() const { return startFolder; }
    void setStartFolder (const juce::String& folder) { startFolder = folder; }

private:
    struct Desktop;

    void openDesktop (const juce::String& startIn);
    void chosen (const juce::StringArray& paths);
    void openToolkitChooser();

    std::shared_ptr<Desktop> state;
    std::unique_ptr<juce::FileChooser> toolkitChooser;
    bool toolkitOpen = false;
    juce::String startFolder, toolkitStart;
    Chosen whenChosen;

    /** What the dialog open now is for. */
    struct Purpose
    {
        juce::String title;
        bool folders = false;
        bool oneFolder = false; ///< the output folder's: one folder, no start folder kept
    } purpose;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AddFilesChooser)
    JUCE_DECLARE_NON_COPYABLE (AddFilesChooser)
};

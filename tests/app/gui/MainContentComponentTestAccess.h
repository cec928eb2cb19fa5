/*
 * Lets tests reach a live panel's widgets and session by holding one reference to it and reading
 * its members afresh on each call. Tests can go by name, through a table that pairs each listed
 * member's name with its component, or by typed accessors that hand back references to the same
 * objects. A few helpers go further: they set the FFmpeg path, look through the output menu, or
 * report on the panel's progress. Nothing here owns a widget, so the panel has to outlive both
 * this object and whatever it returned.
 */
#pragma once

#include "MainComponent.h"

#include <vector>

/** The tests' way into MainContentComponent, which names this class its friend. */
class MainContentComponentTestAccess
{
public:
    /* Only the reference is stored, so creating this object neither builds nor changes the panel. */
    explicit MainContentComponentTestAccess (MainContentComponent& panelToInspect)
        : panel (panelToInspect)
    {
    }

    /* The component pointer is borrowed from the panel, so entries may be copied into other
       vectors but must not be used once the panel is gone. */
    struct Widget
    {
        /* Points at a string literal from the table, so it stays valid after the vector is
           destroyed. */
        const char* member;
        juce::Component* component;
    };

    /** All 28 widgets, in declaration order. */
    std::vector<Widget> widgets() const
    {
        /* The constness of this method covers the reference itself, not the panel behind it, so p
           is mutable and the pointers come out non-const. */
        auto& p = panel;
        /* The table is kept by hand: a widget left out here is skipped by the layout checks that
           loop over it, and widget() returns null for its name. */
        return {
            { "productCombo", p.productCombo.get() },
            { "productLabel", p.productLabel.get() },
            { "gainSlider", p.gainSlider.get() },
            { "gainLabel", p.gainLabel.get() },
            { "gainUnitLabel", p.gainUnitLabel.get() },
            { "startButton", p.startButton.get() },
            { "contentEditor", p.contentEditor.get() },
            { "inputFilesEditor", p.inputFilesEditor.get() },
            { "copyLogButton", p.copyLogButton.get() },
            { "ffmpegPathEditor", p.ffmpegPathEditor.get() },
            { "ffmpegPathButton", p.ffmpegPathButton.get() },
            { "infoLabel", p.infoLabel.get() },
            { "clearInputButton", p.clearInputButton.get() },
            { "sampleRateBox", p.sampleRateBox.get() },
            { "bitDepthBox", p.bitDepthBox.get() },
            { "sampleRateLabel", p.sampleRateLabel.get() },
            { "bitDepthLabel", p.bitDepthLabel.get() },
            { "bitUnitLabel", p.bitUnitLabel.get() },
            { "channelBox", p.channelBox.get() },
            { "channelLabel", p.channelLabel.get() },
            { "hzUnitLabel", p.hzUnitLabel.get() },
            { "overrideToggle", p.overrideToggle.get() },
            { "addFilesButton", p.addFilesButton.get() },
            { "outputFolderButton", p.outputFolderButton.get() },
            { "jobsLabel", p.jobsLabel.get() },
            { "jobsBox", p.jobsBox.get() },
            { "onlyNewAndChangedToggle", p.onlyNewAndChangedToggle.get() },
            { "previewButton", p.previewButton.get() },
            { "loudnessLabel", p.loudnessLabel.get() },
            { "loudnessBox", p.loudnessBox.get() },
        };
    }

    /** The widget held by the member of that name; null for an unknown name. */
    juce::Component* widget (const juce::String& member) const
    {
        /* Compares text exactly, case included. The vector is a temporary that lasts for the loop,
           while the returned pointer refers to the panel's own component and so outlasts it. */
        for (const auto& w : widgets())
            if (member == w.member)
                return w.component;

        return nullptr;
    }

    /* These accessors dereference without a null check, so the panel must already have created the
       widget. */
    juce::ComboBox& productCombo() const { return *panel.productCombo; }
    juce::ComboBox& sampleRateBox() const { return *panel.sampleRateBox; }
    juce::ComboBox& bitDepthBox() const { return *panel.bitDepthBox; }
    juce::ComboBox& channelBox() const { return *panel.channelBox; }
    juce::ComboBox& loudnessBox() const { return *panel.loudnessBox; }
    juce::ToggleButton& onlyNewAndChangedToggle() const { return *panel.onlyNewAndChangedToggle; }
    void switchKeepCardInStep() const { panel.switchKeepCardInStep(); }
    juce::Slider& gainSlider() const { return *panel.gainSlider; }
    juce::Label& gainLabel() const { return *panel.gainLabel; }
    juce::Label& gainUnitLabel() const { return *panel.gainUnitLabel; }
    juce::TextButton& startButton() const { return *panel.startButton; }
    juce::TextButton& previewButton() const { return *panel.previewButton; }
    juce::TextEditor& ffmpegPathEditor() const { return *panel.ffmpegPathEditor; }
    ConversionSession& session() const { return panel.session; }
    LogView& contentEditor() const { return *panel.contentEditor; }
    juce::TextEditor& inputFilesEditor() const { return *panel.inputFilesEditor; }
    juce::Label& infoLabel() const { return *panel.infoLabel; }
    juce::TextButton& copyLogButton() const { return *panel.copyLogButton; }
    juce::TextButton& clearInputButton() const { return *panel.clearInputButton; }
    juce::TextButton& ffmpegPathButton() const { return *panel.ffmpegPathButton; }
    juce::ImageButton& addFilesButton() const { return *panel.addFilesButton; }
    juce::ToggleButton& overrideToggle() const { return *panel.overrideToggle; }
    juce::ComboBox& jobsBox() const { return *panel.jobsBox; }
    juce::TextButton& outputFolderButton() const { return *panel.outputFolderButton; }

    /** The log text the runner threads write. */
    juce::String logText() const { return panel.session.getLog().getText(); }

    /** Points Start at an FFmpeg executable. */
    void useFFmpeg (const juce::String& path) const
    {
        /* The session and the editor both get the path, so that what the panel shows matches what
           the session holds. */
        panel.session.setFFmpegPath (path);
        panel.ffmpegPathEditor->setText (path);
    }

    /** Whether the Output button's menu offers the item of that text now; false when absent. */
    bool offers (const juce::String& itemText) const
    {
        /* The menu is built at this call, so the answer reflects the panel's present state. It is
           kept in a local because the iterator refers to it and does not copy it. */
        const auto menu = panel.outputMenu();

        /* The first item with this text decides, and a disabled one gives false just as a missing
           one does. The iterator stays on the top level and does not enter submenus. */
        for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
            if (items.getItem().text == itemText)
                return items.getItem().isEnabled;

        return false;
    }

    /** True while "Mend the card" goes on. */
    bool mending() const { return panel.cardMendRun->isActive(); }

    /** True once the asynchronous start-up preset has shown the gain controls. */
    bool presetApplied() const { return panel.gainSlider->isVisible(); }

    /* Public, so that tests can also call the panel's own methods, such as buttonClicked, on the
       same instance. */
    MainContentComponent& panel;
};

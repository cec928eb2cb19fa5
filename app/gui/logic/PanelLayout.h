#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/**
    Where every widget of the main panel stands, for a panel of a given size in the panel's
    own (logical) pixels: the desktop's scale is JUCE's to apply, so the layout is the same at
    every scale. The panel's resized() only applies it.

    From the bottom edge up: the row of Copy, the options and Start; the preset row; the
    info line; the log; the list; the top row. Preview stands next to Start: just left of
    it where the options are stacked, right above it (the gain giving up the room) where
    they take one row, which leaves no room beside it. A panel narrower than
    minimumWidthForOneOptionRow stacks the options in rows of their own and puts the
    Output button (and the loudness choice at its right) in a row above the preset row.

    Window-free: no component is needed to compute it.
*/
struct PanelLayout
{
    /** The option row (up to x = 630) and Start (144 wide, 16 from the right) side by side. */
    static constexpr int minimumWidthForOneOptionRow = 798;

    /** The width of "Keep the card in step", its tick box and its longest text. */

    /** The layout of a panel width x height. */
    static PanelLayout forSize (int width, int height);

    using Box = juce::Rectangle<int>;

    // The top row.
    Box addFilesButton, outputFolderButton, jobsLabel, jobsBox, clearInputButton;
    // Loudness matching: right of the output button (in the top row, or in its own row).
    Box loudnessLabel, loudnessBox;
    // The list, the log and the info line.
    Box inputFilesEditor, contentEditor, infoLabel;
    // The preset row.
    Box productLabel, productCombo, gainLabel, gainSlider, gainUnitLabel, onlyNewAndChangedToggle;
    // The options.
    Box sampleRateLabel, sampleRateBox, hzUnitLabel, bitDepthLabel, bitDepthBox, bitUnitLabel;
    Box channelLabel, channelBox;
    // The bottom row.
    Box copyLogButton, startButton, previewButton;
    // Kept hidden: the path of FFmpeg and the toggle that does nothing.
    Box ffmpegPathButton, ffmpegPathEditor, overrideToggle;
};

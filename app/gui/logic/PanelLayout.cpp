#include "PanelLayout.h"

PanelLayout PanelLayout::forSize (int w, int h)
{
    PanelLayout at;
    const bool oneOptionRow = w >= minimumWidthForOneOptionRow;
    // The rows from the bottom edge up, 36 apart.
    const auto row = [h] (int fromBottom) { return h - 40 - 36 * fromBottom; };

    // Which row each group takes: in one option row, or stacked.
    const auto rateRow = oneOptionRow ? row (0) : row (1);
    const auto channelRow = oneOptionRow ? row (0) : row (2);
    const auto presetRow = oneOptionRow ? row (1) : row (3);
    const auto outputRow = oneOptionRow ? 8 : row (4);
    const auto rateX = oneOptionRow ? 136 : 16;
    const auto channelX = oneOptionRow ? 494 : 16;

    at.copyLogButton = { 16, row (0), 120, 24 };
    at.startButton = { w - 160, row (0), 144, 24 };

    // Each box wide enough for its longest choice ("192000", "立体声") unsqueezed.
    at.sampleRateLabel = { rateX, rateRow, 88, 24 };
    at.sampleRateBox = { rateX + 88, rateRow, 84, 24 };
    at.hzUnitLabel = { rateX + 172, rateRow, 28, 24 };
    at.bitDepthLabel = { rateX + 200, rateRow, 72, 24 };
    at.bitDepthBox = { rateX + 272, rateRow, 52, 24 };
    at.bitUnitLabel = { rateX + 324, rateRow, 32, 24 };
    at.channelLabel = { channelX, channelRow, 56, 24 };
    at.channelBox = { channelX + 56, channelRow, 80, 24 };

    at.productLabel = { 16, presetRow, 85, 24 };
    at.productCombo = { 101, presetRow, 120, 24 };

    // The gain stands beside the preset, or beside the channel when the rows are stacked.
    const auto gainRow = oneOptionRow ? presetRow : channelRow;
    const auto gainX = oneOptionRow ? 235 : channelX + 144;
    // Preview's width, above Start in one option row (at its right edge) or left of it.
    constexpr int previewWidth = 112;
    const auto besideTheGain = oneOptionRow ? previewWidth + 8 + 224 + 8 : 0;
    const auto gainSliderWidth = juce::jmin (240, w - 16 - 30 - besideTheGain - (gainX + 45));
    at.gainLabel = { gainX, gainRow, 45, 24 };
    at.gainSlider = { gainX + 45, gainRow, gainSliderWidth, 24 };
    at.gainUnitLabel = { gainX + 45 + gainSliderWidth, gainRow, 30, 24 };

    // At the right end of the preset row, clear of the gain (beside the preset in one row)
    // and of the preset box.
    const auto onlyNewLeft = (oneOptionRow ? at.gainUnitLabel.getRight() : at.productCombo.getRight()) + 8;
    const auto onlyNewRight = oneOptionRow ? w - 16 - previewWidth - 8 : w - 16;
    const auto onlyNewWidth = juce::jmin (224, onlyNewRight - onlyNewLeft);
    at.onlyNewAndChangedToggle = { onlyNewRight - onlyNewWidth, presetRow, onlyNewWidth, 24 };

    // Next to Start, whichever row has the room: the bottom row holds only Copy and Start
    // where the options are stacked.
    at.previewButton = oneOptionRow ? Box (w - 16 - previewWidth, presetRow, previewWidth, 24)
                                    : Box (w - 168 - juce::jmin (previewWidth, w - 168 - 144),
                                           row (0),
                                           juce::jmin (previewWidth, w - 168 - 144),
                                           24);

    // Where the outputs go: in the top row, left of the number of files at once; in a row of
    // its own above the preset row when the panel is too narrow for that.
    // The loudness choice stands at its right: left of the number of files at once, or at
    // the right end of the output's own row; its box holds "Each folder as an album".
    constexpr int loudnessWidth = 72 + 160;
    const auto loudnessX = oneOptionRow ? w - 318 - 8 - loudnessWidth : w - 16 - loudnessWidth;
    at.loudnessLabel = { loudnessX, outputRow, 72, 24 };
    at.loudnessBox = { loudnessX + 72, outputRow, 160, 24 };
    at.outputFolderButton = oneOptionRow ? Box (64, outputRow, juce::jmin (280, loudnessX - 8 - 64), 24)
                                         : Box (16, outputRow, loudnessX - 8 - 16, 24);

    // Narrow, the info line has two lines: a progress line with the files' names is longer
    // than one.
    const auto infoHeight = oneOptionRow ? 32 : 40;
    const auto infoY = (oneOptionRow ? presetRow : outputRow) - infoHeight - 4;
    at.infoLabel = { 16, infoY, w - 32, infoHeight };

    // The list keeps its height while there is room and gives up its share of the rest
    // when there is not; the log ends just above the info line.
    const auto listAndLog = infoY - 4 - 40 - 7;
    const auto listHeight =
        listAndLog >= 517 ? 217 : juce::jmax (48, juce::roundToInt (listAndLog * 217.0 / 517.0));
    at.inputFilesEditor = { 16, 40, w - 32, listHeight };
    at.contentEditor = { 16, 40 + listHeight + 7, w - 32, listAndLog - listHeight };

    // The top row: the add icon at the left, the number of files at once and Clear at the right.
    at.addFilesButton = { 24, 8, 24, 24 };
    at.jobsLabel = { w - 318, 8, 110, 24 };
    at.jobsBox = { w - 208, 8, 56, 24 };
    at.clearInputButton = { w - 144, 8, 120, 24 };

    // The hidden ones keep the places they always had.
    at.ffmpegPathButton = { 16, 59, 120, 24 };
    at.ffmpegPathEditor = { 152, 59, w - 168, 24 };
    at.overrideToggle = { 520, 8, 128, 24 };
    return at;
}

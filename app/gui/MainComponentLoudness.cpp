// The main panel's loudness matching choice: off, each file, or each folder as an album, as
// the session keeps it (LoudnessMatch) and config.json remembers it.
#include "MainComponent.h"
#include "Localisation.h"
#include "LoudnessMatch.h"

namespace
{
/** The box's items, by id: off, track, album. */
constexpr LoudnessMatch::Mode loudnessModes[] = { LoudnessMatch::Mode::off,
                                                  LoudnessMatch::Mode::track,
                                                  LoudnessMatch::Mode::album };
} // namespace

void MainContentComponent::createLoudnessChoice()
{
    // The message thread, as the panel is made.
    loudnessLabel.reset (new juce::Label ("loudness label", juce::translate ("Loudness:")));
    addAndMakeVisible (loudnessLabel.get());
    // As the panel's other labels and option boxes are set up.
    loudnessLabel->setFont (juce::Font (15.0f, juce::Font::plain).withTypefaceStyle ("Regular"));
    loudnessLabel->setJustificationType (juce::Justification::centredRight);
    loudnessLabel->setEditable (false, false, false);
    loudnessLabel->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    loudnessLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));

    loudnessBox.reset (new juce::ComboBox ("loudness box"));
    addAndMakeVisible (loudnessBox.get());
    loudnessBox->setEditableText (false);
    loudnessBox->setJustificationType (juce::Justification::centredLeft);
    loudnessBox->addItem (juce::translate ("Off"), 1);
    loudnessBox->addItem (juce::translate ("Each file"), 2);
    loudnessBox->addItem (juce::translate ("Each folder as an album"), 3);

    const auto loudness = session.getLoudness();

    for (int id = 1; id <= 3; ++id)
        if (loudnessModes[id - 1] == loudness.mode)
            loudnessBox->setSelectedId (id, juce::dontSendNotification);

    loudnessBox->setTooltip (LocalisableText{
        "Brings each file, or each folder as one album, to %1 LUFS with "
        "one gain, its true peak at most %2 dBTP; the preset's gain stays "
        "the device's offset on top",
        { LoudnessMatch::figureText (loudness.target), LoudnessMatch::figureText (loudness.ceiling) } }
                                 .translated());
    loudnessBox->addListener (this);
}

void MainContentComponent::loudnessChosen()
{
    // The message thread, when the user chose another item while no run goes on.
    auto loudness = session.getLoudness();
    loudness.mode = loudnessModes[juce::jlimit (1, 3, loudnessBox->getSelectedId()) - 1];
    session.setLoudness (loudness);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The program's look: JUCE's light colour scheme, and a default sans-serif typeface that
    holds both Latin and Chinese glyphs.

    JUCE on Linux picks one typeface per font and does no per-glyph fallback, so every
    font that asks for the default sans-serif typeface gets WenQuanYi Micro Hei, read from
    its file. JUCE's own font scan skips that .ttc collection, hence the explicit load.
    When the file is missing the framework's default typeface is used.
*/
class QevLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Loads the typeface from defaultTypefaceFile(). */
    QevLookAndFeel();

    /** Loads the typeface from the given file; a missing or unreadable file leaves the
        framework's default in place.
    */
    explicit QevLookAndFeel (const juce::File& typefaceFile);

    ~QevLookAndFeel() override;

    /** Returns the loaded typeface for fonts that use the default sans-serif name. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    /** The option boxes' text in the labels' size (15), so that "44100" or "192000" shows
        whole in a narrow box rather than squeezed. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** The option boxes' text runs up to their arrow, with a small margin. */
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    /** True when the Chinese-capable typeface was loaded. */
    bool hasChineseCapableTypeface() const noexcept { return sansSerifTypeface != nullptr; }

    /** Where Debian's fonts-wqy-microhei package puts the typeface. */
    static juce::File defaultTypefaceFile();

private:
    juce::Typeface::Ptr sansSerifTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QevLookAndFeel)
};

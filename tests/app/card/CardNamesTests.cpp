// The names a FAT or exFAT card takes, and how it tells them apart.

#include <CardNames.h>
#include <Localisation.h>
#include <gtest/gtest.h>

namespace
{
TEST (CardSafeName, MakesEveryNameOneThatFatTakes)
{
    struct Case
    {
        const char* name;
        bool keepExtension;
        const char* expected;
    };

    const Case cases[] = {
        { "plain.wav", true, "plain.wav" },
        { "a\"b*c:d<e>f?g\\h|i.wav", true, "a_b_c_d_e_f_g_h_i.wav" },
        { "tab\tand\nline.wav", true, "tab_and_line.wav" },
        { "trailing dots... .wav", true, "trailing dots.wav" },
        { "folder. . .", false, "folder" },
        { "...", false, "_" },
        { "CON.wav", true, "CON_.wav" },
        { "nul.wav", true, "nul_.wav" },
        { "com1", false, "com1_" },
        { "LPT9.tar.wav", true, "LPT9_.tar.wav" },
        { "CONSOLE.wav", true, "CONSOLE.wav" },
        { "\xe4\xb8\xad\xe6\x96\x87 \xe2\x80\x94 ok.wav",
          true,
          "\xe4\xb8\xad\xe6\x96\x87 \xe2\x80\x94 ok.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CardNames::cardSafeName (juce::String::fromUTF8 (c.name), c.keepExtension),
                   juce::String::fromUTF8 (c.expected))
            << c.name;

    // Cut between characters to 255 bytes and 255 UTF-16 units, the extension kept.
    juce::String longChinese;
    for (int i = 0; i < 200; ++i)
        longChinese << juce::String::fromUTF8 ("\xe4\xb8\xad");
    const auto cut = CardNames::cardSafeName (longChinese + ".wav", true);
    EXPECT_LE (cut.getNumBytesAsUTF8(), (size_t) 255);
    EXPECT_TRUE (cut.endsWith (".wav"));
    EXPECT_EQ (cut.length(), 83 + 4); // 83 characters of three bytes, and ".wav"
}

// A run's output in a chosen folder, and --fix's new file, are named by one rule: the
// readable name of the base name's bytes, ".wav", made one the card takes.
TEST (CardNames, NamesTheWavOfABaseNameAsTheCardTakesIt)
{
    installTranslationTable (TranslationTable::english);

    const struct
    {
        const char* baseNameBytes;
        const char* expected;
    } cases[] = {
        { "song", "song.wav" },
        { "a:b", "a_b.wav" },
        { "CON", "CON_.wav" },
        { "trailing. ", "trailing.wav" },
        { "song.mp3", "song.mp3.wav" },
        { "\xe9t\xe9", "\xc3\xa9t\xc3\xa9.wav" }, // Windows-1252 read as the interface's legacy encoding
        { "\xff\x01", "__.wav" },                 // no encoding makes text of it
    };

    for (const auto& c : cases)
        EXPECT_EQ (CardNames::wavNameFor (c.baseNameBytes).toStdString(), std::string (c.expected))
            << c.baseNameBytes;
}

// exFAT folds every letter of the first plane, FAT the ASCII ones; a numbered name plays
// after the name itself and still fits.
TEST (CardNames, FoldsAsTheCardComparesAndNumbersWithinItsLimits)
{
    EXPECT_EQ (CardNames::foldedForCard (juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9.wav")),
               CardNames::foldedForCard (juce::String::fromUTF8 ("\xc3\x89T\xc3\x89.WAV")));
    EXPECT_NE (CardNames::foldedForCard ("a.wav"), CardNames::foldedForCard ("b.wav"));

    EXPECT_EQ (CardNames::numberedName ("a_b.wav", 2, true), "a_b (2).wav");
    EXPECT_EQ (CardNames::numberedName ("Album", 3, false), "Album (3)");

    const auto longName = juce::String::repeatedString ("x", 251) + ".wav";
    const auto numbered = CardNames::numberedName (longName, 12, true);
    EXPECT_TRUE (CardNames::fitsOnCard (numbered)) << numbered;
    EXPECT_TRUE (numbered.endsWith (" (12).wav")) << numbered;
}
} // namespace

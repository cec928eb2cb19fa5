// What a killed run left in the chosen folder is finished before the next run decides
// anything, and an older file never goes back over a newer one.
#include "../ConversionRun.h"

#include <Localisation.h>
#include <OutputSettler.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

namespace
{
juce::File makeFile (const juce::File& file, const juce::String& content)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (content));
    return file;
}
} // namespace

TEST (OutputSettler, PutsBackWhatAKilledRunLeftWaitingButNeverOverANewerFile)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto card = temp.file ("card");

    // Killed while "Album" and the card's top were put in order: the files wait beside
    // them. Since then, a run wrote a newer 01.wav.
    makeFile (card.getChildFile ("Album/01.wav"), "newer");
    makeFile (card.getChildFile (".qev-order-Album/01.wav"), "older");
    makeFile (card.getChildFile (".qev-order-Album/02.wav"), "only copy");
    makeFile (card.getChildFile (".qev-order/top.wav"), "top");
    makeFile (card.getChildFile ("Box/Set/.qev-order-CD 1/x.wav"), "deep");
    makeFile (card.getChildFile (".qev-unfinished/1f2e3d.wav.part"), "half");

    const auto text = OutputSettler::finishWhatAKilledRunLeft (card.getFullPathName());

    EXPECT_EQ (card.getChildFile ("Album/01.wav").loadFileAsString(), "newer");
    EXPECT_EQ (card.getChildFile ("Album/02.wav").loadFileAsString(), "only copy");
    EXPECT_EQ (card.getChildFile ("top.wav").loadFileAsString(), "top");
    EXPECT_EQ (card.getChildFile ("Box/Set/CD 1/x.wav").loadFileAsString(), "deep");

    for (const auto* gone :
         { ".qev-order-Album", ".qev-order", "Box/Set/.qev-order-CD 1", ".qev-unfinished" })
        EXPECT_FALSE (card.getChildFile (gone).exists()) << gone;

    EXPECT_TRUE (text.contains ("3 files that a stopped run had taken out")) << text;
    EXPECT_TRUE (text.contains ("1 older copies")) << text;
    EXPECT_TRUE (text.contains ("1 unfinished files")) << text;

    // Nothing left: nothing to say.
    EXPECT_TRUE (OutputSettler::finishWhatAKilledRunLeft (card.getFullPathName()).isEmpty());
}

// Killed while the albums of the card's top were put in order: whole folders wait. One goes
// back as it is; into one of its name made since, what it holds goes file by file, never
// over a newer file.
TEST (OutputSettler, PutsBackTheFoldersAKilledRunLeftWaiting)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto card = temp.file ("card");

    makeFile (card.getChildFile (".qev-order/Album A/01.wav"), "a1");
    makeFile (card.getChildFile (".qev-order/Album A/CD 2/01.wav"), "a2");
    makeFile (card.getChildFile (".qev-order/Album B/01.wav"), "older");
    makeFile (card.getChildFile (".qev-order/Album B/02.wav"), "b2");
    makeFile (card.getChildFile ("Album B/01.wav"), "newer");
    makeFile (card.getChildFile ("Box/.qev-order-Set/CD 1/x.wav"), "deep");

    const auto text = OutputSettler::finishWhatAKilledRunLeft (card.getFullPathName());

    for (const auto& [name, content] :
         std::vector<std::pair<const char*, const char*>>{ { "Album A/01.wav", "a1" },
                                                           { "Album A/CD 2/01.wav", "a2" },
                                                           { "Album B/01.wav", "newer" },
                                                           { "Album B/02.wav", "b2" },
                                                           { "Box/Set/CD 1/x.wav", "deep" } })
        EXPECT_EQ (card.getChildFile (name).loadFileAsString(), content) << name;

    for (const auto* gone : { ".qev-order", "Box/.qev-order-Set" })
        EXPECT_FALSE (card.getChildFile (gone).exists()) << gone;

    EXPECT_FALSE (text.contains ("could not be put back")) << text;
    EXPECT_TRUE (text.contains ("1 older copies")) << text;
}

TEST (OutputSettler, TheNextRunFinishesItFirstAndSaysSo)
{
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto card = temp.file ("card");
    const auto song = temp.file ("music/Album/01.flac");
    song.getParentDirectory().createDirectory();
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=0.3 -y "
                                  + song.getFullPathName().quoted()),
               0);

    // An older output of the same file waits where a killed run left it, and a leftover of an
    // output this run does not write.
    makeFile (card.getChildFile (".qev-order-Album/01.wav"), "older");
    makeFile (card.getChildFile (".qev-unfinished/ffff.wav.part"), "half of another file");

    qevtest::ConversionRun run;
    run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    ASSERT_TRUE (
        run.session.start (song.getFullPathName(),
                           "-acodec pcm_s16le",
                           { card.getFullPathName(), { song.getParentDirectory().getFullPathName() } }));
    ASSERT_TRUE (run.waitForTheEnd());

    const auto output = card.getChildFile ("Album/01.wav");
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (output)) << run.session.getLog().getText();
    EXPECT_FALSE (card.getChildFile (".qev-order-Album").exists());
    EXPECT_FALSE (card.getChildFile (".qev-unfinished").exists());
    EXPECT_TRUE (run.session.getLog().getText().contains ("unfinished files of a stopped run were removed"))
        << run.session.getLog().getText();
}

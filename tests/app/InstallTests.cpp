#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

// "cmake --install" of the build this test belongs to, into a fresh prefix.
TEST (Install, PutsTheProgramItsDesktopEntryAndItsIconAndNothingElse)
{
    qevtest::TempFolder prefix;
    juce::String output;
    ASSERT_EQ (qevtest::runShell (juce::String ("'") + QEV_CMAKE_COMMAND + "' --install '" + QEV_BUILD_DIR
                                      + "' --prefix '" + prefix.get().getFullPathName() + "' 2>&1",
                                  &output),
               0)
        << output;

    juce::StringArray installed;

    for (const auto& entry :
         juce::RangedDirectoryIterator (prefix.get(),
                                        true,
                                        "*",
                                        juce::File::findFiles | juce::File::ignoreHiddenFiles))
        installed.add (entry.getFile().getRelativePathFrom (prefix.get()));

    installed.sort (false);
    EXPECT_EQ (installed.joinIntoString (" "),
               "bin/QevFormatConverter share/applications/QevFormatConverter.desktop "
               "share/icons/hicolor/96x96/apps/QevFormatConverter.png");

    EXPECT_EQ (
        qevtest::runShell ("test -x '" + prefix.file ("bin/QevFormatConverter").getFullPathName() + "'"),
        0);

    juce::StringArray desktopEntry;
    prefix.file ("share/applications/QevFormatConverter.desktop").readLines (desktopEntry);
    EXPECT_EQ (desktopEntry[0], "[Desktop Entry]");

    for (const auto* line : { "Type=Application",
                              "Name=QevFormatConverter",
                              "Exec=QevFormatConverter",
                              "Icon=QevFormatConverter",
                              "Terminal=false" })
        EXPECT_TRUE (desktopEntry.contains (line)) << line;

    const auto icon = juce::ImageFileFormat::loadFrom (
        prefix.file ("share/icons/hicolor/96x96/apps/QevFormatConverter.png"));
    EXPECT_EQ (icon.getWidth(), 96);
    EXPECT_EQ (icon.getHeight(), 96);
}

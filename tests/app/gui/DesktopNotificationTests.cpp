// The notification at the end of a long run, through a stand-in notify-send on the search
// path that writes down what it was given.

#include "PanelTestEnvironment.h"

#include <DesktopNotification.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

TEST (DesktopNotification, IsWantedOnlyForALongRunEndedWhileTheWindowWasElsewhere)
{
    // The two short and long unfocused runs bracket the limit: 9 s is too short and 10.5 s is
    // enough, so it may sit anywhere between them. The focused 60 s run shows that focus alone
    // rules a notification out.
    const struct
    {
        double seconds;
        bool focused;
        bool wanted;
    } cases[] = { { 60.0, false, true },
                  { 60.0, true, false },
                  { 9.0, false, false },
                  { 10.5, false, true } };

    for (const auto& c : cases)
        EXPECT_EQ (DesktopNotification::isWanted (c.seconds, c.focused), c.wanted)
            << c.seconds << " " << c.focused;
}

TEST (DesktopNotification, GoesThroughNotifySendAndAMissingOneIsNoError)
{
    qevtest::TempFolder temp;
    const auto said = temp.file ("said.txt");
    // The script writes one argument per line, so the file can be compared as an array of
    // arguments. It uses shell builtins only and so needs no other program on the narrowed search
    // path.
    qevtest::writeScript (temp.file ("bin/notify-send"),
                          "for a; do printf '%s\\n' \"$a\"; done > " + said.getFullPathName().quoted()
                              + "\n");

    {
        const ScopedEnvironmentVariable path ("PATH", temp.file ("bin").getFullPathName());
        ASSERT_TRUE (DesktopNotification::send ("QevFormatConverter", "all done (3 / 3)"));
    }

    // The script may still be writing after send has returned, hence the wait. It looks for the
    // body because that is the last argument: once it is there, the earlier lines are too.
    ASSERT_TRUE (qevtest::pumpUntil ([&] { return said.loadFileAsString().contains ("all done"); }));
    EXPECT_EQ (juce::StringArray::fromLines (said.loadFileAsString().trim()),
               juce::StringArray ("--app-name=QevFormatConverter",
                                  "--icon=io.github.qev.QevFormatConverter",
                                  "QevFormatConverter",
                                  "all done (3 / 3)"));

    // Nothing creates this folder, so no notify-send can be found and send has to report that by
    // returning false.
    const ScopedEnvironmentVariable noPath ("PATH", temp.file ("empty").getFullPathName());
    EXPECT_FALSE (DesktopNotification::send ("QevFormatConverter", "nothing to tell it with"));
}

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test binary runs with JUCE's GUI support initialised on the main thread, which
// is therefore the message thread; GUI tests pump it with runDispatchLoopUntil.
// The disk is never touched on the message thread while a run goes on
// (juce::PosixFiles::checksMessageThread): in these binaries, and in every program they start,
// a call that does aborts, in Release builds too.
int main (int argc, char** argv)
{
    ::setenv ("QEV_CHECK_MESSAGE_THREAD_DISK", "1", 0);
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

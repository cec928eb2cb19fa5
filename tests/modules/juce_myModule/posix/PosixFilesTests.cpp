// PosixFiles' guard of the window's thread: while a run goes on, the message thread never
// touches the disk through it. Every test binary runs with the check on (TestMain), in
// Release builds too.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_myModule/juce_myModule.h>

#include <thread>

TEST (PosixFilesOnTheMessageThread, AreRefusedWhileARunGoesOnAndAnsweredOtherwise)
{
    ASSERT_TRUE (juce::PosixFiles::checksMessageThread());
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    // No run: the message thread may ask.
    EXPECT_TRUE (juce::PosixFiles::isFolder ("/"));

    // A call of each kind, reading and writing, aborts with its name.
    EXPECT_DEATH (
        {
            juce::PosixFiles::runBegins();
            juce::PosixFiles::isFolder ("/");
        },
        "PosixFiles::isFolder called on the message thread while a run goes on");
    EXPECT_DEATH (
        {
            juce::PosixFiles::runBegins();
            juce::PosixFiles::makeFolders ("/tmp", 0755);
        },
        "PosixFiles::makeFolders called on the message thread while a run goes on");

    // During a run, any other thread may; once every run has ended, the message thread too.
    juce::PosixFiles::runBegins();
    juce::PosixFiles::runBegins();
    bool answered = false;
    std::thread other ([&answered] { answered = juce::PosixFiles::isFolder ("/"); });
    other.join();
    EXPECT_TRUE (answered);
    juce::PosixFiles::runEnds();
    EXPECT_DEATH (juce::PosixFiles::sizeOf ("/"), "PosixFiles::sizeOf called on the message thread");
    juce::PosixFiles::runEnds();
    EXPECT_TRUE (juce::PosixFiles::isFolder ("/"));
}

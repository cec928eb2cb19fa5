#pragma once

#include "ConversionSession.h"

#include <optional>
#include <vector>

// The session's lanes, its preparation thread and its events, shared by its two sources:
// ConversionSession.cpp (the settings, the lanes' work, the events) and ConversionSessionRun.cpp
// (a run's life: start, the preparation, stop, the end).

//==============================================================================
/** One FFmpeg helper with its runner thread, and the job it runs. */
class ConversionSession::Lane : public juce::FFMpegHelperRunnerListener
{
public:
    explicit Lane (ConversionSession& owner)
        : session (owner)
    {
        helper.addListener (this);
        helper.runner.addListener (&measuringOutput);
        // Each file's output is finished by its job (ConversionJob::finishMember).
        helper.finishesOutputs = false;
    }

    /** Called on this lane's "CommandRunnerThread". */
    void ffMessageUpdate (juce::String message, void* data, int size) override
    {
        jassert (isOwnThread());
        juce::ignoreUnused (data, size);
        session.handleLaneMessage (*this, message);
    }

    juce::CommandRunner& runner() noexcept { return helper.runner; }

    /** True on this lane's "CommandRunnerThread", the one thread that touches its files. */
    bool isOwnThread() const noexcept { return juce::Thread::getCurrentThread() == &helper.runner; }

    /** What a measuring job's FFmpeg prints, line by line, from the runner itself (the
        helper keeps only the last line). Before the helper, so that it outlives the runner. */
    struct OutputLines : public juce::CommandRunnerListener
    {
        /** Called on the lane's "CommandRunnerThread". */
        void commandMessageUpdate (juce::String message, void* data, int size) override
        {
            if (collecting && data != nullptr && size > 0
                && (message == "new line" || message == "return line"))
                text << juce::String::fromUTF8 (static_cast<const char*> (data)) << "\n";
        }

        bool collecting = false;
        juce::String text;
    };

    ConversionSession& session;
    OutputLines measuringOutput;
    juce::FFMpegHelper helper;

    /** The job handed to the runner and not yet started; guarded by the session's lock. */
    std::optional<ConversionJob> queuedJob;

    /** The job in work, from its start to its end. Lane thread only. */
    ConversionJob job;

    /** What the message thread may read of the job in work; guarded by the session's lock. */
    std::vector<RunProgress::RunningFile> inWork;

    /** A file alone: its output as FFmpeg writes it and the size it will have once known (0
        before); guarded by the session's lock, as the other lanes weigh it. */
    juce::String writtenPath;
    juce::int64 expectedBytes = 0;

    /** Whether the output's room was weighed, and why the file was refused; lane thread only. */
    bool roomWeighed = false;
    juce::String refusal;

    JUCE_DECLARE_NON_COPYABLE (Lane)
};

/** An event on its way from a runner thread to the listeners. */
struct ConversionSession::Event
{
    enum class Kind
    {
        runPreparing,
        runStarted,
        inputSkipped,
        fileStarted,
        fileProgress,
        fileEnded,
        runEnded
    };

    Kind kind;
    FileReport file;
    RunSummary summary;
    ConversionCommand::SkippedInput skipped;
    RunPreparation preparation{};
};

//==============================================================================
/** The run's first step on a thread of its own: on a card through FUSE, claiming, planning
    and making folders can take seconds, during which the window must answer. */
class ConversionSession::Preparation : public juce::Thread
{
public:
    Preparation (ConversionSession& owner, const juce::String& list)
        : juce::Thread ("RunPreparationThread")
        , session (owner)
        , inputListText (list)
    {
    }

    ~Preparation() override { stopThread (-1); }

    /** Called on the "RunPreparationThread". */
    void run() override { session.prepareRun (inputListText); }

private:
    ConversionSession& session;
    const juce::String inputListText;
};

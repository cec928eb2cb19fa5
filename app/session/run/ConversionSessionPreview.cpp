// A run's plan said and nothing done: the preview's preparation, which claims, finishes,
// makes and writes nothing.
#include "ConversionSession.h"
#include "ConversionSessionLane.h"
#include "PlaylistStep.h"

bool ConversionSession::preview (const juce::String& inputListText,
                                 const juce::String& optionArguments,
                                 const ConversionCommand::Destination& destination)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (running)
        return false;

    runPreviews = true;
    startsPreview = true;
    const bool started = start (inputListText, optionArguments, destination);
    startsPreview = false;

    if (!started)
        runPreviews = false;

    return started;
}

std::optional<RunPreview> ConversionSession::getPreview() const
{
    const juce::ScopedLock sl (lock);
    return lastPreview;
}

void ConversionSession::previewRun (const juce::String& inputListText)
{
    jassert (isPreparationThread());
    notePreparation ({});

    juce::Array<juce::CommandRunner::CommandInfo> queue;

    {
        const juce::ScopedLock sl (lock);
        queue = scheduler.queue();
    }

    // The figures of the room are what a preview is asked for, whether or not the run
    // would weigh it first.
    auto request = planRequestFor (inputListText, true);
    request.weighsRoom = true;

    // No claim: the plan is made as if the run held every folder it needs.
    const auto plan = RunPlan::make (request, queue);
    auto preview = RunPreview::fromPlan (plan, keepsRecords());
    preview.playlists = PlaylistStep::playlistsIn (inputListText);

    if (!plan.stopped && runDestination.folder.isNotEmpty())
        preview.aStoppedRunLeftWork = OutputSettler::aKilledRunLeftWork (runDestination.folder);

    RunSummary summary;

    {
        const juce::ScopedLock sl (lock);
        lastPreview = preview;
        counts = {};
        counts.stopped = plan.stopped;
        counts.leftQueued = scheduler.queue().size();
        summary = counts;
        lanesRunning = 0;
        preparing = false;
    }

    post ({ Event::Kind::runStarted, {}, {}, {} });
    log.append (preview.logText());
    post ({ Event::Kind::runEnded, {}, summary, {} });
}

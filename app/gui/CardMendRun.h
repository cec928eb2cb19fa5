#pragma once

#include "CardMend.h"

#include <ConversionSession.h>

#include <atomic>
#include <functional>
#include <memory>

/**
    "Mend the card" of the window: the whole of --fix (CardMend) on a thread of its own, so
    that the window keeps repainting while a card of thousands of files is read and mended
    through FUSE. Its lines go into the session's log; its conversions are a run of the
    session, which it starts on the message thread and waits for on its own thread, and
    after which the log holds the mend's lines and the run's together.

    Window-free. The public functions are the message thread's; the session must outlive it.
*/
class CardMendRun : private juce::Thread, private ConversionSession::Listener
{
public:
    explicit CardMendRun (ConversionSession& sessionToUse);

    /** Asks the mend to stop and waits until what it has begun is finished. */
    ~CardMendRun() override;

    /** Clears the log and begins to mend folder against the option arguments' format.
        False, changing nothing, while a mend or a run goes on or without a folder. */
    bool start (const juce::String& folder, const juce::String& optionArguments);

    /** What is begun is finished, nothing new is started; a run of conversions stops. */
    void stop();

    /** True from a successful start() until just before onEnded is called. */
    bool isActive() const noexcept { return active; }

    /** Message thread: the mend has ended; its closing line is the log's last. */
    std::function<void (const CardMend::Outcome&)> onEnded;

private:
    /** The mend's thread. */
    void run() override;
    std::vector<CardMend::RunOutput> convert (const juce::StringArray& inputs,
                                              const ConversionCommand::Destination& destination);

    /** Message thread. */
    void startConversions (const juce::StringArray& inputs,
                           const ConversionCommand::Destination& destination);
    void conversionsEnded (const juce::String& lineLeftOut);
    void fileEnded (const ConversionSession::FileReport& file) override;
    void runEnded (const ConversionSession::RunSummary& summary) override;

    ConversionSession& session;

    /** Held by the calls posted to the message thread, which may run after this is gone. */
    std::shared_ptr<std::atomic<CardMendRun*>> posted = std::make_shared<std::atomic<CardMendRun*>> (this);

    juce::String folder, optionArguments;
    bool active = false;
    std::atomic<bool> stopRequested{ false };
    /** Set when this goes while the mend's thread may still wait for a run. */
    std::atomic<bool> abandoned{ false };

    // The run of conversions: set up and read on the message thread, handed to the mend's
    // thread through conversionsDone.
    bool conversionsRunning = false;
    bool onlyNewAndChangedBefore = false;
    bool keepsCardInStepBefore = false;
    juce::String logBeforeConversions;
    std::vector<CardMend::RunOutput> converted;
    juce::WaitableEvent conversionsDone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CardMendRun)
};

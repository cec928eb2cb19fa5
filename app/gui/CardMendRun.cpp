#include "CardMendRun.h"

#include <ConversionReport.h>
#include <Localisation.h>

CardMendRun::CardMendRun (ConversionSession& sessionToUse)
    : juce::Thread ("Card mend")
    , session (sessionToUse)
{
    session.addListener (this);
}

CardMendRun::~CardMendRun()
{
    JUCE_ASSERT_MESSAGE_THREAD

    *posted = nullptr;
    stop();
    // Its run's end will not reach us now: the mend goes on without its outputs.
    abandoned = true;
    stopThread (-1);
    session.removeListener (this);

    if (conversionsRunning && !session.isRunning())
        conversionsEnded ({});
}

bool CardMendRun::start (const juce::String& folderToMend, const juce::String& arguments)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (active || session.isRunning() || folderToMend.isEmpty())
        return false;

    // The files a stopped run left are the next Start's: a mend's run would take them first.
    if (session.getNumLeftQueued() > 0)
    {
        session.getLog().append (
            juce::translate (
                "Files a stopped run left are converted first: press Start before mending the card")
            + "\n");
        return false;
    }

    // The last mend's thread has said its end already; it is only returning.
    stopThread (-1);
    folder = folderToMend;
    optionArguments = arguments;
    stopRequested = false;
    active = true;

    session.getLog().clear();
    session.getLog().append (LocalisableText{ "Mending the card %1", { folder } }.translated() + "\n");
    startThread();
    return true;
}

void CardMendRun::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopRequested = true;

    if (conversionsRunning && session.isRunning())
        session.stop();
}

//==============================================================================
void CardMendRun::run()
{
    auto& log = session.getLog();
    const auto top = juce::PathText::toBytes (folder);
    const auto target = CardCheck::targetFromArguments (optionArguments);
    const auto card = CardCheck::read (top);
    const auto report = CardCheck::judge (card, target);
    log.append (report.text());

    const auto outcome = CardMend::mend (
        top,
        report,
        card,
        target,
        [&log] (const juce::String& line) { log.append (line + "\n"); },
        [this] (const juce::StringArray& inputs, const ConversionCommand::Destination& destination)
        { return convert (inputs, destination); },
        [this] { return stopRequested.load(); });

    juce::MessageManager::callAsync (
        [posted = posted, outcome]
        {
            if (auto* mend = posted->load())
            {
                mend->active = false;

                if (mend->onEnded != nullptr)
                    mend->onEnded (outcome);
            }
        });
}

std::vector<CardMend::RunOutput> CardMendRun::convert (const juce::StringArray& inputs,
                                                       const ConversionCommand::Destination& destination)
{
    if (stopRequested || abandoned)
        return {};

    conversionsDone.reset();

    juce::MessageManager::callAsync (
        [posted = posted, inputs, destination]
        {
            if (auto* mend = posted->load())
                mend->startConversions (inputs, destination);
        });

    while (!conversionsDone.wait (100))
        if (abandoned)
            return {};

    return converted;
}

void CardMendRun::startConversions (const juce::StringArray& inputs,
                                    const ConversionCommand::Destination& destination)
{
    converted.clear();

    if (stopRequested || session.isRunning())
    {
        conversionsDone.signal();
        return;
    }

    // As --fix runs them: every file given is converted, the mend says the run's end and puts
    // the folders in order itself. The user's choice comes back when the run ends.
    onlyNewAndChangedBefore = session.getOnlyNewAndChangedFiles();
    session.setOnlyNewAndChangedFiles (false, false);
    keepsCardInStepBefore = session.getKeepsCardInStep();
    session.setKeepsCardInStep (false, false);
    session.setLogsRunEnd (false);
    session.setKeepsPlayerOrder (false);

    // A run begins with an empty log: the mend's lines so far go back in front at its end.
    logBeforeConversions = session.getLog().getText();
    conversionsRunning = true;

    if (!session.start (inputs.joinIntoString ("\n"), optionArguments, destination))
        conversionsEnded ({});
}

void CardMendRun::conversionsEnded (const juce::String& lineLeftOut)
{
    conversionsRunning = false;
    // What a Stop left of the mend's files is the mend's to say, never the next Start's to do.
    session.dropLeftQueued();
    session.setOnlyNewAndChangedFiles (onlyNewAndChangedBefore, false);
    session.setKeepsCardInStep (keepsCardInStepBefore, false);
    session.setLogsRunEnd (true);
    session.setKeepsPlayerOrder (true);

    // The run's word that its folder is written is of the hidden folder, not of the card:
    // the mend says at its own end whether the card can be removed.
    auto& log = session.getLog();
    auto runText = log.getText();

    if (lineLeftOut.isNotEmpty())
        runText = runText.replace (lineLeftOut + "\n", {});

    log.clear();
    log.append (logBeforeConversions + runText);
    conversionsDone.signal();
}

void CardMendRun::fileEnded (const ConversionSession::FileReport& file)
{
    if (conversionsRunning && file.converted)
        converted.push_back ({ file.progress.inputPath, file.progress.outputPath });
}

void CardMendRun::runEnded (const ConversionSession::RunSummary& summary)
{
    if (conversionsRunning)
        conversionsEnded (ConversionReport::flushText (summary));
}

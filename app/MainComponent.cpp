#include "MainComponent.h"

MainContentComponent::MainContentComponent()
{
    setSize (800, 680);
}

MainContentComponent::~MainContentComponent() = default;

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffc6c6c6));
}

void MainContentComponent::resized() {}

bool MainContentComponent::warnIfThreadRunning()
{
    return false;
}

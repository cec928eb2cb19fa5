#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_myModule/juce_myModule.h>

class MainContentComponent : public juce::Component
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static bool warnIfThreadRunning();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

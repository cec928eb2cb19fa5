/*
 * Gives a GUI test private surroundings and a record of the message boxes requested while it runs.
 * PanelTestEnvironment points HOME and PATH into a temporary folder through two
 * ScopedEnvironmentVariable members and installs the English table; on destruction it drops the
 * table, then its members put the variables back. Variables and translation mappings belong to the
 * whole process, so the environment must exist before code that reads them, and overlapping
 * environments must end in reverse order.
 */
#pragma once

#include "Localisation.h"
#include "IgnoreXErrors.h"
#include "TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <string>

/** Records the message boxes the program asks for. */
class RecordingLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::AlertWindow* createAlertWindow (const juce::String& title,
                                          const juce::String& message,
                                          const juce::String& button1,
                                          const juce::String& button2,
                                          const juce::String& button3,
                                          juce::MessageBoxIconType iconType,
                                          int numButtons,
                                          juce::Component* associatedComponent) override
    {
        /* Each call adds one entry to all four lists, so one index describes the same box in each.
           The base class still builds the window. */
        titles.add (title);
        messages.add (message);
        buttonCounts.add (numButtons);
        iconTypes.add (iconType);
        return LookAndFeel_V4::createAlertWindow (title,
                                                  message,
                                                  button1,
                                                  button2,
                                                  button3,
                                                  iconType,
                                                  numButtons,
                                                  associatedComponent);
    }

    juce::StringArray titles, messages;
    juce::Array<int> buttonCounts;
    juce::Array<juce::MessageBoxIconType> iconTypes;
};

/** Sets an environment variable for a scope and puts the old value back. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToSet, const juce::String& value)
        : name (nameToSet)
    {
        /* The old value is copied before setenv, which may invalidate the pointer getenv returned. */
        if (const char* old = std::getenv (name))
            previous = old;

        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        /* A variable that was unset is removed again, while one that was set but empty gets its
           empty value back. */
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    /* Only the pointer is kept, so the name must outlive this object; a string literal does. */
    const char* name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};

/**
    What the main panel reads from its surroundings, made private to one test: a fresh
    HOME (so the per-user data folder and "config.json" start out missing), a PATH that
    holds only a stand-in "ffmpeg" (or nothing), and the English table.
*/
class PanelTestEnvironment
{
public:
    explicit PanelTestEnvironment (bool withFFmpeg = true)
        : home (root.file ("home"))
        , bin (root.file ("bin"))
        , homeVariable ("HOME", home.getFullPathName())
        , pathVariable ("PATH", bin.getFullPathName())
    {
        qevtest::ignoreXErrorsLikeTheApplication();
        home.createDirectory();
        bin.createDirectory();

        /* PATH is replaced, not extended: without this script, looking up "ffmpeg" by name finds
           nothing. */
        if (withFFmpeg)
            qevtest::writeScript (ffmpeg(), "exit 0\n");

        installTranslationTable (TranslationTable::english);
    }

    ~PanelTestEnvironment() { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    juce::File ffmpeg() const { return bin.getChildFile ("ffmpeg"); }
    juce::File dataFolder() const { return home.getChildFile (".config/QEV/QevFormatConverter"); }
    juce::File configFile() const { return dataFolder().getChildFile ("config.json"); }

private:
    /* Declaration order matters: home and bin are built from root, and the variables take their
       values from home and bin. */
    qevtest::TempFolder root;
    juce::File home, bin;
    ScopedEnvironmentVariable homeVariable, pathVariable;

    JUCE_DECLARE_NON_COPYABLE (PanelTestEnvironment)
};

#pragma once

#include <juce_core/juce_core.h>

/**
    QevFormatConverter --convert [options] FILE|FOLDER...: the window's conversion with no
    window and no display. The same catalogue, commands, checks, rewrite and QEV_Wav outputs;
    without options it converts as the window does right after start-up.

    The log goes to stdout; progress goes to stderr (a bar on a terminal, plain lines
    otherwise), and every file that was not converted is named there with its reason.
    Exit status: 0 when every file was converted, 1 when some were not, 2 for bad usage.
    Ctrl-C and SIGTERM stop as Stop does and list the files that were not started.
*/
namespace CommandLineMode
{
/** Exit statuses. */
enum ExitStatus
{
    allConverted = 0,
    someNotConverted = 1,
    badUsage = 2
};

/** What the command line asked for. */
struct Request
{
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool update = false;     ///< only new and changed files; the others are up to date
    juce::String preset;     ///< empty: the preset selected at start-up
    juce::String sampleRate; ///< catalogue texts; empty: as the window would choose
    juce::String bitDepth;
    juce::String channels;
    juce::String gain; ///< decibels; empty: the preset's
    juce::String jobs; ///< commands at once; empty: the remembered or default number
    juce::StringArray inputs;
};

/** True when the arguments (without the program name) ask for this mode rather than the
    window: their first is --convert, --help, -h or --version.
*/
bool isRequested (const juce::StringArray& arguments);

/** Reads the arguments (without the program name). False, with why in error, when they are
    not usable: an unknown option, a missing value, no input for --convert.
*/
bool parse (const juce::StringArray& arguments, Request& request, juce::String& error);

/** The --help text. */
juce::String usage();

/** Runs the mode on the process's main thread, which becomes the message thread, and
    returns the exit status.
*/
int run (const juce::StringArray& arguments);
} // namespace CommandLineMode

#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/**
    QevFormatConverter --convert [options] FILE|FOLDER...: the window's conversion with no
    window and no display. The same catalogue, commands, checks, rewrite and QEV_Wav outputs;
    without options it converts as the window does right after start-up.

    The log goes to stdout; progress goes to stderr (a bar on a terminal, plain lines
    otherwise), and every file that was not converted is named there with its reason. A
    closed stdout ends the log, not the run.
    Exit status: 0 when every file was converted, 1 when some were not, 2 for bad usage.
    Ctrl-C and SIGTERM stop as Stop does and list the files that were not started.
*/
namespace CommandLineMode
{
/** The program's name, as this mode says it. */
inline const juce::String programName{ "QevFormatConverter" };

/** Exit statuses. --check and --fix: 0 when the card is clean (after the mending), 1 when
    something was found (or is left), 2 for bad usage. */
enum ExitStatus
{
    allConverted = 0,
    someNotConverted = 1,
    badUsage = 2
};

/** What the command line asked for. */
struct Request
{
    bool convert = false;
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool complete = false;        ///< --complete was given; completeAfter is its word
    bool update = false;          ///< only new and changed files; the others are up to date
    bool dryRun = false;          ///< --dry-run: say what --convert would do, and do none of it
    bool mirror = false;          ///< keep the card (--output) in step with the folders named
    bool ffmpegResampler = false; ///< FFmpeg's own resampler and no dither, as earlier versions
    bool check = false;           ///< --check: report what a player trips on in card
    bool fix = false;             ///< --fix: mend it
    juce::String card;            ///< the folder of --check or --fix (a full path once parsed)
    juce::String preset;          ///< empty: the preset selected at start-up
    juce::String sampleRate;      ///< catalogue texts; empty: as the window would choose
    juce::String bitDepth;
    juce::String channels;
    juce::String gain; ///< decibels; empty: the preset's
    juce::String jobs; ///< commands at once; empty: the remembered or default number
    juce::String
        output; ///< the chosen output folder (a full path once parsed); empty: QEV_Wav beside each file
    juce::String loudness;        ///< "off", "track" or "album"; empty: as config.json says
    juce::String loudnessTarget;  ///< LUFS; empty: the remembered or default target
    juce::String loudnessCeiling; ///< dBTP; empty: the remembered or default ceiling
    juce::String completeAfter;
    juce::StringArray inputs;
};

/** What Tab offers for an option's value. */
enum class ValueCompletion
{
    none,        ///< a flag, or a free value (a number of decibels)
    presets,     ///< the device presets' names
    sampleRates, ///< the sample rates, bit depths and channels the option catalogue in use
    bitDepths,   ///< offers (the user's config.json when it is usable)
    channels,
    jobs,          ///< 1 to the most commands at once
    loudnessModes, ///< off, track, album
    words,         ///< the options of a command line (the value of --complete)
    files,         ///< file and folder names
    folders        ///< folder names
};

/** Where an option may stand. */
enum class Place
{
    first,     ///< only first: it chooses the mode (--convert, --check, --fix)
    anywhere,  ///< first, or among the options of --convert (--help)
    afterFirst ///< among the options of --convert
};

/** One option of the command line. --help is made from these; the parser reads them; the
    manual page and the bash completion are checked against them. A new option is one entry
    here (with a member of Request) plus what it does.
*/
struct Option
{
    const char* name;      ///< "--preset"
    const char* shortName; ///< "-q", or nullptr
    const char* valueName; ///< "NAME" for an option that takes a value, nullptr for a flag
    const char* help;      ///< --help's text; line feeds continue it on the next line
    ValueCompletion completion;
    Place place;
    bool Request::*flag;          ///< set when the option is given; may be nullptr
    juce::String Request::*value; ///< receives the value of an option that takes one
};

/** Every option, in --help's order. */
const std::vector<Option>& options();

/** True when the arguments (without the program name) ask for this mode rather than the
    window: their first is --convert, --check, --fix, --help, -h, --version or --complete,
    or one of them names an option of this mode elsewhere ("--jobs 2 --convert DIR",
    "-q --convert DIR"), which parse() refuses as bad usage: such a word is never one of the
    window's files.
*/
bool isRequested (const juce::StringArray& arguments);

/** For the window's arguments when no display can be opened: says so on stderr, with how
    to convert without a window, and returns badUsage.
*/
int refuseWithoutDisplay();

/** Why the arguments are not usable, as the user is told. */
struct UsageError
{
    juce::String why; ///< the line after the program's name

    /** What follows it: the pointer to --help; the whole --help text (an option of --convert
        before it); or nothing (a value that names no folder, a number out of range). */
    enum class Then
    {
        tryHelp,
        usage,
        nothing
    } then = Then::tryHelp;
};

/** Reads and checks the arguments (without the program name), so that run() only runs.
    False, with why in error, when they are not usable: a mode's option before the mode, an
    unknown option, a missing value, no input for --convert, a --check, --fix or --output
    that is no folder, a --jobs out of range. The folders of --check, --fix and --output
    become full paths. The choices themselves (preset, rate, gain, ...) are checked against
    the option catalogue by run().
*/
bool parse (const juce::StringArray& arguments, Request& request, UsageError& error);

/** The --help text. */
juce::String usage();

/** What --complete WORD prints: one line each for what may stand after WORD. The values of
    WORD when it is an option that takes one (nothing for a free value, "<files>" or
    "<folders>" for a name); otherwise the options that may follow WORD (those that start a
    mode when WORD is empty, the first word) and then "<files>".
*/
juce::StringArray completionsAfter (const juce::String& word);

/** Runs the mode on the process's main thread, which becomes the message thread, and
    returns the exit status.
*/
int run (const juce::StringArray& arguments);
} // namespace CommandLineMode

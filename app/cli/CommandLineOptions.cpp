/*
 * Turns the program's arguments into a checked Request, and builds the --help text and the
 * completion words from the same option table. The table pairs an option with pointers to members
 * of Request, so the parser stores flags and values without a branch for each option.
 * isRequested() decides whether the arguments belong to this mode; parse() then walks them once,
 * checks which options and inputs go together and hands the values to checkValues(). A refusal
 * leaves its text, and what is to follow it, in UsageError. The first argument matters throughout,
 * because the options that choose a mode are accepted only there.
 */
#include "CommandLineMode.h"
#include "ConversionSession.h"
#include "DevicePreset.h"
#include "Localisation.h"
#include "LoudnessMatch.h"
#include "OptionCatalogue.h"

#include <juce_myModule/juce_myModule.h>

#include <sys/stat.h>
#include <tuple>

// The command line as words: the option table, the parser and its checks, --help and what
// Tab offers.
namespace CommandLineMode
{
namespace
{
// Matches the long or the short name exactly: "-q" finds --quiet, while "--jobs=2" finds nothing
// until the caller has cut it at the "=". The pointer leads into the static table of options(), so
// it may be kept; nullptr means no such option.
const Option* findOption (const juce::String& name)
{
    for (const auto& option : options())
        if (name == option.name || (option.shortName != nullptr && name == option.shortName))
            return &option;

    return nullptr;
}

// Serves both --help and the completion of --preset, so the two list the same names in the same
// order.
juce::StringArray presetNames()
{
    juce::StringArray names;
    for (const auto& p : DevicePreset::all())
        names.add (p.name);

    return names;
}

/** The labels of a catalogue group as a run would offer them: from the user's config.json
    when it is usable, from the embedded catalogue otherwise. Nothing is created or written.
*/
juce::StringArray labelsIn (const char* group)
{
    rapidjson::Document catalogue;
    // load() is given only the document, so the user's folder goes into this static setting first.
    // The setting is shared by the whole process and keeps this value after the call.
    juce::ConfigLoader::fullpath = OptionCatalogue::userDataFolder().getFullPathName() + "/";
    OptionCatalogue::load (catalogue);

    juce::StringArray labels;
    for (const auto& item : OptionCatalogue::items (catalogue, group))
        labels.add (item.label);

    return labels;
}
} // namespace

//==============================================================================
const std::vector<Option>& options()
{
    using C = ValueCompletion;

    // Each entry is also an item of the manual page's OPTIONS (resources/QevFormatConverter.1.in)
    // and a word of the bash completion; tests/app/cli holds both to this table.
    static const std::vector<Option> all = {
        { "--convert",
          nullptr,
          nullptr,
          "converts the files and folders named after it; comes first",
          C::none,
          Place::first,
          &Request::convert,
          nullptr },
        { "--check",
          nullptr,
          "DIR",
          "reports what a simple player trips on in DIR (a card filled\nelsewhere) against the chosen format; changes nothing;\ncomes first",
          C::folders,
          Place::first,
          &Request::check,
          &Request::card },
        { "--fix",
          nullptr,
          "DIR",
          "mends what --check finds in DIR: rewrites and converts\nfiles, removes metadata files, puts folders in the\nplayer's order; comes first",
          C::folders,
          Place::first,
          &Request::fix,
          &Request::card },
        { "--preset",
          nullptr,
          "NAME",
          "device preset: <presets>",
          C::presets,
          Place::afterFirst,
          nullptr,
          &Request::preset },
        { "--sample-rate",
          nullptr,
          "TEXT",
          "as the window lists it, e.g. 44100",
          C::sampleRates,
          Place::afterFirst,
          nullptr,
          &Request::sampleRate },
        { "--bit-depth",
          nullptr,
          "TEXT",
          "as the window lists it, e.g. 16",
          C::bitDepths,
          Place::afterFirst,
          nullptr,
          &Request::bitDepth },
        { "--channels",
          nullptr,
          "TEXT",
          "as the window lists it, e.g. mono, stereo",
          C::channels,
          Place::afterFirst,
          nullptr,
          &Request::channels },
        { "--gain",
          nullptr,
          "DB",
          "gain from -24 to 0 dB in steps of 0.1, a finer value\nrounded and said (the preset's otherwise)",
          C::none,
          Place::afterFirst,
          nullptr,
          &Request::gain },
        { "--jobs",
          nullptr,
          "N",
          "files converted at once, 1 to twice the cores (default:\nthe number the window remembers, or the cores)",
          C::jobs,
          Place::afterFirst,
          nullptr,
          &Request::jobs },
        { "--output",
          nullptr,
          "DIR",
          "writes every output into DIR (a device's card, say) in names\nthat FAT takes, each named folder keeping its structure\nbelow its own name; without it: a QEV_Wav folder beside\neach file",
          C::folders,
          Place::afterFirst,
          nullptr,
          &Request::output },
        { "--update",
          nullptr,
          nullptr,
          "only new and changed files: a file whose output an earlier\nrun made from the same input with the same options, and\nwhich is unchanged, is left as it is (up to date)",
          C::none,
          Place::afterFirst,
          &Request::update,
          nullptr },
        { "--dry-run",
          nullptr,
          nullptr,
          "says what the run would do (what it converts and why, what\nis up to date, the room before and after) and changes\nnothing: no file, no folder, no record",
          C::none,
          Place::afterFirst,
          &Request::dryRun,
          nullptr },
        { "--mirror",
          nullptr,
          nullptr,
          "keeps the card of --output in step with the folders named:\nremoves the outputs whose file is gone, moves those of\nrenamed files, never touches a file it did not make;\nimplies --update",
          C::none,
          Place::afterFirst,
          &Request::mirror,
          nullptr },
        { "--ffmpeg-resampler",
          nullptr,
          nullptr,
          "FFmpeg's own resampler and no dither: the outputs of earlier\nversions, byte for byte (\"ffmpegResampler\": true in\nconfig.json does the same, for the window too)",
          C::none,
          Place::afterFirst,
          &Request::ffmpegResampler,
          nullptr },
        { "--loudness",
          nullptr,
          "MODE",
          "loudness matching: off (the default), track (each file to\nthe target) or album (each folder one gain, so its songs\nkeep their levels); the gain of --gain or the preset\nstays the device's offset on top",
          C::loudnessModes,
          Place::afterFirst,
          nullptr,
          &Request::loudness },
        { "--loudness-target",
          nullptr,
          "LUFS",
          "the loudness matched to, from -70 to -5 LUFS (default -16)",
          C::none,
          Place::afterFirst,
          nullptr,
          &Request::loudnessTarget },
        { "--loudness-ceiling",
          nullptr,
          "DBTP",
          "the highest true peak a matched gain leaves, from -9 to 0\ndBTP (default -1)",
          C::none,
          Place::afterFirst,
          nullptr,
          &Request::loudnessCeiling },
        { "--quiet",
          "-q",
          nullptr,
          "no log and no progress; only what was not converted",
          C::none,
          Place::afterFirst,
          &Request::quiet,
          nullptr },
        { "--help", "-h", nullptr, "this text", C::none, Place::anywhere, &Request::help, nullptr },
        { "--version",
          nullptr,
          nullptr,
          "the program's name and version",
          C::none,
          Place::anywhere,
          &Request::version,
          nullptr },
        { "--complete",
          nullptr,
          "WORD",
          "prints what may follow WORD, one per line, for the shell's\ncompletion; comes first",
          C::words,
          Place::first,
          &Request::complete,
          &Request::completeAfter },
    };

    // The table is built on the first call and never changes, which is what lets findOption() hand
    // out pointers to its entries.
    return all;
}

namespace
{
/** True when the first argument chooses this mode. */
bool startsWithModeOption (const juce::StringArray& arguments)
{
    // With no arguments at all, arguments[0] is an empty text in JUCE rather than an error; it
    // matches no option, so the answer is false.
    const auto* option = findOption (arguments[0]);
    return option != nullptr && option->place != Place::afterFirst;
}

/** The first argument that names an option (the name before "=", for "--jobs=2"), or an
    empty text; "--" ends the options. */
juce::String firstOptionNamed (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        if (argument == "--")
            break;

        // An argument without "=" is looked up whole. For "song.wav --jobs=2" the first word
        // matches nothing and the second gives "--jobs".
        if (findOption (argument.upToFirstOccurrenceOf ("=", false, false)) != nullptr)
            return argument.upToFirstOccurrenceOf ("=", false, false);
    }

    return {};
}
/** True when folder (as the user wrote it, relative to the working folder) is a folder;
    folder becomes its full path. */
bool isFolder (juce::String& folder)
{
    // A full path given by the user stays as it is, since getChildFile() puts the working folder
    // only before a relative one.
    const auto full = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName();
    struct stat info;

    // stat() follows symbolic links, so a link to a folder counts as a folder. A path that does
    // not exist or cannot be reached gives false, the same answer as for a plain file.
    if (::stat (juce::PathText::toBytes (full).c_str(), &info) != 0 || !S_ISDIR (info.st_mode))
        return false;

    // Written only on success; after a refusal the caller's text is still what the user typed.
    folder = full;
    return true;
}

/** The values that the option table cannot check: the folders given, the number of jobs.
    Those of --convert are checked only for a run of --convert, as before. */
bool checkValues (Request& request, UsageError& error)
{
    // These three print something and convert nothing, so a bad value beside them, as in
    // "--convert --jobs 0 --help", does not stop them.
    if (request.help || request.version || request.complete)
        return true;

    // From here a refusal is about a value whose message already says what is accepted, so nothing
    // follows it. Every way out that wants the pointer to --help has to set it back.
    error.then = UsageError::Then::nothing;

    // At most one of the two is set, as parse() accepts either only as the first argument. The
    // return below skips the checks of --convert's values.
    if (request.check || request.fix)
    {
        const auto given = request.card;

        if (!isFolder (request.card))
        {
            error.why =
                juce::String (request.fix ? "--fix" : "--check") + " \"" + given + "\" is not a folder";
            return false;
        }

        return true;
    }

    if (request.jobs.isNotEmpty())
    {
        const auto jobs = request.jobs.getIntValue();

        // The digits are checked as well as the number because getIntValue() stops at the first
        // other character and would read "2x" as 2. If maximumNumJobs() is 16, then 1 and 16 pass,
        // while 0, 17, "-1" and "2x" are refused.
        if (!request.jobs.containsOnly ("0123456789") || jobs < 1
            || jobs > ConversionSession::maximumNumJobs())
        {
            error.why = LocalisableText{
                "--jobs takes a number from 1 to %1, not \"%2\"",
                { juce::String (ConversionSession::maximumNumJobs()), request.jobs }
            }.translated();
            return false;
        }
    }

    // An empty text means the option was not given and leaves the choice to config.json, so only a
    // text that is there has to name a mode.
    if (request.loudness.isNotEmpty() && !LoudnessMatch::modeNamed (request.loudness).has_value())
    {
        error.why = LocalisableText{
            "--loudness takes off, track or album, not \"%1\"",
            { request.loudness }
        }.translated();
        return false;
    }

    // Both figures go through one loop. The first member of each row is a reference to the text in
    // request, not a copy.
    const std::tuple<const juce::String&, const char*, double, double, const char*> figures[] = {
        { request.loudnessTarget,
          "--loudness-target",
          LoudnessMatch::lowestTarget,
          LoudnessMatch::highestTarget,
          "LUFS" },
        { request.loudnessCeiling,
          "--loudness-ceiling",
          LoudnessMatch::lowestCeiling,
          LoudnessMatch::highestCeiling,
          "dBTP" },
    };

    for (const auto& [text, option, lowest, highest, unit] : figures)
    {
        const auto value = text.trim();

        // The limits themselves are accepted. With the target's range of -70 to -5, "-16" and "
        // -16 " pass, "-4" is above the range, and "-16 LUFS" or "-16,5" fail on their characters.
        // A text of spaces alone is given but empty once trimmed, and is refused too. The request
        // keeps the text as it was typed.
        if (text.isNotEmpty()
            && (value.isEmpty() || !value.containsOnly ("-+.0123456789") || value.getDoubleValue() < lowest
                || value.getDoubleValue() > highest))
        {
            error.why = LocalisableText{
                "%1 takes %2 from %3 to %4, not \"%5\"",
                { juce::String (option),
                  juce::String (unit),
                  LoudnessMatch::figureText (lowest),
                  LoudnessMatch::figureText (highest),
                  text }
            }.translated();
            return false;
        }
    }

    // Copied before isFolder(), which may overwrite request.output, so that the message quotes the
    // user's own words.
    const auto givenOutput = request.output;

    if (request.output.isNotEmpty() && !isFolder (request.output))
    {
        error.why = LocalisableText{ "--output \"%1\" is not a folder", { givenOutput } }.translated();
        return false;
    }

    // Here an option is missing rather than a value wrong, so the pointer to --help is put back
    // for this one refusal.
    if (request.mirror && request.output.isEmpty())
    {
        error.why = juce::translate ("--mirror needs --output DIR: the card to keep in step");
        error.then = UsageError::Then::tryHelp;
        return false;
    }

    // Back to the default state of UsageError, so a success leaves no trace of the setting made
    // above.
    error.then = UsageError::Then::tryHelp;
    return true;
}
} // namespace

// File names alone, such as "song.wav", give false and are left to the window. So does an option's
// name after "--", where it can only be a file.
bool isRequested (const juce::StringArray& arguments)
{
    return startsWithModeOption (arguments) || firstOptionNamed (arguments).isNotEmpty();
}

// One pass from left to right fills the request; the checks after it need the whole line to have
// been read. An option given twice keeps its last value. When the result is false, request may be
// partly filled.
bool parse (const juce::StringArray& arguments, Request& request, UsageError& error)
{
    // Both are emptied first, so a caller may reuse them without an earlier command line showing
    // through.
    request = {};
    error = {};

    // An option of --convert before it, or without it: the mode was meant, and nothing
    // (the card given to --output, say) is taken for the window's files.
    if (!startsWithModeOption (arguments))
    {
        // Has a text whenever isRequested() was true for these arguments: their first word chooses
        // no mode, so an option was found further on or before an "=".
        const auto named = firstOptionNamed (arguments);
        error.why = named == "--convert" ? juce::translate ("--convert comes first")
                                         : LocalisableText{
                                               "--convert comes first; %1 is one of its options",
                                               { named }
                                           }.translated();
        error.then = UsageError::Then::usage;
        return false;
    }

    // Once "--" has been met, every later word is an input, which is how a file whose name begins
    // with "-" can be given.
    bool optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // A lone "-" is taken as an input too, not as an option without a name.
        if (optionsEnded || !argument.startsWith ("-") || argument == "-")
        {
            request.inputs.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only long options are cut at the "=": "--gain=-3" gives the name "--gain" and the value
        // "-3", while "-q=1" is looked up whole and is unknown.
        const auto hasValue = argument.startsWith ("--") && argument.containsChar ('=');
        const auto name = hasValue ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;
        const auto* option = findOption (name);

        // Counts positions in the arguments, values included: in "--check DIR --fix" the last word
        // stands at 2 and is refused as unknown, as is a second --convert.
        if (option == nullptr || (option->place == Place::first && i != 0))
        {
            error.why = LocalisableText{ "unknown option %1", { argument } }.translated();
            return false;
        }

        // --check, --fix and --complete have both a flag and a value: the flag records the mode,
        // and the value is stored below.
        if (option->flag != nullptr)
            request.*(option->flag) = true;

        // A value comes from after the "=" or is the whole next word, which ++i takes out of the
        // loop. That word is not tested for a leading "-", since "--gain -3" needs it; so in
        // "--output --quiet" the second word becomes the folder's name.
        if (option->value == nullptr)
        {
            if (hasValue)
            {
                error.why = LocalisableText{ "%1 takes no value", { name } }.translated();
                return false;
            }
        }
        else if (hasValue)
            request.*(option->value) = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < arguments.size())
            request.*(option->value) = arguments[++i];
        else
        {
            // Reached only when the option is the last word and has no "=". "--preset=" does not
            // come here: its value is empty, which Request reads as not given.
            error.why = LocalisableText{ "%1 needs a value", { name } }.translated();
            return false;
        }
    }

    // The folder of --check or --fix was already taken as the option's value, so any input left
    // over is a word too many; the first one is named.
    if ((request.check || request.fix) && !request.help && !request.version && !request.inputs.isEmpty())
    {
        error.why = "unexpected argument " + request.inputs[0];
        return false;
    }

    // Inputs are required only for a real conversion, so "--convert --help" is accepted without
    // any.
    if (!request.help && !request.version && !request.complete && !request.check && !request.fix
        && request.inputs.isEmpty())
    {
        error.why = juce::translate ("no file or folder to convert");
        return false;
    }

    return checkValues (request, error);
}

juce::String usage()
{
    juce::String text =
        LocalisableText{ "Usage: %1 --convert [options] FILE|FOLDER...", { programName } }.translated() + "\n"
        + "       " + LocalisableText{ "%1 --check|--fix DIR [options]", { programName } }.translated() + "\n"
        + juce::translate (
            "Converts audio files, and the audio files in folders, into WAV files in a QEV_Wav\n"
            "folder beside each, as the window does. Without options: the choices the window\n"
            "shows right after start-up.")
        + "\n\n" + juce::translate ("Options:") + "\n";

    // The column where help texts begin. Continued lines are indented by the same width, so
    // changing this number moves both together.
    constexpr int helpColumn = 23;
    const auto indent = juce::String::repeatedString (" ", helpColumn);

    for (const auto& option : options())
    {
        auto names = juce::String ("  ") + option.name;

        if (option.valueName != nullptr)
            names << " " << option.valueName;

        if (option.shortName != nullptr)
            names << ", " << option.shortName;

        // Translated before the names are put in, because the table's text with its "<presets>" is
        // the key of the translation. A translation has to keep that marker for the names to
        // appear.
        const auto help =
            juce::translate (option.help).replace ("<presets>", presetNames().joinIntoString (", "));
        // Names too long for their column stand on a line of their own, the help below.
        if (names.length() > helpColumn - 2)
            text << names << "\n" << indent;
        else
            text << names << juce::String::repeatedString (" ", helpColumn - names.length());

        // Two characters are kept free between names and help. "  --sample-rate TEXT" has 20
        // characters and gets 3 spaces; "  --loudness-target LUFS" has 24, more than 21, and so
        // stands on its own line.
        text << help.replace ("\n", "\n" + indent) << "\n";
    }

    return text + "\n" + juce::translate ("The log goes to standard output, progress to standard error.")
           + "\n"
           + juce::translate ("Exit status: 0 every file converted, 1 some not converted, 2 bad usage.")
           + "\n";
}

juce::StringArray completionsAfter (const juce::String& word)
{
    // An unknown word, such as a file name, gives nullptr and is treated like a flag: what may
    // follow it is another option or a file.
    const auto* option = findOption (word);
    juce::StringArray lines;

    if (option != nullptr && option->value != nullptr)
    {
        // Each case returns, so an option that takes a value never reaches the list of options
        // below.
        switch (option->completion)
        {
            case ValueCompletion::presets: return presetNames();
            case ValueCompletion::sampleRates: return labelsIn (OptionCatalogue::sampleRateGroup);
            case ValueCompletion::bitDepths: return labelsIn (OptionCatalogue::bitGroup);
            case ValueCompletion::channels: return labelsIn (OptionCatalogue::channelGroup);
            case ValueCompletion::jobs:
                // Runs to the same limit that checkValues() applies, so each number offered here
                // is one that --jobs accepts.
                for (int jobs = 1; jobs <= ConversionSession::maximumNumJobs(); ++jobs)
                    lines.add (juce::String (jobs));
                return lines;
            case ValueCompletion::loudnessModes: return { "off", "track", "album" };
            case ValueCompletion::files: return { "<files>" };
            case ValueCompletion::folders: return { "<folders>" };
            // No lines at all, as there is nothing to suggest for a free value like that of
            // --gain.
            case ValueCompletion::words:
            case ValueCompletion::none: return {};
        }
    }

    // The first word chooses the mode; the options of --convert follow it.
    for (const auto& each : options())
        if (word.isEmpty() ? each.place != Place::afterFirst : each.place != Place::first)
            lines.add (each.name);

    // Added in both cases, after the options. An empty word gives --convert, --check, --fix,
    // --help, --version and --complete, then this line; short names are not offered.
    lines.add ("<files>");
    return lines;
}
} // namespace CommandLineMode

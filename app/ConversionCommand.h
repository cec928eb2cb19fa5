#pragma once

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

/**
    Turns the input list and the chosen FFmpeg arguments into shell command lines for the
    command runner. Window-free: everything here works on strings, files and the queue.

    Every command line is run by "/bin/sh" "-c", so everything that goes into it is quoted:
    paths and each option argument reach FFmpeg as single arguments, and nothing in them
    (a path, or an option code from the user-editable catalogue) can expand or start a
    second command.
*/
namespace ConversionCommand
{

/** Name of the folder, created beside each input file, that receives the converted files. */
inline constexpr const char* outputFolderName = "QEV_Wav";

/** Encloses text in double quotes with a backslash before every backslash, double quote,
    dollar sign and back quote, so that the POSIX shell hands it over unchanged as one
    argument and expands nothing in it.
*/
juce::String quoteForShell (const juce::String& text);

/** Splits an argument text into words as the shell would, without any of its expansions
    or operators (juce::CommandLineTokeniser::words, which holds the rules): quotes and
    escapes are removed, an unclosed quote runs to the end, and characters such as
    ; | & $ ` ( ) stay plain characters of the words.
*/
juce::StringArray splitArguments (const juce::String& argumentText);

/** splitArguments, then quoteForShell on each word, joined by single blanks. Empty for
    a text without words.
*/
juce::String quoteArguments (const juce::String& argumentText);

/** The converted file for an input: the "QEV_Wav" folder beside it, and in it the
    input's file name without its last extension followed by ".wav" (".mp3" gives ".wav").
*/
juce::File outputFileFor (const juce::File& input);

/** The FFmpeg command line: "exec", the executable, -i and the input, the option
    arguments, the output and -y, separated by single blanks, each part quoted for the
    shell. With exec the shell becomes FFmpeg instead of starting it as a child: one
    process fewer per command, the runner's kill reaches FFmpeg as the process it started,
    and a signal that ends FFmpeg is the command's own outcome (not the shell's 128 + N).
*/
juce::String buildCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments,
                               const juce::String& outputPath);

/** Appends one command per usable line of the input list to the end of queue (which may
    still hold commands left over from a stopped run) and returns how many it appended.

    The list is trimmed and split at line feeds. For each line: a line that is not an
    absolute path starting with "/" is skipped, and so is one whose bytes are not UTF-8
    (it would reach FFmpeg as another name); the "QEV_Wav" folder beside the line is
    created; a missing file or a folder is skipped; a line whose output would be the input
    file itself (reached through a link) is skipped; an existing output file is deleted;
    then the command is queued with the line as its inputPath.
*/
int queueConversions (const juce::String& inputListText,
                      const juce::String& ffmpegPath,
                      const juce::String& optionArguments,
                      juce::Array<juce::CommandRunner::CommandInfo>& queue);

} // namespace ConversionCommand

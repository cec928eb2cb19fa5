#pragma once

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>
#include <RunOutputs.h>

#include <functional>
#include <string>
#include <vector>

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

/** Where a run's outputs go, and the folders the program names: RunOutputs', under the
    names the session has always used for them. */
using RunOutputs::Destination;
using RunOutputs::outputFolderName;
using RunOutputs::unfinishedFolderName;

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

/** A path text (juce::PathText) quoted for the shell so that it reaches the program as one
    argument holding exactly the bytes the text stands for. The command line stays UTF-8
    text: a byte that is no UTF-8 is made by the shell itself, as $(printf '\351') inside
    the quotes; control characters stand inside the quotes as they are.
*/
juce::String quotePathForShell (const juce::String& pathText);

/** splitArguments, then quoteForShell on each word, joined by single blanks. Empty for
    a text without words.
*/
juce::String quoteArguments (const juce::String& argumentText);

/** The converted file for an input: the "QEV_Wav" folder beside it, and in it the
    input's file name without its last extension followed by ".wav" (".mp3" gives ".wav").
    Paths are path texts (juce::PathText); a name that is no UTF-8 text gets a readable
    one (RunOutputs::readableFileName); in a chosen folder, one a card takes
    (CardNames::cardSafeName).
*/
juce::File outputFileFor (const juce::File& input, const Destination& destination = {});

/** The converted file for an input that shares its outputFileFor with another input: the
    input's whole file name followed by ".wav" ("song.mp3" gives "QEV_Wav/song.mp3.wav").
*/
juce::File outputFileKeepingExtension (const juce::File& input, const Destination& destination = {});

/** The name FFmpeg writes an output under until it is complete and canonical, and never
    the name of an output, which all end in ".wav". Beside the files: hidden, in the same
    folder (so that putting it in place is a rename), ".song.wav.part"; a name that would be
    too long is shortened and made unique with a hash of the output's name. Into a chosen
    folder: in its unfinishedFolderName, named by a hash of the output's whole path (the
    same file system, so still a rename, and short names, which FAT makes quickly).
*/
juce::File temporaryOutputFor (const juce::File& output, const Destination& destination = {});

/** The FFmpeg command line: "exec", the executable, -i and the input, the option
    arguments as this input gets them (SoundQuality::argumentsForInput), "-f wav" (the output is written under
   a temporary name whose extension does not say WAV), the output and -y, separated by single blanks, each
   part quoted for the shell. With exec the shell becomes FFmpeg instead of starting it as a child: one
    process fewer per command, the runner's kill reaches FFmpeg as the process it started,
    and a signal that ends FFmpeg is the command's own outcome (not the shell's 128 + N).
*/
/** Where a file alone's FFmpeg writes its WAV: a pipe on its descriptor 3, which the
    runner gives it and the program reads (juce::OutputPump). */
inline const char* const streamedOutput = "pipe:3";

/** What a command names as FFmpeg's output: streamedOutput, or its temporary file. */
juce::String outputArgumentOf (const juce::CommandRunner::CommandInfo& command);

juce::String buildCommandLine (const juce::String& ffmpegPath,
                               const juce::String& inputPath,
                               const juce::String& optionArguments,
                               const juce::String& outputPath);

/** The largest input that counts as short: its conversion takes about as long as FFmpeg's
    own start, or less (measured: FFmpeg starts in 60 to 130 ms and converts some 30 s of
    compressed audio, or 5 MB of WAV, in that time), so several such files go to one FFmpeg.
*/
inline constexpr juce::int64 maxShortInputBytes = 1 << 20;

/** At most this many files go to one FFmpeg: beyond it the start is paid off (measured
    per file: 72 ms alone, 8.5 ms in groups of 16, 6.5 ms of 32, 4.8 ms of 64), and a
    group that fails converts each of its files again alone.
*/
inline constexpr int defaultMaxGroupFiles = 32;

/** The inputs of one group hold at most this many bytes, so that a group ends in about a
    second and never holds up the end of a run.
*/
inline constexpr juce::int64 maxGroupInputBytes = 8 << 20;

/** A group's command line stays under this many bytes: the shell takes it as one argument,
    which Linux holds to 128 KiB (longer, the command could not be started at all).
*/
inline constexpr int maxGroupCommandBytes = 96 * 1024;

/** True when a file may be converted together with others by one FFmpeg: a regular file of
    at most maxShortInputBytes whose format holds exactly one audio stream (WAV, MP3, FLAC
    and the like; not containers such as MP4, Matroska or Ogg, where FFmpeg's own choice of
    stream could differ from the first audio stream a group maps). Its size goes to sizeOut.
*/
bool isGroupableInput (const juce::String& inputPath, juce::int64& sizeOut);

/** How many files the next group takes: half of each lane's share of the short files still
    queued, at most maxFiles and at least 1 (alone). Early groups are large and later ones
    smaller, so that every lane ends at about the same time; the last file or two of each
    lane go alone.
*/
int groupSizeFor (int shortFilesQueued, int lanes, int maxFiles);

/** One FFmpeg command line converting several inputs: "exec", the executable, "-i" and each
    input in order, then for input K its own output: the option arguments as input K gets
    them (SoundQuality::argumentsForInput; output options
    and the -af filter apply to the next output only), "-map K:a:0", "-map_metadata K",
    "-map_chapters K", "-f wav" and its temporary path; "-y" at the end. Every output is
    byte for byte the file that input's own command (buildCommandLine) writes.
*/
juce::String buildGroupCommandLine (const juce::String& ffmpegPath,
                                    const juce::StringArray& inputPaths,
                                    const juce::String& optionArguments,
                                    const juce::StringArray& outputPaths);

/** A line of the input list that queueConversions did not queue. */
struct SkippedInput
{
    /** The line as it can be shown: bytes that are no UTF-8, and control characters, are
        written as \xNN (displayableLine). */
    juce::String line;

    /** Why, translated. */
    juce::String reason;

    /** True when the same file is converted by another command (it is listed twice, or
        still queued from a stopped run): the line is skipped, not failed. */
    bool convertedByAnotherCommand = false;

    /** True when that command is one a stopped run left, which this run converts first: the
        log says so once for all such lines, not line by line. */
    bool queuedByTheStoppedRun = false;
};

/** What applyPlan (or queueConversions) did with the input list. */
struct AppliedPlan
{
    /** The commands appended to the queue. */
    int queued = 0;

    /** Every other line that holds more than blanks, in list order. */
    juce::Array<SkippedInput> skipped;

    /** Lines not queued because isUpToDate said their output is up to date, as they can be
        shown (displayableLine), in list order. */
    juce::StringArray upToDate;

    /** eachFolder said to stop before every folder was made: nothing was queued, and no
        temporary file deleted. */
    bool stopped = false;
};

/** Asked of each planned command before anything is touched: true leaves the command out
    as up to date. */
using UpToDateCheck = std::function<bool (const juce::CommandRunner::CommandInfo&)>;
/** A line that will be converted, and where to. */
struct PlannedConversion
{
    int lineIndex = 0;
    juce::String line;
    juce::File output;
    juce::File temporary;

    /** The output's name is not the input's with ".wav": a shared stem, a name that is no
        UTF-8 text, or one the card would not take. */
    bool nameChanged = false;

    /** Decided before anything is touched: the output is up to date, so the line is not
        converted and its output and folder are left as they are. */
    bool upToDate = false;

    /** The output goes onto a card (FAT or exFAT): what is written is read back from the
        card itself before the file counts. */
    bool onACard = false;

    /** FFmpeg streams its WAV into a pipe and the program writes the file (onto a card);
        otherwise FFmpeg writes the temporary file, which is made canonical in place. The
        plan decides. */
    bool streamsOutput = false;

    /** On a card served through FUSE: the file is written and read back past the page
        cache, which such a driver takes in large requests only. */
    bool directIo = false;

    /** The option arguments of this line's command when not the run's: the run's with its
        loudness gain (LoudnessMatch); empty for the run's own. */
    juce::String optionArguments{};

    /** Its gain waits for its loudness, or its album's, to be measured during the run: it
        is converted whatever the records say, once the gain is known. */
    bool measuredFirst = false;
};

/** A skipped line with its place in the list. */
struct NumberedSkip
{
    int lineIndex = 0;
    SkippedInput input;
};

/** What planConversions decided: every line either converted (with its output) or not. */
struct ConversionPlan
{
    juce::Array<PlannedConversion> conversions; ///< in list order
    juce::Array<NumberedSkip> skipped;          ///< in list order

    /** The output folders applyPlan makes, in the player's order (a card keeps entries in
        the order they were made, and a player plays folders in that order too): the
        folders of the conversions not up to date (decideFolders), once the plan has
        decided which those are. */
    std::vector<std::string> foldersToMake;

    /** The lines were not all read: the caller's Stop came first. Nothing here counts. */
    bool stopped = false;
};

/** Called before each line of the list is read (lines read so far, of how many), and
    before each folder applyPlan makes: false stops the step where it is. */
using StepWatch = std::function<bool (int done, int total)>;

/** Decides, for every line of the list, its output or why it has none (the rules of
    queueConversions below). Reads the file system (which file a path names, where links
    lead) and changes nothing on it. queue holds the commands already queued, whose inputs
    and outputs the new lines must respect.
*/
ConversionPlan planConversions (const juce::String& inputListText,
                                const Destination& destination,
                                const juce::Array<juce::CommandRunner::CommandInfo>& queue,
                                const StepWatch& eachLine = {});

/** Sets plan.foldersToMake from its conversions: the last decision of a plan, made once the
    conversions and their up-to-date verdicts are final. */
void decideFolders (ConversionPlan& plan);

/** The command that converts a planned line, as the plan chose it: streaming, FFmpeg writes
    its WAV into a pipe (streamedOutput) and the program writes the temporary file, canonical,
    at once; onto a card it is read back from the card. Otherwise FFmpeg writes the temporary
    file, which is made canonical in place. Either is renamed to its output once it counts. */
juce::CommandRunner::CommandInfo commandFor (const PlannedConversion& conversion,
                                             const juce::String& ffmpegPath,
                                             const juce::String& optionArguments);

/** Carries a plan out, deciding nothing: creates the output folders (plan.foldersToMake in
    their order, then each conversion's own and its temporary file's; a folder that cannot be
    made fails its files, with the system's reason), deletes the temporary file a killed
    run left for each queued command (its old output stays until the new one takes its
    place), and appends the commands to queue. A conversion the plan marked up to date is listed as such and
   left untouched.
*/
AppliedPlan applyPlan (const ConversionPlan& plan,
                       const juce::String& ffmpegPath,
                       const juce::String& optionArguments,
                       juce::Array<juce::CommandRunner::CommandInfo>& queue,
                       const StepWatch& eachFolder = {});

/** planConversions, isUpToDate asked of each planned command, then applyPlan: for callers
    that need no other decision in between. Appends one command per usable line of the input list to the end
   of queue, which may still hold commands left over from a stopped run, and says what became of every line.

    The list is trimmed and split at line feeds; a line of blanks alone is no input. A line
    is skipped, with its reason, when it:
    - is not an absolute path starting with "/" ("~" and relative paths are not expanded:
      FFmpeg would be given another name than the list shows);
    - names no file, a folder, or something that is not a regular file (a FIFO would
      block FFmpeg for ever);
    - names a file already queued, by the stopped run or by an earlier line (through any
      path: links are followed); the file is converted once;
    - would have an output name longer than a file name or path may be;
    - would have its input file itself as its output (through links);
    - would have as its output a file that another input of the run reads;
    - has an output folder that cannot be created (with the system's reason).
    Lines are path texts (juce::PathText): "\x0A" in a line is a line feed in the name.

    Outputs: an input whose outputFileFor no other input of the queue (old or new) shares
    gets that file; inputs of different formats that share one each get
    outputFileKeepingExtension; should the name be taken all the same (inputs of one format,
    "a:b.mp3" and "a_b.mp3" on a card), the later input gets the first free number in it
    ("a_b (2).wav"), which plays after the name itself. Names count as one as a card's file
    system compares them: every letter's case folded as exFAT folds it (which takes in
    FAT's ASCII rule). Folders of a dropped folder that meet on the card ("A:B" and "A_B")
    are numbered in the same way. Only when every line is
    decided does anything change on disk: the "QEV_Wav" folder of each queued command is
    created, and a temporary file a killed run left for it (temporaryOutputFor) is deleted;
    its existing output stays. The command has the line as its inputPath, and FFmpeg writes
    its temporaryPath, which is renamed over its outputPath once canonical.

    When isUpToDate is given, it is asked about each command before anything is changed for
    it; a command it finds up to date is not queued, its output and folder are left as they
    are, and its line is listed in the plan's upToDate.
*/
AppliedPlan queueConversions (const juce::String& inputListText,
                              const juce::String& ffmpegPath,
                              const juce::String& optionArguments,
                              juce::Array<juce::CommandRunner::CommandInfo>& queue,
                              const Destination& destination = {},
                              const UpToDateCheck& isUpToDate = {});

/** A list line as it can be shown in the log: its path text (juce::PathText) with every
    control character (tab, CR, ...) and every byte of a malformed sequence as \xNN.
*/
juce::String displayableLine (const juce::String& line);

} // namespace ConversionCommand

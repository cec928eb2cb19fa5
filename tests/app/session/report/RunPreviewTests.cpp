/*
 * Checks that a preview tells what a conversion run would do and leaves the disk as it was. The
 * first test fills a preview by hand and compares its wording. The others convert real sound files
 * made with ffmpeg, change something, take snapshots of folders or of a card image, preview, and
 * compare again. Their shared fixture feeds a real run and a preview the same input list and
 * settings, so that what one says can be held against what the other does. The snapshots have to
 * be taken after the last change and before the first preview.
 */
#include "RunPreview.h"
#include "ConversionSession.h"
#include "FatCard.h"
#include "InputFileList.h"
#include "Localisation.h"
#include "OutputFolderLocks.h"
#include "ProcessProbe.h"
#include "TestSupport.h"

#include "../ConversionRun.h"
#include <gtest/gtest.h>

namespace
{
// Makes a mono 8000 Hz sine of the given length. Since -y overwrites, a second call on the same
// path with another length is how the tests turn a file into a changed input. A failing ffmpeg is
// reported here, and the path is returned all the same.
juce::File makeSong (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=duration="
                                  + juce::String (seconds) + ":sample_rate=8000 -ac 1 -y "
                                  + file.getFullPathName().quoted()),
               0);
    return file;
}

/** Every file below a folder with its size and modification time, and every folder: what
    a run that changes nothing leaves as it was. */
juce::StringArray whatIsIn (const juce::File& folder)
{
    juce::StringArray entries;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder,
                                        true,
                                        "*",
                                        juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
                                        juce::File::FollowSymlinks::no))
        entries.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String (entry.getFileSize())
                     + " " + juce::String (entry.getModificationTime().toMilliseconds()));

    // Hidden ones too (the records' and the card's own).
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, ".*", juce::File::findFilesAndDirectories))
        entries.add (entry.getFile().getRelativePathFrom (folder));

    // Directory iteration promises no order, so the entries are sorted; two lists of an unchanged
    // folder then compare equal.
    entries.sort (false);
    return entries;
}

// Hashes a file's content. The sync comes first so that writes still held in the system's cache
// have reached a mounted card's image before it is read. sha256sum prints the hash, spaces and the
// path, and the cut at the first space keeps the hash.
juce::String sha256Of (const juce::File& file)
{
    juce::String output;
    EXPECT_EQ (qevtest::runShell ("sync && sha256sum " + file.getFullPathName().quoted(), &output), 0);
    return output.upToFirstOccurrenceOf (" ", false, false);
}

/** A session that converts a folder into a chosen folder, as the window's drop does, and
    previews the same run. */
struct Library
{
    // Declared first because the paths below are built from it, and so destroyed last, after the
    // run that works inside it.
    qevtest::TempFolder temp;
    qevtest::ConversionRun run{ 2 };
    juce::File music = temp.file ("music");
    juce::File out = temp.file ("out");
    juce::File records = temp.file ("records");

    // The records go below the temporary folder as well, so one snapshot of that folder covers
    // inputs, outputs and records.
    Library()
    {
        run.session.setFFmpegPath ("/usr/bin/ffmpeg");
        run.session.setRecordsFolder (records);
    }

    // Runs a real conversion to its end; false if the session refuses to start or the end is not
    // reached. The music folder is given as a dropped folder, which is why the outputs land in a
    // "music" folder below the target.
    bool convert (const juce::File& into, const juce::String& options, bool onlyNewAndChanged)
    {
        const auto drop = InputFileList::addDroppedFiles ("", { music.getFullPathName() });
        run.session.setOnlyNewAndChangedFiles (onlyNewAndChanged, false);
        return run.session.start (drop.listText, options, { into.getFullPathName(), drop.droppedFolders })
               && run.waitForTheEnd();
    }

    std::optional<RunPreview>
    preview (const juce::File& into, const juce::String& options, bool onlyNewAndChanged)
    {
        // The list, target and setting are built exactly as in convert(), so the two differ in
        // nothing but the call to the session.
        const auto drop = InputFileList::addDroppedFiles ("", { music.getFullPathName() });
        run.session.setOnlyNewAndChangedFiles (onlyNewAndChanged, false);

        // A preview ends the way a run does and has to be waited for before its result is fetched.
        // No value means that it was refused or did not end.
        if (!run.session.preview (drop.listText, options, { into.getFullPathName(), drop.droppedFolders })
            || !run.waitForTheEnd())
            return std::nullopt;

        return run.session.getPreview();
    }
};

// The gain is written out even at 0.0 dB, so that a test can replace that very text to get a run
// with other options.
const juce::String options = "-ac 1 -acodec pcm_s16le -ar 8000 -af \"volume=0.0dB\"";
} // namespace

// Each section in the log's words, filled by hand (what a planner of moves and removals
// gives it too); a section with nothing in it says nothing.
TEST (RunPreview, SaysEachSectionInTheLogsWords)
{
    // The expected texts are English, so the English table is installed before a text is asked
    // for.
    installTranslationTable (TranslationTable::english);
    using Why = RunPreview::Why;

    const std::pair<Why, const char*> whys[] = {
        { Why::newFile, "new" },
        { Why::inputChanged, "the input changed" },
        { Why::optionsChanged, "the options changed" },
        { Why::outputChanged, "its output changed" },
        { Why::noRecordYet, "no record yet" },
        { Why::recordUnusable, "its record cannot be used" },
        { Why::everyFileConverted, "its output is written again: every file is converted" },
        { Why::leftByAStoppedRun, "left by the stopped run, converted first" },
    };

    RunPreview preview;

    // The words are also put into the input path, so that each reason's block can be found in the
    // joint log: newFile gives "/m/new.mp3 => /card/x.wav" with "(new)" on the next line. The last
    // member stays empty, and the log then uses the general words for the reason.
    for (const auto& [why, words] : whys)
    {
        EXPECT_EQ (RunPreview::whyText (why), words);
        preview.toConvert.push_back ({ "/m/" + juce::String (words) + ".mp3", "/card/x.wav", why, {} });
    }

    const auto withAll = preview.logText();

    for (const auto& [why, words] : whys)
        EXPECT_TRUE (withAll.contains ("  /m/" + juce::String (words) + ".mp3 => /card/x.wav\n    ("
                                       + juce::String (words) + ")\n"))
            << words;

    // A case fills an empty preview, then lists parts that its log must contain and parts that it
    // must not.
    struct Case
    {
        const char* name;
        std::function<void (RunPreview&)> fill;
        juce::StringArray says, saysNot;
    };

    const Case cases[] = {
        { "nothing at all",
          [] (RunPreview&) {},
          { "Preview: what a run would do. Nothing was changed.\n\n",
            "Nothing to do: a run would change nothing." },
          { "To convert", "To move", "To remove", "Left as they are", "Up to date", "Room on" } },
        { "one file, a reason in the records' words",
          [] (RunPreview& p)
          {
              // A detail in the last member takes the place of the general words, so "(the options
              // changed)" must not appear beside it.
              p.toConvert.push_back (
                  { "/m/a.mp3", "/c/a.wav", Why::optionsChanged, "the gain changed from 0.0 dB to -3.0 dB" });
          },
          { "To convert: 1 file\n  /m/a.mp3 => /c/a.wav\n    (the gain changed from 0.0 dB to -3.0 dB)\n" },
          { "Nothing to do", "(the options changed)" } },
        { "up to date",
          [] (RunPreview& p) {
              // Files that are up to date are no work, so "Nothing to do" is still said after
              // them.
              p.upToDate = { "/m/a.mp3", "/m/b.mp3" };
          },
          { "Up to date: /m/a.mp3\nUp to date: /m/b.mp3\n", "Nothing to do" },
          { "To convert" } },
        { "moves, removals, the user's own files",
          [] (RunPreview& p)
          {
              // One move and two removals check both forms of the count, "1 file" and "2 files".
              p.toMove = { { "/c/A/old.wav", "/c/B/new.wav" } };
              p.toRemove = { "/c/A/gone.wav", "/c/A/gone 2.wav" };
              p.leftForTheUser = { "/c/notes.txt" };
          },
          { "To move: 1 file\n  /c/A/old.wav -> /c/B/new.wav\n",
            "To remove: 2 files\n  /c/A/gone.wav\n  /c/A/gone 2.wav\n",
            "Left as they are, not made by this program: 1 file\n  /c/notes.txt\n" },
          { "Nothing to do" } },
        { "playlists, which a run writes once its files have ended",
          [] (RunPreview& p) { p.playlists = { "/m/A/mix.m3u8" }; },
          { "Playlists to write once the files have ended: 1\n  /m/A/mix.m3u8\n" },
          { "Nothing to do" } },
        { "not converted, as a run says it",
          [] (RunPreview& p) {
              p.notConverted.add ({ "/m/x.mp3", "no such file", false });
          },
          { "Not converted: /m/x.mp3\n  (no such file)\n" },
          {} },
        { "room, weighed and plain",
          [] (RunPreview& p)
          {
              // Sizes are in bytes and shown in millions: 2000000 reads 2.0 MB and 500000 reads
              // 0.5 MB. The last member decides whether the room afterwards is given as a plain
              // figure or as "at least".
              p.room.push_back ({ "/c", 2000000, 500000, false });
              p.room.push_back ({ "/d", 3000000, 2900000, true });
          },
          { "Room on /c: 2.0 MB free now, 0.5 MB after the run\n",
            "Room on /d: 3.0 MB free now, at least 2.9 MB after the run\n" },
          {} },
        { "a killed run's leftovers",
          [] (RunPreview& p) { p.aStoppedRunLeftWork = true; },
          { "a stopped run left work to finish; the next run finishes it\n" },
          {} },
        { "stopped",
          [] (RunPreview& p)
          {
              // A stopped preview has not seen everything, so its log leaves out the up-to-date
              // list and does not claim that there is nothing to do.
              p.stopped = true;
              p.upToDate = { "/m/a.mp3" };
          },
          { "The preview was stopped before it had looked at everything." },
          { "Up to date", "Nothing to do" } },
    };

    for (const auto& c : cases)
    {
        RunPreview p;
        c.fill (p);
        const auto text = p.logText();

        for (const auto& part : c.says)
            EXPECT_TRUE (text.contains (part)) << c.name << ": " << part << "\n" << text;

        for (const auto& part : c.saysNot)
            EXPECT_FALSE (text.contains (part)) << c.name << ": " << part << "\n" << text;
    }

    RunPreview counted;
    // The summary needs just the sizes of the lists, so empty entries will do.
    counted.toConvert.resize (3);
    counted.upToDate = { "a" };
    counted.toRemove = { "b", "c" };
    EXPECT_EQ (counted.summaryText(),
               "Preview: 3 to convert, 1 up to date, 0 to move, 2 to remove; nothing was changed");
    // Once stopped, the counts give way to a plain sentence, even though the lists are still
    // filled.
    counted.stopped = true;
    EXPECT_EQ (counted.summaryText(), "Preview stopped; nothing was changed");
}

// A library converted once and changed since, previewed as each kind of run: every file gets
// the why the records give, and nothing is written anywhere: no output, no folder, no
// record, no lock.
TEST (RunPreview, SaysWhyEachFileWouldBeConvertedAndChangesNothing)
{
    installTranslationTable (TranslationTable::english);
    Library library;
    const auto& music = library.music;
    makeSong (music.getChildFile ("same.flac"), 0.3);
    makeSong (music.getChildFile ("changed.flac"), 0.3);
    makeSong (music.getChildFile ("unrecorded.flac"), 0.3);
    // No records exist yet, so a run limited to new and changed files still converts the three and
    // leaves a record for each.
    ASSERT_TRUE (library.convert (library.out, options, true));
    ASSERT_EQ (library.run.summaries().back().converted, 3);

    // One record lost (as if the run that made its output had kept none), one input
    // changed, one new.
    ASSERT_TRUE (ConversionRecords (library.records)
                     .recordFileFor (music.getChildFile ("unrecorded.flac").getFullPathName(),
                                     library.out.getChildFile ("music/unrecorded.wav").getFullPathName())
                     .deleteFile());
    // Same path, twice the length: the input no longer matches its record.
    makeSong (music.getChildFile ("changed.flac"), 0.6);
    makeSong (music.getChildFile ("new.flac"), 0.3);

    // Taken after the changes above and before the first preview. It covers music, outputs and
    // records, and is compared once after the last preview.
    const auto before = whatIsIn (library.temp.get());
    const auto output = [&] (const char* name)
    { return library.out.getChildFile ("music").getChildFile (name).getFullPathName(); };

    // Conversions are listed by output path, up-to-date files by input path, as the preview itself
    // gives them.
    struct Case
    {
        const char* name;
        juce::String options;
        bool onlyNewAndChanged;
        std::map<juce::String, RunPreview::Why> converted; ///< by output
        juce::StringArray upToDate;
    };

    using Why = RunPreview::Why;
    // Where two reasons hold, the cases fix which one is said. With another gain, changed.flac has
    // both a new input and new options, and the options win; unrecorded.flac still has no record
    // to compare with. When every file is converted, new.flac stays "new", because it has no
    // output to write again.
    const Case cases[] = {
        { "only new and changed",
          options,
          true,
          { { output ("changed.wav"), Why::inputChanged },
            { output ("unrecorded.wav"), Why::noRecordYet },
            { output ("new.wav"), Why::newFile } },
          { music.getChildFile ("same.flac").getFullPathName() } },
        { "another gain",
          options.replace ("volume=0.0dB", "volume=-3.0dB"),
          true,
          { { output ("changed.wav"), Why::optionsChanged },
            { output ("same.wav"), Why::optionsChanged },
            { output ("unrecorded.wav"), Why::noRecordYet },
            { output ("new.wav"), Why::newFile } },
          {} },
        { "every file",
          options,
          false,
          { { output ("changed.wav"), Why::everyFileConverted },
            { output ("same.wav"), Why::everyFileConverted },
            { output ("unrecorded.wav"), Why::everyFileConverted },
            { output ("new.wav"), Why::newFile } },
          {} },
    };

    for (const auto& c : cases)
    {
        // The list of ended files keeps growing from run to run, so its size before the preview is
        // kept; a preview must add nothing to it.
        const auto filesEnded = library.run.ended().size();
        const auto preview = library.preview (library.out, c.options, c.onlyNewAndChanged);
        ASSERT_TRUE (preview.has_value()) << c.name;
        EXPECT_FALSE (preview->stopped) << c.name;

        std::map<juce::String, Why> converted;

        for (const auto& conversion : preview->toConvert)
            converted[conversion.output] = conversion.why;

        EXPECT_EQ (converted, c.converted) << c.name;
        EXPECT_EQ (preview->upToDate, c.upToDate) << c.name;
        // Stops the test here if there is no entry, since front() on an empty vector is undefined.
        ASSERT_FALSE (preview->room.empty()) << c.name;
        EXPECT_GT (preview->room.front().freeNow, 0) << c.name;
        // Each case has at least three files to convert, so the room left afterwards must be
        // smaller.
        EXPECT_LT (preview->room.front().freeAfter, preview->room.front().freeNow) << c.name;

        // The log is the preview's, and the run's counts are of nothing done.
        EXPECT_EQ (library.run.session.getLog().getText(), preview->logText()) << c.name;
        EXPECT_EQ (library.run.summaries().back().converted, 0) << c.name;
        EXPECT_EQ (library.run.ended().size(), filesEnded) << c.name;
    }

    // Into a folder not made yet: it is not made.
    const auto fresh = library.temp.file ("fresh/card");
    const auto intoFresh = library.preview (fresh, options, true);
    ASSERT_TRUE (intoFresh.has_value());
    // In a fresh target no output exists, so the four songs are all to be converted, the unchanged
    // one included.
    EXPECT_EQ (intoFresh->toConvert.size(), 4u);
    // The parent is checked, not "fresh/card", so a path made halfway would show as well.
    EXPECT_FALSE (library.temp.file ("fresh").exists());

    // Stands before the real run below, which does change the folder. Modification times are part
    // of the list, so a file rewritten with the same content would show too.
    EXPECT_EQ (whatIsIn (library.temp.get()), before);

    // No lock is left: another instance takes the folder at once.
    OutputFolderLocks other;
    EXPECT_EQ (other.claim (library.out.getFullPathName()), juce::String());
    // The claim just made has to go before the session takes the same folder for the real run.
    other.releaseAll();

    // A real run afterwards converts what the preview said.
    ASSERT_TRUE (library.convert (library.out, options, true));
    // The three are changed, unrecorded and new, as in the first case above; same.flac is the one
    // up to date.
    EXPECT_EQ (library.run.summaries().back().converted, 3);
    EXPECT_EQ (library.run.summaries().back().upToDate, 1) << library.run.session.getLog().getText();
}

// A card with a library on it, changed since, and what a killed run left there: the preview
// says all of it, and the card's image stays byte for byte the same.
TEST (RunPreview, LeavesAFatCardImageByteForByteTheSame)
{
    installTranslationTable (TranslationTable::english);
    Library library;
    qevtest::FatCard card (library.temp.file ("fat"));
    // Where the card cannot be mounted the test is skipped with the reason, not failed.
    if (!card.valid())
        GTEST_SKIP() << card.whyNotMounted();

    const auto& music = library.music;
    makeSong (music.getChildFile ("Album/1 one.flac"), 0.3);
    makeSong (music.getChildFile ("Album/2 two.flac"), 0.3);
    makeSong (music.getChildFile ("Single.flac"), 0.3);
    ASSERT_TRUE (library.convert (card.mountPoint, options, true));
    ASSERT_EQ (library.run.summaries().back().converted, 3);

    // One changed and one new file make two to convert, while "1 one" and "Single" stay up to
    // date.
    makeSong (music.getChildFile ("Album/2 two.flac"), 0.6);
    makeSong (music.getChildFile ("Album/3 three.flac"), 0.3);

    // A killed run's leftovers: a file waiting to be put in order, an unfinished one.
    const auto top = card.mountPoint.getChildFile ("music");
    // The leftovers are made by hand, in the folders the preview is expected to recognise. The
    // content "waiting" is read again at the end to show that the file was not touched.
    ASSERT_TRUE (top.getChildFile (".qev-order-Album").createDirectory().wasOk());
    ASSERT_TRUE (top.getChildFile (".qev-order-Album/1 one.wav").replaceWithText ("waiting"));
    ASSERT_TRUE (card.mountPoint.getChildFile (".qev-unfinished").createDirectory().wasOk());
    ASSERT_TRUE (card.mountPoint.getChildFile (".qev-unfinished/x").replaceWithText ("half"));

    const auto recordsBefore = whatIsIn (library.records);
    // The hash syncs first, so the leftovers written above are in the image before it is read and
    // cannot show up later as a change.
    const auto imageBefore = sha256Of (card.image);
    const auto cardBefore = whatIsIn (card.mountPoint);

    const auto preview = library.preview (card.mountPoint, options, true);
    ASSERT_TRUE (preview.has_value());
    EXPECT_TRUE (preview->aStoppedRunLeftWork);
    EXPECT_EQ (preview->toConvert.size(), 2u);
    EXPECT_EQ (preview->upToDate.size(), 2);
    ASSERT_EQ (preview->room.size(), 1u);
    EXPECT_EQ (preview->room.front().place, card.mountPoint.getFullPathName());
    // The figure has to match the card's own free bytes exactly, so the leftovers are not counted
    // as free room.
    EXPECT_EQ (preview->room.front().freeNow, card.freeBytes());
    EXPECT_LT (preview->room.front().freeAfter, preview->room.front().freeNow);
    EXPECT_TRUE (library.run.session.getLog().getText().contains (
        "a stopped run left work to finish; the next run finishes it"));

    // Stricter than the listing below: a file made and deleted again would be gone from the folder
    // but could still leave its trace in the image.
    EXPECT_EQ (sha256Of (card.image), imageBefore);
    EXPECT_EQ (whatIsIn (card.mountPoint), cardBefore);
    EXPECT_EQ (whatIsIn (library.records), recordsBefore);
    EXPECT_EQ (top.getChildFile (".qev-order-Album/1 one.wav").loadFileAsString(), "waiting");
}

// A stopped run left commands queued: the preview says them first, as the run that follows
// converts them, and leaves the queue as it was for that run.
TEST (RunPreview, SaysTheCommandsAStoppedRunLeftFirstAndLeavesThemQueued)
{
    installTranslationTable (TranslationTable::english);
    Library library;
    juce::StringArray inputs;

    for (const auto* name : { "one.flac", "two.flac", "three.flac" })
        inputs.add (makeSong (library.music.getChildFile (name), 0.3).getFullPathName());

    const auto marker = "43." + juce::String (juce::Random().nextInt ({ 100000, 999999 }));
    const auto slow = qevtest::writeScript (library.temp.file ("bin/ffmpeg"), "/bin/sleep " + marker + "\n");
    // With one job, one command runs and two wait; more jobs would leave fewer in the queue.
    library.run.session.setNumJobs (1);
    library.run.session.setFFmpegPath (slow.getFullPathName());
    ASSERT_TRUE (library.run.session.start (inputs.joinIntoString ("\n"), options));
    // Stopping before the first command runs could leave three in the queue instead of two, so its
    // start is awaited.
    ASSERT_TRUE (
        qevtest::pumpUntil ([&] { return library.run.session.getRunProgress().running.size() == 1; }));
    library.run.session.stop();
    ASSERT_TRUE (library.run.waitForTheEnd());
    const auto left = library.run.session.getLeftQueuedInputs();
    // The interrupted first file is not in the queue; the two that had not started are, in their
    // order.
    ASSERT_EQ (left, juce::StringArray (inputs[1], inputs[2]));

    // The preview and the commands it describes use the real ffmpeg again.
    library.run.session.setFFmpegPath ("/usr/bin/ffmpeg");
    library.run.session.setOnlyNewAndChangedFiles (false, false);
    ASSERT_TRUE (library.run.session.preview (inputs.joinIntoString ("\n"), options));
    ASSERT_TRUE (library.run.waitForTheEnd());
    const auto preview = library.run.session.getPreview();
    ASSERT_TRUE (preview.has_value());

    juce::StringArray said;

    for (const auto& conversion : preview->toConvert)
        said.add (conversion.input + " " + RunPreview::whyText (conversion.why));

    // The queued files come first and are not repeated, although the list names them too. The
    // interrupted file follows as "new", since it has no output.
    const juce::StringArray expected{ inputs[1] + " left by the stopped run, converted first",
                                      inputs[2] + " left by the stopped run, converted first",
                                      inputs[0] + " new" };
    EXPECT_EQ (said, expected);
    EXPECT_TRUE (preview->notConverted.isEmpty());
    EXPECT_EQ (library.run.session.getLeftQueuedInputs(), left);
    // With no target folder given, an output would go to QEV_Wav beside its input, so that is
    // where the test looks.
    EXPECT_FALSE (library.music.getChildFile ("QEV_Wav/one.wav").exists());
}

/*
 * Feeds hand-filled progress records and run summaries to ConversionReport and compares the
 * sentences it returns with the texts expected, so no session is started. A verdict on a single
 * file depends on how the command ended and also on the WAV file at the output path, so one test
 * writes a real file into a temporary folder. The wording depends on the translation table
 * installed for the whole process. A test that installs one therefore sets the mappings back to
 * null at its end, and tests that install none rely on that.
 */
#include "ConversionReport.h"
#include "ConversionSession.h"
#include "Localisation.h"
#include "TestSupport.h"

#include <WavBytes.h>
#include <gtest/gtest.h>

using juce::CommandOutcome;
using Progress = juce::FFMpegHelper::ProgressInfo;

// The rule is time / duration * 100, so 4 of 10 gives 40, or no value when that has no finite
// meaning. In the last row the quotient is 1e60: past the largest float, about 3.4e38, but well
// within a double. Moving the division to double without a bound of its own would make that row
// fail.
TEST (ConversionReport, PercentageHasNoValueWithoutAFiniteResult)
{
    struct Case
    {
        float time, duration;
        std::optional<double> expected;
    };

    // A time of zero is a value (0%), but a duration that is zero, negative or NaN gives none,
    // even where the time is zero as well.
    const Case cases[] = {
        { 4.0f, 10.0f, 40.0 },
        { 12.0f, 10.0f, 120.0 }, // a time past the duration is shown as it is
        { 0.0f, 10.0f, 0.0 },
        { 5.0f, 0.0f, std::nullopt },
        { 0.0f, 0.0f, std::nullopt },
        { 5.0f, -1.0f, std::nullopt },
        { 5.0f, std::numeric_limits<float>::quiet_NaN(), std::nullopt },
        { std::numeric_limits<float>::infinity(), 10.0f, std::nullopt },
        { 1.0e30f, 1.0e-30f, std::nullopt }, // overflows to infinity
    };

    for (const auto& c : cases)
    {
        const auto percent = ConversionReport::percentOf (c.time, c.duration);
        // ASSERT, not EXPECT: the optionals below are dereferenced after testing only percent, so
        // both must be known to agree on having a value.
        ASSERT_EQ (percent.has_value(), c.expected.has_value()) << c.time << " / " << c.duration;

        if (percent)
        {
            EXPECT_NEAR (*percent, *c.expected, 1.0e-3);
        }
    }
}

// The one record p is changed step by step, so the order of the checks matters: the percentage
// needs the duration of 10, the next check a duration of 0, and the log text an output path.
TEST (ConversionReport, ProgressLineShowsNumberTotalPercentageAndInput)
{
    Progress p;
    p.index = 2;
    p.total = 3;
    p.time = 4.0f;
    p.duration = 10.0f;
    p.inputPath = "/music/b.mp3";

    EXPECT_EQ (ConversionReport::progressLine (p, true), "converting: 2/3 40% /music/b.mp3");
    // The flag alone hides the percentage, even though 4 of 10 seconds is known here.
    EXPECT_EQ (ConversionReport::progressLine (p, false), "converting: 2/3 /music/b.mp3");

    p.duration = 0.0f;
    // Without a usable duration the percentage is left out with its space, so the line is the same
    // as with the flag off.
    EXPECT_EQ (ConversionReport::progressLine (p, true), "converting: 2/3 /music/b.mp3");

    p.outputPath = "/music/QEV_Wav/b.wav";
    EXPECT_EQ (ConversionReport::startItemLogText (p), "converting: /music/b.mp3 => /music/QEV_Wav/b.wav\n");

    // An output whose name is not the input's says so on a line of its own.
    const struct
    {
        const char* input;
        const char* output;
        // Null where no second line is expected. Only the last extension is set aside in the
        // comparison: a.b.flac and a.b.wav both leave "a.b", while b.mp3.wav leaves "b.mp3"
        // against "b". A name without an extension counts whole. The doubled backslash in the caf
        // row puts the four characters \xE9 into the path as text, not one raw byte.
        const char* nameLine;
    } renamed[] = {
        { "/music/b.mp3",
          "/music/QEV_Wav/b.mp3.wav",
          "The output's name differs from the input's: b.mp3.wav" },
        { "/music/What? Now.flac",
          "/card/What_ Now.wav",
          "The output's name differs from the input's: What_ Now.wav" },
        { "/music/caf\\xE9.mp3",
          "/music/QEV_Wav/caf_.wav",
          "The output's name differs from the input's: caf_.wav" },
        { "/music/no extension", "/music/QEV_Wav/no extension.wav", nullptr },
        { "/music/a.b.flac", "/card/a.b.wav", nullptr },
    };

    installTranslationTable (TranslationTable::english);

    for (const auto& c : renamed)
    {
        p.inputPath = c.input;
        p.outputPath = c.output;
        // fromLines turns a closing newline into an empty last entry, which would spoil the count
        // of 1 or 2, so the end is trimmed first.
        const auto lines = juce::StringArray::fromLines (ConversionReport::startItemLogText (p).trimEnd());
        EXPECT_EQ (lines.size(), c.nameLine == nullptr ? 1 : 2) << c.input;
        if (c.nameLine != nullptr)
        {
            // Reached even if the count above was wrong: a juce::StringArray returns an empty
            // string for an index out of range, so this fails without reading past the end.
            EXPECT_EQ (lines[1], c.nameLine) << c.input;
        }
    }

    // The mappings belong to the process, not to this test. Left installed, they would change what
    // a later test without a table sees.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// The file on disk stays valid through all the rows, so there only the outcome decides. Afterwards
// the outcome is a clean exit and the file is missing, so there only the file decides.
TEST (ConversionReport, OnlyASuccessfulCommandWithACanonicalOutputCountsAsConverted)
{
    qevtest::TempFolder temp;
    const auto good = temp.file ("good.wav");
    const auto bytes = qevtest::wavBytes (36 + 8, 16, 1, 8, 8);
    good.replaceWithData (bytes.getData(), bytes.getSize());

    Progress p;
    p.outputPath = good.getFullPathName();
    // Both lines are filled to show which one is quoted: a failure gives the reason line and not
    // this one, and a success gives neither.
    p.lastOutputLine = "Conversion failed!";
    p.reasonLine = "/m/QEV_Wav/a.wav: No space left on device";

    struct Case
    {
        CommandOutcome outcome;
        bool converted;
        // No table is installed here, so a text that is looked up comes back as its key; the
        // success row expects such a key.
        const char* logText;
    };

    const Case cases[] = {
        { CommandOutcome::exitedWith (0), true, "file_converte_ok\n\n" },
        { CommandOutcome::exitedWith (1),
          false,
          "Not converted (exit code 1): /m/QEV_Wav/a.wav: No space left on device\n\n" },
        { CommandOutcome::killedBySignal (9),
          false,
          "Not converted (killed by signal 9): /m/QEV_Wav/a.wav: No space left on device\n\n" },
        { CommandOutcome::couldNotStart(),
          false,
          "Not converted (could not be started): /m/QEV_Wav/a.wav: No space left on device\n\n" },
    };

    for (const auto& c : cases)
    {
        p.outcome = c.outcome;
        const bool converted = ConversionReport::fileWasConverted (p);
        EXPECT_EQ (converted, c.converted) << c.outcome.describe();
        EXPECT_EQ (ConversionReport::endItemLogText (p, converted), c.logText);
    }

    // A clean exit whose output is not a canonical WAV is still a failure.
    p.outcome = CommandOutcome::exitedWith (0);
    p.outputPath = temp.file ("never-written.wav").getFullPathName();
    // With the reason empty the text ends at the bracket. lastOutputLine still holds its words and
    // is not used instead.
    p.reasonLine = {};
    EXPECT_FALSE (ConversionReport::fileWasConverted (p));
    EXPECT_EQ (ConversionReport::endItemLogText (p, false),
               "Not converted (no valid WAV file was written)\n\n");
}

TEST (ConversionReport, ALineThatWasNotQueuedIsLoggedWithItsReason)
{
    struct Case
    {
        // The third value chooses the opening words: false gives "Not converted:", true gives
        // "Skipped:" for an input that needs no conversion of its own.
        ConversionCommand::SkippedInput skipped;
        juce::String logText;
    };

    const Case cases[] = {
        { { "/m/gone.mp3", "no such file", false }, "Not converted: /m/gone.mp3\n  (no such file)\n\n" },
        { { "/m/a.mp3", "listed twice; converted once", true },
          "Skipped: /m/a.mp3\n  (listed twice; converted once)\n\n" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ConversionReport::skippedInputLogText (c.skipped), c.logText);

    // The whole entry out of queueConversions: a line that is no UTF-8 is logged escaped.
    qevtest::TempFolder temp;
    juce::Array<juce::CommandRunner::CommandInfo> queue;
    // The byte 0xFF occurs nowhere in valid UTF-8. The log must show it as the four characters
    // \xFF, so that the line itself stays valid text.
    const auto listed = temp.get().getFullPathName() + juce::String (juce::CharPointer_UTF8 ("/x\xff.mp3"));
    const auto plan = ConversionCommand::queueConversions (listed, "/usr/bin/ffmpeg", "", queue);
    // Stops the test here, since getFirst on an empty juce::Array would return a default entry and
    // the comparison below would mislead.
    ASSERT_EQ (plan.skipped.size(), 1);
    EXPECT_EQ (ConversionReport::skippedInputLogText (plan.skipped.getFirst()),
               "Not converted: " + temp.get().getFullPathName()
                   + "/x\\xFF.mp3\n  (the name is not valid UTF-8 text)\n\n");
}

// An output past what a WAV file can hold says so with the limit, whatever FFmpeg printed.
TEST (ConversionReport, AnOutputTooLargeForAWavSaysSoWithTheLimit)
{
    Progress p;
    p.outputPath = "/nonexistent/out.wav";
    p.outcome = CommandOutcome::exitedWith (0);
    // 4423680114 bytes is more than 4 GiB, which is 4294967296. This line must not appear in the
    // result: outputTooLarge outranks it, and also the clean exit, which would otherwise give "no
    // valid WAV file was written".
    p.reasonLine = "[wav @ 0x1] Filesize 4423680114 invalid for wav, output file will be broken";
    p.outputTooLarge = true;

    const std::pair<TranslationTable, const char*> languages[] = {
        { TranslationTable::english,
          "Not converted (the output would be larger than the 4 GiB a WAV file can hold)" },
        { TranslationTable::simplifiedChinese, "未转换 (输出将超过 WAV 文件所能容纳的 4 GiB)" },
        { TranslationTable::traditionalChinese, "未轉換 (輸出將超過 WAV 檔案所能容納的 4 GiB)" },
    };

    for (const auto& [table, expected] : languages)
    {
        installTranslationTable (table);
        // The expected texts hold Chinese as UTF-8 bytes. A juce::String made straight from a
        // const char* expects ASCII, hence fromUTF8.
        EXPECT_EQ (ConversionReport::endItemLogText (p, false), juce::String::fromUTF8 (expected) + "\n\n");
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// The verdict on a file in each language; the module's describe() stays English for logs.
TEST (ConversionReport, EndItemLogTextIsInTheInstalledLanguage)
{
    Progress p;
    p.outputPath = "/nonexistent/out.wav";
    p.lastOutputLine = "Conversion failed!";
    p.reasonLine = "/m/a.flac: End of file";

    const struct
    {
        CommandOutcome outcome;
        const char* english;
        const char* simplified;
        const char* traditional;
    } cases[] = {
        { CommandOutcome::exitedWith (1),
          "Not converted (exit code 1)",
          "未转换 (退出码 1)",
          "未轉換 (結束代碼 1)" },
        { CommandOutcome::killedBySignal (9),
          "Not converted (killed by signal 9)",
          "未转换 (被信号 9 终止)",
          "未轉換 (被訊號 9 終止)" },
        { CommandOutcome::couldNotStart(),
          "Not converted (could not be started)",
          "未转换 (无法启动)",
          "未轉換 (無法啟動)" },
        { CommandOutcome(), "Not converted (not run)", "未转换 (未运行)", "未轉換 (未執行)" },
        { CommandOutcome::exitedWith (0),
          "Not converted (no valid WAV file was written)",
          "未转换 (没有写出有效的 WAV 文件)",
          "未轉換 (沒有寫出有效的 WAV 檔案)" },
    };

    for (const auto& c : cases)
    {
        // One outcome is put through all three tables before the next, so the table is switched
        // between checks and no text may be kept from an earlier language.
        p.outcome = c.outcome;
        const std::pair<TranslationTable, const char*> languages[] = {
            { TranslationTable::english, c.english },
            { TranslationTable::simplifiedChinese, c.simplified },
            { TranslationTable::traditionalChinese, c.traditional },
        };

        for (const auto& [table, expected] : languages)
        {
            installTranslationTable (table);
            // Only the verdict is translated. The colon and the reason line, which is FFmpeg's own
            // output, are the same in the three languages.
            EXPECT_EQ (ConversionReport::endItemLogText (p, false),
                       juce::String::fromUTF8 (expected) + ": /m/a.flac: End of file\n\n");
        }

        juce::LocalisedStrings::setCurrentMappings (nullptr);

        // describe() stays English for logs, whatever the language.
        if (!c.outcome.succeeded())
        {
            // Cuts the outcome out of the English text: "Not converted (exit code 1)" gives "exit
            // code 1)" and then "exit code 1". The row with exit code 0 is kept out by the
            // condition above, because its brackets speak of the WAV file and not of the outcome.
            const auto inBrackets = juce::String (c.english).fromFirstOccurrenceOf ("(", false, false);
            EXPECT_EQ (c.outcome.describe(), inBrackets.dropLastCharacters (1));
        }
    }
}

// Two sentences are joined as the language joins them: ". " in English, "。" in Chinese.
TEST (ConversionReport, TheRunsEndJoinsItsSentencesAsTheLanguageDoes)
{
    ConversionSession::RunSummary summary;
    summary.total = summary.converted = 2;
    summary.flushedFolder = "/media/card";

    const std::pair<TranslationTable, const char*> languages[] = {
        { TranslationTable::english, ". " },
        { TranslationTable::simplifiedChinese, "\xe3\x80\x82" },
        { TranslationTable::traditionalChinese, "\xe3\x80\x82" },
    };

    for (const auto& [table, sentenceBreak] : languages)
    {
        installTranslationTable (table);
        const auto text = ConversionReport::runEndText (summary);
        // The expected text is put together from the two sentences themselves, so this check pins
        // the break between them and leaves their wording to the test of the closing line.
        EXPECT_EQ (text,
                   juce::translate ("all done") + juce::String::fromUTF8 (sentenceBreak)
                       + ConversionReport::flushText (summary))
            << text;

        if (table != TranslationTable::english)
        {
            // Catches an English break anywhere in the Chinese text, also inside the second
            // sentence, which the comparison above would accept on both sides.
            EXPECT_FALSE (text.contains (". ")) << text;
        }
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// What the end of a run into a chosen folder says, for each way a run can end there: "can be
// removed" only when it is true (everything the run wrote flushed, every folder in the
// player's order), also when a file failed; otherwise not to remove the card yet, and why.
// The count stands once, in front.
TEST (ConversionReport, TheClosingLineSaysWhetherTheCardCanBeRemoved)
{
    const struct
    {
        const char* name;
        bool onACard;
        // Files up to date are counted apart from the total but added to it in the text: 0
        // converted, 1 not converted and 3 up to date read "0 of 4 converted, 3 up to date".
        int converted, notConverted, leftQueued, upToDate;
        // Empty in two kinds of row: where the flush failed, which comes with flushError, and
        // where the outputs lie beside the files, which has no error and no second sentence.
        const char* flushedFolder;
        const char* flushError;
        const char* outOfOrder;
        const char* closing;
    } cases[] = {
        // clang-format off
        { "card, everything", true, 8, 0, 0, 0, "/card", "", "",
          "all done. Everything is written to /card and the card can be removed" },
        { "card, a file failed", true, 7, 1, 0, 0, "/card", "", "",
          "Some files were not converted (7 of 8 converted). The files converted are written to /card and the "
          "card can be removed; the others are not on it" },
        { "card, stopped", true, 3, 1, 4, 0, "/card", "", "",
          "Some files were not converted (3 of 8 converted, stopped). The files converted are written to /card "
          "and the card can be removed; the others are not on it" },
        { "card, nothing converted", true, 0, 2, 0, 0, "/card", "", "",
          "Some files were not converted (0 of 2 converted). No file is written to /card; the card can be "
          "removed" },
        { "card, nothing new, the others up to date", true, 0, 1, 0, 3, "/card", "", "",
          "Some files were not converted (0 of 4 converted, 3 up to date). Nothing new is written to /card; "
          "the card can be removed" },
        { "card, a folder out of order", true, 8, 0, 0, 0, "/card", "", "/card/A",
          "all done. Everything is written to /card, but these folders are not in the player's order: "
          "/card/A; do not remove the card yet" },
        { "card, a file failed and a folder out of order", true, 7, 1, 0, 0, "/card", "", "/card/A",
          "Some files were not converted (7 of 8 converted). The files converted are written to /card, but "
          "these folders are not in the player's order: /card/A; do not remove the card yet" },
        { "card, the flush failed", true, 7, 1, 0, 0, "", "Input/output error", "",
          "Some files were not converted (7 of 8 converted). Writing to the output folder could not be "
          "finished (Input/output error): do not remove the card yet" },
        { "plain folder, everything", false, 8, 0, 0, 0, "/out", "", "",
          "all done. Everything is written to /out" },
        { "plain folder, a file failed", false, 7, 1, 0, 0, "/out", "", "",
          "Some files were not converted (7 of 8 converted). The files converted are written to /out; the "
          "others are not" },
        { "plain folder, a folder out of order", false, 7, 1, 0, 0, "/out", "", "/out/A",
          "Some files were not converted (7 of 8 converted). The files converted are written to /out, but "
          "these folders are not in the player's order: /out/A" },
        { "beside the files", false, 7, 1, 0, 0, "", "", "",
          "Some files were not converted (7 of 8 converted)" },
        // clang-format on
    };

    installTranslationTable (TranslationTable::english);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ConversionSession::RunSummary summary;
        summary.onACard = c.onACard;
        summary.converted = c.converted;
        summary.notConverted = c.notConverted;
        summary.leftQueued = c.leftQueued;
        summary.upToDate = c.upToDate;
        // A row needs no field for a stopped run, since files left in the queue imply it: 3
        // converted, 1 failed and 4 left give "3 of 8 converted, stopped".
        summary.stopped = c.leftQueued > 0;
        summary.total = c.converted + c.notConverted + c.leftQueued;
        summary.flushedFolder = c.flushedFolder;
        summary.flushError = c.flushError;

        // An entry with an empty path would still count as a folder out of order, so none is added
        // for the rows without one.
        if (juce::String (c.outOfOrder).isNotEmpty())
            summary.foldersOutOfOrder.push_back ({ c.outOfOrder, {} });

        const auto closing = ConversionReport::runEndText (summary);
        EXPECT_EQ (closing, c.closing);
        // Ties the promise to its conditions apart from the wording: a card, a finished flush and
        // no folder out of order. Failed files are no condition. "Do not remove the card yet" does
        // not contain the words searched for.
        EXPECT_EQ (closing.contains ("can be removed"),
                   c.onACard && juce::String (c.flushedFolder).isNotEmpty()
                       && juce::String (c.outOfOrder).isEmpty());
    }

    // Each language has its own words for each of them.
    for (const auto table : { TranslationTable::simplifiedChinese, TranslationTable::traditionalChinese })
    {
        for (const auto& c : cases)
        {
            // The total and the files left queued are not set here, as both languages are given
            // the same summary and only their difference counts.
            ConversionSession::RunSummary summary;
            summary.onACard = c.onACard;
            summary.converted = c.converted;
            summary.notConverted = c.notConverted;
            summary.upToDate = c.upToDate;
            summary.flushedFolder = c.flushedFolder;
            summary.flushError = c.flushError;

            if (juce::String (c.outOfOrder).isNotEmpty())
                summary.foldersOutOfOrder.push_back ({ c.outOfOrder, {} });

            installTranslationTable (TranslationTable::english);
            // The text is made in the table installed at the time of the call, so the English one
            // must be taken before the switch.
            const auto english = ConversionReport::flushText (summary);
            installTranslationTable (table);
            const auto translated = ConversionReport::flushText (summary);
            // Where English has nothing to say, as beside the files, the translation must be
            // silent too. Elsewhere an equal text would mean that the sentence has no translation.
            EXPECT_TRUE (english.isEmpty() ? translated.isEmpty() : translated != english)
                << c.name << ": " << translated;
        }
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// The command line names a failed file once: the reason alone, without "Not converted".
TEST (ConversionReport, WhyNotConvertedIsTheReasonAlone)
{
    ConversionSession::FileReport file;
    file.progress.outputPath = "/nonexistent/out.wav";
    file.progress.outcome = CommandOutcome::exitedWith (1);
    // The reason has colons of its own and must come through whole, not cut at one of them.
    file.progress.reasonLine = "/m/a.mp3: Failed to read frame size: Could not seek to 1026.";

    installTranslationTable (TranslationTable::english);
    EXPECT_EQ (ConversionReport::whyNotConverted (file),
               "exit code 1: /m/a.mp3: Failed to read frame size: Could not seek to 1026.");
    // The same outcome and reason as above, now with the outcome in brackets behind the verdict
    // and the blank line that ends a log entry.
    EXPECT_EQ (
        ConversionReport::endItemLogText (file),
        "Not converted (exit code 1): /m/a.mp3: Failed to read frame size: Could not seek to 1026.\n\n");

    installTranslationTable (TranslationTable::simplifiedChinese);
    EXPECT_EQ (ConversionReport::whyNotConverted (file),
               juce::String::fromUTF8 ("\xe9\x80\x80\xe5\x87\xba\xe7\xa0\x81 1: ")
                   + file.progress.reasonLine);

    // Once set, this replaces both the outcome and the reason line, and it is returned as it
    // stands although the Chinese table is still installed.
    file.notConvertedBecause = "stopped";
    EXPECT_EQ (ConversionReport::whyNotConverted (file), "stopped");
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

/*
 * Checks the texts and option catalogue built into the program, and compares them with the keys
 * that the program's own sources translate. Each table is parsed on its own into a
 * juce::LocalisedStrings, and its entries are set against the raw lines, the other languages or
 * its main table. The last two tests go through installTranslationTable() instead, which replaces
 * the mappings juce::translate() reads across the whole process. They therefore install a table
 * before each group of lookups and clear the mappings at the end. The final test also reads the
 * source tree from disk, so that tree has to be present when it runs.
 */
#include <Localisation.h>
#include <OptionCatalogue.h>
#include <gtest/gtest.h>
#include <QevResources.h>
#include <juce_core/juce_core.h>

// The embedded tables are the program's own texts: each one parses whole, in its language,
// with the keys the panel shows; the embedded catalogue parses into its three option groups.
TEST (EmbeddedResources, EachTranslationTableParsesWithTheKeysThePanelShows)
{
    const char* panelKeys[] = { "Start",
                                "Stop",
                                "Stopping",
                                "Sample Rate:",
                                "Bit Depth:",
                                "Channel:",
                                "Clear Input Files",
                                "Copy Output Log",
                                "output log",
                                "bit",
                                "Hz",
                                "mono",
                                "stereo",
                                "preset",
                                "you can drag audio file to here" };
    const struct
    {
        // The language is compared as a prefix, so one word, "Chinese", serves for both the
        // simplified and the traditional table.
        TranslationTable table;
        const char* language;
    } tables[] = { { TranslationTable::english, "English" },
                   { TranslationTable::simplifiedChinese, "Chinese" },
                   { TranslationTable::traditionalChinese, "Chinese" } };

    // Parsed once, outside the loop, as the reference whose keys each table has to hold. The
    // second argument keeps keys case-sensitive.
    const juce::LocalisedStrings english (getTranslationTableText (TranslationTable::english), false);

    for (const auto& t : tables)
    {
        const auto text = getTranslationTableText (t.table);
        const juce::LocalisedStrings strings (text, false);
        EXPECT_TRUE (strings.getLanguageName().startsWith (t.language)) << strings.getLanguageName();

        // Every quoted line became one entry: none lost to a stray quote or a bad encoding.
        juce::StringArray lines;
        lines.addLines (text);
        int entryLines = 0;

        // Header lines such as the language name do not begin with a quote, so they are left out
        // of the count.
        for (const auto& line : lines)
            if (line.trim().startsWithChar ('"'))
                ++entryLines;

        // Without this a table with no entries would pass the next comparison as 0 equal to 0.
        EXPECT_GT (entryLines, 0);
        EXPECT_EQ (strings.getMappings().size(), entryLines) << strings.getLanguageName();

        for (const auto* key : panelKeys)
        {
            // The key has to be looked up in the mappings themselves, because translate() returns
            // the key when it finds no entry. The line after it then catches an entry whose
            // translation is empty.
            EXPECT_TRUE (strings.getMappings().containsKey (key)) << strings.getLanguageName() << ": " << key;
            EXPECT_TRUE (strings.translate (key).isNotEmpty()) << strings.getLanguageName() << ": " << key;
        }

        // The Chinese tables translate what the English one holds.
        for (const auto& key : english.getMappings().getAllKeys())
            EXPECT_TRUE (strings.getMappings().containsKey (key)) << strings.getLanguageName() << ": " << key;
    }
}

TEST (EmbeddedResources, TheCatalogueParsesIntoItsThreeOptionGroups)
{
    rapidjson::Document catalogue;
    const auto text = OptionCatalogue::embeddedText().toStdString();
    // The steps below read groups out of this document, so a failed parse ends the test here.
    ASSERT_TRUE (OptionCatalogue::parse (catalogue, text.data(), text.size()));
    // An empty key means that no problem with the catalogue's shape was reported.
    EXPECT_TRUE (OptionCatalogue::shapeProblem (catalogue).key.isEmpty());

    for (const auto* group :
         { OptionCatalogue::sampleRateGroup, OptionCatalogue::bitGroup, OptionCatalogue::channelGroup })
    {
        const auto items = OptionCatalogue::items (catalogue, group);
        ASSERT_FALSE (items.empty()) << group;
        // The default is a position in the group: with three items, 0 to 2 pass and 3 fails.
        const auto chosen = OptionCatalogue::defaultIndex (catalogue, group);
        EXPECT_GE (chosen, 0) << group;
        EXPECT_LT (chosen, (int) items.size()) << group;

        for (int i = 0; i < (int) items.size(); ++i)
        {
            EXPECT_TRUE (items[(size_t) i].label.isNotEmpty()) << group << " " << i;
            // A code is a piece of the FFmpeg command line, such as "-ar 44100", so it has to
            // start as an option does.
            EXPECT_TRUE (OptionCatalogue::codeAt (catalogue, group, i).startsWith ("-")) << group << " " << i;
        }
    }

    // What the program starts with: 44100 Hz, 16 bit, mono.
    EXPECT_EQ (
        OptionCatalogue::codeAt (catalogue,
                                 OptionCatalogue::sampleRateGroup,
                                 OptionCatalogue::defaultIndex (catalogue, OptionCatalogue::sampleRateGroup)),
        "-ar 44100");
    EXPECT_EQ (OptionCatalogue::codeAt (catalogue,
                                        OptionCatalogue::bitGroup,
                                        OptionCatalogue::defaultIndex (catalogue, OptionCatalogue::bitGroup)),
               "-acodec pcm_s16le");
}

//==============================================================================
namespace
{
const TranslationTable allTables[] = { TranslationTable::english,
                                       TranslationTable::simplifiedChinese,
                                       TranslationTable::traditionalChinese };

// The file name shown in failure messages. English leaves the switch and takes the final return,
// which also gives a value outside the enumeration a name.
const char* nameOf (TranslationTable table)
{
    switch (table)
    {
        case TranslationTable::simplifiedChinese: return "extra_chinese_simplified.txt";
        case TranslationTable::traditionalChinese: return "extra_chinese_traditional.txt";
        case TranslationTable::english: break;
    }

    return "extra_english.txt";
}

juce::StringArray keysOf (const juce::LocalisedStrings& strings)
{
    // A copy, so sorting leaves the table's own key list as it was.
    auto keys = strings.getMappings().getAllKeys();
    keys.sort (false);
    return keys;
}

/** The placeholders "%1".."%9" a text holds, sorted. */
juce::StringArray placeholdersIn (const juce::String& text)
{
    juce::StringArray found;

    // The outer loop goes by digit, so the result is in order wherever the placeholders stand, and
    // repeats are kept. "%2 of %1, %2" gives "%1", "%2", "%2": a translation may reorder its
    // placeholders but not drop, add or double one.
    for (int i = 1; i <= 9; ++i)
        for (int at = text.indexOf ("%" + juce::String (i)); at >= 0;
             at = text.indexOf (at + 1, "%" + juce::String (i)))
            found.add ("%" + juce::String (i));

    return found;
}
} // namespace

// A key added to one extra table and forgotten in another would show English in that language.
TEST (ExtraTranslationTables, HoldTheSameKeysInEveryLanguage)
{
    const juce::LocalisedStrings english (getExtraTranslationTableText (TranslationTable::english), false);
    const auto englishKeys = keysOf (english);
    ASSERT_FALSE (englishKeys.isEmpty());

    for (const auto table : { TranslationTable::simplifiedChinese, TranslationTable::traditionalChinese })
    {
        // The temporary table is gone after this line; keysOf() returns an array of its own, so
        // the keys stay valid.
        const auto keys = keysOf (juce::LocalisedStrings (getExtraTranslationTableText (table), false));

        // Checked in both directions, so that a failure names the key and the table that lacks it,
        // which comparing the two lists whole would not.
        for (const auto& key : englishKeys)
            EXPECT_TRUE (keys.contains (key)) << nameOf (table) << " lacks \"" << key << "\"";

        for (const auto& key : keys)
            EXPECT_TRUE (englishKeys.contains (key))
                << "extra_english.txt lacks \"" << key << "\" of " << nameOf (table);
    }
}

TEST (ExtraTranslationTables, AreWellFormedAndMatchTheirMainTables)
{
    for (const auto table : allTables)
    {
        const auto text = getExtraTranslationTableText (table);
        const juce::LocalisedStrings extra (text, false);
        const juce::LocalisedStrings main (getTranslationTableText (table), false);

        // JUCE merges only tables of one language and country list.
        EXPECT_EQ (extra.getLanguageName(), main.getLanguageName()) << nameOf (table);
        EXPECT_EQ (extra.getCountryCodes(), main.getCountryCodes()) << nameOf (table);

        // Every quoted line became one entry: no line lost to a stray quote, no key twice.
        juce::StringArray lines;
        lines.addLines (text);
        int entryLines = 0;

        for (const auto& line : lines)
            if (line.trim().startsWithChar ('"'))
                ++entryLines;

        EXPECT_EQ (extra.getMappings().size(), entryLines) << nameOf (table);

        for (const auto& key : keysOf (extra))
        {
            const auto value = extra.translate (key);

            // A key of the main table would be overridden here without anyone noticing.
            EXPECT_FALSE (main.getMappings().containsKey (key)) << nameOf (table) << ": \"" << key << "\"";
            EXPECT_EQ (placeholdersIn (value), placeholdersIn (key))
                << nameOf (table) << ": \"" << key << "\"";

            if (table == TranslationTable::english)
            {
                // An English entry maps a text to itself, so the key written in the code is also
                // what an English user reads.
                EXPECT_EQ (value, key);
            }
        }
    }
}

// The texts the program added after the main tables, as the user reads them.
TEST (ExtraTranslationTables, TranslateTheProgramsNewerTexts)
{
    const struct
    {
        const char* key;
        const char* simplified;
        const char* traditional;
    } cases[] = {
        { "Not converted", "未转换", "未轉換" },
        { "no valid WAV file was written", "没有写出有效的 WAV 文件", "沒有寫出有效的 WAV 檔案" },
        { "exit code %1", "退出码 %1", "結束代碼 %1" },
        { "killed by signal %1", "被信号 %1 终止", "被訊號 %1 終止" },
        { "could not be started", "无法启动", "無法啟動" },
        { "not run", "未运行", "未執行" },
        { "Copy", "复制", "複製" },
        { "Select All", "全选", "全選" },
    };

    for (const auto& c : cases)
    {
        installTranslationTable (TranslationTable::simplifiedChinese);
        // The expected texts are UTF-8 bytes, which juce::String does not assume of a plain char
        // pointer, hence fromUTF8().
        EXPECT_EQ (juce::translate (c.key), juce::String::fromUTF8 (c.simplified)) << c.key;
        installTranslationTable (TranslationTable::traditionalChinese);
        EXPECT_EQ (juce::translate (c.key), juce::String::fromUTF8 (c.traditional)) << c.key;
        installTranslationTable (TranslationTable::english);
        EXPECT_EQ (juce::translate (c.key), c.key);
    }

    // The current mappings outlive the test, so they are cleared lest a later test in the same
    // process translate through them.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

// Every text the program passes through translate() by its literal key, and every key of a
// text with values, has its Chinese in both tables: nothing shows in English in a Chinese
// interface.
TEST (ExtraTranslationTables, CoverEveryKeyTheProgramTranslates)
{
    juce::StringArray keys;

    // QEV_SOURCE_DIR has to be a string literal, since it is joined to "/app" at compile time.
    // Subfolders are searched too, but only .cpp files.
    for (const auto& source :
         juce::File (QEV_SOURCE_DIR "/app").findChildFiles (juce::File::findFiles, true, "*.cpp"))
    {
        const auto text = source.loadFileAsString();

        // Both openings end with the quote that starts the key, so a call whose argument is not a
        // literal is passed over.
        for (const auto* opening : { "translate (\"", "LocalisableText { \"" })
        {
            for (int at = text.indexOf (opening); at >= 0; at = text.indexOf (at + 1, opening))
            {
                juce::String key;
                // The first character of the key: for translate ("Stop") the opening is 12
                // characters long, so p starts at the S.
                auto p = text.getCharPointer() + (at + (int) std::strlen (opening));

                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote joins the key instead of ending it. The isEmpty() test stops the loop at
                // the end of the text if no closing quote follows.
                for (; !p.isEmpty() && *p != '"'; ++p)
                    key << juce::String::charToString (*p == '\\' ? *++p : *p);

                keys.addIfNotAlreadyThere (key);
            }
        }
    }

    // Guards against a scan that found little or nothing, from a wrong folder or a changed
    // spelling of the openings, after which the loops below would pass without checking much.
    ASSERT_GT (keys.size(), 40);

    // Texts the interface has always shown as they are, whatever the language.
    for (const auto* asTheyAre :
         { "dB", "override exists", "path for FFMPEG", "select Path for FFMPEG application" })
        keys.removeString (asTheyAre);

    for (const auto table : { TranslationTable::simplifiedChinese, TranslationTable::traditionalChinese })
    {
        installTranslationTable (table);
        // JUCE owns this object and replaces it at the next install, so the pointer is fetched
        // anew for each table.
        const auto* mappings = juce::LocalisedStrings::getCurrentMappings();
        ASSERT_NE (mappings, nullptr);

        // The second argument comes back when a key has no entry. This tells a missing key from
        // one whose translation is the same as the key, which the one-argument translate() cannot
        // do.
        for (const auto& key : keys)
            EXPECT_NE (mappings->translate (key, "\x01"), "\x01") << "no translation of \"" << key << "\"";
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

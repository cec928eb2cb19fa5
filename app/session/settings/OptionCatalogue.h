#pragma once

#include "Localisation.h"

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>
#include <string>
#include <utility>
#include <vector>

/** What OptionCatalogue::load() did with the user's "config.json". Needs no window: notice()
    is ready for the panel's log at start-up or for a command-line mode to print.
*/
struct CatalogueLoadResult
{
    /** True when the document holds the user's file; false when it holds the embedded one. */
    bool usedUserFile = false;

    /** The user's "config.json"; empty when there is no per-user data folder. */
    juce::File file;

    /** Why the user's file could not be used ("line 1, column 9: Missing a name for object
        member"); empty when it was used, or when there was none.
    */
    LocalisableText problem;

    /** True when the file is kept as it is and the choices are not saved. */
    bool leavesFileAlone() const { return !problem.isEmpty(); }

    /** The notice for the user in the installed language: which file, why, and that it is
        left as it is and the choices are not saved. Empty when there is no problem.
    */
    juce::String notice() const;

    /** The same notice in English. */
    juce::String englishNotice() const;
};

/** The option catalogue: which sample rates, bit depths and channel layouts the user can
    pick, the FFmpeg arguments of each, and which one is selected at start. Pure logic: no
    widgets; the panel fills its boxes from items(). Every access checks JSON types first,
    so a "config.json" of any shape never crashes the program.
*/
class OptionCatalogue
{
public:
    static constexpr const char* sampleRateGroup = "samplerate";
    static constexpr const char* bitGroup = "bit";
    static constexpr const char* channelGroup = "channel";
    static constexpr const char* fileName = "config.json";

    //==============================================================================
    /** The embedded default catalogue's text (compact JSON + line feed). */
    static juce::String embeddedText();

    /** Parses "config.json" from the per-user data folder (ConfigLoader::fullpath) into doc,
        or the embedded catalogue when that file cannot be used. A missing file, and one that
        holds nothing but white space, is no problem: there is nothing of the user's in it.
        Any other file that cannot be used (unreadable, a folder, not JSON, not a catalogue)
        is reported in the result and is left as it is: writeFileAtomically() will not
        replace it until a later load() has used it or found it gone. A UTF-8 byte-order mark,
        which Windows editors write, is skipped.
    */
    static CatalogueLoadResult load (rapidjson::Document& doc);

    /** Why doc, as parsed, cannot serve as a catalogue: the first of its three groups that
        is missing, is not an object, has no "value" array, or offers no item. Empty when
        every box would have an item to show.
    */
    static LocalisableText shapeProblem (const rapidjson::Document& doc);

    /** Parses text into doc with RapidJSON's default flags; false (doc unchanged) on error.
        problem, when given, receives why: RapidJSON's message with the line and column.
    */
    static bool
    parse (rapidjson::Document& doc, const char* text, size_t length, LocalisableText* problem = nullptr);

    /** The 1-based line and column (in characters) of a byte offset into UTF-8 text. */
    static std::pair<int, int> lineAndColumnAt (const char* text, size_t length, size_t offset);

    //==============================================================================
    /** One item of an option box. */
    struct Item
    {
        juce::String label;
        int itemId;
    };

    /** The items the box of the group shows, in order: one per entry whose "text" is a
        non-empty string (after translate() for samplerate and channel, as stored for bit),
        with item id = entry position + 1. Empty when the group or its "value" is unusable.
    */
    static std::vector<Item> items (const rapidjson::Document& doc, const char* group);

    /** The group's "default" as an int; 0 when missing or not an integer. */
    static int defaultIndex (const rapidjson::Document& doc, const char* group);

    /** The "code" string of the entry at position index of the group's "value"; empty when
        the index is out of range (-1 included) or anything on the way is of the wrong type.
    */
    static juce::String codeAt (const rapidjson::Document& doc, const char* group, int index);

    //==============================================================================
    /** Sets the group's "default" to index when the group has a "default" member. */
    static void setDefaultIndex (rapidjson::Document& doc, const char* group, int index);

    /** The document as compact JSON, exactly what RapidJSON's Writer writes. */
    static std::string serialise (const rapidjson::Document& doc);

    /** Writes bytes to target through a hidden temporary file beside it, moved over target
        only when every byte was written and flushed; otherwise target keeps its old content
        and the temporary file is removed. Creates missing parent folders. Refuses (false,
        nothing written) when target is the user's catalogue that the last load() could not
        use, so that the user's text is never lost to a save.
    */
    static bool writeFileAtomically (const juce::File& target, const std::string& bytes);

    /** The per-user data folder: userApplicationDataDirectory/QEV/QevFormatConverter. */
    static juce::File userDataFolder();

    OptionCatalogue() = delete;
};

#pragma once

#include <juce_core/juce_core.h>
#include <rapidjson/document.h>
#include <string>
#include <vector>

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
        or the embedded catalogue when that file is missing, empty, a folder, unreadable or
        not valid JSON. Returns true when the user's file was used.
    */
    static bool load (rapidjson::Document& doc);

    /** Parses text into doc with RapidJSON's default flags; false (doc unchanged) on error. */
    static bool parse (rapidjson::Document& doc, const char* text, size_t length);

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
        and the temporary file is removed. Creates missing parent folders.
    */
    static bool writeFileAtomically (const juce::File& target, const std::string& bytes);

    /** The per-user data folder: userApplicationDataDirectory/QEV/QevFormatConverter. */
    static juce::File userDataFolder();

    OptionCatalogue() = delete;
};

// The option catalogue on arbitrary "config.json" text: loading, the box items, the codes
// and defaults never crash, and a catalogue saved with a new default loads back with the
// same items, codes and defaults.
#include <OptionCatalogue.h>

#include <cstdlib>

namespace
{
constexpr const char* groups[] = { OptionCatalogue::sampleRateGroup,
                                   OptionCatalogue::bitGroup,
                                   OptionCatalogue::channelGroup,
                                   "value",
                                   "" };

struct GroupView
{
    std::vector<juce::String> labels;
    std::vector<int> ids;
    std::vector<juce::String> codes;
    int defaultIndex = 0;

    bool operator== (const GroupView& other) const
    {
        return labels == other.labels && ids == other.ids && codes == other.codes
               && defaultIndex == other.defaultIndex;
    }
};

GroupView viewOf (const rapidjson::Document& doc, const char* group)
{
    GroupView view;

    for (auto& item : OptionCatalogue::items (doc, group))
    {
        view.labels.push_back (item.label);
        view.ids.push_back (item.itemId);
    }

    for (int index = -2; index < 8; ++index)
        view.codes.push_back (OptionCatalogue::codeAt (doc, group, index));

    view.defaultIndex = OptionCatalogue::defaultIndex (doc, group);
    return view;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    rapidjson::Document doc;

    if (!OptionCatalogue::parse (doc, reinterpret_cast<const char*> (data), size))
        return 0;

    // The last byte picks the new defaults, as the boxes would.
    const int newDefault = size > 0 ? (int) (data[size - 1] % 6) - 1 : 0;

    for (auto* group : groups)
    {
        juce::ignoreUnused (viewOf (doc, group));
        OptionCatalogue::setDefaultIndex (doc, group, newDefault);
    }

    const auto saved = OptionCatalogue::serialise (doc);
    rapidjson::Document reloaded;

    if (!OptionCatalogue::parse (reloaded, saved.data(), saved.size()))
        std::abort();

    for (auto* group : groups)
        if (!(viewOf (doc, group) == viewOf (reloaded, group)))
            std::abort();

    return 0;
}

// The RIFF reader on arbitrary file contents, by each reader's rules (a player's, the
// rewrite's up to the samples, a format look within a limit): every chunk it names lies in
// the file, in order, one after the other; only the last may run past the end; the bytes
// after the last whole chunk are what is left of the file; no chunk breaks its walk's rules.
#include <juce_myModule/juce_myModule.h>

#include <cstdlib>
#include <cstring>

namespace
{
void check (const uint8_t* data, size_t size, const juce::RiffLayout::Walk* walk)
{
    const auto layout =
        walk != nullptr ? juce::RiffLayout::of (data, size, *walk) : juce::RiffLayout::of (data, size);
    const auto rules = walk != nullptr ? *walk : juce::RiffLayout::Walk();
    const auto length = (juce::int64) size;

    if (layout.fileLength != length || layout.readFailed)
        std::abort();

    if (!layout.isRiffWave)
    {
        if (!layout.chunks.empty())
            std::abort();

        return;
    }

    if (std::memcmp (data, "RIFF", 4) != 0 && !(rules.rf64 && std::memcmp (data, "RF64", 4) == 0))
        std::abort();

    if ((int) layout.chunks.size() > rules.maxChunks)
        std::abort();

    juce::int64 next = 12;

    for (size_t i = 0; i < layout.chunks.size(); ++i)
    {
        const auto& chunk = layout.chunks[i];

        if (chunk.offset != next || chunk.id.size() != 4 || chunk.bodyStart() > length
            || chunk.offset >= rules.headersBefore)
            std::abort();

        if (std::memcmp (data + chunk.offset, chunk.id.data(), 4) != 0
            || chunk.declaredSize != (juce::int64) juce::ByteOrder::littleEndianInt (data + chunk.offset + 4))
            std::abort();

        if (!rules.anyId)
            for (const auto c : chunk.id)
                if (c < 0x20 || c > 0x7e)
                    std::abort();

        if (rules.untilData && chunk.id == "data" && i + 1 != layout.chunks.size())
            std::abort();

        if (chunk.runsPastEnd != (chunk.bodyStart() + chunk.declaredSize > length)
            || (chunk.runsPastEnd && i + 1 != layout.chunks.size()))
            std::abort();

        next = chunk.bodyStart() + chunk.declaredSize + (chunk.declaredSize & 1);
    }

    if (layout.endOfChunks < 12 || layout.endOfChunks > length || layout.bytesAfterChunks() < 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    check (data, size, nullptr);

    const auto toTheSamples = juce::RiffLayout::upToTheSamples();
    check (data, size, &toTheSamples);

    juce::RiffLayout::Walk lookingForTheFormat;
    lookingForTheFormat.maxChunks = 1000;
    lookingForTheFormat.headersBefore = 300;
    lookingForTheFormat.anyId = true;
    lookingForTheFormat.rf64 = true;
    check (data, size, &lookingForTheFormat);
    return 0;
}

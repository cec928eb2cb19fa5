// The RIFF reader on arbitrary file contents: every chunk it names lies in the file, in order,
// one after the other; only the last may run past the end; the bytes after the last whole
// chunk are what is left of the file.
#include <juce_myModule/juce_myModule.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto layout = juce::RiffLayout::of (data, size);
    const auto length = (juce::int64) size;

    if (layout.fileLength != length || layout.readFailed)
        std::abort();

    if (!layout.isRiffWave)
    {
        if (!layout.chunks.empty())
            std::abort();

        return 0;
    }

    juce::int64 next = 12;

    for (size_t i = 0; i < layout.chunks.size(); ++i)
    {
        const auto& chunk = layout.chunks[i];

        if (chunk.offset != next || chunk.id.size() != 4 || chunk.bodyStart() > length)
            std::abort();

        if (std::memcmp (data + chunk.offset, chunk.id.data(), 4) != 0
            || chunk.declaredSize != (juce::int64) juce::ByteOrder::littleEndianInt (data + chunk.offset + 4))
            std::abort();

        if (chunk.runsPastEnd != (chunk.bodyStart() + chunk.declaredSize > length)
            || (chunk.runsPastEnd && i + 1 != layout.chunks.size()))
            std::abort();

        next = chunk.bodyStart() + chunk.declaredSize + (chunk.declaredSize & 1);
    }

    if (layout.endOfChunks < 12 || layout.endOfChunks > length || layout.bytesAfterChunks() < 0)
        std::abort();

    return 0;
}

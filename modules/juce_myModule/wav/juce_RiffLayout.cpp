/*
 * Walks the chunk headers of a RIFF/WAVE file from byte 12 on and records where each chunk lies,
 * without reading chunk bodies. The overloads that take a chunk count put it into a Walk, and
 * those for memory wrap the buffer as a ReadAt callback, so one loop serves files and buffers
 * alike. That loop moves a position which becomes endOfChunks, so each way out of it has to leave
 * position at the right place.
 */
namespace juce
{

namespace
{
bool isPrintableId (const uint8* id) noexcept
{
    return std::all_of (id, id + 4, [] (uint8 c) { return c >= 0x20 && c <= 0x7e; });
}
} // namespace

RiffLayout::Walk RiffLayout::upToTheSamples() noexcept
{
    Walk walk;
    walk.maxChunks = std::numeric_limits<int>::max();
    walk.anyId = true;
    walk.untilData = true;
    return walk;
}

RiffLayout RiffLayout::read (int64 fileLength, const ReadAt& readAt, int maxChunks)
{
    Walk walk;
    walk.maxChunks = maxChunks;
    return read (fileLength, readAt, walk);
}

RiffLayout RiffLayout::read (int64 fileLength, const ReadAt& readAt, const Walk& walk)
{
    RiffLayout layout;
    layout.fileLength = fileLength;
    uint8 header[12];

    if (fileLength < 12)
        return layout;

    if (!readAt (0, header, 12))
    {
        layout.readFailed = true;
        return layout;
    }

    layout.isRiffWave =
        (std::memcmp (header, "RIFF", 4) == 0 || (walk.rf64 && std::memcmp (header, "RF64", 4) == 0))
        && std::memcmp (header + 8, "WAVE", 4) == 0;

    if (!layout.isRiffWave)
        return layout;

    layout.riffSize = (int64) ByteOrder::littleEndianInt (header + 4);
    int64 position = 12;
    bool afterData = false;

    while (fileLength - position >= 8 && position < walk.headersBefore
           && (int) layout.chunks.size() < walk.maxChunks)
    {
        uint8 chunkHeader[8];

        if (!readAt (position, chunkHeader, 8))
        {
            layout.readFailed = true;
            break;
        }

        RiffChunk chunk;
        chunk.id.assign ((const char*) chunkHeader, 4);
        chunk.offset = position;
        chunk.declaredSize = (int64) ByteOrder::littleEndianInt (chunkHeader + 4);
        chunk.runsPastEnd = chunk.bodyStart() + chunk.declaredSize > fileLength;

        // Leaves before the chunk is recorded and with position still at its header, so these
        // bytes count in bytesAfterChunks.
        if ((!walk.anyId && !isPrintableId (chunkHeader)) || (afterData && chunk.runsPastEnd))
            break;

        layout.chunks.push_back (chunk);

        // A body cut short is still recorded; with position at the file's end, bytesAfterChunks
        // gives 0.
        if (chunk.runsPastEnd)
        {
            position = fileLength;
            break;
        }

        // A pad byte missing at the very end is no fault worth a byte of its own.
        position = jmin (fileLength, chunk.bodyStart() + chunk.declaredSize + (chunk.declaredSize & 1));

        // position is already past the body here: a "data" header at 36 with size 0 leaves it at
        // 44, so the samples behind it count in bytesAfterChunks.
        if (chunk.id == "data")
        {
            if (chunk.declaredSize == 0 || walk.untilData)
                break;

            afterData = true;
        }
    }

    layout.endOfChunks = position;
    return layout;
}

RiffLayout RiffLayout::of (const void* bytes, size_t numBytes, int maxChunks)
{
    Walk walk;
    walk.maxChunks = maxChunks;
    return of (bytes, numBytes, walk);
}

RiffLayout RiffLayout::of (const void* bytes, size_t numBytes, const Walk& walk)
{
    return read ((int64) numBytes,
                 [bytes, numBytes] (int64 position, void* into, size_t n)
                 {
                     // The sum is unsigned, so a negative position has to be ruled out before the
                     // cast.
                     if (position < 0 || (uint64) position + n > numBytes)
                         return false;

                     std::memcpy (into, static_cast<const char*> (bytes) + position, n);
                     return true;
                 },
                 walk);
}

const RiffChunk* RiffLayout::find (const char* id) const noexcept
{
    for (const auto& chunk : chunks)
        if (chunk.id == id)
            return &chunk;

    return nullptr;
}

} // namespace juce

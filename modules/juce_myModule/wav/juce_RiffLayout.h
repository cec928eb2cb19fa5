#pragma once

namespace juce
{

/** One chunk of a RIFF file, as its 8-byte header describes it. */
struct RiffChunk
{
    std::string id;           ///< four characters
    int64 offset = 0;         ///< of the chunk's 8-byte header
    int64 declaredSize = 0;   ///< as its header says, the pad byte of an odd size not counted
    bool runsPastEnd = false; ///< the declared body goes past the file's end

    int64 bodyStart() const noexcept { return offset + 8; }
};

/**
    The chunks of a RIFF/WAVE file as a value: each chunk's id, offset and declared size,
    whether it runs past the file's end, and the bytes after the last whole chunk, which no
    chunk accounts for. Reading changes nothing and decides nothing: what a layout means
    (canonical or not, how much sound it holds) is for its reader.

    By default (as a player reads it) a header counts as a chunk only when its id is four
    printable ASCII characters and, after the "data" chunk, its body fits in the file:
    samples that run past the size their header gives would otherwise be read as a chunk of
    made-up id and size. A "data" chunk of size 0 ends the walk, as FFmpeg reads such a
    file: its samples run to the end. A reader gives other rules as a Walk.

    Window-free; any thread.
*/
struct RiffLayout
{
    /** Reads numBytes at position into into; false when they cannot all be read. */
    using ReadAt = std::function<bool (int64 position, void* into, size_t numBytes)>;

    /** Chunks beyond this many are not looked at: no player reads that far. */
    static constexpr int defaultMaxChunks = 64;

    /** How far and by which rules a reader walks the chunks, so that one walk serves every
        reader: a card's check looks as a player does, a rewrite takes whatever FFmpeg or
        another program wrote up to its samples. */
    struct Walk
    {
        int maxChunks = defaultMaxChunks; ///< chunks beyond this many are not looked at

        /** No chunk header is read at or after this place (a reader that only wants the
            format and will not read far for it). */
        int64 headersBefore = std::numeric_limits<int64>::max();

        /** Any four bytes name a chunk, printable or not. */
        bool anyId = false;

        /** The walk ends at the first "data" chunk: its samples run to the file's end,
            whatever its size says (a stream that could not go back to fill it in). */
        bool untilData = false;

        /** "RF64" at the front counts as "RIFF" (its sizes are not read). */
        bool rf64 = false;
    };

    /** The rules of a reader that takes a WAV as FFmpeg would: any chunk id, as many chunks
        as there are, up to the first "data". */
    static Walk upToTheSamples() noexcept;

    /** The layout of a file of fileLength bytes, read through readAt. */
    static RiffLayout read (int64 fileLength, const ReadAt& readAt, int maxChunks = defaultMaxChunks);
    static RiffLayout read (int64 fileLength, const ReadAt& readAt, const Walk& walk);

    /** The layout of a whole file held in memory (or of its first numBytes). */
    static RiffLayout of (const void* bytes, size_t numBytes, int maxChunks = defaultMaxChunks);
    static RiffLayout of (const void* bytes, size_t numBytes, const Walk& walk);

    /** The first chunk of this id, or nullptr. */
    const RiffChunk* find (const char* id) const noexcept;

    /** Bytes from the end of the last whole chunk to the file's end (0 when a chunk runs
        past it). */
    int64 bytesAfterChunks() const noexcept { return fileLength - endOfChunks; }

    bool isRiffWave = false; ///< "RIFF" and "WAVE" in the first 12 bytes
    int64 fileLength = 0;
    int64 riffSize = 0;            ///< the RIFF header's size field
    std::vector<RiffChunk> chunks; ///< after "WAVE", in file order
    int64 endOfChunks = 0;         ///< where the last whole chunk ends, its pad byte counted
    bool readFailed = false;       ///< a read gave less than asked: the layout stops there
};

} // namespace juce

#pragma once

namespace juce
{

/**
    Writes a canonical WAV file (CanonicalWav) once, front to back, from the WAV stream that
    FFmpeg writes into a pipe, whatever its header holds: an 18- or 40-byte "fmt " chunk,
    WAVE_FORMAT_EXTENSIBLE, "LIST" and "fact" chunks, and the sizes a pipe never lets it fill
    in. The header goes first with its sizes 0, the samples follow in large blocks, and the
    sizes are set at the end with one write of the 44 bytes at the front. Nothing is ever
    read back to be moved: on a card that is the traffic that is slow, and that some file
    system drivers get wrong.

    It keeps a checksum of what it wrote, so that readBack can prove that the file holds it:
    a file counts by what is on the target, not by what was handed to the system. Integer
    samples can be measured on the way (SampleLevels), so no one reads them again.

    Used by one thread at a time; the descriptor stays the caller's.
*/
class CanonicalWavWriter
{
public:
    enum class Failure
    {
        none,
        notWav,      ///< the stream is no WAV with a format a canonical header can name
        tooLarge,    ///< more samples than a WAV's 32-bit sizes can describe
        writeFailed, ///< the system refused a write (errorNumber says why)
    };

    /** Writes into destinationFd, an empty regular file open for reading and writing, from
        its start. With measureSampleLevels, the samples are measured as they pass.
        The descriptor may be open for direct I/O: where the file system refuses a direct
        write or read (alignment), it is turned off and that write goes through the cache. */
    CanonicalWavWriter (int destinationFd, bool measureSampleLevels);
    ~CanonicalWavWriter();

    /** The next bytes of the stream. False once anything failed; what follows is dropped. */
    bool write (const void* bytes, size_t numBytes);

    /** Writes what is buffered, the pad byte that RIFF asks for after an odd number of
        samples, and the header with the true sizes. A stream cut short (a killed FFmpeg)
        still gets a truthful header for what arrived. False when it failed. */
    bool finish();

    /** What the target holds now, compared with what was written. */
    enum class ReadBack
    {
        same,
        differs,    ///< other bytes, or another length, than were written
        unreadable, ///< a read failed (errorNumber says why)
        aborted     ///< shouldAbort returned true
    };

    /** Reads the whole file back through readFd, a descriptor of the file opened anew for
        reading, and compares it with what was written: the header byte for byte, the
        samples by their checksum. A new descriptor, because a file system driver may keep
        state per open file (fusefat's place in the cluster chain) that reads through the
        writing one would share. fromDevice first makes the system write the file out and
        forget its cached pages, so that the bytes come from the device, not from what the
        system still holds of the write. Call after a successful finish(). */
    ReadBack readBack (int readFd, bool fromDevice, const std::function<bool()>& shouldAbort);

    Failure getFailure() const noexcept { return failure; }

    /** The errno of the failed write or read; 0 when none failed. */
    int getErrorNumber() const noexcept { return errorNumber; }

    /** Bytes of the file the system took so far, header included. */
    int64 getBytesWritten() const noexcept { return written; }

    /** Bytes of samples written so far. */
    int64 getDataSize() const noexcept { return dataSize; }

    /** True once the stream's header has been read and the canonical one written. */
    bool hasHeader() const noexcept { return headerWritten; }

    /** The levels of the samples written, when asked for and the format is one measured. */
    const std::optional<SampleLevels>& getLevels() const noexcept { return levels; }

    /** The largest stream header read before its samples; FFmpeg's is well under 1 KiB,
        the rest is room for tags. */
    static constexpr size_t maxStreamHeaderSize = 1 << 20;

    /** Samples go to the system in blocks of this many bytes. */
    static constexpr size_t blockSize = 1 << 20;

private:
    bool takeHeaderBytes (const uint8* bytes, size_t numBytes, size_t& used);
    bool writeSamples (const uint8* bytes, size_t numBytes);
    bool flushBlock();
    bool writeAt (int64 position, const uint8* bytes, size_t numBytes);
    bool fail (Failure why, int error = 0);

    int fd;
    bool measureLevels;
    Failure failure = Failure::none;
    int errorNumber = 0;

    std::vector<uint8> streamHeader;
    bool headerWritten = false;
    uint8 format[CanonicalWav::formatSize]{};
    uint8 finalHeader[CanonicalWav::headerSize]{};

    std::vector<uint8> block;
    int64 written = 0; ///< bytes of the file written so far, header included
    int64 dataSize = 0;
    std::optional<SampleLevels> levels;

    struct Checksum;
    std::unique_ptr<Checksum> checksum;

    JUCE_DECLARE_NON_COPYABLE (CanonicalWavWriter)
};

} // namespace juce

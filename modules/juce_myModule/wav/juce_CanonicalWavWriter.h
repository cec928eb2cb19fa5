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

        The descriptor may be open for direct I/O (O_DIRECT): the samples then go past the
        page cache in whole blocks from buffers aligned to directIoAlignment (0: what the
        file system asks, at least a page), and the file's last part that is no whole
        number of those, and the header at its end, through the cache (O_DIRECT is dropped
        for them). Where the file system still refuses a direct write or read (EINVAL), the
        descriptor leaves direct I/O there, once, and everything goes through the cache. */
    CanonicalWavWriter (int destinationFd, bool measureSampleLevels, size_t directIoAlignment = 0);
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
        system still holds of the write. readFd may be open for direct I/O: it is read in
        aligned blocks, or through the cache where the file system refuses that. Call after a
        successful finish(). */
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

    /** How often the file system refused a direct write or read, so that a descriptor left
        direct I/O (at most once for each descriptor). */
    int getDirectIoRefusals() const noexcept { return directIoRefusals; }

    /** The levels of the samples written, when asked for and the format is one measured. */
    const std::optional<SampleLevels>& getLevels() const noexcept { return levels; }

    /** The largest stream header read before its samples; FFmpeg's is well under 1 KiB,
        the rest is room for tags. */
    static constexpr size_t maxStreamHeaderSize = 1 << 20;

    /** Samples go to the system in blocks of this many bytes. */
    static constexpr size_t blockSize = 1 << 20;

private:
    struct FreeAligned
    {
        void operator() (uint8* bytes) const noexcept { std::free (bytes); }
    };
    using AlignedBlock = std::unique_ptr<uint8[], FreeAligned>;

    static AlignedBlock makeAlignedBlock (size_t directAlignment);
    size_t alignmentFor (int descriptor) const;
    bool takeHeaderBytes (const uint8* bytes, size_t numBytes, size_t& used);
    bool writeSamples (const uint8* bytes, size_t numBytes);
    bool flushBlock();
    bool writeAt (int64 position, const uint8* bytes, size_t numBytes);
    ssize_t readAt (int readFd, size_t readAlignment, int64 position, uint8* into, int64 end);
    void leaveDirectIo();
    template <typename SystemCall>
    ssize_t throughCacheWhereRefused (int descriptor, SystemCall&& call);
    bool fail (Failure why, int error = 0);

    int fd;
    bool measureLevels;
    Failure failure = Failure::none;
    int errorNumber = 0;

    bool direct = false;       ///< fd is open for direct I/O
    size_t givenAlignment = 0; ///< 0: the file system's own
    size_t alignment = 4096;   ///< of direct I/O's buffers, places and sizes
    int directIoRefusals = 0;

    std::vector<uint8> streamHeader;
    bool headerWritten = false;
    uint8 format[CanonicalWav::formatSize]{};
    uint8 finalHeader[CanonicalWav::headerSize]{};

    AlignedBlock block; ///< blockSize bytes, aligned for direct I/O
    size_t blockUsed = 0;
    int64 written = 0; ///< bytes of the file written so far, header included
    int64 dataSize = 0;
    std::optional<SampleLevels> levels;

    struct Checksum;
    std::unique_ptr<Checksum> checksum;

    JUCE_DECLARE_NON_COPYABLE (CanonicalWavWriter)
};

} // namespace juce

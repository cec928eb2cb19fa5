// The canonical file written once from FFmpeg's stream: for every layout FFmpeg writes into a
// pipe, and however the stream is cut into reads, the file is byte for byte the canonical
// rewrite of FFmpeg's own file; and the read back tells a file that holds it from one that
// does not.
#include <CaseName.h>
#include <FatCard.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** What FFmpeg streams into a pipe for source (its command up to the output), as it would
    into ours; empty when it failed. */
juce::MemoryBlock streamOf (const juce::String& source, const juce::File& file)
{
    return qevtest::runShell (source + " -f wav pipe:1 | cat >" + file.getFullPathName().quoted()) == 0
               ? bytesOf (file)
               : juce::MemoryBlock();
}

/** FFmpeg's own file for source, made canonical by the rewrite; false when either failed. */
bool writeOwnCanonicalFile (const juce::String& source, const juce::File& file)
{
    return qevtest::runShell (source + " -f wav -y " + file.getFullPathName().quoted()) == 0
           && juce::WavNormaliser::normalise (file.getFullPathName())
                  == juce::WavNormaliser::Result::rewritten;
}

/** Writes stream into a new file at path, in pieces of pieceSize bytes; returns the writer's
    descriptor still open, and finish()'s result. */
struct Written
{
    int fd = -1;
    bool finished = false;
    std::unique_ptr<juce::CanonicalWavWriter> writer;

    ~Written()
    {
        writer.reset();

        if (fd >= 0)
            ::close (fd);
    }
};

std::unique_ptr<Written>
writeStream (const juce::MemoryBlock& stream, const juce::File& path, size_t pieceSize, int openFlags = 0)
{
    auto written = std::make_unique<Written>();
    written->fd = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC | openFlags, 0644);
    written->writer = std::make_unique<juce::CanonicalWavWriter> (written->fd, true);

    const auto* bytes = static_cast<const char*> (stream.getData());

    for (size_t at = 0; at < stream.getSize(); at += pieceSize)
        if (!written->writer->write (bytes + at, std::min (pieceSize, stream.getSize() - at)))
            break;

    written->finished = written->writer->finish();
    return written;
}

juce::CanonicalWavWriter::ReadBack readBack (Written& written, const juce::File& path)
{
    const int fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY);
    const auto result = written.writer->readBack (fd, false, {});
    ::close (fd);
    return result;
}

class CanonicalWavWriterTest : public ::testing::Test
{
protected:
    qevtest::TempFolder temp;
};

// FFmpeg's stream into a pipe (sizes it cannot fill in, its fmt and fact and LIST chunks),
// against its own file made canonical by the rewrite.
TEST_F (CanonicalWavWriterTest, WritesWhatTheRewriteMakesOfFFmpegsOwnFileForEveryLayout)
{
    struct Row
    {
        const char* what;
        const char* arguments;
    };

    const Row rows[] = {
        { "16-bit stereo", "-ac 2 -acodec pcm_s16le" },
        { "32-bit float (fmt of 18 bytes, fact)", "-ac 2 -acodec pcm_f32le" },
        { "24-bit, six channels (extensible)", "-ac 6 -acodec pcm_s24le" },
        { "8-bit mono, an odd number of samples (pad byte)", "-ac 1 -acodec pcm_u8 -t 0.0101" },
        { "A-law", "-ac 1 -acodec pcm_alaw" },
        { "with tags (LIST)", "-ac 1 -acodec pcm_s16le -metadata title=Song -metadata artist=Someone" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto own = temp.file ("own.wav");
        const auto source =
            "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=0.3:r=44100:a=0.5:seed=7 "
            + juce::String (row.arguments);
        const auto stream = streamOf (source, temp.file ("stream.bin"));
        ASSERT_GT (stream.getSize(), 0u);
        ASSERT_TRUE (writeOwnCanonicalFile (source, own));

        for (const size_t pieceSize : { (size_t) 1, (size_t) 7, (size_t) 4096, (size_t) 1 << 22 })
        {
            SCOPED_TRACE (pieceSize);
            const auto out = temp.file ("out.wav");
            const auto written = writeStream (stream, out, pieceSize);

            ASSERT_TRUE (written->finished) << (int) written->writer->getFailure();
            EXPECT_TRUE (bytesOf (out) == bytesOf (own))
                << bytesOf (out).getSize() << " against " << bytesOf (own).getSize();
            EXPECT_TRUE (juce::CanonicalWav::isCanonical (out));
            EXPECT_EQ (readBack (*written, out), juce::CanonicalWavWriter::ReadBack::same);
        }
    }
}

// A killed FFmpeg stops anywhere: the part frame goes, and the header tells the truth about
// the rest. Streams that are no WAV, or whose samples come before any format, are refused.
TEST_F (CanonicalWavWriterTest, TellsTheTruthAboutAStreamCutShortAndRefusesWhatIsNoWav)
{
    const auto whole =
        streamOf ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 -ac 2 -acodec pcm_s16le",
                  temp.file ("stream.bin"));
    ASSERT_GT (whole.getSize(), 0u);
    const auto* begin = static_cast<const char*> (whole.getData());
    const char dataId[] = "data";
    const auto headerSize =
        (int) (std::search (begin, begin + whole.getSize(), dataId, dataId + 4) - begin) + 8;
    ASSERT_GT (headerSize, 8);

    {
        juce::MemoryBlock cut (whole.getData(), (size_t) headerSize + 1001); // 250 frames and a part
        const auto out = temp.file ("cut.wav");
        const auto written = writeStream (cut, out, 333);
        ASSERT_TRUE (written->finished);
        EXPECT_EQ (written->writer->getDataSize(), 1000);
        EXPECT_EQ (out.getSize(), 1044);
        EXPECT_TRUE (juce::CanonicalWav::isCanonical (out));
        EXPECT_EQ (readBack (*written, out), juce::CanonicalWavWriter::ReadBack::same);
    }

    juce::MemoryBlock noise (5000);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    const char dataFirst[] = "RIFF\0\0\0\0WAVEdata\4\0\0\0abcd";

    for (const auto& notWav :
         { noise, juce::MemoryBlock (dataFirst, sizeof (dataFirst) - 1), juce::MemoryBlock() })
    {
        const auto out = temp.file ("no.wav");
        const auto written = writeStream (notWav, out, 4096);
        EXPECT_FALSE (written->finished);
        EXPECT_EQ (written->writer->getFailure(), juce::CanonicalWavWriter::Failure::notWav);
    }
}

// The read back compares what the file holds now: one byte changed, or a byte more, and it
// is not the file that was written.
TEST_F (CanonicalWavWriterTest, TheReadBackFindsAByteChangedOrAddedAfterTheWrite)
{
    const auto stream =
        streamOf ("/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=2 -ac 2 -acodec pcm_f32le",
                  temp.file ("stream.bin"));
    ASSERT_GT (stream.getSize(), 0u);

    struct Row
    {
        const char* what;
        std::function<void (const juce::File&)> change;
    };

    const Row rows[] = {
        { "a sample's byte",
          [] (const juce::File& f)
          {
              auto o = f.createOutputStream();
              o->setPosition (100000);
              o->writeByte (0x5a);
          } },
        { "a header's byte",
          [] (const juce::File& f)
          {
              auto o = f.createOutputStream();
              o->setPosition (30);
              o->writeByte (0x01);
          } },
        { "a byte more", [] (const juce::File& f) { f.appendData ("x", 1); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto out = temp.file ("out.wav");
        const auto written = writeStream (stream, out, 65536);
        ASSERT_TRUE (written->finished);
        row.change (out);
        EXPECT_EQ (readBack (*written, out), juce::CanonicalWavWriter::ReadBack::differs);
    }
}

// Where the file lives: the page cache's own file systems and the cards' FUSE drivers.
enum class Target
{
    ext4Temp, ///< the temporary folder (ext4 here: direct I/O only aligned)
    tmpfs,    ///< /dev/shm
    fusefat,
    exfatFuse
};

struct DirectCase
{
    std::string name;
    Target target;
};

void PrintTo (const DirectCase& c, std::ostream* out) { *out << c.name; }

class DirectWrite : public ::testing::TestWithParam<DirectCase>
{
protected:
    /** The folder to write in, or empty with why the case cannot run here. */
    juce::File folder (juce::String& whyNot)
    {
        switch (GetParam().target)
        {
            case Target::ext4Temp: return temp.get();
            case Target::tmpfs:
            {
                shm = std::make_unique<qevtest::TempFolder>();
                const auto there = juce::File ("/dev/shm").getChildFile (shm->get().getFileName());
                if (!there.createDirectory())
                    whyNot = "no /dev/shm here";
                shmFolder = there;
                return there;
            }
            case Target::fusefat:
            case Target::exfatFuse:
                card = std::make_unique<qevtest::FatCard> (
                    temp.file ("image"),
                    GetParam().target == Target::fusefat ? qevtest::CardFormat::fat
                                                         : qevtest::CardFormat::exfat,
                    GetParam().target == Target::fusefat ? "-F 32" : "",
                    65536);
                if (!card->valid())
                    whyNot = card->whyNotMounted();
                return card->mountPoint;
        }

        return {};
    }

    void TearDown() override
    {
        card.reset();
        if (shmFolder != juce::File())
            shmFolder.deleteRecursively();
    }

    qevtest::TempFolder temp;
    std::unique_ptr<qevtest::TempFolder> shm;
    juce::File shmFolder;
    std::unique_ptr<qevtest::FatCard> card;
};

juce::CanonicalWavWriter::ReadBack readBackDirect (Written& written, const juce::File& path)
{
    const int fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECT);
    const auto result = written.writer->readBack (fd, true, {});
    ::close (fd);
    return result;
}

// Past the page cache the samples go in whole aligned blocks, the last part and the header
// through the cache: the bytes are the same as the cache's own path gives, to the byte, for
// a whole stream and for one cut inside a frame (whose checksum is read again), and the file
// system never has to refuse a direct write or read.
TEST_P (DirectWrite, WritesTheSameBytesPastTheCacheAsThroughIt)
{
    juce::String whyNot;
    const auto where = folder (whyNot);

    if (whyNot.isNotEmpty())
        GTEST_SKIP() << whyNot;

    const auto probe = where.getChildFile ("probe");
    const int probeFd = ::open (probe.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_DIRECT, 0644);

    if (probeFd < 0)
        GTEST_SKIP() << "this file system takes no direct I/O at all";

    ::close (probeFd);
    probe.deleteFile();

    // More than a block of samples, and a last part no whole number of any device's blocks.
    const juce::String source =
        "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=3.37 -ac 2 -acodec pcm_f32le";
    const auto stream = streamOf (source, temp.file ("stream.bin"));
    ASSERT_GT (stream.getSize(), juce::CanonicalWavWriter::blockSize + 4096);
    const auto own = temp.file ("own.wav");
    ASSERT_TRUE (writeOwnCanonicalFile (source, own));

    const juce::MemoryBlock cut (stream.getData(), stream.getSize() - 3);

    for (const auto* which : { "whole", "cut inside a frame" })
    {
        SCOPED_TRACE (which);
        const auto& input = std::strcmp (which, "whole") == 0 ? stream : cut;
        // New files each time: fusefat refuses writes into a file it emptied (O_TRUNC).
        const auto cached = where.getChildFile (juce::String ("cached ") + which + ".wav");
        const auto direct = where.getChildFile (juce::String ("direct ") + which + ".wav");
        const auto throughCache = writeStream (input, cached, 65536);
        const auto pastCache = writeStream (input, direct, 65536, O_DIRECT);

        ASSERT_TRUE (throughCache->finished && pastCache->finished)
            << (int) pastCache->writer->getFailure() << " errno " << pastCache->writer->getErrorNumber();
        EXPECT_TRUE (bytesOf (direct) == bytesOf (cached))
            << bytesOf (direct).getSize() << " against " << bytesOf (cached).getSize();

        if (&input == &stream)
        {
            EXPECT_TRUE (bytesOf (direct) == bytesOf (own));
        }

        // fusefat ignores a shrinking ftruncate through the descriptor that wrote (its length
        // stays), whichever path wrote the file: a cut file there is compared only.
        if (&input == &stream || GetParam().target != Target::fusefat)
        {
            EXPECT_TRUE (juce::CanonicalWav::isCanonical (direct));
            EXPECT_EQ (readBackDirect (*pastCache, direct), juce::CanonicalWavWriter::ReadBack::same);
        }

        EXPECT_EQ (pastCache->writer->getDirectIoRefusals(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Targets,
                          DirectWrite,
                          ::testing::Values (DirectCase{ "TemporaryFolder", Target::ext4Temp },
                                             DirectCase{ "Tmpfs", Target::tmpfs },
                                             DirectCase{ "Fusefat", Target::fusefat },
                                             DirectCase{ "ExfatFuse", Target::exfatFuse }),
                          qevtest::CaseName());

// A descriptor whose file system refuses a direct write (here: ext4 given a last part of no
// whole number of its blocks, as a writer that thought it could would give it) leaves direct
// I/O once, at that write, and the whole file is written all the same; so does a read back
// through a descriptor that refuses a direct read.
TEST_F (CanonicalWavWriterTest, ADescriptorThatRefusesDirectIoFallsBackOnceAndWritesTheWholeFile)
{
    const auto own = temp.file ("own.wav");
    const juce::String source =
        "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i sine=d=3.37 -ac 2 -acodec pcm_f32le";
    const auto stream = streamOf (source, temp.file ("stream.bin"));
    ASSERT_GT (stream.getSize(), 0u);
    ASSERT_TRUE (writeOwnCanonicalFile (source, own));

    const auto out = temp.file ("direct.wav");
    const int probe = ::open (out.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_DIRECT, 0644);

    if (probe < 0)
        GTEST_SKIP() << "this file system takes no direct I/O at all";

    ::close (probe);

    // Aligned to 1 byte: the whole blocks still suit the disk, the last part does not.
    auto written = std::make_unique<Written>();
    written->fd = ::open (out.getFullPathName().toRawUTF8(), O_RDWR | O_TRUNC | O_DIRECT);
    written->writer = std::make_unique<juce::CanonicalWavWriter> (written->fd, true, 1);
    ASSERT_TRUE (written->writer->write (stream.getData(), stream.getSize()));
    written->finished = written->writer->finish();

    if (written->writer->getDirectIoRefusals() == 0)
        GTEST_SKIP() << "this file system takes unaligned direct writes";

    ASSERT_TRUE (written->finished) << (int) written->writer->getFailure() << " errno "
                                    << written->writer->getErrorNumber();
    EXPECT_EQ (written->writer->getDirectIoRefusals(), 1);
    EXPECT_EQ (::fcntl (written->fd, F_GETFL) & O_DIRECT, 0);
    EXPECT_TRUE (bytesOf (out) == bytesOf (own));
    EXPECT_EQ (readBackDirect (*written, out), juce::CanonicalWavWriter::ReadBack::same);
    EXPECT_EQ (written->writer->getDirectIoRefusals(), 2);
}
} // namespace

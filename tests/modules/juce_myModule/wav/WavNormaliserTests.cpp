/*
 * Checks the two ways of turning a WAV file into its canonical form of a 44-byte header, samples
 * and pad byte: normalise, which goes through a hidden temporary copy beside the output, and
 * normaliseInPlace, which works within the file itself. Small builders put RIFF files together
 * byte by byte, and tables of them run through both ways, followed by real FFmpeg output. The
 * remaining tests disturb a rewrite with aborts, refused writes, links, FIFOs and files swapped
 * during the copy, then look at the result code, the bytes and the names left in the folder. The
 * abort callback doubles as a hook into the middle of a copy, so several tests depend on how many
 * copy blocks their samples fill.
 */
#include "SyscallFailure.h"
#include "TestSupport.h"

#include <CaseName.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using juce::WavNormaliser;
using Bytes = std::vector<uint8_t>;

namespace
{
//==============================================================================
// Hand-built RIFF files, written independently of the code under test.

void append (Bytes& b, const Bytes& more) { b.insert (b.end(), more.begin(), more.end()); }

// The terminating zero is left out, so a four-letter id gives exactly the four bytes a chunk
// header needs.
Bytes text (const char* s) { return Bytes (s, s + std::strlen (s)); }

Bytes le16 (uint16_t v) { return { (uint8_t) v, (uint8_t) (v >> 8) }; }

Bytes le32 (uint32_t v)
{
    return { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) };
}

// Does no range check: at + 3 must lie inside b, which is why tests assert the size of a file
// before reading its fields. Each byte is widened before the shift, so a top byte of 0x80 or more
// does not overflow a signed int.
uint32_t readLe32 (const Bytes& b, size_t at)
{
    return (uint32_t) b[at] | ((uint32_t) b[at + 1] << 8) | ((uint32_t) b[at + 2] << 16)
           | ((uint32_t) b[at + 3] << 24);
}

uint16_t readLe16 (const Bytes& b, size_t at) { return (uint16_t) (b[at] | (b[at + 1] << 8)); }

/** A chunk: header, body, and the pad byte after an odd-sized body. */
Bytes chunk (const char* id, const Bytes& body)
{
    auto b = text (id);
    // The size field leaves out the pad byte: "abcde" declares 5 but takes 8 + 5 + 1 = 14 bytes in
    // the file.
    append (b, le32 ((uint32_t) body.size()));
    append (b, body);
    if (body.size() % 2 != 0)
        b.push_back (0);
    return b;
}

/** A chunk header that claims declaredSize, followed by whatever body is given. */
Bytes chunkClaiming (const char* id, uint32_t declaredSize, const Bytes& body)
{
    // No pad byte is added here, since the declared size and the body are meant to disagree. With
    // 0xffffffff and 600 bytes this is what a stream looks like whose size was never filled in.
    auto b = text (id);
    append (b, le32 (declaredSize));
    append (b, body);
    return b;
}

// The RIFF size counts the form type "WAVE" and the chunks, pad bytes included, but not the 8
// bytes before it. A 24-byte fmt chunk and an empty 8-byte data chunk give 32 + 4 = 36, the size
// of the smallest canonical file less 8.
Bytes riff (const Bytes& chunks)
{
    auto b = text ("RIFF");
    append (b, le32 ((uint32_t) (chunks.size() + 4)));
    append (b, text ("WAVE"));
    append (b, chunks);
    return b;
}

// Like riff, but with a size of the caller's choosing, for headers that do not match what follows.
Bytes riffClaiming (uint32_t declaredSize, const Bytes& chunks)
{
    auto b = text ("RIFF");
    append (b, le32 (declaredSize));
    append (b, text ("WAVE"));
    append (b, chunks);
    return b;
}

// Gives the 16 bytes that a canonical file keeps of its format. Block align and byte rate are
// derived: 2 channels of 24 bits make 6 bytes a frame, and at 48000 Hz 288000 bytes a second. The
// bits should be a multiple of 8, or the division drops the rest.
Bytes fmt16 (uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const auto blockAlign = (uint16_t) (channels * bits / 8);
    Bytes b;
    append (b, le16 (tag));
    append (b, le16 (channels));
    append (b, le32 (rate));
    append (b, le32 (rate * blockAlign));
    append (b, le16 (blockAlign));
    append (b, le16 (bits));
    return b;
}

// The first two bytes of a sub-format GUID hold the plain format tag, little-endian; the other
// fourteen are the same in these three. That tag is what the rewritten header is expected to
// carry.
const Bytes pcmGuid{ 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                     0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
const Bytes floatGuid{ 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
// A tag that is neither integer PCM nor float, to show that the tag is taken from the GUID and not
// chosen between 1 and 3.
const Bytes otherGuid{ 0x92, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                       0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

/** The 40-byte WAVE_FORMAT_EXTENSIBLE body. */
Bytes fmtExtensible (uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& guid)
{
    // The tag 0xfffe marks the format as extensible. The 16 basic bytes, 2 for the extension's
    // size and the 22 it announces (2 valid bits, 4 mask, 16 GUID) make 40.
    auto b = fmt16 (0xfffe, channels, rate, bits);
    append (b, le16 (22));                          // cbSize
    append (b, le16 (bits));                        // valid bits
    append (b, le32 (channels == 1 ? 0x4u : 0x3u)); // channel mask
    append (b, guid);
    return b;
}

// i * 7 alone would repeat after 256 bytes, and a run copied from the wrong place could go
// unnoticed. The i / 251 term shifts the pattern along: byte 0 is 0, while byte 256 is 1.
Bytes samples (size_t n)
{
    Bytes b (n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (uint8_t) ((i * 7 + i / 251) & 0xff);
    return b;
}

/** What a normalised file must hold: 44-byte header, samples, pad byte when odd. */
Bytes canonical (const Bytes& format16, const Bytes& data)
{
    // The pad byte counts in the RIFF size but not in the data size. For 9 bytes of samples the
    // RIFF size is 36 + 9 + 1 = 46, the data size 9 and the whole file 54 bytes.
    const auto pad = data.size() % 2;
    auto b = text ("RIFF");
    append (b, le32 ((uint32_t) (36 + data.size() + pad)));
    append (b, text ("WAVEfmt "));
    append (b, le32 (16));
    append (b, format16);
    append (b, text ("data"));
    append (b, le32 ((uint32_t) data.size()));
    append (b, data);
    if (pad != 0)
        b.push_back (0);
    return b;
}

// Lets the tables below spell a file as a sum of chunks. The left side is taken by value, so the
// shared constants used in such sums are not changed.
Bytes operator+ (Bytes a, const Bytes& b)
{
    append (a, b);
    return a;
}

//==============================================================================
void writeBytes (const juce::File& f, const Bytes& b)
{
    // A failed ASSERT leaves only this helper: the test that called it is marked as failed but
    // carries on.
    ASSERT_TRUE (f.replaceWithData (b.data(), b.size()));
}

// A file that cannot be opened gives empty bytes instead of an error, so a comparison with the
// expected content is what reveals it.
Bytes readBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

/** The body of the first "data" chunk, found by walking the chunks. */
Bytes dataBody (const Bytes& wav)
{
    // Chunks begin after the 12 bytes of "RIFF", size and form type, and a chunk needs 8 bytes for
    // its own header. This walk shares no code with the rewrite, so it can serve as a check on it.
    for (size_t pos = 12; pos + 8 <= wav.size();)
    {
        const auto size = (size_t) readLe32 (wav, pos + 4);
        if (std::memcmp (wav.data() + pos, "data", 4) == 0)
        {
            // A size that claims more than the file holds, such as 0xffffffff, is cut to the end
            // of the file.
            const auto end = std::min (wav.size(), pos + 8 + size);
            return Bytes (wav.begin() + (long) pos + 8, wav.begin() + (long) end);
        }
        // Steps over the pad byte of an odd-sized chunk; without it the next header would be read
        // one byte too early.
        pos += 8 + size + (size & 1);
    }
    return {};
}

/** Runs the rewrite while the kernel refuses writes past limit bytes of any file (with the
    signal that would otherwise end the process ignored): a disk that fills up midway.
*/
WavNormaliser::Result withFileSizeLimit (rlim_t limit, const std::function<WavNormaliser::Result()>& rewrite)
{
    // The limit holds for the whole process, so it is kept only around the rewrite, and the caller
    // writes its input and reads the result outside it.
    rlimit old{};
    EXPECT_EQ (getrlimit (RLIMIT_FSIZE, &old), 0);
    // Must come before the limit is lowered, since the signal's default action ends the process.
    // Once it is ignored, the refused write returns an error that the rewrite can handle.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit goes down. The hard one stays, so an unprivileged process may raise the
    // soft limit again afterwards.
    limited.rlim_cur = limit;
    EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto result = rewrite();

    // The limit is lifted before the signal gets its old handler back, so no write meets the limit
    // with the signal active again.
    setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);
    return result;
}

class WavNormaliserTest : public ::testing::Test
{
protected:
    // Must be declared before the two files, whose initialisers ask it for their paths.
    qevtest::TempFolder folder;
    juce::File output = folder.file ("song.wav");
    // Where normalise is expected to put its copy. The name is spelled out here, not asked of the
    // code under test, so that one test can compare the two.
    juce::File temp = folder.file (".song.wav");
};

//==============================================================================
struct RewriteCase
{
    const char* name;
    Bytes input;
    Bytes expected;
};

// What fmtExtensible (2, 48000, 24, pcmGuid) has to become, which makes it the expected format in
// many of the tests below.
const Bytes stereo24 = fmt16 (1, 2, 48000, 24);
const Bytes body600 = samples (600);

std::vector<RewriteCase> rewriteCases()
{
    const auto mono16 = fmt16 (1, 1, 44100, 16);
    // Three full blocks and a last one of 6 bytes, so the copy has to handle both full and part
    // blocks.
    const auto multiBlock = samples (3 * WavNormaliser::copyBlockSize + 6);

    // Where the sizes are wrong, the expected data size is the 600 bytes really there. The
    // odd-sized rows depend on the pad byte: a 17-byte fmt takes 8 + 17 + 1 = 26 bytes, and a
    // reader that skips only 25 misses the data chunk. The last row spells its expected bytes with
    // riff instead of canonical, which also checks the two builders against each other; a file
    // that is canonical already still counts as rewritten.
    return {
        { "ExtensiblePcmWithListBecomesTag1",
          riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid))
                + chunk ("LIST", text ("INFOISFTLavf59.27.100")) + chunk ("data", body600)),
          canonical (stereo24, body600) },
        { "ExtensibleFloatWithFactBecomesTag3",
          riff (chunk ("fmt ", fmtExtensible (1, 44100, 32, floatGuid)) + chunk ("fact", le32 (150))
                + chunk ("LIST", text ("INFOxxxx")) + chunk ("data", body600)),
          canonical (fmt16 (3, 1, 44100, 32), body600) },
        { "ExtensibleWithAnotherSubFormatTakesItsTag",
          riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, otherGuid)) + chunk ("data", body600)),
          canonical (fmt16 (0x92, 2, 48000, 24), body600) },
        { "EighteenByteFmtLosesItsExtensionSize",
          riff (chunk ("fmt ", mono16 + le16 (0)) + chunk ("data", body600)),
          canonical (mono16, body600) },
        { "TwentyByteFmtKeepsItsFirstSixteenBytes",
          riff (chunk ("fmt ", mono16 + le32 (0xdeadbeef)) + chunk ("data", body600)),
          canonical (mono16, body600) },
        { "OddSizedFmtIsSteppedOverWithItsPadByte",
          riff (chunk ("fmt ", mono16 + Bytes{ 0x7f }) + chunk ("data", body600)),
          canonical (mono16, body600) },
        { "OddSizedChunkIsSteppedOverWithItsPadByte",
          riff (chunk ("fmt ", mono16) + chunk ("junk", text ("abcde")) + chunk ("data", body600)),
          canonical (mono16, body600) },
        { "ChunksAfterDataAreNotCopied",
          riff (chunk ("fmt ", mono16) + chunk ("data", body600) + chunk ("LIST", text ("INFOtail"))),
          canonical (mono16, body600) },
        { "SecondFmtIsIgnored",
          riff (chunk ("fmt ", mono16) + chunk ("fmt ", stereo24) + chunk ("data", body600)),
          canonical (mono16, body600) },
        { "DataCutShortUnderFFFFFFFFGetsItsTrueSize",
          riffClaiming (0xffffffff, chunk ("fmt ", stereo24) + chunkClaiming ("data", 0xffffffff, body600)),
          canonical (stereo24, body600) },
        { "DataClaimingTooMuchGetsItsTrueSize",
          riff (chunk ("fmt ", stereo24) + chunkClaiming ("data", 100000, body600)),
          canonical (stereo24, body600) },
        { "OddDataGetsAPadByte",
          riff (chunk ("fmt ", fmt16 (1, 1, 44100, 24)) + chunk ("data", samples (9))),
          canonical (fmt16 (1, 1, 44100, 24), samples (9)) },
        { "EmptyData", riff (chunk ("fmt ", mono16) + chunk ("data", {})), canonical (mono16, {}) },
        { "DataOfSeveralBlocks",
          riff (chunk ("fmt ", mono16) + chunk ("LIST", text ("INFOxxxx")) + chunk ("data", multiBlock)),
          canonical (mono16, multiBlock) },
        { "CanonicalFileIsCopiedByteForByte",
          riff (chunk ("fmt ", mono16) + chunk ("data", body600)),
          riff (chunk ("fmt ", mono16) + chunk ("data", body600)) },
    };
}

// GoogleTest finds this by the argument's type. Without it a failure would print the raw bytes of
// the struct instead of the name of the case.
void PrintTo (const RewriteCase& c, std::ostream* os) { *os << c.name; }

class NormaliserRewrites : public ::testing::TestWithParam<RewriteCase>
{
};

TEST_P (NormaliserRewrites, IntoTheCanonicalForm)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("out.wav");
    writeBytes (output, GetParam().input);

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);
    EXPECT_EQ (readBytes (output), GetParam().expected);
    // Hidden files are counted too, so a leftover ".out.wav" would make this 2.
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories),
               1); // no temporary file
}

TEST_P (NormaliserRewrites, InPlaceIntoTheSameBytesWithinTheSameFile)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("out.wav");
    writeBytes (output, GetParam().input);
    // The inode number identifies the file itself, whatever its name, so it shows later whether
    // the file was changed or replaced.
    struct stat before = {};
    ASSERT_EQ (stat (output.getFullPathName().toRawUTF8(), &before), 0);

    // A null callback means there is nobody to ask for an abort; the rewrite runs to its end.
    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr),
               WavNormaliser::Result::rewritten);
    EXPECT_EQ (readBytes (output), GetParam().expected);

    struct stat after = {};
    ASSERT_EQ (stat (output.getFullPathName().toRawUTF8(), &after), 0);
    // The same inode under the same name: the bytes moved within the file and no copy took its
    // place.
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          NormaliserRewrites,
                          ::testing::ValuesIn (rewriteCases()),
                          qevtest::CaseName());

//==============================================================================
struct UnchangedCase
{
    const char* name;
    Bytes input;
};

// Inputs with no usable format and samples in the order the rewrite needs. They must come back as
// leftUnchanged, which is a different answer from failed: nothing was attempted on them.
std::vector<UnchangedCase> unchangedCases()
{
    const auto mono16 = fmt16 (1, 1, 44100, 16);
    // With no samples this is the smallest canonical file, 44 bytes. The case that drops its last
    // byte sits just under that size.
    const auto canonical44 = canonical (mono16, {});
    const auto extensible = fmtExtensible (2, 48000, 24, pcmGuid);

    // Correct apart from the id in the first four bytes, so these two files can only be refused
    // for that id.
    auto rifx = riff (chunk ("fmt ", mono16) + chunk ("data", body600));
    rifx[3] = 'X';
    auto rf64 = riff (chunk ("fmt ", mono16) + chunk ("data", body600));
    std::memcpy (rf64.data(), "RF64", 4);

    // In the last row the LIST chunk starts at byte 36 and claims 5000 bytes, which leads to 5044
    // in a file of 656. The data chunk behind it is intact but cannot be reached by walking the
    // chunks. In FmtCutShort the format claims 40 bytes and the file ends after 20 of them.
    return {
        { "Empty", {} },
        { "Garbage", samples (500) },
        { "ShorterThanTheRiffHeader", text ("RIFF") + le32 (4) + text ("WAV") },
        { "FortyThreeBytes", Bytes (canonical44.begin(), canonical44.end() - 1) },
        { "Rifx", rifx },
        { "Rf64", rf64 },
        { "AviForm",
          text ("RIFF") + le32 (4) + text ("AVI ") + chunk ("fmt ", mono16) + chunk ("data", body600) },
        { "NoData", riff (chunk ("fmt ", mono16) + chunk ("LIST", text ("INFOxxxx"))) },
        { "NoFmt", riff (chunk ("LIST", text ("INFOxxxx")) + chunk ("data", body600)) },
        { "FmtOfFourteenBytes",
          riff (chunk ("fmt ", Bytes (mono16.begin(), mono16.begin() + 14)) + chunk ("data", body600)) },
        { "DataBeforeFmt", riff (chunk ("data", body600) + chunk ("fmt ", mono16)) },
        { "FmtCutShort",
          riff (chunkClaiming ("fmt ", 40, Bytes (extensible.begin(), extensible.begin() + 20))) },
        { "ChunkRunningPastTheEndHidesTheData",
          riff (chunk ("fmt ", mono16) + chunkClaiming ("LIST", 5000, text ("INFO"))
                + chunk ("data", body600)) },
    };
}

void PrintTo (const UnchangedCase& c, std::ostream* os) { *os << c.name; }

class NormaliserLeavesUnchanged : public ::testing::TestWithParam<UnchangedCase>
{
};

TEST_P (NormaliserLeavesUnchanged, ByteForByteWithNoTemporaryFileLeft)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("out.wav");
    writeBytes (output, GetParam().input);

    // The return value and the bytes are both checked: a rewrite that gave up late could report
    // the right result over a damaged file.
    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (readBytes (output), GetParam().input);
    EXPECT_FALSE (folder.file (".out.wav").exists());
}

// The in-place way has no untouched original to fall back on, so it has to recognise these inputs
// before its first write.
TEST_P (NormaliserLeavesUnchanged, InPlaceTooByteForByte)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("out.wav");
    writeBytes (output, GetParam().input);

    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr),
               WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (readBytes (output), GetParam().input);
    EXPECT_FALSE (folder.file (".out.wav").exists());
}

INSTANTIATE_TEST_SUITE_P (Table,
                          NormaliserLeavesUnchanged,
                          ::testing::ValuesIn (unchangedCases()),
                          qevtest::CaseName());

//==============================================================================
TEST_F (WavNormaliserTest, ExtensiblePcmOfNBytesBecomes44PlusNWithTag1)
{
    const size_t n = 1000;
    writeBytes (output,
                riff (chunk ("fmt ", fmtExtensible (2, 44100, 16, pcmGuid))
                      + chunk ("LIST", text ("INFOxxxx")) + chunk ("data", samples (n))));

    ASSERT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);

    const auto result = readBytes (output);
    // An ASSERT, because the field reads below do no range check and would run past a shorter
    // file.
    ASSERT_EQ (result.size(), 44 + n);
    // Offsets in the canonical header: 4 RIFF size, 16 format size, 20 tag, 22 channels, 24 sample
    // rate, 36 "data", 40 data size. For 1000 bytes of samples the RIFF size is 1036 in a file of
    // 1044.
    EXPECT_EQ (readLe32 (result, 4), 36 + n);
    EXPECT_EQ (readLe32 (result, 16), 16u);
    EXPECT_EQ (readLe16 (result, 20), 1);
    EXPECT_EQ (readLe16 (result, 22), 2);
    EXPECT_EQ (readLe32 (result, 24), 44100u);
    EXPECT_EQ (std::memcmp (result.data() + 36, "data", 4), 0);
    EXPECT_EQ (readLe32 (result, 40), n);
}

TEST_F (WavNormaliserTest, MissingFileOrUnusablePathCreatesNothing)
{
    // The fixture only names the output and does not create it, so this first call meets a missing
    // file. An empty path, a relative one and a folder follow; none of them counts as a failure.
    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (WavNormaliser::normalise ({}), WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (WavNormaliser::normalise ("relative/song.wav"), WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (WavNormaliser::normalise (folder.get().getFullPathName()),
               WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (WavNormaliserTest, TemporaryFileIsHiddenBesideTheOutput)
{
    // The same folder matters because a rename or an exchange works only within one file system.
    EXPECT_EQ (WavNormaliser::temporaryFileFor (output), temp);
}

TEST_F (WavNormaliserTest, StaleTemporaryFileIsReplacedAndRemoved)
{
    const auto input = riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", body600));
    writeBytes (output, input);
    // The stale file has 20000 bytes and the result 644, so leftovers at the end would show as
    // well.
    writeBytes (temp, samples (20000)); // larger than the result: appending would show

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);
    EXPECT_EQ (readBytes (output), canonical (stereo24, body600));
    EXPECT_FALSE (temp.exists());
}

TEST_F (WavNormaliserTest, DanglingLinkInTheTemporaryFilesPlaceIsNotWrittenThrough)
{
    const auto input = riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", body600));
    writeBytes (output, input);
    const auto elsewhere = folder.file ("elsewhere.wav");
    // Opening such a link for writing with O_CREAT would follow it and create elsewhere.wav,
    // outside the place meant for the copy.
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), temp.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);
    EXPECT_EQ (readBytes (output), canonical (stereo24, body600));
    // Had the link been kept and renamed, the output itself would now be a link.
    EXPECT_FALSE (output.isSymbolicLink());
    EXPECT_FALSE (elsewhere.exists());
    EXPECT_FALSE (temp.isSymbolicLink());
}

TEST_F (WavNormaliserTest, FolderInTheTemporaryFilesPlaceFailsWithoutTouchingTheOutput)
{
    const auto input = riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", body600));
    writeBytes (output, input);
    // A folder cannot be opened for writing or removed like a stale file, so no copy can be made.
    // It is not the rewrite's own, and it must still be there afterwards.
    ASSERT_TRUE (temp.createDirectory());

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::failed);
    EXPECT_EQ (readBytes (output), input);
    EXPECT_TRUE (temp.isDirectory());
}

TEST_F (WavNormaliserTest, WriteErrorMidwayLeavesTheOutputAsItWas)
{
    // A file-size limit makes the kernel refuse the temporary file's writes past 64 KiB.
    const auto input =
        riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", samples (200000)));
    // Written before the limit applies: at 200068 bytes the input itself would be refused.
    writeBytes (output, input);

    const auto result =
        withFileSizeLimit (65536, [&] { return WavNormaliser::normalise (output.getFullPathName()); });

    // The copy needs 200044 bytes and is stopped at 65536. Since only the temporary file was being
    // written, the output still has its old bytes and the part copy is removed.
    EXPECT_EQ (result, WavNormaliser::Result::failed);
    EXPECT_EQ (readBytes (output), input);
    EXPECT_FALSE (temp.exists());
}

TEST_F (WavNormaliserTest, AbortIsAskedOnlyBetweenBlocks)
{
    // One block has nothing after it, so there is no gap in which to ask. The callback would abort
    // if it were called, and the result is still rewritten.
    const auto oneBlock = samples (WavNormaliser::copyBlockSize);
    writeBytes (output, riff (chunk ("fmt ", stereo24) + chunk ("data", oneBlock)));
    int asked = 0;

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName(),
                                         [&]
                                         {
                                             ++asked;
                                             return true;
                                         }),
               WavNormaliser::Result::rewritten);
    EXPECT_EQ (asked, 0);

    // Two bytes short of four blocks is three full blocks and a part one, which leaves three gaps
    // and so three questions.
    const auto fourBlocks = samples (4 * WavNormaliser::copyBlockSize - 2);
    writeBytes (output, riff (chunk ("fmt ", stereo24) + chunk ("data", fourBlocks)));

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName(),
                                         [&]
                                         {
                                             ++asked;
                                             return false;
                                         }),
               WavNormaliser::Result::rewritten);
    EXPECT_EQ (asked, 3);
    EXPECT_EQ (readBytes (output), canonical (stereo24, fourBlocks));
}

TEST_F (WavNormaliserTest, AbortLeavesTheFileAsFFmpegLeftIt)
{
    const auto input =
        riffClaiming (0xffffffff,
                      chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid))
                          + chunkClaiming ("data", 0xffffffff, samples (5 * WavNormaliser::copyBlockSize)));
    writeBytes (output, input);
    int asked = 0;

    // Five blocks leave four gaps. The answer is yes at the second, when part of the samples is in
    // the temporary file and the rest is not.
    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName(), [&] { return ++asked == 2; }),
               WavNormaliser::Result::aborted);
    EXPECT_EQ (asked, 2);
    // Even the 0xffffffff sizes are still there: before the copy is complete, nothing in the
    // output is corrected.
    EXPECT_EQ (readBytes (output), input);
    EXPECT_FALSE (temp.exists());
}

TEST_F (WavNormaliserTest, KeepsThePermissionsOfTheOutput)
{
    writeBytes (output,
                riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", body600)));
    // A mode that a newly created file would hardly get by itself, so it has to be carried over
    // from the old file to the new one.
    ASSERT_EQ (chmod (output.getFullPathName().toRawUTF8(), 0640), 0);

    ASSERT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);

    struct stat info;
    ASSERT_EQ (stat (output.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    EXPECT_EQ (info.st_mode & 07777, 0640u);
}

TEST_F (WavNormaliserTest, DataBeyondWhatA32BitSizeHoldsIsNeverCut)
{
    // FFmpeg killed after 5 GB: the sizes say 0xFFFFFFFF. A sparse file costs no disk.
    const auto header =
        riffClaiming (0xffffffff, chunk ("fmt ", stereo24) + chunkClaiming ("data", 0xffffffff, {}));
    writeBytes (output, header);
    // Widened before the shift, as 5 << 30 does not fit an int. The result, 5368709120, is above
    // 4294967295, the most a 32-bit size can state.
    const juce::int64 fiveGB = (juce::int64) 5 << 30;
    {
        // The stream goes out of scope before the size is checked, so its last byte is on the file
        // by then. Writing that single byte at the end leaves a hole in front of it.
        juce::FileOutputStream out (output);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (fiveGB - 1));
        ASSERT_TRUE (out.writeByte (1));
    }
    ASSERT_EQ (output.getSize(), fiveGB);

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::tooLarge);
    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr),
               WavNormaliser::Result::tooLarge);
    EXPECT_EQ (output.getSize(), fiveGB);
    // Reads only the 44 bytes of the header; readBytes would load the full 5 GB into memory.
    juce::FileInputStream in (output);
    Bytes start (header.size());
    ASSERT_EQ (in.read (start.data(), (int) start.size()), (int) start.size());
    EXPECT_EQ (start, header);
    EXPECT_FALSE (temp.exists());
}

//==============================================================================
// Real FFmpeg output in every format a conversion may choose: its samples must come
// through unchanged, FFmpeg must still read the rewritten file as the same audio, and the
// rewrite must be what the conversion report accepts as canonical.

struct FFmpegCase
{
    const char* codec;
    int channels;
    // The tag after the rewrite: 1 for integer PCM, 3 for float, 6 for A-law and 7 for mu-law.
    uint16_t expectedTag;
};

// With "md5" FFmpeg decodes the file and prints a hash of its audio; with another word ffprobe
// prints the stream's codec, channels, rate and bits. Error output is merged in, so a complaint
// that appears only after the rewrite makes the two reports differ.
juce::String ffmpegReport (const juce::File& wav, const char* what)
{
    juce::String out;
    const auto path = wav.getFullPathName().quoted();

    if (juce::String (what) == "md5")
        qevtest::runShell ("/usr/bin/ffmpeg -v error -i " + path + " -f md5 - 2>&1", &out);
    else
        qevtest::runShell (
            "/usr/bin/ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_sample -of compact "
                + path + " 2>&1",
            &out);

    return out.trim();
}

void PrintTo (const FFmpegCase& c, std::ostream* os) { *os << c.codec << " " << c.channels << " ch"; }

class NormaliserOnFFmpegOutput : public ::testing::TestWithParam<FFmpegCase>
{
};

// Being a void helper, it can use ASSERT, which ends this run but not the caller's loop over the
// two ways.
void checkKeepsTheSamples (const FFmpegCase& c, bool inPlace)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("sine.wav");

    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac "
                                  + juce::String (c.channels) + " -acodec " + c.codec + " -y "
                                  + output.getFullPathName().quoted()),
               0);

    const auto before = readBytes (output);
    // Taken out by the walk above and not by the rewrite's own parser, so a mistake in that parser
    // cannot hide on both sides of the comparison.
    const auto samplesBefore = dataBody (before);
    const auto probeBefore = ffmpegReport (output, "probe");
    const auto md5Before = ffmpegReport (output, "md5");
    ASSERT_FALSE (samplesBefore.empty());
    // Makes sure there is a real hash. Two identical error messages would otherwise pass as equal
    // audio.
    ASSERT_TRUE (md5Before.startsWith ("MD5=")) << md5Before;

    ASSERT_EQ (inPlace ? WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr)
                       : WavNormaliser::normalise (output.getFullPathName()),
               WavNormaliser::Result::rewritten);

    const auto after = readBytes (output);
    // No pad byte is allowed for: one second at the source's 44100 Hz gives an even number of
    // bytes even in mono, 44100 for 8 bits and 132300 for 24.
    ASSERT_EQ (after.size(), 44 + samplesBefore.size());
    EXPECT_EQ (readLe32 (after, 4), 36 + samplesBefore.size());
    EXPECT_EQ (readLe32 (after, 16), 16u);
    EXPECT_EQ (readLe16 (after, 20), c.expectedTag);
    EXPECT_EQ (readLe16 (after, 22), c.channels);
    EXPECT_EQ (readLe32 (after, 40), samplesBefore.size());
    EXPECT_EQ (Bytes (after.begin() + 44, after.end()), samplesBefore);

    EXPECT_EQ (ffmpegReport (output, "probe"), probeBefore);
    EXPECT_EQ (ffmpegReport (output, "md5"), md5Before);
    EXPECT_TRUE (juce::CanonicalWav::isCanonical (output));
}

TEST_P (NormaliserOnFFmpegOutput, KeepsTheSamplesByteForByte)
{
    // Each way gets a newly made file in a folder of its own, so the second does not start from
    // the first one's result.
    for (const bool inPlace : { false, true })
    {
        SCOPED_TRACE (inPlace ? "in place" : "through a copy");
        checkKeepsTheSamples (GetParam(), inPlace);
    }
}

// Several of these codecs come in mono and stereo, because the number of channels changes the
// block align and the byte rate in the header.
INSTANTIATE_TEST_SUITE_P (Formats,
                          NormaliserOnFFmpegOutput,
                          ::testing::Values (FFmpegCase{ "pcm_u8", 1, 1 },
                                             FFmpegCase{ "pcm_u8", 2, 1 },
                                             FFmpegCase{ "pcm_s16le", 1, 1 },
                                             FFmpegCase{ "pcm_s16le", 2, 1 },
                                             FFmpegCase{ "pcm_s24le", 1, 1 },
                                             FFmpegCase{ "pcm_s24le", 2, 1 },
                                             FFmpegCase{ "pcm_s32le", 2, 1 },
                                             FFmpegCase{ "pcm_f32le", 1, 3 },
                                             FFmpegCase{ "pcm_f32le", 2, 3 },
                                             FFmpegCase{ "pcm_f64le", 2, 3 },
                                             FFmpegCase{ "pcm_alaw", 1, 6 },
                                             FFmpegCase{ "pcm_alaw", 2, 6 },
                                             FFmpegCase{ "pcm_mulaw", 1, 7 },
                                             FFmpegCase{ "pcm_mulaw", 2, 7 }),
                          [] (const auto& info) {
                              // Test names may hold only letters, digits and underscores, so this
                              // cannot reuse the text of PrintTo, which has spaces in it.
                              return std::string (info.param.codec) + "_"
                                     + std::to_string (info.param.channels) + "ch";
                          });

TEST_F (WavNormaliserTest, FFmpegOutputWithoutSizesGetsTruthfulOnes)
{
    // Written to a pipe, FFmpeg cannot go back to fill in the sizes, just as when killed.
    ASSERT_EQ (qevtest::runShell ("/usr/bin/ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 "
                                  "-acodec pcm_s24le -f wav pipe:1 > "
                                  + output.getFullPathName().quoted()),
               0);
    const auto before = readBytes (output);
    // Checks the premise: if the stream had a proper size, the test would show nothing about
    // missing ones.
    ASSERT_EQ (readLe32 (before, 4), 0xffffffffu);
    // The data size is unusable too, so this is everything from the data header to the end of the
    // file.
    const auto samplesBefore = dataBody (before);
    const auto md5Before = ffmpegReport (output, "md5");

    ASSERT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);

    const auto after = readBytes (output);
    ASSERT_EQ (after.size(), 44 + samplesBefore.size());
    EXPECT_EQ (readLe32 (after, 4), 36 + samplesBefore.size());
    EXPECT_EQ (readLe32 (after, 40), samplesBefore.size());
    EXPECT_EQ (Bytes (after.begin() + 44, after.end()), samplesBefore);
    EXPECT_EQ (ffmpegReport (output, "md5"), md5Before);
}

} // namespace

//==============================================================================
// How the rewritten file takes the output's place.

namespace
{
// Exactly four blocks, which gives three gaps in which the abort callback is asked. The tests
// below use these gaps to step in midway.
const Bytes fourBlockBody = samples (4 * WavNormaliser::copyBlockSize);

Bytes fourBlockInput()
{
    return riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", fourBlockBody));
}

// Uses lstat so that a link is described itself and not its target. It returns a value and so
// cannot use ASSERT; after a failure the fields stay zero, which matches no file type.
struct stat linkInfo (const juce::File& f)
{
    struct stat info = {};
    EXPECT_EQ (lstat (f.getFullPathName().toRawUTF8(), &info), 0) << f.getFullPathName();
    return info;
}

// Sorted because a folder is listed in no fixed order. Hidden names are included, so one string
// comparison shows both what should be there and what should not.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}
} // namespace

TEST_F (WavNormaliserTest, RewriteLeavesOneRegularFileAndNothingOfTheOld)
{
    writeBytes (output, fourBlockInput());

    // FFmpeg's file, held open: once replaced it must have no name left anywhere.
    const int old = open (output.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // The open descriptor also keeps the old inode in use. Its number cannot be given to the new
    // file, which is what makes the comparison of the two numbers below reliable.
    ASSERT_GE (old, 0);

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::rewritten);

    struct stat oldInfo = {};
    ASSERT_EQ (fstat (old, &oldInfo), 0);
    close (old);
    // A link count of 0 means that no name leads to the old file, in this folder or another.
    EXPECT_EQ (oldInfo.st_nlink, 0u) << "FFmpeg's file is still linked somewhere";

    const auto now = linkInfo (output);
    EXPECT_TRUE (S_ISREG (now.st_mode));
    EXPECT_NE (now.st_ino, oldInfo.st_ino);
    EXPECT_EQ (now.st_nlink, 1u);
    EXPECT_EQ (readBytes (output), canonical (stereo24, fourBlockBody));
    EXPECT_EQ (namesIn (folder.get()).joinIntoString ("|"), "song.wav");
}

TEST_F (WavNormaliserTest, LinkInTheOutputsPlaceIsLeftAlone)
{
    // Replacing the link would leave its target, which FFmpeg wrote through it, as it was.
    const auto target = folder.file ("target.wav");
    const auto input = riff (chunk ("fmt ", fmtExtensible (2, 48000, 24, pcmGuid)) + chunk ("data", body600));
    writeBytes (target, input);
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), output.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::leftUnchanged);
    EXPECT_TRUE (output.isSymbolicLink());
    EXPECT_EQ (readBytes (target), input);
    EXPECT_FALSE (temp.exists());
}

TEST_F (WavNormaliserTest, FifoInTheOutputsPlaceIsLeftAloneWithoutWaitingForAWriter)
{
    // Opening a FIFO to read normally blocks until somebody opens it to write. Nobody does here,
    // so a rewrite that simply opened its input would hang the test.
    ASSERT_EQ (mkfifo (output.getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_EQ (WavNormaliser::normalise (output.getFullPathName()), WavNormaliser::Result::leftUnchanged);
    EXPECT_TRUE (S_ISFIFO (linkInfo (output).st_mode));
    EXPECT_FALSE (temp.exists());
}

//==============================================================================
// Made canonical in place: the output of a conversion that has just ended.

TEST_F (WavNormaliserTest, InPlaceLeavesLinksFifosAndMissingFilesAlone)
{
    const auto target = folder.file ("target.wav");
    const auto input = fourBlockInput();
    writeBytes (target, input);
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), output.getFullPathName().toRawUTF8()), 0);

    // The target is a file that would be rewritten under its own name, so only the link in front
    // of it can be the reason to leave it alone.
    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr),
               WavNormaliser::Result::leftUnchanged);
    EXPECT_TRUE (output.isSymbolicLink());
    EXPECT_EQ (readBytes (target), input);

    const auto fifo = folder.file ("fifo.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (WavNormaliser::normaliseInPlace (fifo.getFullPathName(), nullptr),
               WavNormaliser::Result::leftUnchanged);
    EXPECT_TRUE (S_ISFIFO (linkInfo (fifo).st_mode));

    EXPECT_EQ (WavNormaliser::normaliseInPlace (folder.file ("missing.wav").getFullPathName(), nullptr),
               WavNormaliser::Result::leftUnchanged);
    EXPECT_EQ (WavNormaliser::normaliseInPlace ("relative/song.wav", nullptr),
               WavNormaliser::Result::leftUnchanged);
    // The list shows at once that missing.wav was not created and that no temporary file remains.
    EXPECT_EQ (namesIn (folder.get()).joinIntoString ("|"), "fifo.wav|song.wav|target.wav");
}

TEST_F (WavNormaliserTest, InPlaceOnAFileWithASecondNameChangesOnlyThisName)
{
    // Moving the samples would change the other name's file too: the copy replaces this one.
    const auto input = fourBlockInput();
    writeBytes (output, input);
    const auto other = folder.file ("other.wav");
    // Both names now lead to one inode with a link count of 2, which is how this case can be told
    // from an ordinary file.
    ASSERT_EQ (link (output.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);

    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr),
               WavNormaliser::Result::rewritten);
    EXPECT_EQ (readBytes (output), canonical (stereo24, fourBlockBody));
    // The other name keeps the old bytes, so the two names no longer share a file.
    EXPECT_EQ (readBytes (other), input);
    EXPECT_FALSE (temp.exists());
}

TEST_F (WavNormaliserTest, InPlaceKeepsTheFileItsPermissionsAndAsksAbortOnlyBetweenBlocks)
{
    writeBytes (output, fourBlockInput());
    ASSERT_EQ (chmod (output.getFullPathName().toRawUTF8(), 0640), 0);
    const auto before = linkInfo (output);
    int asked = 0;

    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(),
                                                [&]
                                                {
                                                    ++asked;
                                                    return false;
                                                }),
               WavNormaliser::Result::rewritten);
    // Four blocks, three gaps: the in-place move asks as often as the copy does.
    EXPECT_EQ (asked, 3);
    EXPECT_EQ (readBytes (output), canonical (stereo24, fourBlockBody));

    const auto after = linkInfo (output);
    // The inode and the mode are those from before, as the file was never replaced.
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_mode & 07777, 0640u);
    EXPECT_EQ (namesIn (folder.get()).joinIntoString ("|"), "song.wav");
}

TEST_F (WavNormaliserTest, InPlaceStoppedOrFailingMidwayNeverLeavesAFileThatPassesForCanonical)
{
    const auto input = fourBlockInput();

    // Abandoned by a Stop after the first block.
    writeBytes (output, input);
    // Yes at the first question, so one block has been dealt with and three have not.
    EXPECT_EQ (WavNormaliser::normaliseInPlace (output.getFullPathName(), [] { return true; }),
               WavNormaliser::Result::aborted);
    EXPECT_FALSE (juce::CanonicalWav::isCanonical (output));
    const auto abandoned = readBytes (output);
    ASSERT_GE (abandoned.size(), 12u);
    // The first 12 bytes are still the input's. Its RIFF size counts a 40-byte format and the
    // canonical one a 16-byte format, so the size field does not yet claim the finished form.
    EXPECT_EQ (Bytes (abandoned.begin(), abandoned.begin() + 12), Bytes (input.begin(), input.begin() + 12));

    // A write the kernel refuses midway: a file-size limit below the file's end.
    writeBytes (output, input);
    // The samples alone fill four blocks, so writes below the second block's end pass and those
    // beyond it are refused.
    const auto result = withFileSizeLimit (
        2 * (rlim_t) WavNormaliser::copyBlockSize,
        [&] { return WavNormaliser::normaliseInPlace (output.getFullPathName(), nullptr); });

    EXPECT_EQ (result, WavNormaliser::Result::failed);
    EXPECT_FALSE (juce::CanonicalWav::isCanonical (output));
    EXPECT_EQ (namesIn (folder.get()).joinIntoString ("|"), "song.wav");
}

//==============================================================================
// Something else takes the output's place while the samples are being copied (Stop is
// asked between blocks, which gives the moment): the exchange must never swap it away.

struct ChangedKindCase
{
    const char* name;
    // Puts something new in the output's place. It is called in the middle of the copy, when the
    // output's name has just been freed.
    std::function<void (const juce::File& output, const juce::File& folder)> replace;
    // Called after the rewrite has returned, to show that what replace made is still there and
    // unharmed.
    std::function<void (const juce::File& output, const juce::File& folder)> checkStillThere;
};

void PrintTo (const ChangedKindCase& c, std::ostream* os) { *os << c.name; }

class OutputChangedDuringRewrite : public ::testing::TestWithParam<ChangedKindCase>
{
};

TEST_P (OutputChangedDuringRewrite, FailsAndLeavesWhatIsThere)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("song.wav");
    writeBytes (output, fourBlockInput());
    // The callback runs three times for four blocks; the flag limits the swap to the first.
    bool replaced = false;

    const auto result = WavNormaliser::normalise (output.getFullPathName(),
                                                  [&]
                                                  {
                                                      if (!replaced)
                                                      {
                                                          replaced = true;
                                                          EXPECT_TRUE (output.deleteFile());
                                                          GetParam().replace (output, folder.get());
                                                      }
                                                      // Never asks for an abort, so the copy is finished
                                                      // and the rewrite reaches the step where it would
                                                      // take the output's place.
                                                      return false;
                                                  });

    // Without this a rewrite that never called back would leave the test with nothing proven.
    EXPECT_TRUE (replaced);
    EXPECT_EQ (result, WavNormaliser::Result::failed);
    GetParam().checkStillThere (output, folder.get());
    EXPECT_FALSE (WavNormaliser::temporaryFileFor (output).exists());
}

// An exchange works between a file and a folder, where a plain rename onto a folder is refused, so
// folders need their own rows. A newer regular file differs from the old one only in its identity
// and content. In the last row the name is free, and the result must not be put there.
INSTANTIATE_TEST_SUITE_P (
    Kinds,
    OutputChangedDuringRewrite,
    ::testing::Values (
        ChangedKindCase{ "Folder",
                         [] (const juce::File& out, const juce::File&)
                         {
                             ASSERT_TRUE (out.createDirectory());
                             writeBytes (out.getChildFile ("inside"), text ("kept"));
                         },
                         [] (const juce::File& out, const juce::File&)
                         {
                             EXPECT_TRUE (S_ISDIR (linkInfo (out).st_mode));
                             EXPECT_EQ (readBytes (out.getChildFile ("inside")), text ("kept"));
                         } },
        ChangedKindCase{ "EmptyFolder",
                         [] (const juce::File& out, const juce::File&)
                         { ASSERT_TRUE (out.createDirectory()); },
                         [] (const juce::File& out, const juce::File&)
                         {
                             EXPECT_TRUE (S_ISDIR (linkInfo (out).st_mode));
                             EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
                         } },
        ChangedKindCase{ "LinkToAnotherFile",
                         [] (const juce::File& out, const juce::File& folder)
                         {
                             writeBytes (folder.getChildFile ("other.wav"), text ("other"));
                             // The link's target is relative, so it is looked up in the output's
                             // own folder.
                             ASSERT_EQ (symlink ("other.wav", out.getFullPathName().toRawUTF8()), 0);
                         },
                         [] (const juce::File& out, const juce::File& folder)
                         {
                             EXPECT_TRUE (out.isSymbolicLink());
                             EXPECT_EQ (readBytes (folder.getChildFile ("other.wav")), text ("other"));
                         } },
        ChangedKindCase{ "NewerFile",
                         [] (const juce::File& out, const juce::File&) { writeBytes (out, text ("newer")); },
                         [] (const juce::File& out, const juce::File&)
                         { EXPECT_EQ (readBytes (out), text ("newer")); } },
        ChangedKindCase{ "Nothing",
                         [] (const juce::File&, const juce::File&) {},
                         [] (const juce::File& out, const juce::File& folder)
                         {
                             // An output deleted during the rewrite stays deleted.
                             EXPECT_FALSE (out.exists());
                             EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                                        0);
                         } }),
    qevtest::CaseName());

/** In a process of its own (the filter cannot be taken back): makes renameat2 with
    RENAME_EXCHANGE fail with error, rewrites a four-block file and returns 0 when the result
    and the folder's contents are as expected, else a code that tells what differed.
*/
int rewriteWithExchangeFailing (int error, WavNormaliser::Result expected, bool expectCanonical)
{
    qevtest::TempFolder folder;
    const auto output = folder.file ("song.wav");
    const auto input = fourBlockInput();
    writeBytes (output, input);

    // Comes after the input is written, right before the call it is meant for. The flags are the
    // argument of renameat2 at index 4, counted from 0, so a rename without RENAME_EXCHANGE is not
    // affected.
    if (!qevtest::failSyscall (__NR_renameat2, error, 4, RENAME_EXCHANGE))
        return 2;

    // Each check has its own return code because the parent process sees only the exit status: 2
    // the filter, 3 the result, 4 the bytes, 5 the kind of file or the names.
    if (WavNormaliser::normalise (output.getFullPathName()) != expected)
        return 3;

    if (readBytes (output) != (expectCanonical ? canonical (stereo24, fourBlockBody) : input))
        return 4;

    if (!S_ISREG (linkInfo (output).st_mode) || namesIn (folder.get()).joinIntoString ("|") != "song.wav")
        return 5;

    return 0;
}

TEST (WavNormaliserReplace, WithoutExchangeTheFileIsReplacedByARename)
{
    // As on a file system that has no RENAME_EXCHANGE.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // EINVAL is what the kernel answers when a file system does not know the flag, so a plain
    // rename has to do the work. The helper returns before _Exit runs, so its temporary folder is
    // cleaned up although _Exit itself skips destructors of static objects.
    EXPECT_EXIT (std::_Exit (rewriteWithExchangeFailing (EINVAL, WavNormaliser::Result::rewritten, true)),
                 ::testing::ExitedWithCode (0),
                 "");
}

TEST (WavNormaliserReplace, ExchangeRefusedForAnotherReasonFailsAndLeavesTheOutput)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // EIO does not say that the exchange is unsupported, so there must be no second attempt by a
    // plain rename: the result is failed and the input's bytes stay.
    EXPECT_EXIT (std::_Exit (rewriteWithExchangeFailing (EIO, WavNormaliser::Result::failed, false)),
                 ::testing::ExitedWithCode (0),
                 "");
}

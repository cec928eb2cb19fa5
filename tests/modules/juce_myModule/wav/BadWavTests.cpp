// Malformed WAV files handed to the rewrite, as FFmpeg, a disk or another program might
// leave them. Each must either become a file whose samples FFmpeg decodes exactly as it
// decodes the original's, or stay byte for byte as it was.
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <cstring>
#include <iostream>
#include <map>

using juce::WavNormaliser;
using Bytes = std::string;

namespace
{
// Writes the low byte first whatever the byte order of the host, so 0x1234 becomes 0x34 0x12. Each
// cast to char keeps just the lowest eight bits of the shifted value.
Bytes le16 (uint16_t v) { return { (char) v, (char) (v >> 8) }; }
Bytes le32 (uint32_t v) { return { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; }

/** A chunk with its real size, and the pad byte after an odd body unless told otherwise. */
Bytes chunk (const Bytes& id, const Bytes& body, bool padOddBody = true)
{
    // The size field counts the body alone, not the pad byte: "abc" gives the id, a size of 3, the
    // three bytes and one zero, 12 bytes in all. Without padding an odd body leaves the next chunk
    // at an odd offset.
    return id + le32 ((uint32_t) body.size()) + body
           + (padOddBody && body.size() % 2 != 0 ? Bytes (1, '\0') : Bytes());
}

// Writes the claimed size without looking at the body, so the two may disagree, and adds no pad
// byte even when the body is odd.
Bytes chunkClaiming (const Bytes& id, uint32_t size, const Bytes& body) { return id + le32 (size) + body; }

// The RIFF size leaves out its own field and the id before it, hence the length of the chunks plus
// 4 for "WAVE". A 24-byte fmt chunk and a data chunk of 8 + 4000 bytes give 4036 in a file of 4044
// bytes.
Bytes riff (const Bytes& chunks) { return "RIFF" + le32 ((uint32_t) chunks.size() + 4) + "WAVE" + chunks; }
Bytes riffClaiming (uint32_t size, const Bytes& chunks) { return "RIFF" + le32 (size) + "WAVE" + chunks; }

// Builds the 16-byte fmt body. Byte rate and block align are derived here, so cases made with it
// don't contradict themselves in those fields: two channels of 16 bits at 8000 Hz give an align of
// 4 and a byte rate of 32000.
Bytes fmt16 (uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const auto align = (uint16_t) (channels * bits / 8);
    return le16 (tag) + le16 (channels) + le32 (rate) + le32 (rate * align) + le16 (align) + le16 (bits);
}

Bytes guid (uint16_t format)
{
    // The explicit length of 14 is needed because the literal contains zero bytes; without it the
    // string would end at the first one. With the two format bytes in front the result is 16 bytes
    // long.
    return le16 (format) + Bytes ("\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71", 14);
}

// Extends the 16-byte body to 40 bytes. The 22 counts what follows it: 2 bytes of bits, 4 for the
// next field and 16 for the sub-format, which therefore has to be exactly 16 bytes long.
Bytes fmtExtensible (uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& subFormat)
{
    return fmt16 (0xfffe, channels, rate, bits) + le16 (22) + le16 (bits) + le32 (3) + subFormat;
}

Bytes samples (size_t n)
{
    Bytes b (n, '\0');
    // The same bytes on every run. Without i / 253 the pattern would repeat every 256 bytes; with
    // it byte 0 is 11 but byte 256 is 12, so samples that were shifted or dropped are less likely
    // to compare equal.
    for (size_t i = 0; i < n; ++i)
        b[i] = (char) ((i * 37 + 11 + i / 253) & 0xff);
    return b;
}

struct BadWav
{
    // Also the name of the file on disk and the label in the printed verdict, so it has to be
    // usable as a file name.
    const char* name;
    Bytes bytes;
};

std::vector<BadWav> badWavs()
{
    const auto mono16 = fmt16 (1, 1, 8000, 16);
    const auto stereo16 = fmt16 (1, 2, 8000, 16);
    // 4000 bytes are whole frames for block sizes of 1, 2 and 4, so a case built on this body is
    // malformed just where its name says.
    const auto body = samples (4000);

    // Some cases depend on exact lengths. PartialLastFrame has 4003 bytes in frames of 4, which
    // leaves 3 over after 1000 frames. FortyThreeBytes is a complete 44-byte header that loses the
    // last byte of its data size. Rifx changes the id alone and keeps its numbers little-endian.
    // In Rf64 the real length of 4000 stands in the ds64 chunk, while the 32-bit size fields hold
    // 0xffffffff.
    return {
        { "OddChunkWithPadByte",
          riff (chunk ("fmt ", mono16) + chunk ("junk", "abc") + chunk ("data", body)) },
        { "OddChunkWithoutPadByte",
          riff (chunk ("fmt ", mono16) + chunk ("junk", "abc", false) + chunk ("data", body)) },
        { "OddDataWithPadByte",
          riff (chunk ("fmt ", fmt16 (1, 1, 8000, 8)) + chunk ("data", samples (3999))) },
        { "OddDataWithoutPadByte",
          riff (chunk ("fmt ", fmt16 (1, 1, 8000, 8)) + chunk ("data", samples (3999), false)) },
        { "RiffSizeSmallerThanTheFile", riffClaiming (100, chunk ("fmt ", mono16) + chunk ("data", body)) },
        { "RiffSizeLargerThanTheFile",
          riffClaiming (1 << 30, chunk ("fmt ", mono16) + chunk ("data", body)) },
        { "DataSizeZero", riff (chunk ("fmt ", mono16) + chunkClaiming ("data", 0, body)) },
        { "DataSizeZeroAndNothingAfter", riff (chunk ("fmt ", mono16) + chunkClaiming ("data", 0, {})) },
        { "DataSizeFFFFFFFF",
          riffClaiming (0xffffffff, chunk ("fmt ", mono16) + chunkClaiming ("data", 0xffffffff, body)) },
        { "DataSizeLargerThanTheFile",
          riff (chunk ("fmt ", mono16) + chunkClaiming ("data", 1 << 20, body)) },
        { "PartialLastFrame",
          riff (chunk ("fmt ", stereo16) + chunkClaiming ("data", 4003, samples (4003))) },
        { "FmtSize0", riff (chunk ("fmt ", {}) + chunk ("data", body)) },
        { "FmtSize14", riff (chunk ("fmt ", mono16.substr (0, 14)) + chunk ("data", body)) },
        { "FmtSize16", riff (chunk ("fmt ", mono16) + chunk ("data", body)) },
        { "FmtSize17", riff (chunk ("fmt ", mono16 + "x") + chunk ("data", body)) },
        { "FmtSize18", riff (chunk ("fmt ", mono16 + le16 (0)) + chunk ("data", body)) },
        { "FmtSize40ExtensiblePcm",
          riff (chunk ("fmt ", fmtExtensible (1, 8000, 16, guid (1))) + chunk ("data", body)) },
        { "ExtensibleFloat",
          riff (chunk ("fmt ", fmtExtensible (1, 8000, 32, guid (3))) + chunk ("data", body)) },
        { "ExtensibleALaw",
          riff (chunk ("fmt ", fmtExtensible (1, 8000, 8, guid (6))) + chunk ("data", body)) },
        { "ExtensibleMuLaw",
          riff (chunk ("fmt ", fmtExtensible (1, 8000, 8, guid (7))) + chunk ("data", body)) },
        { "ExtensibleUnknownGuid",
          riff (chunk ("fmt ", fmtExtensible (1, 8000, 16, Bytes (16, '\x42'))) + chunk ("data", body)) },
        { "ExtensibleTagWithShortFmt",
          riff (chunk ("fmt ", fmt16 (0xfffe, 1, 8000, 16) + le16 (0)) + chunk ("data", body)) },
        { "PlainALaw", riff (chunk ("fmt ", fmt16 (6, 1, 8000, 8) + le16 (0)) + chunk ("data", body)) },
        { "TwoFmtChunks", riff (chunk ("fmt ", mono16) + chunk ("fmt ", stereo16) + chunk ("data", body)) },
        { "FmtAfterData", riff (chunk ("data", body) + chunk ("fmt ", mono16)) },
        { "NoData", riff (chunk ("fmt ", mono16) + chunk ("LIST", "INFOxxxx")) },
        { "ZeroBytes", {} },
        { "FortyThreeBytes", riff (chunk ("fmt ", mono16) + chunkClaiming ("data", 0, {})).substr (0, 43) },
        { "Rifx", "RIFX" + riff (chunk ("fmt ", mono16) + chunk ("data", body)).substr (4) },
        { "Rf64",
          "RF64" + le32 (0xffffffff) + "WAVE"
              + chunk ("ds64", le32 (0) + le32 (0) + le32 (4000) + le32 (0) + le32 (0) + le32 (0) + le32 (0))
              + chunk ("fmt ", mono16) + chunkClaiming ("data", 0xffffffff, body) },
    };
}

TEST (BadWavFiles, AreRewrittenWithTheSameSamplesOrLeftByteForByte)
{
    qevtest::TempFolder temp;
    std::map<std::string, int> counts;

    for (const auto& bad : badWavs())
    {
        SCOPED_TRACE (bad.name);
        const auto file = temp.file (juce::String (bad.name) + ".wav");
        ASSERT_TRUE (file.replaceWithData (bad.bytes.data(), bad.bytes.size()));
        // Has to come before normalise, which works on this same file: afterwards the original's
        // samples could no longer be decoded from it.
        const auto before = qevtest::decodeWithFFmpeg (file);

        const auto result = WavNormaliser::normalise (file.getFullPathName());
        const auto after = qevtest::contentsOf (file);
        // Holds for every result, whether the file was rewritten or left alone.
        EXPECT_FALSE (WavNormaliser::temporaryFileFor (file).exists());

        // (JUCE's MemoryBlock comparison passes a null pointer to memcmp for empty blocks.)
        const bool unchanged =
            after.getSize() == bad.bytes.size()
            && (bad.bytes.empty() || std::memcmp (after.getData(), bad.bytes.data(), bad.bytes.size()) == 0);
        std::string verdict;

        if (result == WavNormaliser::Result::rewritten)
        {
            const auto decoded = qevtest::decodeWithFFmpeg (file);
            // The exit status counts as well as the samples. A file that FFmpeg refuses passes if
            // the rewrite is refused with the same status and the same decoded bytes.
            const bool sameSamples =
                decoded.exitCode == before.exitCode && qevtest::sameBytes (decoded.samples, before.samples);
            EXPECT_TRUE (sameSamples)
                << "FFmpeg decodes " << before.samples.getSize() << " bytes (status " << before.exitCode
                << ") from the original, " << decoded.samples.getSize() << " (status " << decoded.exitCode
                << ") from the rewrite";
            verdict = sameSamples ? "rewritten, same samples" : "FAULT: rewritten, other samples";
        }
        else
        {
            // Any result other than rewritten promises an untouched file, so the reason for
            // leaving it doesn't matter here.
            EXPECT_TRUE (unchanged);
            verdict = unchanged ? "left byte for byte" : "FAULT: changed";
        }

        // A failed expectation doesn't end the loop, so faults are tallied too. A failed write of
        // the input does end the test, and then no summary is printed.
        ++counts[verdict];
        std::cout << "  " << bad.name << ": " << verdict << std::endl;
    }

    std::cout << "FIGURE bad WAV files:";
    for (auto& [verdict, count] : counts)
        std::cout << " " << verdict << " " << count << ";";
    std::cout << std::endl;
}

} // namespace

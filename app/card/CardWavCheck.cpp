/*
 * Turns one parsed WAV entry into at most two findings: one for its header and chunk layout, one
 * for a format that differs from the target. Problem texts are gathered step by step, while two
 * flags record whether the sample bytes can be kept and whether the rewrite must read on to the
 * end of the file. The format is read first, because the length checks need its block size and
 * rate. The flags and the differences then decide the mend.
 */
#include "CardWavCheck.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>

namespace CardCheck
{
namespace
{
juce::String textOf (const std::string& bytes) { return juce::PathText::fromBytes (bytes); }

// Widened to 32 bits, so that tags and sizes compare and convert without sign trouble. The caller
// makes sure that the bytes are there.
juce::uint32 le16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }
juce::uint32 le32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }

// With this tag the real format tag is the first two bytes of the sub-format GUID, at byte 24 of
// the chunk's body.
constexpr juce::uint32 extensibleTag = 0xfffe;

// The tail that every WAVE_FORMAT_EXTENSIBLE sub-format GUID of a plain format tag has.
constexpr juce::uint8 subFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

juce::String joined (const juce::StringArray& parts) { return parts.joinIntoString ("; "); }
} // namespace

// Adds decimals until the two texts differ, four at most. At 176400 bytes a second, 1764000 and
// 1767528 bytes both read "10.0" with one decimal, so the result is "10.00" and "10.02". byteRate
// must not be 0; judgeWav calls this only when it is above 0.
std::pair<juce::String, juce::String>
secondsTexts (juce::int64 first, juce::int64 second, juce::int64 byteRate)
{
    const auto text = [byteRate] (juce::int64 bytes, int decimals)
    { return juce::String ((double) bytes / (double) byteRate, decimals); };
    int decimals = 1;

    while (decimals < 4 && text (first, decimals) == text (second, decimals))
        ++decimals;

    return { text (first, decimals), text (second, decimals) };
}

/** The findings of a ".wav" file: its header against the canonical one, the sound its
    header counts against the sound the file holds, its format against the target. */
void judgeWav (const Entry& entry, const Target& target, std::vector<Finding>& findings)
{
    if (!entry.wav.has_value())
    {
        findings.push_back (
            { Kind::notCanonical, entry.name, { "not a RIFF/WAVE file", {} }, Mend::convert });
        return;
    }

    const auto& wav = *entry.wav;
    const auto& layout = wav.layout;
    juce::StringArray problems;
    // Only ever goes from true to false. Once false, the samples cannot simply be put behind a new
    // header, and the mend is a conversion.
    bool samplesCanStay = true;

    const auto* fmt = layout.find ("fmt ");
    const auto* data = layout.find ("data");

    // The first 16 bytes of the "fmt " body: tag at 0, channels at 2, rate at 4, block size at 12,
    // bits at 14. They mean something only when formatKnown is true.
    juce::uint8 format[16]{};
    bool formatKnown = false;

    if (fmt == nullptr || wav.format.size() < 16)
    {
        problems.add (LocalisableText{ "no usable \"fmt \" chunk", {} }.translated());
        samplesCanStay = false;
    }
    else
    {
        std::copy (wav.format.begin(), wav.format.begin() + 16, format);
        // Stays true even if the format proves inconsistent below, so the length checks may still
        // meet a block size or rate of 0 and have to guard against it.
        formatKnown = true;

        if (le16 (format) == extensibleTag)
        {
            problems.add (LocalisableText{ "an extensible \"fmt \" chunk", {} }.translated());
            // The GUID fills bytes 24 to 39, hence the 40 bytes; its fixed tail starts after the
            // two tag bytes, at 26. A GUID that names the extensible tag again would leave no
            // plain tag to use.
            const bool plainSubFormat =
                wav.format.size() >= 40
                && std::equal (subFormatTail, subFormatTail + 14, wav.format.begin() + 26)
                && le16 (wav.format.data() + 24) != extensibleTag;

            if (plainSubFormat)
            {
                // The plain tag takes the place of the extensible one, so that the checks below
                // judge the file as the plain WAV a rewrite would make of it.
                format[0] = wav.format[24];
                format[1] = wav.format[25];
            }
            else
                samplesCanStay = false;
        }
        else if (fmt->declaredSize != 16)
            problems.add (
                LocalisableText{ "a \"fmt \" chunk of %1 bytes", { juce::String (fmt->declaredSize) } }
                    .translated());

        if (!juce::CanonicalWav::hasConsistentFormat (format))
        {
            problems.add (LocalisableText{ "a \"fmt \" chunk that players cannot read", {} }.translated());
            samplesCanStay = false;
        }
    }

    for (const auto& chunk : layout.chunks)
    {
        // Compared by address, not by id: a second "fmt " or "data" chunk is still reported as an
        // extra one.
        if (&chunk == fmt || &chunk == data)
            continue;

        // Without a "data" chunk, every other chunk counts as standing before the samples.
        const bool before = data == nullptr || chunk.offset < data->offset;
        problems.add (LocalisableText{ before ? "a \"%1\" chunk of %2 bytes before the samples"
                                              : "a \"%1\" chunk of %2 bytes after the samples",
                                       { textOf (chunk.id), juce::String (chunk.declaredSize) } }
                          .translated());
    }

    bool keepsSamplesPastHeader = false;

    if (data == nullptr)
    {
        problems.add (LocalisableText{ "no \"data\" chunk", {} }.translated());
        samplesCanStay = false;
    }
    else
    {
        const auto declared = data->declaredSize;
        const auto available = entry.size - data->bodyStart();
        const auto blockAlign = formatKnown ? (juce::int64) le16 (format + 12) : 0;
        // Worked out from block size and rate, not read from the header's own byte rate field: 4
        // bytes a block at 44100 Hz give 176400. It is 0 when the format is unknown, which keeps
        // the seconds below from dividing by it.
        const auto byteRate = blockAlign * (formatKnown ? (juce::int64) le32 (format + 4) : 0);
        const bool dataIsLast = &layout.chunks.back() == data;

        // No chunk follows the samples the header counts, and at least a whole block does:
        // more sound than the header says, which a player given that header never plays.
        const auto past = available - declared - (declared & 1);
        // The odd byte taken off above is the pad byte that RIFF puts after a chunk of odd size.
        // With 1000 bytes declared, 1010 available and blocks of 4, 10 bytes lie past the samples,
        // which is more than a block, so they count as sound.
        const bool samplesPastHeader =
            dataIsLast && declared > 0 && !data->runsPastEnd && blockAlign > 0 && past >= blockAlign;
        // The sound really there. Where the header says 0 or too little, it is every whole block
        // up to the end of the file: 1010 bytes in blocks of 4 give 1008. Otherwise it is the
        // declared size, or less if the file ends sooner.
        const auto held = samplesPastHeader || declared == 0
                              ? available - (blockAlign > 0 ? available % blockAlign : 0)
                              : std::min (declared, available);
        const bool lengthDiffers = (declared == 0 && available > 0) || data->runsPastEnd || samplesPastHeader;

        // Under a millisecond apart, the bytes say more than the seconds.
        if (lengthDiffers && byteRate > 0 && std::abs (held - declared) * 1000 >= byteRate)
        {
            const auto [given, holds] = secondsTexts (declared, held, byteRate);
            problems.add (LocalisableText{
                held < declared ? "its header gives %1 seconds of sound, the file holds only %2 (cut short)"
                                : "its header gives %1 seconds of sound, the file holds %2 seconds",
                { given,
                  holds } }.translated());
        }
        else if (declared == 0 && available > 0)
            problems.add (LocalisableText{ "a \"data\" size of 0", {} }.translated());
        else if (data->runsPastEnd)
            problems.add (LocalisableText{ "a \"data\" size of %1 bytes where the file holds %2 (cut short)",
                                           { juce::String (declared), juce::String (available) } }
                              .translated());
        else if (samplesPastHeader)
            problems.add (
                LocalisableText{ "%1 bytes after the samples", { juce::String (past) } }.translated());

        // The rewrite that keeps every whole block: also for a size of 0 whose samples end
        // inside a block, which the plain rewrite would copy whole.
        keepsSamplesPastHeader = samplesPastHeader || (declared == 0 && held != available);

        // A cut inside a block rules out a plain copy: 998 bytes held in blocks of 4 leave 2 over.
        // So do an unknown block size and more data than a canonical header can count.
        if (blockAlign == 0 || held % blockAlign != 0 || held > juce::CanonicalWav::maxDataSize)
            samplesCanStay = false;
    }

    // Bytes that no chunk holds and that are not samples: less than a block after the
    // samples, or anything after a later chunk.
    const auto unheld =
        data != nullptr && data->declaredSize != 0 && !keepsSamplesPastHeader ? layout.bytesAfterChunks() : 0;

    // Bytes already counted as sound, past the header's size or after a size of 0, are left out of
    // unheld, so that they are not reported twice.
    if (unheld > 0)
        problems.add (LocalisableText{ data != nullptr && &layout.chunks.back() == data
                                           ? "%1 bytes after the samples"
                                           : "%1 bytes that no chunk holds",
                                       { juce::String (unheld) } }
                          .translated());

    // A RIFF size leaves out the first 8 bytes, so a file of 1044 bytes should say 1036. It is
    // looked at only when nothing else is wrong, since any other problem brings a new header
    // anyway.
    if (problems.isEmpty() && layout.riffSize != entry.size - 8)
        problems.add (LocalisableText{ "a RIFF size of %1 where the file holds %2",
                                       { juce::String (layout.riffSize), juce::String (entry.size - 8) } }
                          .translated());

    // Canonical offsets: 12 bytes of RIFF header, then 8 + 16 bytes of "fmt ", which puts "data"
    // at 36. Extra chunks and other "fmt " sizes have been reported by now, so what is left is the
    // order.
    if (problems.isEmpty() && (fmt == nullptr || fmt->offset != 12 || data == nullptr || data->offset != 36))
        problems.add (LocalisableText{ "chunks out of the canonical order", {} }.translated());

    juce::StringArray differences;

    // A format that cannot be kept is not compared: its mend is a conversion already.
    if (formatKnown && samplesCanStay)
    {
        const auto tag = le16 (format);
        const auto channels = (int) le16 (format + 2);
        const auto rate = (int) le32 (format + 4);
        const auto bits = (int) le16 (format + 14);
        const bool isFloat = tag == juce::CanonicalWav::ieeeFloat;

        // A target value of 0, or an isFloat that is not set, asks for nothing and matches every
        // file.
        if (target.sampleRate != 0 && rate != target.sampleRate)
            differences.add (LocalisableText{ "%1 Hz, not %2 Hz",
                                              { juce::String (rate), juce::String (target.sampleRate) } }
                                 .translated());

        if (target.bits != 0 && bits != target.bits)
            differences.add (
                LocalisableText{ "%1-bit, not %2-bit", { juce::String (bits), juce::String (target.bits) } }
                    .translated());

        // A-law and mu-law count as a difference even when the target leaves isFloat open, but are
        // not named again when the float mismatch has been.
        if (target.isFloat.has_value() && isFloat != *target.isFloat)
            differences.add (LocalisableText{
                isFloat ? "float samples, not integer" : "integer samples, not float",
                {} }.translated());
        else if (tag == juce::CanonicalWav::aLaw || tag == juce::CanonicalWav::muLaw)
            differences.add (LocalisableText{ "A-law or mu-law samples", {} }.translated());

        if (target.channels != 0 && channels != target.channels)
            differences.add (LocalisableText{ "channels: %1, not %2",
                                              { juce::String (channels), juce::String (target.channels) } }
                                 .translated());
    }

    // FFmpeg reads no further than the header's size: the samples past it are kept by the
    // rewrite, before any conversion.
    const auto mend = !samplesCanStay          ? Mend::convert
                      : keepsSamplesPastHeader ? Mend::rewriteToTheEnd
                      : differences.isEmpty()  ? Mend::rewrite
                                               : Mend::convert;

    // Both findings can be made for one file with different mends: with samples past the header
    // and another format, this one asks for rewriteToTheEnd and the next for convert.
    if (!problems.isEmpty())
        findings.push_back (
            { Kind::notCanonical, entry.name, { "not a canonical WAV: %1", { joined (problems) } }, mend });

    if (!differences.isEmpty())
        findings.push_back ({ Kind::notChosenFormat,
                              entry.name,
                              { "not in the chosen format: %1", { joined (differences) } },
                              Mend::convert });
}

} // namespace CardCheck

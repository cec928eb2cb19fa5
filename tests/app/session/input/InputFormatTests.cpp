// Every format the input list takes, proved with the FFmpeg the program runs: one small file
// of each, dropped as a folder, queued and converted through the command lines the program
// builds, each ending as a canonical WAV.
#include "../ConversionRun.h"

#include <CaseName.h>
#include <ConversionCommand.h>
#include <InputFileList.h>
#include <InputFormats.h>
#include <Localisation.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <iostream>
#include <set>

namespace
{
enum class Maker
{
    ffmpegAudio, // FFmpeg writes it from a tone
    ffmpegVideo, // FFmpeg writes it from a tone and a small picture
    handMade,    // FFmpeg writes no such file: the test writes its bytes (writeHandMade)
    mpcenc,      // Musepack's own encoder, from a WAV
    decoderOnly  // nothing on Debian writes it: FFmpeg's demuxer and decoder are checked
};

struct Format
{
    const char* extension;
    Maker maker;
    const char* options = ""; // FFmpeg's options for writing it
};

// clang-format off
const Format formats[] = {
    { ".wav",  Maker::ffmpegAudio },
    { ".ogg",  Maker::ffmpegAudio, "-c:a libvorbis" },
    { ".au",   Maker::ffmpegAudio },
    { ".aac",  Maker::ffmpegAudio, "-c:a aac -f adts" },
    { ".ec3",  Maker::ffmpegAudio, "-c:a eac3 -f eac3" },
    { ".caf",  Maker::ffmpegAudio },
    { ".aif",  Maker::ffmpegAudio, "-f aiff" },
    { ".ape",  Maker::decoderOnly, "ape" },
    { ".mp3",  Maker::ffmpegAudio },
    { ".wma",  Maker::ffmpegAudio },
    { ".flac", Maker::ffmpegAudio },
    { ".m4a",  Maker::ffmpegAudio, "-c:a aac" },
    { ".m4b",  Maker::ffmpegAudio, "-c:a aac -f ipod" },
    { ".opus", Maker::ffmpegAudio, "-c:a libopus" },
    { ".oga",  Maker::ffmpegAudio, "-c:a flac -f ogg" },
    { ".spx",  Maker::ffmpegAudio, "-c:a libspeex -ar 16000 -f ogg" },
    { ".aiff", Maker::ffmpegAudio },
    { ".aifc", Maker::ffmpegAudio, "-c:a pcm_s16be -f aiff" },
    { ".wv",   Maker::ffmpegAudio },
    { ".mka",  Maker::ffmpegAudio },
    { ".mp2",  Maker::ffmpegAudio },
    { ".mpga", Maker::ffmpegAudio, "-c:a libmp3lame -f mp3" },
    { ".ac3",  Maker::ffmpegAudio },
    { ".eac3", Maker::ffmpegAudio },
    { ".dts",  Maker::ffmpegAudio, "-strict -2 -ar 48000" },
    { ".amr",  Maker::handMade },
    { ".tta",  Maker::ffmpegAudio },
    { ".w64",  Maker::ffmpegAudio },
    { ".rf64", Maker::ffmpegAudio, "-f wav -rf64 always" },
    { ".mpc",  Maker::mpcenc },
    { ".dsf",  Maker::handMade },
    { ".dff",  Maker::handMade },
    { ".ra",   Maker::ffmpegAudio, "-c:a real_144 -ar 8000 -f rm" },
    { ".snd",  Maker::ffmpegAudio, "-f au" },
    { ".mp4",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac" },
    { ".m4v",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac -f mp4" },
    { ".mov",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac" },
    { ".mkv",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac" },
    { ".webm", Maker::ffmpegVideo, "-c:v libvpx -c:a libopus" },
    { ".avi",  Maker::ffmpegVideo, "-c:v mpeg4 -c:a libmp3lame" },
    { ".wmv",  Maker::ffmpegVideo, "-c:v wmv2 -c:a wmav2" },
    { ".asf",  Maker::ffmpegVideo, "-c:v wmv2 -c:a wmav2" },
    { ".flv",  Maker::ffmpegVideo, "-c:v flv1 -c:a libmp3lame" },
    { ".f4v",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac" },
    { ".3gp",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac" },
    { ".3g2",  Maker::ffmpegVideo, "-c:v libx264 -c:a aac" },
    { ".ts",   Maker::ffmpegVideo, "-c:v mpeg2video -c:a mp2" },
    { ".m2ts", Maker::ffmpegVideo, "-c:v mpeg2video -c:a ac3 -f mpegts -mpegts_m2ts_mode 1" },
    { ".mts",  Maker::ffmpegVideo, "-c:v mpeg2video -c:a ac3 -f mpegts -mpegts_m2ts_mode 1" },
    { ".mpg",  Maker::ffmpegVideo, "-c:v mpeg2video -c:a mp2" },
    { ".mpeg", Maker::ffmpegVideo, "-c:v mpeg2video -c:a mp2" },
    { ".vob",  Maker::ffmpegVideo, "-c:v mpeg2video -c:a ac3 -f vob" },
    { ".ogv",  Maker::ffmpegVideo, "-c:v libtheora -c:a libvorbis" },
    { ".rm",   Maker::ffmpegVideo, "-c:v rv10 -c:a ac3 -f rm" },
    { ".rmvb", Maker::ffmpegVideo, "-c:v rv10 -c:a ac3 -f rm" },
};
// clang-format on

void appendBigEndian (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

/** Writes 0.2 s of a format FFmpeg reads but does not write: AMR-NB at 12.2 kbit/s (ten
    frames), or one channel of DSD64 silence (0x69) in DSF or DSDIFF. */
bool writeHandMade (const juce::File& file, const juce::String& extension)
{
    juce::MemoryOutputStream out;

    if (extension == ".amr")
    {
        out.write ("#!AMR\n", 6);

        for (int frame = 0; frame < 10; ++frame)
        {
            out.writeByte (0x3c); // frame header: mode 7, quality bit set
            out.writeRepeatedByte (0, 31);
        }
    }
    else if (extension == ".dsf")
    {
        const juce::uint64 dataBytes = 18 * 4096; // whole blocks of 4096 bytes per channel
        out.write ("DSD ", 4);
        out.writeInt64 (28);
        out.writeInt64 ((juce::int64) (28 + 52 + 12 + dataBytes));
        out.writeInt64 (0); // no metadata
        out.write ("fmt ", 4);
        out.writeInt64 (52);
        out.writeInt (1);       // version
        out.writeInt (0);       // DSD raw
        out.writeInt (1);       // mono
        out.writeInt (1);       // one channel
        out.writeInt (2822400); // DSD64
        out.writeInt (1);       // one bit a sample, least significant first
        out.writeInt64 ((juce::int64) dataBytes * 8);
        out.writeInt (4096); // block size per channel
        out.writeInt (0);
        out.write ("data", 4);
        out.writeInt64 ((juce::int64) (12 + dataBytes));
        out.writeRepeatedByte (0x69, dataBytes);
    }
    else if (extension == ".dff")
    {
        const juce::uint64 dataBytes = 70560;
        const char compressionName[] = "not compressed"; // 14 bytes: with its count, odd, so padded
        juce::MemoryOutputStream properties;
        properties.write ("SND ", 4);
        properties.write ("FS  ", 4);
        appendBigEndian (properties, 4, 8);
        appendBigEndian (properties, 2822400, 4);
        properties.write ("CHNL", 4);
        appendBigEndian (properties, 6, 8);
        appendBigEndian (properties, 1, 2);
        properties.write ("C   ", 4);
        properties.write ("CMPR", 4);
        appendBigEndian (properties, 4 + 1 + 14, 8);
        properties.write ("DSD ", 4);
        properties.writeByte (14);
        properties.write (compressionName, 14);
        properties.writeByte (0); // pad

        const juce::uint64 bodyBytes = 4 + (12 + 4) + (12 + properties.getDataSize()) + (12 + dataBytes);
        out.write ("FRM8", 4);
        appendBigEndian (out, bodyBytes, 8);
        out.write ("DSD ", 4);
        out.write ("FVER", 4);
        appendBigEndian (out, 4, 8);
        appendBigEndian (out, 0x01050000, 4);
        out.write ("PROP", 4);
        appendBigEndian (out, properties.getDataSize(), 8);
        out << properties.getMemoryBlock();
        out.write ("DSD ", 4);
        appendBigEndian (out, dataBytes, 8);
        out.writeRepeatedByte (0x69, dataBytes);
    }
    else
    {
        return false;
    }

    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** True when FFmpeg's list (of "-demuxers" or "-decoders") names the component. */
bool ffmpegLists (const juce::String& listOption, const juce::String& name)
{
    juce::String list;

    if (qevtest::runShell ("/usr/bin/ffmpeg -hide_banner " + listOption, &list) != 0)
        return false;

    for (const auto& line : juce::StringArray::fromLines (list))
    {
        auto words = juce::StringArray::fromTokens (line, " ", "");
        words.removeEmptyStrings();

        if (words.size() >= 2 && words[1] == name)
            return true;
    }

    return false;
}

/** The extension in lower case, or with every other letter in upper case, so that the whole
    chain meets both. */
juce::String spelledForTest (const juce::String& extension, size_t index)
{
    if (index % 2 == 0)
        return extension;

    auto mixed = extension;
    for (int i = 1; i < mixed.length(); i += 2)
        mixed = mixed.replaceSection (i, 1, mixed.substring (i, i + 1).toUpperCase());
    return mixed;
}
} // namespace

TEST (InputFormats, EveryAcceptedExtensionHasItsCheckHere)
{
    juce::StringArray tested;

    for (const auto& format : formats)
        tested.add (format.extension);

    EXPECT_EQ (tested, InputFormats::acceptedExtensions());
}

TEST (InputFormats, FormatsNothingOnDebianWritesAreReadByFFmpeg)
{
    for (const auto& format : formats)
    {
        if (format.maker != Maker::decoderOnly)
            continue;

        EXPECT_TRUE (ffmpegLists ("-demuxers", format.options)) << format.extension;
        EXPECT_TRUE (ffmpegLists ("-decoders", format.options)) << format.extension;
    }
}

TEST (InputFormats, EveryFormatDroppedAsAFolderIsConvertedIntoACanonicalWav)
{
    qevtest::TempFolder temp;
    const auto folder = temp.file ("dropped");
    ASSERT_TRUE (folder.createDirectory());

    // One FFmpeg run writes every file FFmpeg can write: a tone of 0.2 s, and for videos a
    // small picture beside it.
    juce::String command = "/usr/bin/ffmpeg -nostdin -v error"
                           " -f lavfi -i sine=frequency=440:duration=0.2:sample_rate=44100"
                           " -f lavfi -i color=size=32x32:rate=10:duration=0.2";
    std::vector<juce::File> inputs;
    const auto mpcSource = temp.file ("mpc source.wav");
    command << " -map 0:a " << mpcSource.getFullPathName().quoted();

    for (size_t i = 0; i < std::size (formats); ++i)
    {
        const auto& format = formats[i];
        const auto made = folder.getChildFile ("sample" + juce::String (format.extension));
        inputs.push_back (made);

        if (format.maker == Maker::ffmpegAudio || format.maker == Maker::ffmpegVideo)
            command << (format.maker == Maker::ffmpegVideo ? " -map 1:v -map 0:a " : " -map 0:a ")
                    << format.options << " " << made.getFullPathName().quoted();
    }

    juce::String log;
    ASSERT_EQ (qevtest::runShell (command + " -y 2>&1", &log), 0) << log;
    ASSERT_EQ (qevtest::runShell ("mpcenc --silent --overwrite " + mpcSource.getFullPathName().quoted() + " "
                                      + folder.getChildFile ("sample.mpc").getFullPathName().quoted()
                                      + " 2>&1",
                                  &log),
               0)
        << log;

    juce::StringArray expectedList;

    for (size_t i = 0; i < std::size (formats); ++i)
    {
        if (formats[i].maker == Maker::decoderOnly)
        {
            inputs[i] = juce::File();
            continue;
        }

        if (formats[i].maker == Maker::handMade)
        {
            ASSERT_TRUE (writeHandMade (inputs[i], formats[i].extension)) << formats[i].extension;
        }

        ASSERT_TRUE (inputs[i].existsAsFile()) << formats[i].extension;
        const auto renamed = folder.getChildFile ("sample" + spelledForTest (formats[i].extension, i));
        ASSERT_TRUE (inputs[i].moveFileTo (renamed));
        inputs[i] = renamed;
        expectedList.add (renamed.getFullPathName());
    }

    // The drop takes every file of the folder.
    const auto dropped = InputFileList::addDroppedFiles ("", { folder.getFullPathName() });
    EXPECT_EQ (dropped.filesNotAdded, 0);
    expectedList.sortNatural();
    EXPECT_EQ (juce::StringArray::fromLines (dropped.listText), expectedList);

    juce::Array<juce::CommandRunner::CommandInfo> queue;
    const auto plan = ConversionCommand::queueConversions (dropped.listText,
                                                           "/usr/bin/ffmpeg",
                                                           "-ac 1 -ar 8000 -acodec pcm_s16le",
                                                           queue);
    EXPECT_EQ (plan.queued, expectedList.size());

    for (const auto& skipped : plan.skipped)
        ADD_FAILURE() << "not queued: " << skipped.line << " (" << skipped.reason << ")";

    // Two at a time, as on a machine with two cores.
    qevtest::ConversionRun run (2);
    ASSERT_TRUE (run.runToTheEnd (dropped.listText, "/usr/bin/ffmpeg", "-ac 1 -ar 8000 -acodec pcm_s16le"));
    std::set<juce::String> converted;

    for (const auto& ended : run.ended())
    {
        SCOPED_TRACE (ended.progress.inputPath.toStdString());
        EXPECT_TRUE (ended.converted)
            << ended.progress.outcome.describe() << ": " << ended.progress.lastOutputLine;

        // At least 0.1 s of samples at 8 kHz, 16 bits, after the canonical header.
        EXPECT_GE (juce::File (ended.progress.outputPath).getSize() - 44, 1600);

        if (ended.converted)
            converted.insert (ended.progress.inputPath);
    }

    for (const auto& input : inputs)
    {
        if (input != juce::File())
        {
            EXPECT_EQ (converted.count (input.getFullPathName()), 1u) << input.getFileName();
        }
    }

    std::cout << "FIGURE input formats: " << converted.size() << " of " << expectedList.size()
              << " generated files converted to a canonical WAV" << std::endl;
}

namespace
{
// A video with several audio tracks: the log names the one converted, so that the user
// knows which language or mix they will hear; a file with one says nothing of it.
struct AudioTracksCase
{
    std::string name;
    const char* tracks; ///< FFmpeg's options for the audio tracks, after one video and three tones
    int audioTracks;
    const char* expected; ///< the line in the file's block; nothing when empty
};

void PrintTo (const AudioTracksCase& c, std::ostream* out) { *out << c.name; }

class AudioTracks : public ::testing::TestWithParam<AudioTracksCase>
{
};

TEST_P (AudioTracks, TheLogNamesTheTrackConverted)
{
    const auto& c = GetParam();
    installTranslationTable (TranslationTable::english);
    qevtest::TempFolder temp;
    const auto video = temp.file ("film.mp4");
    juce::String maps = "-map 0:v";

    for (int i = 1; i <= c.audioTracks; ++i)
        maps << " -map " << i << ":a";

    ASSERT_EQ (qevtest::runShell (
                   "/usr/bin/ffmpeg -nostdin -v error -f lavfi -i testsrc=d=1:s=160x120 "
                   "-f lavfi -i sine=f=440:d=1 -f lavfi -i sine=f=660:d=1 -f lavfi -i sine=f=880:d=1 "
                   + maps + " " + c.tracks + " -c:v mpeg4 -c:a aac -y " + video.getFullPathName().quoted()),
               0);

    qevtest::ConversionRun run;
    ASSERT_TRUE (run.runToTheEnd (video.getFullPathName(), "/usr/bin/ffmpeg", "-acodec pcm_s16le"));
    ASSERT_EQ (run.ended().size(), 1u);
    EXPECT_TRUE (run.ended()[0].converted);
    const auto log = run.session.getLog().getText();

    if (juce::String (c.expected).isEmpty())
    {
        EXPECT_FALSE (log.contains ("audio streams")) << log;
        EXPECT_FALSE (run.ended()[0].audioStream.has_value());
    }
    else
        EXPECT_TRUE (log.contains (juce::String ("Conversion successful\n") + c.expected + "\n\n")) << log;
}

INSTANTIATE_TEST_SUITE_P (
    InputFormats,
    AudioTracks,
    ::testing::Values (AudioTracksCase{ "OneTrack", "-ac 2", 1, "" },
                       AudioTracksCase{
                           "TwoTracksTheStereoDefault",
                           "-ac:a:0 2 -ac:a:1 1 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra",
                           2,
                           "2 audio streams: converted stream 1 (eng, stereo), the default" },
                       AudioTracksCase{ "ThreeTracksTheDefaultAndNoLanguage",
                                        "-ac:a:0 2 -ac:a:1 1 -ac:a:2 6 -metadata:s:a:1 language=fra",
                                        3,
                                        "3 audio streams: converted stream 1 (stereo), the default" }),
    qevtest::CaseName());
} // namespace

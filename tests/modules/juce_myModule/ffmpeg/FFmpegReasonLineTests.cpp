// FFmpegReasonLine against FFmpeg's own output: each case is what Debian's FFmpeg printed
// (banner, stream description, progress and all) when a conversion met that fault, with the
// folders renamed and the progress of the long runs shortened; the reason must be the line
// that names the cause, kept whole.

#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

using juce::FFmpegReasonLine;

namespace
{
// One row of the table: a label, the console text fed in and the exact reason expected back. The
// three members share one type and rows are filled by position, so swapping two of them still
// compiles and shows up only as a failing comparison. They point at string literals, which live
// for the whole program, so nothing here owns or frees memory.
struct ReasonCase
{
    // Streamed into the assertion message and used for nothing else. The rows run inside a single
    // test, so this label is what tells a reader which one failed.
    const char* what;
    // Read as UTF-8 up to the terminating null. The rows use raw literals with the delimiter
    // "ffmpeg", so quotes, backslashes and parentheses in the console text need no escaping, and
    // the text ends just at the closing delimiter. Indentation and the spaces after a progress
    // line are therefore part of the data; an editor that strips trailing blanks would change the
    // input.
    const char* output;
    // Compared character for character. Usually it is one line of the output, with a leading tag
    // such as "[wav @ 0x55e0fcf31240]" left on. The two mp3 rows that end in "Invalid argument"
    // after a reader's message differ: the path comes from the last line and the message from the
    // tagged line before it, without its tag, which gives "/music/notaudio.mp3: Failed to read
    // frame size: Could not seek to 6023."
    const char* reason;
};

// The array takes its size from its rows, so a new row is tested without further changes. Keep the
// full disk row first: the line-by-line test reads it as realOutputs[0] and relies on its reason
// not being empty. That row also has several candidates, since three lines end in "No space left
// on device". Two of them name the file, and the later of those, "Error closing file ...", is
// expected, although progress lines stand between them and "Conversion failed!" follows.
const ReasonCase realOutputs[] = {
    { "An output folder on a full disk",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
  built with gcc 12 (Debian 12.2.0-14+deb12u1)
  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened --libdir=/usr/lib/x86_64-linux-gnu --incdir=/usr/include/x86_64-linux-gnu --arch=amd64 --enable-gpl --disable-stripping --enable-gnutls --enable-ladspa --enable-libaom --enable-libass --enable-libbluray --enable-libbs2b --enable-libcaca --enable-libcdio --enable-libcodec2 --enable-libdav1d --enable-libflite --enable-libfontconfig --enable-libfreetype --enable-libfribidi --enable-libglslang --enable-libgme --enable-libgsm --enable-libjack --enable-libmp3lame --enable-libmysofa --enable-libopenjpeg --enable-libopenmpt --enable-libopus --enable-libpulse --enable-librabbitmq --enable-librist --enable-librubberband --enable-libshine --enable-libsnappy --enable-libsoxr --enable-libspeex --enable-libsrt --enable-libssh --enable-libsvtav1 --enable-libtheora --enable-libtwolame --enable-libvidstab --enable-libvorbis --enable-libvpx --enable-libwebp --enable-libx265 --enable-libxml2 --enable-libxvid --enable-libzimg --enable-libzmq --enable-libzvbi --enable-lv2 --enable-omx --enable-openal --enable-opencl --enable-opengl --enable-sdl2 --disable-sndio --enable-libjxl --enable-pocketsphinx --enable-librsvg --enable-libmfx --enable-libdc1394 --enable-libdrm --enable-libiec61883 --enable-chromaprint --enable-frei0r --enable-libx264 --enable-libplacebo --enable-librav1e --enable-shared
  libavutil      57. 28.100 / 57. 28.100
  libavcodec     59. 37.100 / 59. 37.100
  libavformat    59. 27.100 / 59. 27.100
  libavdevice    59.  7.100 / 59.  7.100
  libavfilter     8. 44.100 /  8. 44.100
  libswscale      6.  7.100 /  6.  7.100
  libswresample   4.  7.100 /  4.  7.100
  libpostproc    56.  6.100 / 56.  6.100
Input #0, flac, from '/music/full/long.flac':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:20.00, start: 0.000000, bitrate: 34 kb/s
  Stream #0:0: Audio: flac, 8000 Hz, mono, s16
Stream mapping:
  Stream #0:0 -> #0:0 (flac (native) -> pcm_s16le (native))
Press [q] to stop, [?] for help
Output #0, wav, to '/music/full/QEV_Wav/long.wav':
  Metadata:
    ISFT            : Lavf59.27.100
  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s16, 1411 kb/s
    Metadata:
      encoder         : Lavc59.37.100 pcm_s16le
size=      12kB time=00:00:00.07 bitrate=1420.1kbits/s speed= 106x    
av_interleaved_write_frame(): No space left on device
Error writing trailer of /music/full/QEV_Wav/long.wav: No space left on device
size=     768kB time=00:00:05.97 bitrate=1053.1kbits/s speed= 846x    
video:0kB audio:1029kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown
Error closing file /music/full/QEV_Wav/long.wav: No space left on device
Conversion failed!
)ffmpeg",
      "Error closing file /music/full/QEV_Wav/long.wav: No space left on device" },
    { "An output folder on a read-only file system",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
Input #0, flac, from '/music/in.flac':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:20.00, start: 0.000000, bitrate: 34 kb/s
  Stream #0:0: Audio: flac, 8000 Hz, mono, s16
/music/ro/QEV_Wav/song.wav: Read-only file system
)ffmpeg",
      "/music/ro/QEV_Wav/song.wav: Read-only file system" },
    { "An output folder the user may not write to",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
Input #0, flac, from '/music/in.flac':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:20.00, start: 0.000000, bitrate: 34 kb/s
  Stream #0:0: Audio: flac, 8000 Hz, mono, s16
/music/locked/QEV_Wav/song.wav: Permission denied
)ffmpeg",
      "/music/locked/QEV_Wav/song.wav: Permission denied" },
    { "Random bytes named .wav",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
/music/rnd.wav: Invalid data found when processing input
)ffmpeg",
      "/music/rnd.wav: Invalid data found when processing input" },
    { "An m4a download cut short (no moov atom)",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
[mov,mp4,m4a,3gp,3g2,mj2 @ 0x559b053c08c0] moov atom not found
/music/t.m4a: Invalid data found when processing input
)ffmpeg",
      "/music/t.m4a: Invalid data found when processing input" },
    { "A FLAC cut inside its header",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
/music/t2000.flac: End of file
)ffmpeg",
      "/music/t2000.flac: End of file" },
    { "An input removed after it was queued",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
/music/gone.flac: No such file or directory
)ffmpeg",
      "/music/gone.flac: No such file or directory" },
    { "Random bytes named .mp3: the reader's own line, not \"Invalid argument\"",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
[mp3 @ 0x5582c83408c0] Format mp3 detected only with low score of 1, misdetection possible!
[mp3 @ 0x5582c83408c0] Failed to read frame size: Could not seek to 6023.
/music/notaudio.mp3: Invalid argument
)ffmpeg",
      "/music/notaudio.mp3: Failed to read frame size: Could not seek to 6023." },
    { "An empty .mp3",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
  built with gcc 12 (Debian 12.2.0-14+deb12u1)
  libavutil      57. 28.100 / 57. 28.100
[mp3 @ 0x55ec98a63880] Format mp3 detected only with low score of 1, misdetection possible!
[mp3 @ 0x55ec98a63880] Failed to read frame size: Could not seek to 1026.
/music/empty.mp3: Invalid argument
)ffmpeg",
      "/music/empty.mp3: Failed to read frame size: Could not seek to 1026." },
    { "\"Invalid argument\" with no line of the reader before it stays",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
Some plain line first
/music/odd.mp3: Invalid argument
)ffmpeg",
      "/music/odd.mp3: Invalid argument" },
    { "Text named .flac: no error text, the first failing step",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
  built with gcc 12 (Debian 12.2.0-14+deb12u1)
  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened --libdir=/usr/lib/x86_64-linux-gnu --incdir=/usr/include/x86_64-linux-gnu --arch=amd64 --enable-gpl --disable-stripping --enable-gnutls --enable-ladspa --enable-libaom --enable-libass --enable-libbluray --enable-libbs2b --enable-libcaca --enable-libcdio --enable-libcodec2 --enable-libdav1d --enable-libflite --enable-libfontconfig --enable-libfreetype --enable-libfribidi --enable-libglslang --enable-libgme --enable-libgsm --enable-libjack --enable-libmp3lame --enable-libmysofa --enable-libopenjpeg --enable-libopenmpt --enable-libopus --enable-libpulse --enable-librabbitmq --enable-librist --enable-librubberband --enable-libshine --enable-libsnappy --enable-libsoxr --enable-libspeex --enable-libsrt --enable-libssh --enable-libsvtav1 --enable-libtheora --enable-libtwolame --enable-libvidstab --enable-libvorbis --enable-libvpx --enable-libwebp --enable-libx265 --enable-libxml2 --enable-libxvid --enable-libzimg --enable-libzmq --enable-libzvbi --enable-lv2 --enable-omx --enable-openal --enable-opencl --enable-opengl --enable-sdl2 --disable-sndio --enable-libjxl --enable-pocketsphinx --enable-librsvg --enable-libmfx --enable-libdc1394 --enable-libdrm --enable-libiec61883 --enable-chromaprint --enable-frei0r --enable-libx264 --enable-libplacebo --enable-librav1e --enable-shared
  libavutil      57. 28.100 / 57. 28.100
  libavcodec     59. 37.100 / 59. 37.100
  libavformat    59. 27.100 / 59. 27.100
  libavdevice    59.  7.100 / 59.  7.100
  libavfilter     8. 44.100 /  8. 44.100
  libswscale      6.  7.100 /  6.  7.100
  libswresample   4.  7.100 /  4.  7.100
  libpostproc    56.  6.100 / 56.  6.100
[flac @ 0x555fbd2558c0] Format flac detected only with low score of 1, misdetection possible!
[flac @ 0x555fbd2558c0] Could not find codec parameters for stream 0 (Audio: flac, 0 channels): unspecified sample format
Consider increasing the value for the 'analyzeduration' (0) and 'probesize' (5000000) options
Input #0, flac, from '/music/text.flac':
  Duration: N/A, bitrate: N/A
  Stream #0:0: Audio: flac, 0 channels
Stream mapping:
  Stream #0:0 -> #0:0 (flac (native) -> pcm_s16le (native))
Press [q] to stop, [?] for help
Cannot determine format of input stream 0:0 after EOF
Error marking filters as finished
Conversion failed!
)ffmpeg",
      "Cannot determine format of input stream 0:0 after EOF" },
    { "A video without sound",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/music/vid.mp4':
  Metadata:
    major_brand     : isom
    minor_version   : 512
    compatible_brands: isomiso2avc1mp41
    encoder         : Lavf59.27.100
  Duration: 00:00:01.00, start: 0.000000, bitrate: 70 kb/s
  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive) (avc1 / 0x31637661), yuv444p(progressive), 320x240 [SAR 1:1 DAR 4:3], 61 kb/s, 25 fps, 25 tbr, 12800 tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : [0][0][0][0]
      encoder         : Lavc59.37.100 libx264
Output #0, wav, to '/music/QEV_Wav/vid.wav':
Output file #0 does not contain any stream
)ffmpeg",
      "Output file #0 does not contain any stream" },
    { "A WAV output past 4 GiB: FFmpeg warns and succeeds",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
Input #0, lavfi, from 'anullsrc=r=192000:cl=7.1':
  Duration: N/A, start: 0.000000, bitrate: 12288 kb/s
  Stream #0:0: Audio: pcm_u8, 192000 Hz, 7.1, u8, 12288 kb/s
Stream mapping:
  Stream #0:0 -> #0:0 (pcm_u8 (native) -> pcm_f64le (native))
Output #0, wav, to 'big.wav':
  Metadata:
    ISFT            : Lavf59.27.100
  Stream #0:0: Audio: pcm_f64le ([3][0][0][0] / 0x0003), 192000 Hz, 7.1, dbl, 98304 kb/s
    Metadata:
      encoder         : Lavc59.37.100 pcm_f64le
size=  131072kB time=00:00:10.92 bitrate=98302.1kbits/s speed=10.9x    
size= 3994368kB time=00:05:32.86 bitrate=98302.4kbits/s speed=  12x    
size= 4166656kB time=00:05:47.22 bitrate=98302.5kbits/s speed=12.3x    
[wav @ 0x55e0fcf31240] Filesize 4423680114 invalid for wav, output file will be broken
size= 4320000kB time=00:06:00.00 bitrate=98304.0kbits/s speed=12.6x    
video:0kB audio:4320000kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.000003%)ffmpeg",
      "[wav @ 0x55e0fcf31240] Filesize 4423680114 invalid for wav, output file will be broken" },
    { "Killed by Stop while converting: nothing names a cause",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
Input #0, lavfi, from 'anullsrc=r=192000:cl=7.1':
  Duration: N/A, start: 0.000000, bitrate: 12288 kb/s
  Stream #0:0: Audio: pcm_u8, 192000 Hz, 7.1, u8, 12288 kb/s
Stream mapping:
  Stream #0:0 -> #0:0 (pcm_u8 (native) -> pcm_f64le (native))
Output #0, wav, to 'big.wav':
  Metadata:
    ISFT            : Lavf59.27.100
  Stream #0:0: Audio: pcm_f64le ([3][0][0][0] / 0x0003), 192000 Hz, 7.1, dbl, 98304 kb/s
    Metadata:
      encoder         : Lavc59.37.100 pcm_f64le
size=  131072kB time=00:00:10.92 bitrate=98302.1kbits/s speed=10.9x    
size=  262144kB time=00:00:21.84 bitrate=98302.2kbits/s speed=10.9x    )ffmpeg",
      "" },
    { "Killed while waiting for its input (a FIFO): only the banner",
      R"ffmpeg(ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers
  built with gcc 12 (Debian 12.2.0-14+deb12u1)
  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened --libdir=/usr/lib/x86_64-linux-gnu --incdir=/usr/include/x86_64-linux-gnu --arch=amd64 --enable-gpl --disable-stripping --enable-gnutls --enable-ladspa --enable-libaom --enable-libass --enable-libbluray --enable-libbs2b --enable-libcaca --enable-libcdio --enable-libcodec2 --enable-libdav1d --enable-libflite --enable-libfontconfig --enable-libfreetype --enable-libfribidi --enable-libglslang --enable-libgme --enable-libgsm --enable-libjack --enable-libmp3lame --enable-libmysofa --enable-libopenjpeg --enable-libopenmpt --enable-libopus --enable-libpulse --enable-librabbitmq --enable-librist --enable-librubberband --enable-libshine --enable-libsnappy --enable-libsoxr --enable-libspeex --enable-libsrt --enable-libssh --enable-libsvtav1 --enable-libtheora --enable-libtwolame --enable-libvidstab --enable-libvorbis --enable-libvpx --enable-libwebp --enable-libx265 --enable-libxml2 --enable-libxvid --enable-libzimg --enable-libzmq --enable-libzvbi --enable-lv2 --enable-omx --enable-openal --enable-opencl --enable-opengl --enable-sdl2 --disable-sndio --enable-libjxl --enable-pocketsphinx --enable-librsvg --enable-libmfx --enable-libdc1394 --enable-libdrm --enable-libiec61883 --enable-chromaprint --enable-frei0r --enable-libx264 --enable-libplacebo --enable-librav1e --enable-shared
  libavutil      57. 28.100 / 57. 28.100
  libavcodec     59. 37.100 / 59. 37.100
  libavformat    59. 27.100 / 59. 27.100
  libavdevice    59.  7.100 / 59.  7.100
  libavfilter     8. 44.100 /  8. 44.100
  libswscale      6.  7.100 /  6.  7.100
  libswresample   4.  7.100 /  4.  7.100
  libpostproc    56.  6.100 / 56.  6.100
)ffmpeg",
      "" },
};

/** The output cut into console lines as the helper receives them: at CR and at LF. */
juce::StringArray consoleLines (const char* output)
{
    // The second argument is a set of separators, not a sequence, so each CR or LF cuts on its
    // own: "a\r\nb" gives "a", an empty entry and "b". Text that ends in a line feed likewise
    // leaves an empty last entry. Nothing is trimmed or dropped here, so whoever takes these lines
    // must cope with blank and indented ones.
    return juce::StringArray::fromTokens (juce::String::fromUTF8 (output), "\r\n", "");
}
} // namespace

// Runs whole console outputs through the static pick, so a change in how lines are ranked shows up
// against complete text with banner, stream list and progress. Some rows hold each other in
// balance: "Invalid data found when processing input" keeps its own line even after the tagged
// "moov atom not found", while "Invalid argument" gives way to the reader's message, but stays
// when just a plain line precedes it. Loosening one rule to suit a new row can break its
// neighbour.
TEST (FFmpegReasonLine, NamesTheCauseInRealFFmpegOutput)
{
    // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one run reports
    // each failing row. The expected text goes through the juce::String constructor for plain char
    // pointers, which is meant for ASCII, while the output is decoded as UTF-8; a reason with
    // other characters would need fromUTF8 here too.
    for (const auto& c : realOutputs)
        EXPECT_EQ (FFmpegReasonLine::pick (consoleLines (c.output)), juce::String (c.reason)) << c.what;
}

// Short handmade inputs pin down how candidates compete. For the same error, the line with the
// path wins whichever comes first: here it precedes the av_interleaved_write_frame() line and must
// stay, while in the full disk row it comes later and must take over. Simply keeping the last
// match would pass that row and fail here.
TEST (FFmpegReasonLine, PrefersTheLineThatNamesTheFileForTheSameError)
{
    // The type is local and unnamed because these cases need lines that are already separated,
    // where ReasonCase holds one block of text. The inner braces build the StringArray, and an
    // empty pair makes an array without entries, so pick is also tried on no input at all.
    const struct
    {
        // Handed to pick as it stands, without consoleLines, so the order of the strings is the
        // order in which the console printed them. That order matters: in the second case the disk
        // error wins because it follows the decoding errors.
        juce::StringArray lines;
        // Must match the chosen line in full, including any tag or path in front of the error
        // text.
        const char* reason;
    } cases[] = {
        // The same error, the file named first: the line with the path.
        { { "Error writing trailer of /m/QEV_Wav/a.wav: No space left on device",
            "av_interleaved_write_frame(): No space left on device" },
          "Error writing trailer of /m/QEV_Wav/a.wav: No space left on device" },
        // A later, different error wins even without a path: it is what ended the run.
        { { "[mp3float @ 0x1] Error while decoding stream #0:0: Invalid data found when processing input",
            "/m/a.mp3: Invalid data found when processing input",
            "av_interleaved_write_frame(): No space left on device" },
          "av_interleaved_write_frame(): No space left on device" },
        // An error text inside a line is no cause; only at its end, after ": ".
        { { "[wav @ 0x1] No space left on device, retrying", "Output file is empty, nothing was encoded" },
          "Output file is empty, nothing was encoded" },
        // Closing verdicts only when nothing else is there; "Conversion failed!" never.
        { { "Error marking filters as finished", "Conversion failed!" },
          "Error marking filters as finished" },
        { { "Conversion failed!" }, "" },
        { {}, "" },
    };

    // These cases carry no label, so the input lines joined with " | " identify a failure. For the
    // case without lines that message is empty.
    for (const auto& c : cases)
        EXPECT_EQ (FFmpegReasonLine::pick (c.lines), juce::String (c.reason))
            << c.lines.joinIntoString (" | ");
}

// Covers the other way in: one object fed through add, read with get and reset with clear. It is
// measured against the reason that pick must give for the same output in the table test, so the
// two routes are held to one result without calling pick here.
TEST (FFmpegReasonLine, AddingLineByLineGivesWhatPickGivesAndClearForgets)
{
    // The object carries what it has seen from one add to the next, so a single instance has to
    // receive the lines of a run in order, and needs clear before it serves another run.
    FFmpegReasonLine reason;

    // The array returned by consoleLines is a temporary, but the loop binds it directly and so
    // keeps it alive until the last pass. Lines are trimmed and blank ones skipped before add,
    // unlike in the table test, where pick gets them raw. "  built with gcc 12 ..." thus arrives
    // without its indent, and the empty entry after the final line feed is not passed on.
    for (const auto& line : consoleLines (realOutputs[0].output))
        if (line.trim().isNotEmpty())
            reason.add (line.trim());

    // Read after the last line, because the answer can still change while lines arrive: the "Error
    // writing trailer" line is a candidate until "Error closing file" replaces it. The "Conversion
    // failed!" that comes last must not displace that.
    EXPECT_EQ (reason.get(), juce::String (realOutputs[0].reason));

    // Has to come after the check above, since it discards the reason that check reads. The object
    // is reused on purpose: a fresh one would be empty anyway and prove nothing about clear.
    reason.clear();
    // Means something just because the object held a reason a moment ago. An empty string is how
    // get says that no cause is known, so callers must be ready for it.
    EXPECT_EQ (reason.get(), juce::String());
    // A closing verdict that names no cause, added to the cleared object as the sole line of a new
    // run.
    reason.add ("Conversion failed!");
    // Still empty: the verdict does not count as a reason even with no rival, and the disk error
    // from before clear must not come back once lines are added again.
    EXPECT_EQ (reason.get(), juce::String());
}

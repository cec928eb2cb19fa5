#pragma once

#include <optional>
#include <string>

/**
    The longest an input can play, read from its own first bytes, without starting FFmpeg:
    for WAV (PCM, float, A-law, mu-law) its size over its byte rate; for FLAC the sample count
    its STREAMINFO gives (what FFmpeg reports as its duration too); for MPEG audio its size
    over the lowest bit rate its version allows (32 kbit/s for MPEG-1, 8 for MPEG-2 and 2.5).

    It lets the room check skip asking FFmpeg when even these bounds fit on the disk, as on
    most local disks. Nothing where the header is another format or does not tell (a free
    bit rate, a FLAC of unknown length): the caller then takes the least any input holds.

    Window-free; any thread.
*/
struct InputDurationBound
{
    /** Seconds the file at path (a path's bytes) plays at most, or nothing. */
    static std::optional<double> mostSecondsOf (const std::string& path);
};

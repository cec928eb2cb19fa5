/*
 * Predicts a WAV output's size from duration and byte rate, then refuses it for passing the
 * format's limit or for lack of room, judging only by the struct's figures.
 */
#include "OutputRoom.h"
#include "Localisation.h"

#include <juce_myModule/juce_myModule.h>

#include <cmath>

juce::int64 OutputRoom::outputBytes (double durationSeconds, double bytesPerSecond)
{
    // Rounded up so that a part of a byte counts whole: 1.5 s at 176400 bytes/s gives 264600 + 44.
    return juce::CanonicalWav::headerSize + (juce::int64) std::ceil (durationSeconds * bytesPerSecond);
}

juce::String OutputRoom::refusal() const
{
    const auto total = outputBytes (durationSeconds, bytesPerSecond);
    const auto samples = total - juce::CanonicalWav::headerSize;

    // A zero rate gives zero samples, so the division below never meets it.
    if (samples > juce::CanonicalWav::maxDataSize)
        return LocalisableText{
            "the output would be %1, more than the 4 GiB a WAV file (and a FAT32 card) can hold: "
            "at these settings that is at most %2 of audio, and the input lasts %3",
            { sizeText (total),
              durationText ((double) juce::CanonicalWav::maxDataSize / bytesPerSecond),
              durationText (durationSeconds) }
        }.translated();

    // freeBytes already lacks what is written, so only the rest counts; the clamp keeps an
    // overlong output from offsetting neededBeside.
    const auto stillToWrite = juce::jmax ((juce::int64) 0, total - alreadyWritten);

    if (stillToWrite + neededBeside <= freeBytes)
        return {};

    // Both messages add alreadyWritten back, to compare with the whole size.
    if (neededBeside > 0)
        return LocalisableText{
            "it needs %1 on %2, where %3 are free and the files converting beside it still need %4",
            { sizeText (total), folder, sizeText (freeBytes + alreadyWritten), sizeText (neededBeside) }
        }.translated();

    return LocalisableText{
        "it needs %1 on %2, where %3 are free",
        { sizeText (total), folder, sizeText (freeBytes + alreadyWritten) }
    }.translated();
}

juce::String OutputRoom::sizeText (juce::int64 bytes)
{
    // 999999999 stays below this and reads "1000.0 MB".
    if (bytes >= 1000000000)
        return juce::String ((double) bytes / 1e9, 2) + " GB";

    return juce::String ((double) bytes / 1e6, 1) + " MB";
}

juce::String OutputRoom::durationText (double seconds)
{
    // Fractions are dropped: 3723.9 gives "1:02:03".
    const auto whole = (juce::int64) std::floor (seconds);
    return juce::String::formatted ("%d:%02d:%02d",
                                    (int) (whole / 3600),
                                    (int) (whole / 60 % 60),
                                    (int) (whole % 60));
}

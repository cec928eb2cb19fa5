// What the run's plan pays to learn its inputs' durations when the room on a card could be
// short: RoomCheck::probe over a list of inputs (many to one FFmpeg, several FFmpegs at once),
// timed over rounds; the median is printed, with how many inputs got a duration.
//
//   QevRoomBench FFMPEG LIST [rounds]     (LIST: one input path a line)

#include <RoomCheck.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s FFMPEG LIST [rounds]\n", argv[0]);
        return 2;
    }

    const juce::String ffmpeg (argv[1]);
    const auto inputs = juce::StringArray::fromLines (juce::File (argv[2]).loadFileAsString().trim());
    const auto rounds = argc > 3 ? juce::jmax (1, juce::String (argv[3]).getIntValue()) : 3;
    std::vector<double> times;
    size_t known = 0;

    for (int round = 0; round < rounds; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto probed = RoomCheck::probe (ffmpeg, inputs);
        times.push_back (
            std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        known = (size_t) std::count_if (probed.begin(),
                                        probed.end(),
                                        [] (const auto& p) { return p.has_value(); });
    }

    std::sort (times.begin(), times.end());
    std::printf ("probe_ms=%.1f inputs=%d known=%d\n", times[times.size() / 2], inputs.size(), (int) known);
    return 0;
}

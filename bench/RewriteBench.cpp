// One rewrite of a WAV file into its canonical form and nothing else, so that the process's
// peak resident memory is the rewrite's own: by default as a conversion makes it, within the
// file (WavNormaliser::normaliseInPlace); with --copy through a second file
// (WavNormaliser::normalise, for files under several names). bench/run times it against cp.

#include <juce_core/juce_core.h>
#include <juce_myModule/juce_myModule.h>

#include <cstdio>
#include <sys/resource.h>

namespace
{
const char* resultName (juce::WavNormaliser::Result result)
{
    switch (result)
    {
        case juce::WavNormaliser::Result::rewritten: return "rewritten";
        case juce::WavNormaliser::Result::leftUnchanged: return "leftUnchanged";
        case juce::WavNormaliser::Result::tooLarge: return "tooLarge";
        case juce::WavNormaliser::Result::failed: return "failed";
        case juce::WavNormaliser::Result::aborted: return "aborted";
    }

    return "unknown";
}
} // namespace

int main (int argc, char** argv)
{
    const bool throughACopy = argc == 3 && juce::String (argv[1]) == "--copy";

    if (argc != 2 && !throughACopy)
    {
        std::fprintf (stderr,
                      "usage: QevRewriteBench [--copy] <wav-file>\n"
                      "  Makes the file canonical in place, or through a copy.\n");
        return 2;
    }

    const auto path = juce::String::fromUTF8 (argv[argc - 1]);
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto result = throughACopy ? juce::WavNormaliser::normalise (path)
                                     : juce::WavNormaliser::normaliseInPlace (path, nullptr);
    const auto seconds =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);

    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);

    std::printf ("result=%s seconds=%.4f maxrss_kb=%ld\n", resultName (result), seconds, usage.ru_maxrss);
    return result == juce::WavNormaliser::Result::rewritten ? 0 : 1;
}

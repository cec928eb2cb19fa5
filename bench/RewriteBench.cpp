// One in-place rewrite of a WAV file (WavNormaliser::normalise) and nothing else, so that the
// process's peak resident memory is the rewrite's own. bench/run times it against cp.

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
        case juce::WavNormaliser::Result::failed: return "failed";
        case juce::WavNormaliser::Result::aborted: return "aborted";
    }

    return "unknown";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: QevRewriteBench <wav-file>\n  Rewrites the file in place.\n");
        return 2;
    }

    const auto startTicks = juce::Time::getHighResolutionTicks();
    const auto result = juce::WavNormaliser::normalise (juce::String::fromUTF8 (argv[1]));
    const auto seconds =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);

    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);

    std::printf ("result=%s seconds=%.4f maxrss_kb=%ld\n", resultName (result), seconds, usage.ru_maxrss);
    return result == juce::WavNormaliser::Result::rewritten ? 0 : 1;
}

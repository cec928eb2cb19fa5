// The runner's line cutting on arbitrary child output, cut into reads of arbitrary sizes:
// the delivered lines, with their terminators put back, are exactly the bytes written,
// and every payload fits the read buffer and ends with a NUL.
#include <juce_myModule/juce_myModule.h>

#include <cstdlib>
#include <string>

namespace
{
class Collector : public juce::CommandRunnerListener
{
public:
    void commandMessageUpdate (juce::String message, void* data, int size) override
    {
        const bool isReturn = message == "return line";

        if (!isReturn && message != "new line")
            std::abort();

        const auto* bytes = static_cast<const char*> (data);

        if (size < 1 || size > runner->readBufferSize || bytes[size - 1] != 0)
            std::abort();

        delivered.append (bytes, (size_t) size - 1);

        // A line's terminator was overwritten by the NUL; a piece without one (a full ring,
        // or the rest at the end) got an extra NUL, so only a full ring fills the buffer.
        const auto position = delivered.size();
        const bool isPiece = size == runner->readBufferSize;

        if (isReturn)
            delivered += '\r';
        else if (!isPiece && position < written->size() && (*written)[position] == '\n')
            delivered += '\n';
    }

    juce::CommandRunner* runner = nullptr;
    const std::string* written = nullptr;
    std::string delivered;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::CommandRunner runner;
    static Collector collector;
    static bool registered = false;

    if (!registered)
    {
        runner.addListener (&collector);
        collector.runner = &runner;
        registered = true;
    }

    if (size < 1)
        return 0;

    // The first byte chooses the sizes of the reads, as a pipe hands them out.
    const int seed = data[0];
    const std::string written (reinterpret_cast<const char*> (data + 1), size - 1);
    collector.written = &written;
    collector.delivered.clear();

    for (size_t offset = 0, i = 0; offset < written.size(); ++i)
    {
        const auto chunk = std::min (
            written.size() - offset,
            (size_t) 1 + (size_t) ((seed * 31 + (int) i * 17) % juce::CommandRunner::readChunkSize));
        runner.takeChildOutput (written.data() + offset, (int) chunk);
        offset += chunk;
    }

    runner.deliverRemainingOutput();

    if (collector.delivered != written || runner.outputRing.getCount() != 0)
        std::abort();

    return 0;
}

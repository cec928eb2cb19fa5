// Nothing a child writes is lost on its way to the listeners, over many runs: every byte
// written comes back in the lines delivered, terminators put back, in order.
#include <ReliabilitySupport.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <iostream>

namespace
{
/** Rebuilds the child's bytes from the delivered lines: a "return line" ended in CR, a
    "new line" in LF, except a piece cut from a full ring or the unterminated rest at the
    end, whose NUL was added rather than put over a terminator.
*/
class Reassembler : public juce::CommandRunnerListener
{
public:
    explicit Reassembler (const std::string& w)
        : written (w)
    {
    }

    void commandMessageUpdate (juce::String message, void* data, int size) override
    {
        if (message != "new line" && message != "return line")
            return;

        const auto* bytes = static_cast<const char*> (data);
        delivered.append (bytes, (size_t) size - 1);

        const bool piece = size == juce::CommandRunner::bufferSize + 1;

        if (message == "return line")
            delivered += '\r';
        else if (!piece && delivered.size() < written.size() && written[delivered.size()] == '\n')
            delivered += '\n';
    }

    const std::string& written;
    std::string delivered;
};

struct ChildOutput
{
    const char* name;
    std::string bytes;
};

std::vector<ChildOutput> childOutputs()
{
    // 10 MiB of numbered lines of varying length.
    std::string big;
    big.reserve (10u << 20);

    for (int i = 0; big.size() < (10u << 20); ++i)
        big += "line " + std::to_string (i) + std::string ((size_t) (i * 7) % 300, 'x') + "\n";

    big.resize (10u << 20);
    big.back() = '\n';

    std::string progress;
    for (int i = 0; i < 2000; ++i)
        progress +=
            "size=" + std::to_string (i) + "kB time=00:00:" + std::to_string (i % 60) + ".00 bitrate=1\r";

    std::string unterminated =
        "Duration: 00:00:03.00, start\nsome lines\r\n" + std::string (40000, 'y') + "\nlast words";

    return { { "TenMiBOfLines", big },
             { "EndsOnACarriageReturn", progress },
             { "NoFinalTerminator", unterminated } };
}

TEST (CommandRunnerDelivery, EveryByteWrittenIsDeliveredOverManyRuns)
{
    qevtest::TempFolder temp;
    const auto outputs = childOutputs();
    std::vector<juce::File> files;

    for (auto& output : outputs)
    {
        files.push_back (temp.file (output.name));
        ASSERT_TRUE (files.back().replaceWithData (output.bytes.data(), output.bytes.size()));
    }

    const int runs = qevtest::campaignRuns (21);
    juce::int64 written = 0, delivered = 0;
    int intactRuns = 0;

    for (int run = 0; run < runs; ++run)
    {
        const auto which = (size_t) run % outputs.size();
        Reassembler reassembler (outputs[which].bytes);
        juce::CommandRunner runner;
        runner.addListener (&reassembler);
        runner.commandQueue.add ({ {}, {}, "cat " + files[which].getFullPathName().quoted(), true, {}, {} });

        ASSERT_TRUE (runner.startThread());
        ASSERT_TRUE (runner.waitForThreadToExit (120000));

        written += (juce::int64) outputs[which].bytes.size();

        // Only the bytes that came back in order count as delivered.
        const auto& got = reassembler.delivered;
        size_t same = 0;
        while (same < got.size() && same < outputs[which].bytes.size()
               && got[same] == outputs[which].bytes[same])
            ++same;

        delivered += (juce::int64) same;
        intactRuns += got == outputs[which].bytes ? 1 : 0;
        EXPECT_EQ (got.size(), outputs[which].bytes.size()) << outputs[which].name << " run " << run;
        EXPECT_TRUE (got == outputs[which].bytes) << outputs[which].name << " run " << run;
    }

    std::cout << "FIGURE child output: " << runs << " runs, " << intactRuns
              << " intact, bytes delivered/written " << delivered << "/" << written << " ("
              << juce::String (100.0 * (double) delivered / (double) juce::jmax<juce::int64> (1, written), 4)
              << "%)" << std::endl;
    EXPECT_EQ (delivered, written);
}

} // namespace

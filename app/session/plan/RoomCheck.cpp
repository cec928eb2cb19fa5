#include "RoomCheck.h"
#include "ConversionCommand.h"
#include "InputDurationBound.h"
#include "Localisation.h"
#include "OutputRoom.h"
#include "PlayerOrder.h"

#include <juce_myModule/juce_myModule.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace
{
/** FFmpeg writes its own header, with the input's tags in a LIST chunk, until the output is
    rewritten into the 44-byte one: room for that while it writes. */
constexpr juce::int64 writingHeaderRoom = 4096;

/** The Duration line is rounded to hundredths of a second. */
constexpr double durationRounding = 0.01;

/** How long one probing FFmpeg may take to describe its inputs. */
constexpr int probeTimeLimitMs = 20000;

/** How often a probing FFmpeg that says nothing is asked whether it should stop. */
constexpr int stopPollMs = 20;

/** Inputs to one probing FFmpeg: its start is paid once for all of them. */
constexpr int inputsPerProbe = 64;

juce::int64 roundedUp (juce::int64 bytes, juce::int64 unit) { return (bytes + unit - 1) / unit * unit; }

/** A FAT or exFAT directory entry for a name: 32 bytes, and 32 for each 13 UTF-16 units of
    its long name. */
juce::int64 entryBytes (const std::string& name)
{
    const auto units = (juce::int64) juce::PathText::fromBytes (name).toUTF16().sizeInBytes() / 2;
    return 32 * (1 + (units + 12) / 13);
}

/** What an output of so many seconds takes on a disk of that allocation unit while it is
    written, FFmpeg's longer header included. */
juce::int64 outputNeeds (double seconds, double bytesPerSecond, juce::int64 unit)
{
    return roundedUp (OutputRoom::outputBytes (seconds + durationRounding, bytesPerSecond)
                          + writingHeaderRoom,
                      unit);
}

std::string parentOf (const std::string& path)
{
    return path.substr (0, juce::jmax ((size_t) 1, path.find_last_of ('/')));
}

std::string nameOf (const std::string& path) { return path.substr (path.find_last_of ('/') + 1); }

std::string nearestExistingFolder (std::string folder)
{
    while (!juce::PosixFiles::isFolder (folder) && folder.size() > 1)
        folder = parentOf (folder);

    return folder;
}

juce::int64 sizeOnDisk (const std::string& path, juce::int64 unit)
{
    const auto size = juce::PosixFiles::sizeOf (path);
    return size > 0 ? roundedUp (size, unit) : 0;
}

/** "01:02:03.45" as seconds; negative when it is not a time ("N/A"). */
double secondsOf (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text.trim(), ":", "");

    if (parts.size() != 3 || !parts[0].containsOnly ("0123456789"))
        return -1.0;

    return parts[0].getIntValue() * 3600.0 + parts[1].getIntValue() * 60.0 + parts[2].getDoubleValue();
}

/** What one FFmpeg says of the inputs from the first on; the index of the first input it
    could not open (FFmpeg stops there), or the number of inputs. */
size_t probeBatch (const juce::String& ffmpegPath,
                   const juce::StringArray& inputs,
                   std::vector<std::optional<RoomCheck::Probed>>& results,
                   const RoomCheck::Watch& watch)
{
    auto command = "exec " + ConversionCommand::quotePathForShell (ffmpegPath) + " -hide_banner -nostdin";

    for (const auto& input : inputs)
        command << " -i " << ConversionCommand::quotePathForShell (input);

    // Through the runner's own child: should we die meanwhile, no FFmpeg outlives us.
    juce::ShellChildProcess ffmpeg;

    if (!ffmpeg.start (command))
        return (size_t) inputs.size();

    // Reading headers takes a moment; an FFmpeg that hangs (an input on a share that stopped
    // answering) must not hold up the start: what it has not said by then is left unknown.
    juce::MemoryOutputStream said;
    char chunk[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) probeTimeLimitMs;
    bool cutShort = false;

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline || watch.stopped())
        {
            cutShort = ffmpeg.kill();
            break;
        }

        // In slices, so that a Stop kills it at once.
        if (!ffmpeg.waitForOutput (juce::jmin (stopPollMs, (int) (deadline - now))))
            continue;

        const auto got = ffmpeg.readProcessOutput (chunk, (int) sizeof (chunk));

        if (got <= 0)
            break;

        said.write (chunk, (size_t) got);
    }

    ffmpeg.waitForExit();

    int current = -1;
    size_t described = 0;

    for (const auto& line : juce::StringArray::fromLines (said.toString()))
    {
        const auto text = line.trim();

        if (text.startsWith ("Input #"))
        {
            current = text.fromFirstOccurrenceOf ("#", false, false).getIntValue();

            if (juce::isPositiveAndBelow (current, inputs.size()))
            {
                results[(size_t) current] = RoomCheck::Probed{ -1.0, {} };
                described = juce::jmax (described, (size_t) current + 1);
            }
            else
                current = -1;
        }
        else if (current >= 0 && text.startsWith ("Duration: "))
        {
            results[(size_t) current]->seconds =
                secondsOf (text.fromFirstOccurrenceOf ("Duration: ", false, false)
                               .upToFirstOccurrenceOf (",", false, false));
        }
        else if (current >= 0 && text.startsWith ("Stream #") && text.contains (": Audio: ")
                 && results[(size_t) current]->audioStream.isEmpty())
        {
            results[(size_t) current]->audioStream = text;
        }
    }

    for (auto& result : results)
        if (result.has_value() && (result->seconds < 0.0 || result->audioStream.isEmpty()))
            result.reset();

    return cutShort ? (size_t) inputs.size() : described;
}

/** The value after the first of the options named. */
juce::String optionValue (const juce::StringArray& words, std::initializer_list<const char*> names)
{
    for (int i = 0; i + 1 < words.size(); ++i)
        for (const auto* name : names)
            if (words[i] == name)
                return words[i + 1];

    return {};
}
} // namespace

size_t RoomCheck::howManyFit (const std::vector<Weighed>& inPlayerOrder, juce::int64 freeBytes)
{
    // What a killed run left under the temporary names is deleted before the first file
    // starts, so a longer beginning may fit where a shorter one does not. An old output is
    // not counted: it stays until its replacement is whole, and a finished file may wait
    // for every file before it in its folder, so each new output can stand beside its old
    // one at once.
    size_t fitting = 0;
    juce::int64 needs = 0, room = freeBytes;

    for (size_t i = 0; i < inPlayerOrder.size(); ++i)
    {
        needs += inPlayerOrder[i].needs;
        room += inPlayerOrder[i].frees;

        if (needs <= room)
            fitting = i + 1;
    }

    return fitting;
}

double RoomCheck::outputBytesPerSecond (const juce::String& optionArguments,
                                        const juce::String& inputStreamLine)
{
    const auto words = ConversionCommand::splitArguments (optionArguments);
    auto codec = optionValue (words, { "-acodec", "-c:a", "-codec:a" });
    auto rate = optionValue (words, { "-ar" });
    auto layout = optionValue (words, { "-ac" });

    if (layout.isNotEmpty())
        layout = juce::String (layout.getIntValue()) + " channels";

    if (codec.isEmpty())
        codec = "pcm_s16le";

    const auto fields = juce::StringArray::fromTokens (inputStreamLine, ",", "()");

    for (int i = 0; i < fields.size(); ++i)
    {
        if (fields[i].trim().endsWith (" Hz"))
        {
            if (rate.isEmpty())
                rate = juce::String (fields[i].trim().getIntValue());

            if (layout.isEmpty())
                layout = fields[i + 1].trim();
        }
    }

    if (rate.isEmpty() || layout.isEmpty())
        return 0.0;

    return juce::FFMpegHelper::pcmBytesPerSecond ("Stream #0:0: Audio: " + codec + ", " + rate + " Hz, "
                                                  + layout);
}

std::vector<std::optional<RoomCheck::Probed>>
RoomCheck::probe (const juce::String& ffmpegPath, const juce::StringArray& inputPaths, const Watch& watch)
{
    std::vector<std::optional<Probed>> results ((size_t) inputPaths.size());
    std::vector<std::pair<int, int>> batches; // first, count

    // At least one batch for each core: one FFmpeg reads its inputs one after another.
    const auto cores = juce::jlimit (1, 8, juce::SystemStats::getNumCpus());
    const auto perProbe = juce::jlimit (1, inputsPerProbe, (inputPaths.size() + cores - 1) / cores);

    for (int first = 0; first < inputPaths.size();)
    {
        int count = 0, bytes = 0;

        while (first + count < inputPaths.size() && count < perProbe
               && (count == 0
                   || bytes + inputPaths[first + count].getNumBytesAsUTF8() * 2 + 8
                          < ConversionCommand::maxGroupCommandBytes))
            bytes += (int) inputPaths[first + count++].getNumBytesAsUTF8() * 2 + 8;

        batches.emplace_back (first, count);
        first += count;
    }

    if (watch.probed != nullptr && !inputPaths.isEmpty())
        watch.probed (0, inputPaths.size());

    std::atomic<size_t> next{ 0 };
    std::atomic<int> described{ 0 };
    const auto work = [&]
    {
        for (auto b = next++; b < batches.size() && !watch.stopped(); b = next++)
        {
            // FFmpeg stops at an input it cannot open: the ones after it are asked again.
            for (auto [first, count] = batches[b]; count > 0 && !watch.stopped();)
            {
                juce::StringArray inputs;
                inputs.addArray (inputPaths, first, count);
                std::vector<std::optional<Probed>> found ((size_t) count);
                const auto said = (int) probeBatch (ffmpegPath, inputs, found, watch);

                for (int i = 0; i < count; ++i)
                    results[(size_t) (first + i)] = found[(size_t) i];

                const auto done = juce::jmin (count, said + 1);
                first += done;
                count -= done;

                if (watch.probed != nullptr)
                    watch.probed (described += done, inputPaths.size());
            }
        }
    };

    const auto threads = juce::jmin (cores, (int) batches.size());
    std::vector<std::thread> workers;

    for (int i = 1; i < threads; ++i)
        workers.emplace_back (work);

    work();

    for (auto& worker : workers)
        worker.join();

    return results;
}

RoomCheck::Result RoomCheck::weigh (const std::vector<Output>& outputs,
                                    const juce::String& ffmpegPath,
                                    const juce::String& optionArguments,
                                    const juce::String& destinationFolder,
                                    const Watch& watch,
                                    const juce::StringArray& removedFirst)
{
    Result result;
    result.weighed.resize (outputs.size());

    for (size_t i = 0; i < outputs.size(); ++i)
        result.leftOut.add ({});

    struct Disk
    {
        std::string someFolder; // an existing folder on it
        std::vector<size_t> outputs;
        juce::int64 freeBytes = 0, unit = 0;
    };

    std::map<dev_t, Disk> disks;
    const auto destination = juce::PathText::toBytes (destinationFolder);

    // The chosen folder names its disk; beside the inputs, an output's folder does.
    const auto placeOf = [&] (const Disk& disk)
    {
        if (!destination.empty()
            && juce::PosixFiles::deviceOf (nearestExistingFolder (destination))
                   == juce::PosixFiles::deviceOf (disk.someFolder))
            return destinationFolder;

        return juce::PathText::fromBytes (disk.someFolder);
    };

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto folder =
            nearestExistingFolder (parentOf (juce::PathText::toBytes (outputs[i].outputPath)));

        if (const auto device = juce::PosixFiles::deviceOf (folder))
        {
            auto& disk = disks[*device];
            disk.someFolder = folder;
            disk.outputs.push_back (i);
        }
    }

    // Folders to be made take a cluster each and a name in their parent; the existing folder
    // that gets the names may grow by a cluster.
    const auto folderCost = [] (const std::string& folder, juce::int64 unit, std::set<std::string>& counted)
    {
        juce::int64 cost = 0;

        for (auto f = folder; f.size() > 1 && counted.insert (f).second; f = parentOf (f))
        {
            if (juce::PosixFiles::isFolder (f))
                return cost + unit;

            cost += unit + 64 + entryBytes (nameOf (f));
        }

        return cost;
    };

    // What the options leave to the input is taken at its most: 192 kHz, 8 channels.
    const auto mostBytesPerSecond =
        outputBytesPerSecond (optionArguments, "Stream #0:0: Audio: pcm, 192000 Hz, 8 channels");
    juce::StringArray toProbe;
    std::map<size_t, int> probeIndex;

    for (auto& [device, disk] : disks)
    {
        // A disk that gives no size says nothing of its room: the run's own check decides.
        const auto freeBytes = juce::PosixFiles::freeBytesOn (disk.someFolder);

        if (!freeBytes.has_value())
        {
            disk.outputs.clear();
            continue;
        }

        disk.freeBytes = *freeBytes;
        disk.unit = juce::jmax ((juce::int64) 512, PlayerOrder::allocationUnitOf (disk.someFolder));

        for (const auto& removed : removedFirst)
            if (const auto bytes = juce::PathText::toBytes (removed);
                juce::PosixFiles::deviceOf (bytes) == std::optional<dev_t> (device))
                disk.freeBytes += sizeOnDisk (bytes, disk.unit);

        // An output that is no PCM has no size known before it is written; for the others,
        // only where they could fill the disk at all are the inputs read.
        if (mostBytesPerSecond <= 0.0)
        {
            disk.outputs.clear();
            continue;
        }

        {
            std::set<std::string> counted;
            juce::int64 most = 0;

            for (const auto i : disk.outputs)
            {
                if (watch.stopped())
                {
                    result.stopped = true;
                    return result;
                }

                const auto output = juce::PathText::toBytes (outputs[i].outputPath);
                const auto input = juce::PathText::toBytes (outputs[i].inputPath);
                const auto seconds = InputDurationBound::mostSecondsOf (input).value_or (
                    (double) juce::jmax ((juce::int64) 0, juce::PosixFiles::sizeOf (input))
                    / leastInputBytesPerSecond);
                most += outputNeeds (seconds, mostBytesPerSecond, disk.unit)
                        + 2 * entryBytes (nameOf (output))
                        + folderCost (parentOf (output), disk.unit, counted);
            }

            if (!destination.empty())
                most += folderCost (destination + "/" + ConversionCommand::unfinishedFolderName,
                                    disk.unit,
                                    counted);

            if (most <= disk.freeBytes)
            {
                result.disks.push_back ({ placeOf (disk), disk.freeBytes, most, true });
                disk.outputs.clear();
                continue;
            }
        }

        for (const auto i : disk.outputs)
        {
            probeIndex[i] = toProbe.size();
            toProbe.add (outputs[i].inputPath);
        }
    }

    result.probed = toProbe.size();
    const auto probed = probe (ffmpegPath, toProbe, watch);

    if (watch.stopped())
    {
        result.stopped = true;
        return result;
    }

    for (auto& [device, disk] : disks)
    {
        if (disk.outputs.empty())
            continue;

        auto order = disk.outputs;
        std::vector<std::string> paths (outputs.size());

        for (const auto i : order)
            paths[i] = juce::PathText::toBytes (outputs[i].outputPath);

        std::stable_sort (order.begin(),
                          order.end(),
                          [&] (size_t a, size_t b)
                          {
                              const auto folderA = parentOf (paths[a]), folderB = parentOf (paths[b]);

                              if (folderA != folderB)
                                  return PlayerOrder::folderComesBefore (folderA, folderB);

                              return PlayerOrder::comesBefore (nameOf (paths[a]), nameOf (paths[b]));
                          });

        std::set<std::string> counted;
        std::vector<Weighed> weighed;
        std::vector<size_t> weighedOutputs;

        // The hidden folder where a chosen folder's outputs are written until complete.
        juce::int64 shared = 0;

        if (!destination.empty()
            && juce::PosixFiles::deviceOf (nearestExistingFolder (destination)) == device)
            shared =
                folderCost (destination + "/" + ConversionCommand::unfinishedFolderName, disk.unit, counted);

        for (const auto i : order)
        {
            const auto& found = probed[(size_t) probeIndex[i]];
            const auto bytesPerSecond =
                found.has_value() ? outputBytesPerSecond (optionArguments, found->audioStream) : 0.0;

            if (bytesPerSecond > 0.0)
            {
                // What no WAV can hold is refused whatever the room, and takes none.
                OutputRoom room;
                room.durationSeconds = found->seconds + durationRounding;
                room.bytesPerSecond = bytesPerSecond;
                room.freeBytes = std::numeric_limits<juce::int64>::max();

                if (const auto refusal = room.refusal(); refusal.isNotEmpty())
                {
                    result.leftOut.set ((int) i, refusal);
                    continue;
                }
            }

            Weighed w;
            w.needs = std::exchange (shared, 0) + 2 * entryBytes (nameOf (paths[i]))
                      + folderCost (parentOf (paths[i]), disk.unit, counted);

            if (bytesPerSecond > 0.0)
                w.needs += outputNeeds (found->seconds, bytesPerSecond, disk.unit);

            w.frees = sizeOnDisk (juce::PathText::toBytes (outputs[i].temporaryPath), disk.unit);
            weighed.push_back (w);
            weighedOutputs.push_back (i);
            result.weighed[i] = w;
        }

        const auto fitting = howManyFit (weighed, disk.freeBytes);

        {
            juce::int64 taken = 0;

            for (size_t k = 0; k < fitting; ++k)
                taken += weighed[k].needs - weighed[k].frees;

            result.disks.push_back ({ placeOf (disk), disk.freeBytes, taken, false });
        }

        if (fitting == weighed.size())
            continue;

        juce::int64 needs = 0, room = disk.freeBytes;

        for (const auto& w : weighed)
        {
            needs += w.needs;
            room += w.frees;
        }

        const auto place =
            !destination.empty() && juce::PosixFiles::deviceOf (nearestExistingFolder (destination)) == device
                ? destinationFolder
                : juce::PathText::fromBytes (parentOf (paths[weighedOutputs.front()]));

        result.notes.add (LocalisableText{
            "%1 has room for %2 of %3 files: they need %4, and %5 are free. The first %2 "
            "in the player's order are converted, the others are not.",
            { place,
              juce::String ((int) fitting),
              juce::String ((int) weighed.size()),
              OutputRoom::sizeText (needs),
              OutputRoom::sizeText (
                  room) } }.translated());

        juce::int64 needsSoFar = 0, roomSoFar = disk.freeBytes;

        for (size_t k = 0; k < weighed.size(); ++k)
        {
            needsSoFar += weighed[k].needs;
            roomSoFar += weighed[k].frees;

            if (k >= fitting)
                result.leftOut.set (
                    (int) weighedOutputs[k],
                    LocalisableText{
                        "no room on %1: it and the files before it in the player's "
                        "order need %2, and %3 are free",
                        { place, OutputRoom::sizeText (needsSoFar), OutputRoom::sizeText (roomSoFar) } }
                        .translated());
        }
    }

    return result;
}

// The room a file converting needs on its disk, weighed once FFmpeg has said how long the
// input is and what it writes, against what the files converting beside it still need.
#include "ConversionSession.h"
#include "ConversionSessionLane.h"
#include "OutputRoom.h"

#include <limits>

juce::String ConversionSession::weighRoomFor (Lane& lane)
{
    // The lane's runner thread. The disk is asked outside the lock, which the window's
    // refresh takes: on a FUSE card a lookup can read a whole folder.
    const auto& progress = lane.helper.progress;
    const auto written = juce::PathText::toBytes (progress.writtenPath());
    const auto sizeOf = [] (const std::string& path)
    { return juce::jmax ((juce::int64) 0, juce::PosixFiles::sizeOf (path)); };
    const auto folderOf = [] (const std::string& path) { return path.substr (0, path.find_last_of ('/')); };

    // What a file has taken is the larger of its size and what its pump wrote: through
    // fusefat an open file's size stays 0 while its clusters are taken.
    const auto takenBy = [&sizeOf] (const std::string& path, const juce::FFMpegHelper& helper)
    { return juce::jmax (sizeOf (path), helper.outputPump().bytesTakenSoFar()); };

    OutputRoom room;
    room.durationSeconds = lane.job.members[0].duration;
    room.bytesPerSecond = progress.outputBytesPerSecond;
    room.alreadyWritten = takenBy (written, lane.helper);
    // Named as the user knows it: the output's folder, on the same disk as the written file.
    room.folder = juce::File (progress.outputPath).getParentDirectory().getFullPathName();

    // A file system that gives no size at all (some FUSE ones, fusefat on a small FAT32) says
    // nothing of its room: it is not taken for a full one.
    room.freeBytes =
        juce::PosixFiles::freeBytesOn (folderOf (written)).value_or (std::numeric_limits<juce::int64>::max());

    const auto expected = OutputRoom::outputBytes (room.durationSeconds, room.bytesPerSecond);
    std::vector<std::pair<std::string, juce::int64>> others;
    std::vector<const juce::FFMpegHelper*> othersHelpers;

    {
        const juce::ScopedLock sl (lock);
        lane.expectedBytes = expected;

        for (const auto& other : lanes)
            if (other.get() != &lane && other->expectedBytes > 0)
            {
                others.emplace_back (juce::PathText::toBytes (other->writtenPath), other->expectedBytes);
                othersHelpers.push_back (&other->helper);
            }
    }

    // The files converting beside it on the same disk still need their rest. The lanes
    // outlive the run, so their helpers can be asked outside the lock.
    const auto device = juce::PosixFiles::deviceOf (folderOf (written));

    for (size_t i = 0; i < others.size(); ++i)
    {
        const auto& [path, bytes] = others[i];

        // Weighed, its file was made before FFmpeg said what it writes: gone, it was written
        // whole and has taken its name.
        if (device.has_value() && juce::PosixFiles::deviceOf (folderOf (path)) == device
            && juce::PosixFiles::sizeOf (path) >= 0)
            room.neededBeside += juce::jmax ((juce::int64) 0, bytes - takenBy (path, *othersHelpers[i]));
    }

    // A refused file writes nothing more: the files beside it may have its room.
    auto refusal = room.refusal();

    if (refusal.isNotEmpty())
    {
        const juce::ScopedLock sl (lock);
        lane.expectedBytes = 0;
    }

    return refusal;
}

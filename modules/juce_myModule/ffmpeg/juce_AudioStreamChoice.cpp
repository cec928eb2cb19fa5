/*
 * Picks out, from FFmpeg's console lines, which audio stream of each input was mapped when there
 * was a choice. Lines are fed in printing order: stream descriptions fill a list per input, then
 * the mapping lines are matched against that list by id. The result is built from both on request,
 * and clearing drops all state before another command's lines.
 */
namespace juce
{

void AudioStreamChoice::Reader::clear()
{
    audioStreams.clear();
    mapped.clear();
    inMapping = false;
}

void AudioStreamChoice::Reader::read (const String& line)
{
    if (line.startsWith ("Stream mapping:"))
    {
        inMapping = true;
        return;
    }

    if (!line.startsWith ("Stream #"))
    {
        // Other lines leave the mapping state as it is. An output's stream lines look like an
        // input's and would be added to the input of the same number, so feeding must stop before
        // them.
        inMapping = inMapping && !line.startsWith ("Output #") && !line.startsWith ("Press [q]");
        return;
    }

    // "Stream #0:2[0x3](fra): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 68 kb/s (default)"
    // "Stream #0:2 -> #0:0 (aac (native) -> pcm_s16le (native))" under "Stream mapping:"
    const auto id = line.substring (8).initialSectionContainingOnly ("0123456789:");
    const auto input = id.upToFirstOccurrenceOf (":", false, false).getIntValue();

    if (!id.containsChar (':'))
        return;

    if (inMapping)
    {
        if (line.contains (" -> "))
        {
            // Only audio streams are listed here, so a mapped video stream matches nothing.
            const auto& streams = audioStreams[input];

            // The first audio stream of the input that is mapped is the one converted.
            if (mapped.count (input) == 0
                && std::any_of (streams.begin(), streams.end(), [&] (const Stream& s) { return s.id == id; }))
                mapped[input] = id;
        }

        return;
    }

    const auto description = line.fromFirstOccurrenceOf (": Audio: ", false, false);

    if (description.isEmpty())
        return;

    Stream stream;
    stream.id = id;
    const auto head = line.upToFirstOccurrenceOf (": Audio: ", false, false);

    // "Stream #0:2[0x3](fra)" gives "fra"; without a closing bracket the language stays empty.
    if (head.endsWithChar (')'))
        stream.language = head.fromLastOccurrenceOf ("(", false, false).dropLastCharacters (1);

    if (stream.language == "und")
        stream.language = {};

    const auto fields = StringArray::fromTokens (description, ",", "");

    // The layout follows the sample rate: "44100 Hz, stereo" gives "stereo".
    for (int i = 0; i + 1 < fields.size(); ++i)
        if (fields[i].trim().endsWith (" Hz"))
        {
            stream.channels = fields[i + 1].trim();
            break;
        }

    stream.isDefault = description.contains ("(default)");
    audioStreams[input].push_back (stream);
}

std::map<int, AudioStreamChoice> AudioStreamChoice::Reader::choices() const
{
    std::map<int, AudioStreamChoice> result;

    for (const auto& [input, streams] : audioStreams)
    {
        const auto chosen = mapped.find (input);

        if (streams.size() < 2 || chosen == mapped.end())
            continue;

        // The position counts audio streams only: with 0:1 and 0:2 listed and 0:2 mapped, it is 2
        // of 2.
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i].id == chosen->second)
                result[input] = { (int) streams.size(),
                                  (int) i + 1,
                                  streams[i].language,
                                  streams[i].channels,
                                  streams[i].isDefault };
    }

    return result;
}

} // namespace juce

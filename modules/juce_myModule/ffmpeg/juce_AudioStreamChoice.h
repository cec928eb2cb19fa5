#pragma once

namespace juce
{

/** Which of an input's audio streams FFmpeg converted, when it had more than one: read from
    the input's stream lines and the "Stream mapping:" that FFmpeg prints before it starts. */
struct AudioStreamChoice
{
    int audioStreams = 0;   ///< the input's audio streams
    int chosen = 0;         ///< the one converted, counted 1-based among the audio streams
    String language;        ///< its language tag ("eng"), empty when none or "und"
    String channels;        ///< its channel layout as FFmpeg names it ("stereo", "5.1")
    bool isDefault = false; ///< it carries the "default" disposition

    /** Reads FFmpeg's console lines (trimmed) of one command, input by input. */
    class Reader
    {
    public:
        void clear();

        /** Call with each console line until the output is described. */
        void read (const String& trimmedLine);

        /** For each input (by its number on FFmpeg's command line) with more than one audio
            stream and a known choice. */
        std::map<int, AudioStreamChoice> choices() const;

    private:
        struct Stream
        {
            String id; ///< "0:2"
            String language, channels;
            bool isDefault = false;
        };

        std::map<int, std::vector<Stream>> audioStreams; ///< by input
        std::map<int, String> mapped;                    ///< input -> the audio stream mapped
        bool inMapping = false;
    };
};

} // namespace juce

/*
 * Gives the lower-case extensions, dots included, of media files and playlists, and tests a path
 * against the playlist ones.
 */
#include "InputFormats.h"

namespace InputFormats
{
// The order matters: CardCheck's audioExtensions() cuts this list at ".mp4", so a new audio
// extension belongs before that entry and a new video one after it.
juce::StringArray acceptedExtensions()
{
    // clang-format off
    return {
        // the program's first list
        ".wav", ".ogg", ".au", ".aac", ".ec3", ".caf", ".aif", ".ape", ".mp3", ".wma", ".flac",
        // more audio
        ".m4a", ".m4b", ".opus", ".oga", ".spx", ".aiff", ".aifc", ".wv", ".mka", ".mp2", ".mpga",
        ".ac3", ".eac3", ".dts", ".amr", ".tta", ".w64", ".rf64", ".mpc", ".dsf", ".dff", ".ra",
        ".snd",
        // video: its audio is converted
        ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".wmv", ".asf", ".flv", ".f4v", ".3gp",
        ".3g2", ".ts", ".m2ts", ".mts", ".mpg", ".mpeg", ".vob", ".ogv", ".rm", ".rmvb",
    };
    // clang-format on
}

juce::StringArray playlistExtensions() { return { ".m3u", ".m3u8" }; }

bool isPlaylist (const juce::String& path)
{
    // Only this copy is lower-cased, so "LIST.M3U8" matches ".m3u8".
    const auto lowerCasePath = path.toLowerCase();

    for (const auto& extension : playlistExtensions())
        if (lowerCasePath.endsWith (extension))
            return true;

    return false;
}
} // namespace InputFormats

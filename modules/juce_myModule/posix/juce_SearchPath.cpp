/*
 * Reads PATH and searches a colon-separated folder list in its order, so an earlier folder's
 * program hides a later one's.
 */
#include <cstdlib>
#include <unistd.h>

namespace juce
{

String SearchPath::ofThisProcess()
{
    const auto* searchPath = std::getenv ("PATH");
    return searchPath != nullptr ? String::fromUTF8 (searchPath) : String ("/usr/local/bin:/usr/bin:/bin");
}

File SearchPath::findExecutable (const String& name, const String& searchPath)
{
    for (const auto& folder : StringArray::fromTokens (searchPath, ":", ""))
    {
        if (!File::isAbsolutePath (folder))
            continue;

        const auto candidate = File (folder).getChildFile (name);

        // A folder can pass the X_OK test too, so existsAsFile has to rule it out.
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

} // namespace juce

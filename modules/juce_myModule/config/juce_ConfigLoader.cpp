namespace juce
{

String ConfigLoader::fullpath;

int ConfigLoader::loadConfig (void* buffer, int size, String name)
{
    // The doubled slash when fullpath ends with one names the same path as a single one.
    const File file (File::createFileWithoutCheckingPath (fullpath + "/" + name));

    if (!file.existsAsFile())
        return -1;

    if (size <= 0)
    {
        const auto length = file.getSize();
        return length > 0 && length <= (int64) std::numeric_limits<int>::max() ? (int) length : 0;
    }

    if (buffer == nullptr)
        return 0;

    FileInputStream stream (file);

    if (!stream.openedOk())
        return 0;

    const auto bytesRead = stream.read (buffer, size);
    return bytesRead > 0 ? bytesRead : 0;
}

} // namespace juce

#pragma once

namespace juce
{

/**
    Keeps the read backs of one run apart from its writes: an OutputPump holds it shared
    while it writes a block, and alone while it reads a file back from the device. Reads and
    writes at once through fusefat take many times as long as one after the other (635 MB:
    3.9 s read back and 10.2 s written alone, 67 s together).

    One object per run, made by whoever runs the pumps and handed to each of them; pumps
    given none, or another run's, never wait for these. A shared mutex by its standard
    names (std::shared_lock and std::unique_lock take it). Any thread.
*/
class ReadBackLock
{
public:
    ReadBackLock() = default;

    void lock_shared() { mutex.lock_shared(); }
    bool try_lock_shared() { return mutex.try_lock_shared(); }
    void unlock_shared() { mutex.unlock_shared(); }

    void lock() { mutex.lock(); }
    bool try_lock() { return mutex.try_lock(); }
    void unlock() { mutex.unlock(); }

private:
    std::shared_mutex mutex;

    JUCE_DECLARE_NON_COPYABLE (ReadBackLock)
};

} // namespace juce

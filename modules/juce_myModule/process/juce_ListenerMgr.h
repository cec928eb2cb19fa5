#pragma once

namespace juce
{

/**
    Holds listener pointers under a lock. Listeners are registered once and never
    removed; they are not owned.

    The lock is taken only around reading the count or one entry, never around a
    callback, so a listener may be added while messages are being delivered.
*/
template <typename ListenerType>
class ListenerMgr
{
public:
    ListenerMgr() = default;

    /** Appends a listener; no duplicate check (a listener added twice is called twice). */
    void addListener (ListenerType* listener)
    {
        const ScopedLock sl (lock);
        listeners.add (listener);
    }

protected:
    /** Calls fn (listener) for every registered listener, in order of registration. */
    template <typename Callback>
    void callEachListener (Callback&& fn)
    {
        for (int i = 0;; ++i)
        {
            ListenerType* listener = nullptr;
            {
                const ScopedLock sl (lock);
                if (i >= listeners.size())
                    return;
                listener = listeners.getUnchecked (i);
            }

            if (listener != nullptr)
                fn (*listener);
        }
    }

    Array<ListenerType*> listeners;
    CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ListenerMgr)
};

} // namespace juce

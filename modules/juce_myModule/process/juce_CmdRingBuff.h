#pragma once

#include <mutex>

/**
    A bounded first-in-first-out ring of elements (used as CmdRingBuff<char> for the bytes
    read from a child and not yet delivered as lines).

    Invariant: writePos == (readPos + count) % capacity; a full and an empty ring both have
    readPos == writePos, count tells them apart.
*/
template <typename ElementType>
class CmdRingBuff
{
public:
    explicit CmdRingBuff (int capacityToUse)
        : data (new ElementType[(size_t) capacityToUse]()), capacity (capacityToUse)
    {
        jassert (capacityToUse > 0);
    }

    /** Stores the first min (n, free space) elements of source; the rest is dropped.
        Returns the number stored.
    */
    int writeData (const ElementType* source, int n)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const int toStore = juce::jlimit (0, capacity - count, n);

        for (int i = 0; i < toStore; ++i)
        {
            data[writePos] = source[i];
            writePos = (writePos + 1) % capacity;
        }

        count += toStore;
        return toStore;
    }

    /** Moves the oldest min (n, count) elements to destination. Returns the number moved. */
    int readData (ElementType* destination, int n)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const int toMove = juce::jlimit (0, count, n);

        for (int i = 0; i < toMove; ++i)
        {
            destination[i] = data[readPos];
            readPos = (readPos + 1) % capacity;
        }

        count -= toMove;
        return toMove;
    }

    /** Distance from the oldest element to the first one equal to value, counting that
        element (1 when it is the oldest), or -1 when no stored element equals value.
    */
    int lengthTo (ElementType value) const
    {
        for (int i = 0; i < count; ++i)
            if (data[(readPos + i) % capacity] == value)
                return i + 1;

        return -1;
    }

    /** Zeroes the storage and empties the ring. */
    void clear()
    {
        std::fill (data.get(), data.get() + capacity, ElementType());
        readPos = writePos = count = 0;
    }

    int getCount() const noexcept { return count; }
    int getCapacity() const noexcept { return capacity; }
    bool isFull() const noexcept { return count == capacity; }

private:
    std::mutex lock;
    std::unique_ptr<ElementType[]> data;
    int capacity;
    int readPos = 0;
    int writePos = 0;
    int count = 0;

    JUCE_DECLARE_NON_COPYABLE (CmdRingBuff)
};

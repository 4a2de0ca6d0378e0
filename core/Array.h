#ifndef CORE_ARRAY_H
#define CORE_ARRAY_H

namespace Core {

// A fixed-size array resized as a whole. Elements are read and written as items[i] for
// 0 <= i < count (the users check the bound). Pointer elements are never deleted.
template <typename T> class Array
{
public:
    class Enumerator;

    Array() : count(0), items(nullptr) {}
    // Not copyable: two arrays must never free the same elements.
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    virtual ~Array()
    {
        delete[] items;
        items = nullptr;
        count = 0;
    }

    int Count() const { return count; }

    // Makes the array newCount elements long, keeping the first min(newCount, count)
    // elements; the others are default (empty Strings, null pointers). 0 frees the array.
    // A negative count answers false and changes nothing.
    bool Resize(int newCount)
    {
        if (newCount < 0)
            return false;
        if (newCount == 0) {
            delete[] items;
            items = nullptr;
            count = 0;
            return true;
        }
        if (items && newCount == count)
            return true;
        // Built aside first, so a throwing allocation leaves this array as it was.
        T* resized = new T[newCount]();
        int keep = count < newCount ? count : newCount;
        for (int i = 0; i < keep; ++i)
            resized[i] = items[i];
        delete[] items;
        items = resized;
        count = newCount;
        return true;
    }

    // Walks the elements in order; the array must not be resized during the walk.
    class Enumerator
    {
    public:
        explicit Enumerator(const Array& owner) : owner(&owner), current(0) {}
        Enumerator(const Enumerator&) = delete;
        Enumerator& operator=(const Enumerator&) = delete;
        virtual ~Enumerator() { current = -1; }

        bool HasCurrent() const { return current >= 0 && current < owner->count; }
        T& Current() const { return owner->items[current]; }
        void MoveNext()
        {
            if (HasCurrent())
                ++current;
        }

        const Array* owner;  // weak: must outlive the enumerator
        int current;         // index of the element to read next
    };

    int count;  // number of elements
    T* items;   // owned: count elements from array new, or null
};

}  // namespace Core

#endif  // CORE_ARRAY_H

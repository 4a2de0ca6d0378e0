#ifndef CORE_SHAREDPTR_H
#define CORE_SHAREDPTR_H

namespace Core {

// Owns one object made with new and deletes it when the last owner goes; used as a scope
// guard that deletes the object on every way out of a function. The count is a plain int
// (not interlocked): a SharedPtr belongs to one thread.
template <typename T> class SharedPtr
{
public:
    // Takes ownership of object; null gets no counter and deletes nothing.
    explicit SharedPtr(T* object) : object(object), count(object ? new int(1) : nullptr) {}
    // Not copyable: nothing shares one, and a copy made by mistake would delete twice.
    SharedPtr(const SharedPtr&) = delete;
    SharedPtr& operator=(const SharedPtr&) = delete;
    virtual ~SharedPtr()
    {
        if (count) {
            if (*count > 0)
                --*count;
            if (*count == 0) {
                delete object;
                delete count;
            }
        }
        object = nullptr;
        count = nullptr;
    }

    T* Get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }

    T* object;   // owned (shared through count), or null
    int* count;  // owned: the number of owners, or null when object is null
};

}  // namespace Core

#endif  // CORE_SHAREDPTR_H

#ifndef CORE_WIN32_UNIQUEOWNER_H
#define CORE_WIN32_UNIQUEOWNER_H

#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// The one owner of a system resource (a handle, a block): closes it exactly once, when the
// owner is destroyed or given another value, and never when it holds an empty value or
// has handed the resource on (Release, or a move: a moved-from owner holds nothing).
//
// Traits says what the resource is:
//   typedef ... Type;                  the handle or pointer type
//   static Type Empty();               the value an owner holds when it holds nothing
//   static bool IsValid(Type value);   false for every value the system uses for "none"
//   void Close(Type value) const;      releases a valid value; may fail silently
// Traits may carry state (the heap of a block, the call that closes an event source); an
// owner keeps its own copy and a move carries it along.
//
// Closing keeps the thread's last error, so an owner going out of scope between a failed
// call and its GetLastError() does not change the answer.
template <typename Traits> class UniqueOwner
{
public:
    typedef typename Traits::Type Type;

    UniqueOwner() : value(Traits::Empty()), traits() {}
    // Takes ownership of value (an empty value is allowed).
    explicit UniqueOwner(Type value, const Traits& traits = Traits()) : value(value), traits(traits) {}
    ~UniqueOwner() { Close(); }
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    UniqueOwner(UniqueOwner&& other) noexcept : value(other.value), traits(other.traits)
    {
        other.value = Traits::Empty();
    }
    UniqueOwner& operator=(UniqueOwner&& other) noexcept
    {
        if (this != &other) {
            Close();
            traits = other.traits;
            value = other.value;
            other.value = Traits::Empty();
        }
        return *this;
    }

    Type Get() const { return value; }
    bool IsValid() const { return Traits::IsValid(value); }
    explicit operator bool() const { return IsValid(); }
    const Traits& GetTraits() const { return traits; }

    // Closes what is held (unless it is newValue itself) and takes newValue.
    void Reset(Type newValue = Traits::Empty())
    {
        if (newValue == value)
            return;
        Close();
        value = newValue;
    }
    // Hands the resource to the caller, who closes it; the owner then holds nothing.
    Type Release()
    {
        Type released = value;
        value = Traits::Empty();
        return released;
    }
    // Closes what is held and gives the address to fill, for calls that answer the
    // resource through an out parameter (RegisterWaitForSingleObject, OpenProcessToken).
    Type* Receive()
    {
        Close();
        return &value;
    }

private:
    void Close()
    {
        if (Traits::IsValid(value)) {
            const DWORD lastError = GetLastError();
            traits.Close(value);
            SetLastError(lastError);
        }
        value = Traits::Empty();
    }

    Type value;
    Traits traits;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_UNIQUEOWNER_H

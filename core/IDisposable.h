#ifndef CORE_IDISPOSABLE_H
#define CORE_IDISPOSABLE_H

namespace Core {

// An object whose end is asked for explicitly (a pipe connection, for one) and that is
// then deleted through this interface, typically by Tollbeck::DisposeManager's thread:
// Dispose first, then the virtual destructor.
class IDisposable
{
public:
    // noexcept(false): an exception escaping a connection's destructor then reaches the
    // disposal thread's handler instead of ending the process.
    virtual ~IDisposable() noexcept(false) {}
    // Releases what the object holds. May be called before the destructor, on another thread.
    virtual void Dispose() = 0;
};

}  // namespace Core

#endif  // CORE_IDISPOSABLE_H

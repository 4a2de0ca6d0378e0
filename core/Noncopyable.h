#ifndef CORE_NONCOPYABLE_H
#define CORE_NONCOPYABLE_H

namespace Core {

// Private base of classes that own a system resource (a handle, a lock) and must never
// be copied. It has no state; the protected destructor keeps it from being deleted as such.
class Noncopyable
{
public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;

protected:
    Noncopyable() = default;
    ~Noncopyable() = default;
};

}  // namespace Core

#endif  // CORE_NONCOPYABLE_H

#ifndef CORE_WIN32EXCEPTION_H
#define CORE_WIN32EXCEPTION_H

#include <cstdint>

#include "core/Exception.h"

namespace Core {

// A failed system call, carrying its Win32 error code. Thrown by value.
// Message() answers the message given at construction, or else the system's text for
// the code (FormatMessageW, converted to the ANSI code page, with the system's own
// trailing line break), produced on the first call and kept; empty when the system
// has no text. Not to be read from two threads at once.
class Win32Exception : public Exception
{
public:
    // Message empty until first read.
    explicit Win32Exception(uint32_t errorCode);
    // errorCode 0.
    explicit Win32Exception(const String& message);
    Win32Exception(uint32_t errorCode, const String& message);
    Win32Exception(const Win32Exception& other);
    Win32Exception& operator=(const Win32Exception& other);
    ~Win32Exception() override;

    const String& Message() const override;
    uint32_t ErrorCode() const;

private:
    uint32_t errorCode;
};

}  // namespace Core

#endif  // CORE_WIN32EXCEPTION_H

/*
 * Implements the argument exception: the message goes to the Exception base, and paramName is kept
 * beside it, left empty by the message-only constructor.
 */
#include "core/ArgumentException.h"

namespace Core {

ArgumentException::ArgumentException(const String& message) : Exception(message) {}

ArgumentException::ArgumentException(const String& message, const String& paramName)
    : Exception(message), paramName(paramName)
{
}

ArgumentException::ArgumentException(const ArgumentException& other)
    : Exception(other), paramName(other.paramName)
{
}

ArgumentException& ArgumentException::operator=(const ArgumentException& other)
{
    // Self-assignment is skipped. Otherwise the base copies the message before paramName is taken.
    if (this != &other) {
        Exception::operator=(other);
        paramName = other.paramName;
    }
    return *this;
}

ArgumentException::~ArgumentException() {}

const String& ArgumentException::ParamName() const
{
    return paramName;
}

}  // namespace Core

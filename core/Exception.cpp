/*
 * Stores one message String and returns it by reference; copying and assigning copy that String,
 * and assigning an exception to itself changes nothing.
 */
#include "core/Exception.h"

namespace Core {

Exception::Exception() {}

Exception::Exception(const String& message) : message(message) {}

Exception::Exception(const Exception& other) : message(other.message) {}

Exception& Exception::operator=(const Exception& other)
{
    if (this != &other)
        message = other.message;
    return *this;
}

Exception::~Exception() {}

const String& Exception::Message() const
{
    return message;
}

}  // namespace Core

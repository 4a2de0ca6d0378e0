/*
 * Defines the empty constructor and destructor, and implements SetPosition as Seek from SeekBegin.
 */
#include "core/Stream.h"

namespace Core {

Stream::Stream() {}

Stream::~Stream() {}

bool Stream::SetPosition(int32_t position)
{
    return Seek(position, SeekBegin);
}

}  // namespace Core

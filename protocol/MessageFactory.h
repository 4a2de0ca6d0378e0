#ifndef PROTOCOL_MESSAGEFACTORY_H
#define PROTOCOL_MESSAGEFACTORY_H

#include <cstdint>

namespace Tollbeck {

class ITollbeckMessage;

// Rebuilds the message of a received record of which `available` bytes are held (what
// decryption gave). True: `message` holds a new message that the caller owns (Clear, then
// delete). False, with `message` left as it was, for a type id that names no message, a
// record that is not whole (fewer than 8 bytes, a size field below 8 or above `available`),
// a record its class refuses, or a failed allocation. The magic is the receiver's check, not
// this one's; the record stays the caller's. Any thread.
bool CreateMessage(const uint8_t* record, uint32_t available, ITollbeckMessage*& message);

}  // namespace Tollbeck

#endif  // PROTOCOL_MESSAGEFACTORY_H

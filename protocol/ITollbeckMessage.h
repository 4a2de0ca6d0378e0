#ifndef PROTOCOL_ITOLLBECKMESSAGE_H
#define PROTOCOL_ITOLLBECKMESSAGE_H

#include <cstdint>

namespace Tollbeck {

// One message of the coordinator's pipe. A sender builds it with values and calls ToRecord;
// a receiver gets it from CreateMessage. Whoever owns a message calls Clear, then deletes it.
class ITollbeckMessage
{
public:
    virtual ~ITollbeckMessage() {}

    // Fills the message from a received record of which `available` bytes are held. False,
    // with the message unchanged, unless they hold a whole record of this type at least as
    // long as its layout, with every text's NUL inside the record. Never reads past
    // `available` bytes nor keeps a pointer into the record.
    virtual bool FromRecord(const uint8_t* record, uint32_t available) = 0;
    // Releases or wipes what the message holds; safe to call more than once.
    virtual void Clear() = 0;
    // A new record (AllocateRecord) that the caller frees with FreeRecord; null on failure.
    virtual uint8_t* ToRecord() const = 0;
    virtual uint16_t GetType() const = 0;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_ITOLLBECKMESSAGE_H

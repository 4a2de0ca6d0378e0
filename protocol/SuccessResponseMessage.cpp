/*
 * Implements the payload-less success response: FromRecord only checks the header for this type
 * and an 8-byte record, Clear has nothing to wipe, and ToRecord returns a new header-only record.
 */
#include "protocol/SuccessResponseMessage.h"

#include "protocol/MessageRecord.h"

namespace Tollbeck {

bool SuccessResponseMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    return CheckRecord(record, available, MessageType::SuccessResponse, RecordSize);
}

void SuccessResponseMessage::Clear() {}

uint8_t* SuccessResponseMessage::ToRecord() const
{
    return AllocateRecord(RecordSize, MessageType::SuccessResponse);
}

uint16_t SuccessResponseMessage::GetType() const
{
    return MessageType::SuccessResponse;
}

}  // namespace Tollbeck

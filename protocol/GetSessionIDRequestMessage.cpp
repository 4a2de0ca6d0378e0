/*
 * Carries a request with no payload. Its record is only the 8-byte header, so reading it checks
 * type and size, and writing it allocates just that header.
 */
#include "protocol/GetSessionIDRequestMessage.h"

#include "protocol/MessageRecord.h"

namespace Tollbeck {

bool GetSessionIDRequestMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    return CheckRecord(record, available, MessageType::GetSessionIDRequest, RecordSize);
}

void GetSessionIDRequestMessage::Clear() {}

uint8_t* GetSessionIDRequestMessage::ToRecord() const
{
    return AllocateRecord(RecordSize, MessageType::GetSessionIDRequest);
}

uint16_t GetSessionIDRequestMessage::GetType() const
{
    return MessageType::GetSessionIDRequest;
}

}  // namespace Tollbeck

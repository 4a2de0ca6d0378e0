/*
 * Builds and parses the coordinator's registration answer, two 32-bit fields at fixed offsets
 * after the record header. The record header checks and allocation are left to CheckRecord and
 * AllocateRecord.
 */
#include "protocol/RegisterClientResponseMessage.h"

#include <cstring>

#include "protocol/MessageRecord.h"

namespace Tollbeck {

namespace {

constexpr uint32_t StatusOffset = 8;
constexpr uint32_t FlagOffset = 12;

}  // namespace

RegisterClientResponseMessage::RegisterClientResponseMessage() : status(0), flag(0) {}

RegisterClientResponseMessage::RegisterClientResponseMessage(uint32_t status, uint32_t flag)
    : status(status), flag(flag)
{
}

uint32_t RegisterClientResponseMessage::GetStatus() const
{
    return status;
}

uint32_t RegisterClientResponseMessage::GetFlag() const
{
    return flag;
}

bool RegisterClientResponseMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    // If the type or size does not match, the method returns before copying, so status and flag
    // keep their earlier values.
    if (!CheckRecord(record, available, MessageType::RegisterClientResponse, RecordSize))
        return false;
    // memcpy copies the bytes in the host's byte order, and a byte offset in the buffer need not
    // be aligned for a uint32_t.
    std::memcpy(&status, record + StatusOffset, sizeof(status));
    std::memcpy(&flag, record + FlagOffset, sizeof(flag));
    return true;
}

void RegisterClientResponseMessage::Clear() {}

uint8_t* RegisterClientResponseMessage::ToRecord() const
{
    uint8_t* record = AllocateRecord(RecordSize, MessageType::RegisterClientResponse);
    if (record == nullptr)
        return nullptr;
    // The flag fills bytes 12 to 15; with RecordSize 16, nothing follows it.
    std::memcpy(record + StatusOffset, &status, sizeof(status));
    std::memcpy(record + FlagOffset, &flag, sizeof(flag));
    return record;
}

uint16_t RegisterClientResponseMessage::GetType() const
{
    return MessageType::RegisterClientResponse;
}

}  // namespace Tollbeck

#include "protocol/RegisterClientRequestMessage.h"

#include <cstring>

#include "protocol/MessageRecord.h"

namespace Tollbeck {

namespace {

constexpr uint32_t NameOffset = 8;

}  // namespace

RegisterClientRequestMessage::RegisterClientRequestMessage() : name() {}

RegisterClientRequestMessage::RegisterClientRequestMessage(const char* moduleName) : name()
{
    SetName(moduleName);
}

const char* RegisterClientRequestMessage::GetName() const
{
    return name;
}

bool RegisterClientRequestMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    if (!CheckRecord(record, available, MessageType::RegisterClientRequest, RecordSize))
        return false;
    // The field is 33 bytes, but only 32 characters are taken: the 33rd is always our NUL.
    char field[MaxNameLength + 1] = {};
    std::memcpy(field, record + NameOffset, MaxNameLength);
    SetName(field);
    return true;
}

void RegisterClientRequestMessage::Clear() {}

uint8_t* RegisterClientRequestMessage::ToRecord() const
{
    uint8_t* record = AllocateRecord(RecordSize, MessageType::RegisterClientRequest);
    if (record == nullptr)
        return nullptr;
    // The rest of the 33-byte field and the three bytes behind it stay zero.
    std::memcpy(record + NameOffset, name, std::strlen(name));
    return record;
}

uint16_t RegisterClientRequestMessage::GetType() const
{
    return MessageType::RegisterClientRequest;
}

void RegisterClientRequestMessage::SetName(const char* source)
{
    std::memset(name, 0, sizeof(name));
    if (source == nullptr)
        return;
    // strnlen: the source need not be terminated within the 32 characters taken.
    std::memcpy(name, source, strnlen(source, MaxNameLength));
}

}  // namespace Tollbeck

/*
 * Carries a session id and its 16-byte key between a record and a message. FromRecord copies both
 * fields out only after CheckRecord accepts the record. ToRecord copies them into a new record.
 * Clear and the destructor wipe the key with SecureZeroMemory, and the id stays as it was.
 */
#include "protocol/GetSessionIDResponseMessage.h"

#include "core/win32/Windows.h"

#include <cstring>

#include "protocol/MessageRecord.h"

namespace Tollbeck {

namespace {

constexpr uint32_t IdOffset = 8;
// The id's 8 bytes start after the record's first 8 bytes. The key follows at 16, so 16 + KeySize
// 16 ends exactly at RecordSize 32.
constexpr uint32_t KeyOffset = 16;

}  // namespace

// key() value-initialises the array, so a default message writes 16 zero key bytes.
GetSessionIDResponseMessage::GetSessionIDResponseMessage() : sessionId(0), key() {}

GetSessionIDResponseMessage::GetSessionIDResponseMessage(uint64_t sessionId,
                                                         const uint8_t sessionKey[KeySize])
    : sessionId(sessionId), key()
{
    if (sessionKey != nullptr)
        std::memcpy(key, sessionKey, KeySize);
}

GetSessionIDResponseMessage::~GetSessionIDResponseMessage()
{
    SecureZeroMemory(key, sizeof(key));
}

uint64_t GetSessionIDResponseMessage::GetSessionId() const
{
    return sessionId;
}

const uint8_t* GetSessionIDResponseMessage::GetKey() const
{
    return key;
}

bool GetSessionIDResponseMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    // The refusal comes before any copy, so a rejected record leaves the id and key as they were.
    if (!CheckRecord(record, available, MessageType::GetSessionIDResponse, RecordSize))
        return false;
    // memcpy reads the id without needing aligned record bytes, and it keeps host byte order.
    std::memcpy(&sessionId, record + IdOffset, sizeof(sessionId));
    std::memcpy(key, record + KeyOffset, KeySize);
    return true;
}

void GetSessionIDResponseMessage::Clear()
{
    // A plain memset before the object dies could be dropped by the compiler.
    SecureZeroMemory(key, sizeof(key));
}

uint8_t* GetSessionIDResponseMessage::ToRecord() const
{
    // A failed allocation is passed on as null, as the interface allows.
    uint8_t* record = AllocateRecord(RecordSize, MessageType::GetSessionIDResponse);
    if (record == nullptr)
        return nullptr;
    std::memcpy(record + IdOffset, &sessionId, sizeof(sessionId));
    std::memcpy(record + KeyOffset, key, KeySize);
    return record;
}

uint16_t GetSessionIDResponseMessage::GetType() const
{
    return MessageType::GetSessionIDResponse;
}

}  // namespace Tollbeck

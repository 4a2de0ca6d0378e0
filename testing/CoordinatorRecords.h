#ifndef TESTING_COORDINATORRECORDS_H
#define TESTING_COORDINATORRECORDS_H

// Test-only, header-only: records of the coordinator's pipe as bytes, for the coordinator's
// tests and the tools that drive its pipe (programs that include it link Protocol).

#include <cstdint>
#include <vector>

#include "core/UnicodeString.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/HexBytes.h"
#include "testing/PipeExchange.h"

namespace Testing {

// The record of a message, as bytes.
inline std::vector<uint8_t> RecordOf(const Tollbeck::ITollbeckMessage& message)
{
    uint8_t* record = message.ToRecord();
    std::vector<uint8_t> bytes;
    if (record != nullptr) {
        bytes.assign(record, record + Tollbeck::GetRecordSize(record));
        Tollbeck::FreeRecord(record);
    }
    return bytes;
}

inline std::vector<uint8_t> RegisterRecord(const char* name)
{
    return RecordOf(Tollbeck::RegisterClientRequestMessage(name));
}

inline std::vector<uint8_t> WriteLogRecord(uint16_t eventType, uint32_t eventId, const wchar_t* text,
                                           uint32_t number)
{
    Core::UnicodeString unicode;
    unicode = text;
    return RecordOf(Tollbeck::WriteLogRequestMessage(eventType, eventId, unicode, number));
}

// A zero-filled record of the given type and size (header written).
inline std::vector<uint8_t> BareRecord(uint16_t type, uint32_t size)
{
    uint8_t* record = Tollbeck::AllocateRecord(size, type);
    std::vector<uint8_t> bytes(record, record + size);
    Tollbeck::FreeRecord(record);
    return bytes;
}

// A message the coordinator must leave unanswered, the connection still serving: what it is,
// its bytes as sent, and the line the coordinator prints for it (null for none).
struct HostileRecord
{
    const char* label;
    std::vector<uint8_t> raw;
    const char* line;
};

// Undecipherable texts, records too short, too long for their bytes or without the magic.
inline std::vector<HostileRecord> HostileRecords()
{
    PipeExchange cipherMaker(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    // Deciphers to 0x41 x 16 then a block whose last byte is 0x11 (above 16): invalid padding.
    std::vector<uint8_t> plain(31, 0x41);
    plain.push_back(0x11);
    std::vector<uint8_t> badPadding = cipherMaker.Encipher(plain);
    badPadding.resize(32);
    std::vector<uint8_t> badMagic = RegisterRecord("Service");
    badMagic[0] = 0x56;
    std::vector<uint8_t> sizeAbove = RegisterRecord("Service");
    sizeAbove[4] = 45;  // one byte more than the record holds

    return {
        {"0 bytes", {}, "ERROR - DecryptMessage() failed\r\n"},
        {"17 bytes", std::vector<uint8_t>(17, 0x5A), "ERROR - DecryptMessage() failed\r\n"},
        {"32 bytes with padding byte 0x11", badPadding, "ERROR - DecryptMessage() failed\r\n"},
        {"5-byte plain text", cipherMaker.Encipher(HexBytes("55 41 02 00 2C")), nullptr},
        {"one block of pure padding", cipherMaker.Encipher({}), nullptr},
        {"size field above the deciphered length", cipherMaker.Encipher(sizeAbove), nullptr},
        {"bad magic", cipherMaker.Encipher(badMagic), "ERROR - Invalid message magic\r\n"},
    };
}

}  // namespace Testing

#endif  // TESTING_COORDINATORRECORDS_H

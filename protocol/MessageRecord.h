#ifndef PROTOCOL_MESSAGERECORD_H
#define PROTOCOL_MESSAGERECORD_H

#include <cstdint>

// A message record is what crosses the coordinator's pipe: an 8-byte little-endian header
// (u16 magic 0x4155, u16 type, u32 size of the whole record) followed by the payload of
// its type. Records live in one zero-filled block of the process heap each; whoever makes
// one frees it with FreeRecord.
namespace Tollbeck {

constexpr uint16_t RecordMagic = 0x4155;
constexpr uint32_t RecordHeaderSize = 8;

// The type ids of the messages; no other id names a message.
namespace MessageType {
constexpr uint16_t SuccessResponse = 0;
constexpr uint16_t ErrorResponse = 1;
constexpr uint16_t RegisterClientRequest = 2;
constexpr uint16_t RegisterClientResponse = 3;
constexpr uint16_t GetSessionIDRequest = 14;
constexpr uint16_t GetSessionIDResponse = 15;
constexpr uint16_t WriteLogRequest = 18;
}  // namespace MessageType

// The fixed AES-128 key and CBC initialisation vector of the pipe cipher, the same in every
// program. Each record is enciphered on its own from this IV, with PKCS#7 padding.
extern const uint8_t ProtocolKey[16];
extern const uint8_t ProtocolIV[16];

// A new zero-filled record of `size` bytes (header included) with its magic, type and size
// written; the caller fills the payload and frees it with FreeRecord. Null when size is
// below the 8-byte header or the heap refuses.
uint8_t* AllocateRecord(uint32_t size, uint16_t type);

// Zeroes the record's whole heap block (HeapSize bytes, not just its size field) in a way
// the compiler cannot drop, then returns it to the process heap. Null does nothing. Every
// process-heap buffer that held a plain or enciphered record is released this way.
void FreeRecord(uint8_t* record);

// The zeroing half of FreeRecord: the whole heap block, the block stays allocated.
void WipeRecord(uint8_t* record);

// Header fields of a record known to hold at least its 8-byte header. Any alignment.
uint16_t GetRecordMagic(const uint8_t* record);
uint16_t GetRecordType(const uint8_t* record);
uint32_t GetRecordSize(const uint8_t* record);

// True when the `available` bytes at record (what the receiver actually holds) contain a
// whole record: a header, and a size field from 8 up to `available`. Nothing is read
// past `available`; null answers false.
bool IsWholeRecord(const uint8_t* record, uint32_t available);

// True when record is a whole record (IsWholeRecord) of the given type whose size field is
// at least minimumSize: what every FromRecord checks before it reads a payload offset.
bool CheckRecord(const uint8_t* record, uint32_t available, uint16_t type, uint32_t minimumSize);

// The size of a record of fixedSize bytes plus `units` UTF-16 units; false when it would not
// fit the 32-bit size field (an absurd text length must not wrap to a short record).
bool TextRecordSize(uint32_t fixedSize, uint64_t units, uint32_t& size);

// Finds the UTF-16 NUL of a text that starts at `offset` of a checked record, looking in
// 2-byte steps inside the record's size field only. True with the text's unit count
// (NUL not counted); false when no NUL lies inside the record.
bool FindTextEnd(const uint8_t* record, uint32_t offset, uint32_t& units);

}  // namespace Tollbeck

#endif  // PROTOCOL_MESSAGERECORD_H

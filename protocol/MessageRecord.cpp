/*
 * Builds, wipes, frees and reads message records in blocks of the process heap, and checks that
 * received bytes hold a whole record before any payload offset is trusted. AllocateRecord writes
 * the header that the getters read back with memcpy, so no alignment is assumed. FreeRecord always
 * wipes through WipeRecord before HeapFree. IsWholeRecord and CheckRecord compare the size field
 * with the bytes held, and FindTextEnd then searches only within that size.
 */
#include "protocol/MessageRecord.h"

#include "core/win32/Windows.h"

#include <cstring>

namespace Tollbeck {

const uint8_t ProtocolKey[16] = {0x3f, 0x9a, 0x1c, 0x7e, 0x5b, 0x2d, 0x40, 0x86,
                                 0xa1, 0xe3, 0xc5, 0xf7, 0x09, 0x2b, 0x4d, 0x6f};
const uint8_t ProtocolIV[16] = {0xc4, 0xe2, 0xa0, 0x86, 0x64, 0xf2, 0x1d, 0x3b,
                                0x5a, 0x7c, 0x9e, 0x0b, 0x1d, 0x3f, 0x5a, 0x71};

uint8_t* AllocateRecord(uint32_t size, uint16_t type)
{
    // Below the header there is no room for the fields written here.
    if (size < RecordHeaderSize)
        return nullptr;
    // HEAP_ZERO_MEMORY leaves the payload zero, so any field a caller does not fill reads as 0.
    uint8_t* record = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (record == nullptr)
        return nullptr;
    // Fields are copied in host byte order, which on Windows's little-endian targets gives the
    // little-endian header of the format.
    const uint16_t magic = RecordMagic;
    std::memcpy(record, &magic, sizeof(magic));
    std::memcpy(record + 2, &type, sizeof(type));
    std::memcpy(record + 4, &size, sizeof(size));
    return record;
}

void WipeRecord(uint8_t* record)
{
    if (record == nullptr)
        return;
    // The heap may have handed out more than was asked for; the whole block is wiped.
    const SIZE_T blockSize = HeapSize(GetProcessHeap(), 0, record);
    // HeapSize answers (SIZE_T)-1 on failure; then nothing is wiped rather than zeroing an unknown
    // length.
    if (blockSize != static_cast<SIZE_T>(-1))
        SecureZeroMemory(record, blockSize);
}

void FreeRecord(uint8_t* record)
{
    if (record == nullptr)
        return;
    WipeRecord(record);
    HeapFree(GetProcessHeap(), 0, record);
}

uint16_t GetRecordMagic(const uint8_t* record)
{
    uint16_t magic;
    std::memcpy(&magic, record, sizeof(magic));
    return magic;
}

uint16_t GetRecordType(const uint8_t* record)
{
    uint16_t type;
    std::memcpy(&type, record + 2, sizeof(type));
    return type;
}

uint32_t GetRecordSize(const uint8_t* record)
{
    uint32_t size;
    std::memcpy(&size, record + 4, sizeof(size));
    return size;
}

bool IsWholeRecord(const uint8_t* record, uint32_t available)
{
    if (record == nullptr || available < RecordHeaderSize)
        return false;
    const uint32_t size = GetRecordSize(record);
    return size >= RecordHeaderSize && size <= available;
}

bool CheckRecord(const uint8_t* record, uint32_t available, uint16_t type, uint32_t minimumSize)
{
    return IsWholeRecord(record, available) && GetRecordType(record) == type &&
           GetRecordSize(record) >= minimumSize;
}

bool TextRecordSize(uint32_t fixedSize, uint64_t units, uint32_t& size)
{
    // Computed in 64 bits: units up to 2^63 cannot wrap here.
    if (units > UINT32_MAX)
        return false;
    // E.g. fixedSize 22 with 7 units gives 36; 22 with 0x7FFFFFF4 units gives 0xFFFFFFFE, and one
    // unit more gives 2^32, which is refused.
    const uint64_t total = static_cast<uint64_t>(fixedSize) + 2 * units;
    if (total > UINT32_MAX)
        return false;
    size = static_cast<uint32_t>(total);
    return true;
}

bool FindTextEnd(const uint8_t* record, uint32_t offset, uint32_t& units)
{
    const uint32_t size = GetRecordSize(record);
    // The size >= 2 test keeps size - 2 from wrapping, and the last pair read starts at size - 2,
    // so both bytes lie inside the size field. Pairs are taken from offset on, so two zeros split
    // across units are not a NUL; with offset 12 and size 15 only the pair at 12 is tested.
    for (uint32_t at = offset; size >= 2 && at <= size - 2; at += 2) {
        if (record[at] == 0 && record[at + 1] == 0) {
            units = (at - offset) / 2;
            return true;
        }
    }
    return false;
}

}  // namespace Tollbeck

#ifndef PROTOCOL_SCOPEDRECORD_H
#define PROTOCOL_SCOPEDRECORD_H

#include <cstdint>

#include "core/win32/UniqueOwner.h"

namespace Tollbeck {

// A message record or a cipher text on the process heap (AllocateRecord, ToRecord, the
// ciphers' outputs), wiped and freed with FreeRecord. Null is empty.
struct RecordTraits
{
    typedef uint8_t* Type;
    static uint8_t* Empty() { return nullptr; }
    static bool IsValid(uint8_t* record) { return record != nullptr; }
    void Close(uint8_t* record) const;
};

class ScopedRecord : public Core::Win32::UniqueOwner<RecordTraits>
{
public:
    using UniqueOwner::UniqueOwner;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_SCOPEDRECORD_H

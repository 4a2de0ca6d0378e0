/*
 * Gives ScopedRecord its closing step: every owned record goes to FreeRecord.
 */
#include "protocol/ScopedRecord.h"

#include "protocol/MessageRecord.h"

namespace Tollbeck {

void RecordTraits::Close(uint8_t* record) const
{
    FreeRecord(record);
}

}  // namespace Tollbeck

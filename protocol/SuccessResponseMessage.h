#ifndef PROTOCOL_SUCCESSRESPONSEMESSAGE_H
#define PROTOCOL_SUCCESSRESPONSEMESSAGE_H

#include <cstdint>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// The coordinator's plain "done" answer; it has no payload.
class SuccessResponseMessage : public ITollbeckMessage
{
public:
    static constexpr uint32_t RecordSize = 8;

    SuccessResponseMessage() {}

    bool FromRecord(const uint8_t* record, uint32_t available) override;
    void Clear() override;
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_SUCCESSRESPONSEMESSAGE_H

#ifndef PROTOCOL_GETSESSIONIDREQUESTMESSAGE_H
#define PROTOCOL_GETSESSIONIDREQUESTMESSAGE_H

#include <cstdint>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// A client's request for the coordinator's web-service session; it has no payload.
class GetSessionIDRequestMessage : public ITollbeckMessage
{
public:
    static constexpr uint32_t RecordSize = 8;

    GetSessionIDRequestMessage() {}

    bool FromRecord(const uint8_t* record, uint32_t available) override;
    void Clear() override;
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_GETSESSIONIDREQUESTMESSAGE_H

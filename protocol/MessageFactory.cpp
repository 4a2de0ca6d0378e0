#include "protocol/MessageFactory.h"

#include <new>

#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDRequestMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"

namespace Tollbeck {

namespace {

ITollbeckMessage* NewMessageOfType(uint16_t type)
{
    // nothrow: a failed allocation is a refused record, not an exception on a pool thread.
    switch (type) {
    case MessageType::SuccessResponse:
        return new (std::nothrow) SuccessResponseMessage();
    case MessageType::ErrorResponse:
        return new (std::nothrow) ErrorResponseMessage();
    case MessageType::RegisterClientRequest:
        return new (std::nothrow) RegisterClientRequestMessage();
    case MessageType::RegisterClientResponse:
        return new (std::nothrow) RegisterClientResponseMessage();
    case MessageType::GetSessionIDRequest:
        return new (std::nothrow) GetSessionIDRequestMessage();
    case MessageType::GetSessionIDResponse:
        return new (std::nothrow) GetSessionIDResponseMessage();
    case MessageType::WriteLogRequest:
        return new (std::nothrow) WriteLogRequestMessage();
    default:
        return nullptr;
    }
}

}  // namespace

bool CreateMessage(const uint8_t* record, uint32_t available, ITollbeckMessage*& message)
{
    // The type id itself lies in the header: nothing is read before the header is known whole.
    if (!IsWholeRecord(record, available))
        return false;
    ScopedMessage created(NewMessageOfType(GetRecordType(record)));
    if (!created || !created->FromRecord(record, available))
        return false;
    message = created.release();
    return true;
}

}  // namespace Tollbeck

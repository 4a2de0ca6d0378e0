// Pipe records as the coordinator and the clients receive them: the factory rebuilds a
// message from the bytes, the message writes a new record, and that record must rebuild
// to the same message and write the same bytes again.
#include <cstdint>
#include <cstring>

#include "core/win32/Windows.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/ScopedRecord.h"

namespace {

using Tollbeck::ITollbeckMessage;
using Tollbeck::ScopedMessage;
using Tollbeck::ScopedRecord;

ScopedMessage Rebuild(const uint8_t* record, uint32_t available)
{
    ITollbeckMessage* message = nullptr;
    if (!Tollbeck::CreateMessage(record, available, message))
        return ScopedMessage();
    FUZZ_CHECK(message != nullptr);
    return ScopedMessage(message);
}

// How many bytes of a written record carry what was received: a text up to and with its
// NUL, the module name up to its NUL, every byte of the fixed layouts. The rest is zero.
uint32_t CarriedBytes(const uint8_t* record)
{
    const uint32_t size = Tollbeck::GetRecordSize(record);
    uint32_t units = 0;
    switch (Tollbeck::GetRecordType(record)) {
    case Tollbeck::MessageType::ErrorResponse:
        FUZZ_CHECK(Tollbeck::FindTextEnd(record, 12, units));
        return 12 + 2 * units + 2;
    case Tollbeck::MessageType::WriteLogRequest:
        FUZZ_CHECK(Tollbeck::FindTextEnd(record, 20, units));
        return 20 + 2 * units + 2;
    case Tollbeck::MessageType::RegisterClientRequest:
        return 8 + static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(record) + 8,
                                                 Tollbeck::RegisterClientRequestMessage::MaxNameLength));
    default:
        return size;
    }
}

void CheckWrittenRecord(const uint8_t* received, const uint8_t* written)
{
    const uint32_t size = Tollbeck::GetRecordSize(written);
    FUZZ_CHECK(Tollbeck::GetRecordMagic(written) == Tollbeck::RecordMagic);
    FUZZ_CHECK(Tollbeck::GetRecordType(written) == Tollbeck::GetRecordType(received));
    FUZZ_CHECK(size >= Tollbeck::RecordHeaderSize && size <= Tollbeck::GetRecordSize(received));
    FUZZ_CHECK(HeapSize(GetProcessHeap(), 0, written) == size);
    const uint32_t carried = CarriedBytes(written);
    FUZZ_CHECK(carried <= size);
    FUZZ_CHECK(std::memcmp(written + 8, received + 8, carried - 8) == 0);
    for (uint32_t i = carried; i < size; ++i)
        FUZZ_CHECK(written[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // libFuzzer's buffer is exactly `size` bytes: a read past it is a report.
    const uint32_t available = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    ScopedMessage message = Rebuild(data, available);
    if (!message) {
        return 0;
    }
    FUZZ_CHECK(Tollbeck::IsWholeRecord(data, available));
    FUZZ_CHECK(message->GetType() == Tollbeck::GetRecordType(data));

    ScopedRecord written(message->ToRecord());
    FUZZ_CHECK(written);
    CheckWrittenRecord(data, written.Get());

    // The written record rebuilds to a message that writes the very same bytes.
    const uint32_t writtenSize = Tollbeck::GetRecordSize(written.Get());
    ScopedMessage again = Rebuild(written.Get(), writtenSize);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->GetType() == message->GetType());
    ScopedRecord rewritten(again->ToRecord());
    FUZZ_CHECK(rewritten);
    FUZZ_CHECK(Tollbeck::GetRecordSize(rewritten.Get()) == writtenSize);
    FUZZ_CHECK(std::memcmp(rewritten.Get(), written.Get(), writtenSize) == 0);

    // An error answer given its own text keeps it.
    if (message->GetType() == Tollbeck::MessageType::ErrorResponse) {
        auto* error = static_cast<Tollbeck::ErrorResponseMessage*>(message.get());
        FUZZ_CHECK(error->SetText(error->GetText()));
        ScopedRecord same(error->ToRecord());
        FUZZ_CHECK(same && std::memcmp(same.Get(), written.Get(), writtenSize) == 0);
    }
    // Clear may run twice: here, and again when the owner ends the message.
    message->Clear();
    return 0;
}

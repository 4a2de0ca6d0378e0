#include "coordinator/Client.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <memory>
#include <new>

#include "coordinator/GetSessionIDRequestHandler.h"
#include "coordinator/Listener.h"
#include "coordinator/Logger.h"
#include "coordinator/RegisterClientRequestHandler.h"
#include "coordinator/WriteLogRequestHandler.h"
#include "core/AsyncCallback.h"
#include "core/Exception.h"
#include "core/IAsyncResult.h"
#include "core/InvalidOperationException.h"
#include "core/net/NamedPipe.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"

namespace Tollbeck {
namespace Service {

namespace {

const char LogName[] = "Vantrel";
const uint32_t NotInClientStateCode = 9;
const uint32_t NoHandlerCode = 14;

volatile LONG liveClients = 0;

struct RecordDeleter
{
    void operator()(uint8_t* record) const { FreeRecord(record); }
};
typedef std::unique_ptr<uint8_t, RecordDeleter> RecordPtr;

// Owners of a message call Clear before deleting it.
struct MessageDeleter
{
    void operator()(ITollbeckMessage* message) const
    {
        if (message != nullptr) {
            message->Clear();
            delete message;
        }
    }
};
typedef std::unique_ptr<ITollbeckMessage, MessageDeleter> MessagePtr;

// The cipher text holds NUL bytes, so it is appended with its count. The buffer grows by
// doubling, so a long request costs a few copies rather than one per piece.
void AppendGathered(Core::String& gathered, const uint8_t* bytes, uint32_t count)
{
    if (count == 0)
        return;
    const uint64_t needed = static_cast<uint64_t>(gathered.Length()) + count;
    if (needed > Client::MaxRequestSize)
        throw Core::InvalidOperationException("The request is longer than 1048576 bytes");
    if (needed > static_cast<uint64_t>(gathered.capacity)) {
        uint64_t room = static_cast<uint64_t>(gathered.capacity) * 2;
        if (room < needed)
            room = needed;
        if (room > Client::MaxRequestSize)
            room = Client::MaxRequestSize;
        if (!gathered.Reserve(static_cast<int>(room)))
            throw Core::InvalidOperationException("Out of memory while gathering the request");
    }
    if (!gathered.Append(reinterpret_cast<const char*>(bytes), static_cast<int>(count)))
        throw Core::InvalidOperationException("Out of memory while gathering the request");
}

const char* MessageText(const Core::Exception& e)
{
    const Core::String& message = e.Message();
    return message.data != nullptr ? message.data : "";
}

}  // namespace

Client::Client(Core::Net::NamedPipe* pipe, Listener* listener, ISessionLogin* service)
    : state(NewState), disposing(0), pipe(pipe), listener(listener), service(service), logger(nullptr)
{
    printf("%p Client constructor\r\n", static_cast<void*>(this));
    InterlockedIncrement(&liveClients);
    try {
        BeginRead();
    } catch (...) {
        // The destructor does not run; the pipe stays with the caller.
        InterlockedDecrement(&liveClients);
        throw;
    }
}

Client::~Client()
{
    printf("%p Client destructor\r\n", static_cast<void*>(this));
    // First: waits for a completion still running on this client.
    delete pipe;
    delete logger;
    InterlockedDecrement(&liveClients);
    SetEvent(DestroyedEventForTesting());
}

void Client::Dispose()
{
    if (InterlockedCompareExchange(&disposing, 1, 0) != 0)
        return;
    try {
        // Drops what the peer has not read, so Close does not wait for it.
        pipe->Disconnect();
    } catch (...) {
    }
    pipe->Close();
}

void Client::ReadCallback(Core::IAsyncResult* result)
{
    static_cast<Client*>(result->AsyncState())->OnRead_(result);
}

void Client::BeginRead()
{
    pipe->BeginRead(buffer, 0, ReadBufferSize, Core::AsyncCallback(ReadCallback), this);
}

void Client::OnRead_(Core::IAsyncResult* result)
{
    Core::String gathered;
    try {
        AppendGathered(gathered, buffer, pipe->EndRead(result));
        while (!pipe->IsMessageComplete()) {
            const uint32_t count = pipe->Read(buffer);
            if (count == 0)
                break;
            AppendGathered(gathered, buffer, count);
            if (!pipe->IsConnected())
                throw Core::InvalidOperationException("The pipe is not connected");
        }
        printf("Received %d bytes in Client::OnRead()_\r\n", gathered.Length());
    } catch (const Core::Exception& e) {
        gathered.Wipe();
        printf("Exception in Client::OnRead()_\r\n\t%s", MessageText(e));
        listener->Dispose(this);
        return;
    } catch (...) {
        gathered.Wipe();
        printf("Exception in Client::OnRead()_\r\n\t%s", "Unknown exception");
        listener->Dispose(this);
        return;
    }

    Outcome outcome = ProcessRequest(gathered);
    gathered.Wipe();
    if (outcome == Outcome::ReadNext) {
        try {
            BeginRead();
            return;
        } catch (...) {
            // Falls through to stopping: without a read pending the connection is dead.
        }
    }
    printf("Client stopping\r\n");
    listener->Dispose(this);
}

Client::Outcome Client::ProcessRequest(Core::String& gathered)
{
    // The line for an exception at the current step.
    const char* failureLine = "ERROR - DecryptMessage() failed\r\n";
    try {
        uint8_t* plain = nullptr;
        uint32_t plainLength = 0;
        const bool deciphered = DecryptMessage(reinterpret_cast<const uint8_t*>(gathered.data),
                                               static_cast<uint32_t>(gathered.Length()), plain, plainLength);
        gathered.Wipe();
        if (!deciphered) {
            printf("%s", failureLine);
            return Outcome::ReadNext;
        }
        RecordPtr record(plain);

        // Too short to hold a header: refused like a record the factory refuses, silently.
        if (plainLength < RecordHeaderSize)
            return Outcome::ReadNext;
        if (GetRecordMagic(record.get()) != RecordMagic) {
            printf("ERROR - Invalid message magic\r\n");
            return Outcome::ReadNext;
        }

        failureLine = "ERROR - HandleRequest failed\r\n";
        ITollbeckMessage* built = nullptr;
        // The factory refuses a size field above the bytes held, so nothing is read past them.
        const bool rebuilt = CreateMessage(record.get(), plainLength, built);
        record.reset();
        if (!rebuilt)
            return Outcome::ReadNext;
        MessagePtr request(built);

        ITollbeckMessage* answered = nullptr;
        bool handled;
        try {
            handled = HandleRequest(request.get(), answered);
        } catch (...) {
            MessageDeleter()(answered);
            throw;
        }
        MessagePtr response(answered);
        request.reset();
        if (!handled || !response) {
            printf("%s", failureLine);
            return Outcome::ReadNext;
        }

        failureLine = "ERROR - Serialize failed\r\n";
        RecordPtr answer(response->ToRecord());
        response.reset();
        if (!answer) {
            printf("%s", failureLine);
            return Outcome::ReadNext;
        }

        failureLine = "ERROR - Encryption failed\r\n";
        uint8_t* cipherData = nullptr;
        uint32_t cipherLength = 0;
        const bool enciphered = EncryptMessage(answer.get(), cipherLength, cipherData);
        answer.reset();
        RecordPtr cipherText(cipherData);
        if (!enciphered) {
            printf("%s", failureLine);
            return Outcome::ReadNext;
        }

        try {
            pipe->Write(cipherText.get(), 0, cipherLength);
        } catch (...) {
            return Outcome::Stop;
        }
        return Outcome::ReadNext;
    } catch (Core::Exception* e) {
        // The one kind thrown by pointer.
        delete e;
    } catch (...) {
        // Core exceptions by value, the crypto library's std::exceptions, bad_alloc: each
        // costs only this request, whose buffers the holders above have freed.
    }
    printf("%s", failureLine);
    return Outcome::ReadNext;
}

bool Client::HandleRequest(ITollbeckMessage* request, ITollbeckMessage*& response)
{
    const uint16_t type = request->GetType();
    if (state != RegisteredState && type != MessageType::RegisterClientRequest) {
        response = new (std::nothrow) ErrorResponseMessage(NotInClientStateCode, L"Not in client state");
        return response != nullptr;
    }

    std::unique_ptr<ITollbeckMessageHandler> handler;
    switch (type) {
    case MessageType::RegisterClientRequest:
        handler.reset(new (std::nothrow) RegisterClientRequestHandler(this));
        break;
    case MessageType::GetSessionIDRequest:
        handler.reset(new (std::nothrow) GetSessionIDRequestHandler(this));
        break;
    case MessageType::WriteLogRequest:
        handler.reset(new (std::nothrow) WriteLogRequestHandler(this));
        break;
    default:
        break;
    }
    if (!handler) {
        response = new (std::nothrow) ErrorResponseMessage(NoHandlerCode, L"");
        return response != nullptr;
    }
    const bool handled = handler->Handle(request, response);
    handler->Complete();
    return handled;
}

bool Client::DecryptMessage(const uint8_t* data, uint32_t length, uint8_t*& record,
                            uint32_t& recordLength) const
{
    return cipher.DecryptMessage(data, length, record, recordLength);
}

bool Client::EncryptMessage(const uint8_t* record, uint32_t& length, uint8_t*& data) const
{
    return cipher.EncryptMessage(record, length, data);
}

bool Client::SetState(uint32_t value)
{
    state = value;
    return true;
}

uint32_t Client::Register(const Core::String& name)
{
    moduleName = name;
    state = RegisteredState;
    return RegisteredState;
}

bool Client::WriteLog(uint16_t eventType, uint16_t category, uint32_t eventId,
                      const Core::UnicodeString& text, uint32_t number)
{
    if (logger == nullptr) {
        logger = new (std::nothrow) Logger(LogName, moduleName);
        if (logger == nullptr)
            return false;
    }
    return logger->Write(eventType, category, eventId, text.data, number);
}

int32_t Client::LiveCountForTesting()
{
    return liveClients;
}

HANDLE Client::DestroyedEventForTesting()
{
    static const HANDLE destroyed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return destroyed;
}

}  // namespace Service
}  // namespace Tollbeck

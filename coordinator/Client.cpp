/*
 * Runs one coordinator pipe connection. Each gathered request is deciphered with the connection's
 * cipher and checked for header size and magic. The factory then rebuilds it into a message, which
 * is dispatched by type to a handler. The handler's answer is serialised, enciphered and written
 * back. A failing step prints its line and arms the next read; a failed receive or write stops the
 * connection. A handler may park the request through ParkRequest, which sets parked so OnRequest_
 * returns Park instead of writing.
 */
#include "coordinator/Client.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "coordinator/GetSessionIDRequestHandler.h"
#include "coordinator/Listener.h"
#include "coordinator/Logger.h"
#include "coordinator/RegisterClientRequestHandler.h"
#include "coordinator/WriteLogRequestHandler.h"
#include "core/Exception.h"
#include "core/Win32Exception.h"
#include "core/net/NamedPipe.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/ParkedRequest.h"
#include "protocol/ScopedMessage.h"
#include "protocol/ScopedRecord.h"

namespace Tollbeck {
namespace Service {

namespace {

const char LogName[] = "Vantrel";
// Codes sent in ErrorResponseMessage by HandleRequest: 9 before registration, 14 when no handler
// is made for the type.
const uint32_t NotInClientStateCode = 9;
const uint32_t NoHandlerCode = 14;

}  // namespace

// The client starts unregistered, not parked, and without a logger; the first read is armed before
// the constructor returns.
Client::Client(Core::Net::NamedPipe* pipe, Listener* listener, ISessionLogin* service)
    : PipeConnection(pipe, listener, MaxRequestSize, OverLimit::CloseConnection, listener->GetBudget()),
      state(NewState), parked(false), service(service), logger(nullptr)
{
    printf("%p Client constructor\r\n", static_cast<void*>(this));
    // When this throws the destructor does not run; the pipe stays with the caller.
    BeginFirstRead();
}

Client::~Client()
{
    printf("%p Client destructor\r\n", static_cast<void*>(this));
    // The listener's disposal thread has ended the pipe's callbacks (Dispose) before this.
    delete logger;
}

PipeConnection::Next Client::OnReceiveFailed_(const Core::Exception* error)
{
    printf("Exception in Client::OnRead()_\r\n\t%s",
           error != nullptr ? error->Message().CStr() : "Unknown exception");
    return Next::Stop;
}

void Client::OnStopping_(const Core::Exception* error)
{
    printf("Client stopping\r\n");
}

PipeConnection::Next Client::OnRequest_(Core::String& gathered)
{
    printf("Received %d bytes in Client::OnRead()_\r\n", gathered.Length());
    // The line for an exception at the current step.
    const char* failureLine = "ERROR - DecryptMessage() failed\r\n";
    try {
        uint8_t* plain = nullptr;
        uint32_t plainLength = 0;
        const bool deciphered = DecryptMessage(reinterpret_cast<const uint8_t*>(gathered.data),
                                               static_cast<uint32_t>(gathered.Length()), plain, plainLength);
        // The gathered bytes are wiped whether or not deciphering worked, before any early return.
        gathered.Wipe();
        if (!deciphered) {
            printf("%s", failureLine);
            return Next::ReadNext;
        }
        // From here the deciphered block is owned by record, so every return and throw below frees
        // it.
        ScopedRecord record(plain);

        // Too short to hold a header: refused like a record the factory refuses, silently.
        if (plainLength < RecordHeaderSize)
            return Next::ReadNext;
        if (GetRecordMagic(record.Get()) != RecordMagic) {
            printf("ERROR - Invalid message magic\r\n");
            return Next::ReadNext;
        }

        // From here an exception prints the handling line instead of the deciphering one.
        failureLine = "ERROR - HandleRequest failed\r\n";
        ITollbeckMessage* built = nullptr;
        // The factory refuses a size field above the bytes held, so nothing is read past them.
        const bool rebuilt = CreateMessage(record.Get(), plainLength, built);
        // The deciphered record is freed as soon as the message is built, before the handler runs.
        record.Reset();
        if (!rebuilt)
            return Next::ReadNext;
        ScopedMessage request(built);

        ITollbeckMessage* answered = nullptr;
        bool handled;
        // answered is not yet held by a ScopedMessage, so a throwing handler's partial answer is
        // deleted here before rethrowing.
        try {
            handled = HandleRequest(request.get(), answered);
        } catch (...) {
            MessageDeleter()(answered);
            throw;
        }
        ScopedMessage response(answered);
        request.reset();
        // Parking is checked before the result: a parked request writes nothing here, whatever the
        // handler answered, and response frees that answer.
        if (parked) {
            // The ticket's holder answers it.
            parked = false;
            return Next::Park;
        }
        if (!handled || !response) {
            printf("%s", failureLine);
            return Next::ReadNext;
        }

        return WriteResponse(std::move(response));
    } catch (Core::Exception* e) {
        // The one kind thrown by pointer.
        delete e;
    } catch (...) {
        // Core exceptions by value, the crypto library's std::exceptions, bad_alloc: each
        // costs only this request, whose buffers the holders above have freed.
    }
    printf("%s", failureLine);
    // A handler may have parked the request and then thrown; the ticket's holder still owns the
    // answer.
    if (parked) {
        // A ticket was handed out before the failure: its holder answers or ends the request.
        parked = false;
        return Next::Park;
    }
    return Next::ReadNext;
}

PipeConnection::Next Client::WriteResponse(ScopedMessage response)
{
    ScopedRecord cipherText;
    uint32_t cipherLength = 0;
    // SealAnswer prints its own failing line; a failed seal costs only this request.
    if (!SealAnswer(cipher, std::move(response), cipherText, cipherLength))
        return Next::ReadNext;
    try {
        // A failed write ends the connection, unlike every earlier failure, which arms the next
        // read.
        GetPipe()->Write(cipherText.Get(), 0, cipherLength);
    } catch (...) {
        return Next::Stop;
    }
    return Next::ReadNext;
}

PipeConnection::Next Client::OnRequestBusy_(uint64_t length)
{
    printf("Busy: a request of %llu bytes found no room in time\r\n",
           static_cast<unsigned long long>(length));
    try {
        // The system's text for ERROR_BUSY is converted to the wide string ErrorResponseMessage
        // takes.
        const Core::UnicodeString text(Core::Win32Exception(ERROR_BUSY).Message());
        return WriteResponse(ScopedMessage(new ErrorResponseMessage(ERROR_BUSY, text.data)));
    } catch (...) {
        // The answer costs only itself, as any request's.
    }
    printf("ERROR - Serialize failed\r\n");
    return Next::ReadNext;
}

bool Client::SealAnswer(const RecordCipher& cipher, ScopedMessage response, ScopedRecord& sealed,
                        uint32_t& length)
{
    // The line for an exception at the current step.
    const char* failureLine = "ERROR - Serialize failed\r\n";
    try {
        ScopedRecord answer(response->ToRecord());
        response.reset();
        // ToRecord may give no record, which counts as a serialise failure.
        if (!answer) {
            printf("%s", failureLine);
            return false;
        }
        failureLine = "ERROR - Encryption failed\r\n";
        uint8_t* cipherData = nullptr;
        uint32_t cipherLength = 0;
        // cipherLength goes in as 0 and comes back as the enciphered length.
        const bool enciphered = cipher.EncryptMessage(answer.Get(), cipherLength, cipherData);
        answer.Reset();
        // sealed takes cipherData even when enciphering failed, so whatever it allocated is freed
        // by the caller's holder.
        sealed.Reset(cipherData);
        if (!enciphered) {
            printf("%s", failureLine);
            return false;
        }
        length = cipherLength;
        return true;
    } catch (...) {
        // bad_alloc above all; the holders have freed what was made.
    }
    printf("%s", failureLine);
    return false;
}

std::shared_ptr<ParkedRequest> Client::ParkRequest()
{
    // parked is set only once Park has returned a ticket; if Park throws, OnRequest_ reads on as
    // usual.
    std::shared_ptr<ParkedRequest> ticket = Park();
    parked = true;
    return ticket;
}

bool Client::HandleRequest(ITollbeckMessage* request, ITollbeckMessage*& response)
{
    const uint16_t type = request->GetType();
    // Registration is accepted in any state, including again after registering.
    if (state != RegisteredState && type != MessageType::RegisterClientRequest) {
        response = new (std::nothrow) ErrorResponseMessage(NotInClientStateCode, L"Not in client state");
        return response != nullptr;
    }

    std::unique_ptr<ITollbeckMessageHandler> handler;
    switch (type) {
    case MessageType::RegisterClientRequest:
        // With nothrow, a failed allocation leaves handler empty and is answered with code 14,
        // like an unknown type.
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
    // Complete runs after Handle whatever it returned; if Handle throws, Complete is skipped and
    // the unique_ptr deletes the handler.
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
    // Any value is stored unchecked, and the call always reports success.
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
        // The logger is made once with the module name of that moment. A failed allocation returns
        // false and is retried on the next call.
        logger = new (std::nothrow) Logger(LogName, moduleName);
        if (logger == nullptr)
            return false;
    }
    return logger->Write(eventType, category, eventId, text.data, number);
}

}  // namespace Service
}  // namespace Tollbeck

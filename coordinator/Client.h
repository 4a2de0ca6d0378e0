#ifndef COORDINATOR_CLIENT_H
#define COORDINATOR_CLIENT_H

#include "core/win32/Windows.h"

#include <cstdint>
#include <memory>

#include "coordinator/RecordCipher.h"
#include "core/String.h"
#include "core/UnicodeString.h"
#include "protocol/PipeConnection.h"
#include "protocol/ScopedMessage.h"
#include "protocol/ScopedRecord.h"

namespace Core {
namespace Net {
class NamedPipe;
}  // namespace Net
}  // namespace Core

namespace Tollbeck {

class ITollbeckMessage;
class ParkedRequest;

namespace Service {

class ISessionLogin;
class Listener;
class Logger;

// One connection of the coordinator's pipe: a PipeConnection that reads requests of up to
// 1 MiB (a longer one ends the connection) with 1024-byte reads. Each request is deciphered,
// checked and rebuilt, the request's handler answers, and the enciphered answer goes back as
// one pipe message.
//
// A request that cannot be deciphered, rebuilt, handled, serialised or enciphered costs only
// that request: a line is printed, nothing is sent, and the next read is armed. One that
// waited past the budget's bound for room is read to its end and answered with error 170
// (ERROR_BUSY) and the system's text for it. A failure to
// gather ("Exception in Client::OnRead()_"), to write or to re-arm ("Client stopping") ends
// the connection. The hooks run on a thread-pool thread under the pipe's operation lock
// (PipeConnection), so one connection's requests never overlap.
//
// A handler whose answer must wait for work that is not its client's (a session request on
// the login under way) parks the request (ParkRequest): the connection then holds no thread
// and reads nothing more until whoever holds the ticket answers it (SealAnswer, then
// ParkedRequest::Answer) or ends it.
class Client : public PipeConnection
{
public:
    static constexpr uint32_t NewState = 0;
    static constexpr uint32_t RegisteredState = 2;
    static constexpr uint32_t ReadBufferSize = 1024;
    // A legitimate record is under 64 KiB; anything past this ends the connection.
    static constexpr uint32_t MaxRequestSize = 1024 * 1024;

    // Takes ownership of pipe (accepted, connected) and starts the first read. Throws what
    // BeginRead throws (NamedPipeException, ObjectDisposedException); the pipe then stays
    // the caller's. listener and service are not owned and outlive the client; service may
    // be null (then session requests get no answer).
    Client(Core::Net::NamedPipe* pipe, Listener* listener, ISessionLogin* service);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The request's handler by type and state; answers what the handler answers. Requests
    // other than registration before registering get error 9 "Not in client state", types
    // without a handler error 14 with an empty text. May throw what a handler throws.
    bool HandleRequest(ITollbeckMessage* request, ITollbeckMessage*& response);

    // Deciphers/enciphers one pipe message into a new process-heap block (FreeRecord).
    bool DecryptMessage(const uint8_t* data, uint32_t length, uint8_t*& record, uint32_t& recordLength) const;
    bool EncryptMessage(const uint8_t* record, uint32_t& length, uint8_t*& data) const;
    // Serialises and enciphers an answer (Clear, then delete, on every way out) into the one
    // pipe message to write: sealed holds its length bytes. False, having printed
    // "ERROR - Serialize failed" or "ERROR - Encryption failed", when it cannot. Any thread;
    // throws nothing.
    static bool SealAnswer(const RecordCipher& cipher, ScopedMessage response, ScopedRecord& sealed,
                           uint32_t& length);

    // Parks the request being handled: OnRequest_ then answers Next::Park, and the ticket's
    // holder answers the request, or ends the connection, from any thread. Only from a
    // handler's Handle; throws what PipeConnection::Park throws.
    std::shared_ptr<ParkedRequest> ParkRequest();

    ISessionLogin* GetService() const { return service; }
    uint32_t GetState() const { return state; }
    bool SetState(uint32_t value);
    // Stores the module name and becomes registered; answers the registered status, 2.
    uint32_t Register(const Core::String& name);
    const Core::String& GetModuleName() const { return moduleName; }
    // Writes an event-log entry under the module name. The connection's logger is made by
    // the first call, so its source stays the name registered at that moment.
    bool WriteLog(uint16_t eventType, uint16_t category, uint32_t eventId, const Core::UnicodeString& text,
                  uint32_t number);

private:
    // "Received ..." and one request: decipher (then wipe request), check, rebuild, handle,
    // serialise, encipher, write. Frees everything it made on every way out; throws nothing.
    Next OnRequest_(Core::String& request) override;
    // "Busy: ...", then error 170 with the system's text.
    Next OnRequestBusy_(uint64_t length) override;
    // "Exception in Client::OnRead()_"; the connection ends.
    Next OnReceiveFailed_(const Core::Exception* error) override;
    // Seals response (SealAnswer, which prints a failing step's line) and writes it as one pipe
    // message. Stop when the write fails.
    Next WriteResponse(ScopedMessage response);
    // "Client stopping".
    void OnStopping_(const Core::Exception* error) override;

    // Read and written by the hooks only (one request at a time).
    uint32_t state;
    bool parked;             // the request being handled was parked
    ISessionLogin* service;  // not owned: outlives the listener; may be null
    Logger* logger;          // owned; null until the first log request
    RecordCipher cipher;
    Core::String moduleName;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_CLIENT_H

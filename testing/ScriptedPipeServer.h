#ifndef TESTING_SCRIPTEDPIPESERVER_H
#define TESTING_SCRIPTEDPIPESERVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/win32/Windows.h"

namespace Testing {

// What a scripted pipe server does with one request message.
struct PipeReply
{
    enum class Action
    {
        Answer,      // write `bytes` as one message, then read the next request
        Silent,      // write nothing and read on: the client's read has to time out
        Disconnect,  // drop the connection without an answer
    };

    static PipeReply Answer(std::vector<uint8_t> bytes);
    static PipeReply Silent();
    static PipeReply Disconnect();

    Action action;
    std::vector<uint8_t> bytes;
};

// A plain message-mode pipe server for client tests: one thread serves one connection at a
// time, hands each request message to the script and does what the script answers. A new
// instance is listening before the constructor returns and again before a connection is
// served, so a client that reconnects always finds one. Local only (the pipe refuses remote
// clients). The destructor stops the thread, whatever it is waiting for.
class ScriptedPipeServer
{
public:
    // index counts the requests of the whole server from 0; the script runs on the server's
    // thread.
    using Script = std::function<PipeReply(size_t index, const std::vector<uint8_t>& request)>;

    // Throws std::runtime_error when the first instance cannot be created.
    ScriptedPipeServer(const std::wstring& pipeName, Script script);
    ~ScriptedPipeServer();
    ScriptedPipeServer(const ScriptedPipeServer&) = delete;
    ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

    // Waits up to timeoutMs until at least count requests (connections) have arrived.
    bool WaitForRequests(size_t count, DWORD timeoutMs);
    bool WaitForConnections(size_t count, DWORD timeoutMs);
    // Copies of the request messages received so far, in order.
    std::vector<std::vector<uint8_t>> Requests() const;
    size_t ConnectionCount() const;
    // Requests whose answer could not be written (the client had gone).
    size_t FailedWrites() const;

private:
    HANDLE CreateInstance();
    void Run_(HANDLE first);
    // Serves one connected instance until the client leaves, the script drops it or Stop.
    void Serve(HANDLE instance);
    // Waits for an overlapped operation or the stop event; false on stop or failure.
    bool Complete(HANDLE instance, OVERLAPPED& overlapped, DWORD* moved, bool allowMoreData);

    std::wstring pipeName;
    Script script;
    HANDLE stopEvent;      // owned; manual reset
    HANDLE progressEvent;  // owned; auto reset, set after each request and connection
    mutable std::mutex lock;
    // Guarded by lock.
    std::vector<std::vector<uint8_t>> requests;
    size_t connections;
    size_t failedWrites;
    std::thread thread;
};

// AES-128-CBC with PKCS#7 padding of the pipe records, for scripting answers and reading
// requests. Decipher answers false for a length that is not a positive multiple of 16 or
// invalid padding.
std::vector<uint8_t> EncipherForPipe(const std::vector<uint8_t>& plain, const uint8_t* key,
                                     const uint8_t* iv);
// The same without padding, for answers that are broken on purpose: plain must be whole
// blocks (std::invalid_argument otherwise).
std::vector<uint8_t> EncipherBlocksForPipe(const std::vector<uint8_t>& plain, const uint8_t* key,
                                           const uint8_t* iv);
bool DecipherFromPipe(const std::vector<uint8_t>& cipher, const uint8_t* key, const uint8_t* iv,
                      std::vector<uint8_t>& plain);

}  // namespace Testing

#endif  // TESTING_SCRIPTEDPIPESERVER_H

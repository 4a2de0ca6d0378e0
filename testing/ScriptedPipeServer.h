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
        Answer,      // write each of `pieces` as one message, in order, then read the next request
        Silent,      // write nothing and read on: the client's read has to time out
        Disconnect,  // drop the connection without an answer
    };

    static PipeReply Answer(std::vector<uint8_t> bytes);
    // One answer written in several messages. On a server made with an answer buffer of 0,
    // each is written only once the client has read all of the one before, so a client that
    // reads bytes gets them in as many reads.
    static PipeReply Pieces(std::vector<std::vector<uint8_t>> pieces);
    static PipeReply Silent();
    static PipeReply Disconnect();

    Action action;
    std::vector<std::vector<uint8_t>> pieces;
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

    // The instances' buffer for answers: a write ends once its bytes fit in it.
    static constexpr DWORD DefaultAnswerBuffer = 128 * 1024;

    // Throws std::runtime_error when the first instance cannot be created. answerBuffer 0: a
    // write of an answer ends only once the client has read all of it.
    ScriptedPipeServer(const std::wstring& pipeName, Script script, DWORD answerBuffer = DefaultAnswerBuffer);
    ~ScriptedPipeServer();
    ScriptedPipeServer(const ScriptedPipeServer&) = delete;
    ScriptedPipeServer& operator=(const ScriptedPipeServer&) = delete;

    // Waits up to timeoutMs until at least count requests (connections) have arrived.
    bool WaitForRequests(size_t count, DWORD timeoutMs);
    bool WaitForConnections(size_t count, DWORD timeoutMs);
    // Waits up to timeoutMs until at least count answers have been written whole: with no
    // answer buffer, read whole by the client.
    bool WaitForAnswers(size_t count, DWORD timeoutMs);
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
    // Waits up to timeoutMs until reached, called under lock, answers true.
    bool WaitUntil(const std::function<bool()>& reached, DWORD timeoutMs);
    // Waits for an overlapped operation or the stop event; false on stop or failure.
    bool Complete(HANDLE instance, OVERLAPPED& overlapped, DWORD* moved, bool allowMoreData);

    std::wstring pipeName;
    Script script;
    DWORD answerBuffer;
    HANDLE stopEvent;      // owned; manual reset
    HANDLE progressEvent;  // owned; auto reset, set after each request, connection and answer written
    mutable std::mutex lock;
    // Guarded by lock.
    std::vector<std::vector<uint8_t>> requests;
    size_t connections;
    size_t failedWrites;
    size_t answersWritten;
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

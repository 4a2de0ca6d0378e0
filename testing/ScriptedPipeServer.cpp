/*
 * Runs a scripted named-pipe server on its own thread for client tests, and supplies AES helpers
 * for the pipe's records. The constructor creates the first listening instance and starts Run_.
 * Run_ accepts one connection at a time, creates the next instance and hands the connected one to
 * Serve, which reads whole messages, logs them, asks the script and writes the reply's pieces.
 * Every blocking wait goes through Complete, which also watches the stop event that the destructor
 * sets. The counters and request log are shared with the test thread under lock, and progressEvent
 * wakes WaitUntil after each change.
 */
#include "testing/ScriptedPipeServer.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/ByteArray.h"
#include "core/crypto/AESTransform.h"

namespace Testing {

namespace {

// Serves both as the pipe's inbound buffer and as the size of each read chunk, so a longer request
// arrives over several reads.
const DWORD RequestBufferSize = 128 * 1024;
const DWORD DefaultWaitMs = 200;

// A manual-reset event, closed at scope exit. It stays signalled after an overlapped operation
// completes until the next ResetEvent, so Complete's wait cannot miss a completion.
class OwnedEvent
{
public:
    OwnedEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~OwnedEvent()
    {
        if (handle != nullptr)
            CloseHandle(handle);
    }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    HANDLE Get() const { return handle; }

private:
    HANDLE handle;
};

// Skips both empty forms, including the INVALID_HANDLE_VALUE that CreateInstance answers on
// failure. Disconnecting first breaks the client's side of the connection.
void CloseInstance(HANDLE instance)
{
    if (instance != INVALID_HANDLE_VALUE && instance != nullptr) {
        DisconnectNamedPipe(instance);
        CloseHandle(instance);
    }
}

// Key and IV are each read as exactly 16 bytes. A failed Create throws rather than handing back
// null.
std::unique_ptr<Core::Crypto::AESTransform> MakeTransform(int32_t direction, const uint8_t* key,
                                                          const uint8_t* iv)
{
    Core::ByteArray keyBytes;
    Core::ByteArray ivBytes;
    keyBytes.CopyFrom(key, 16);
    ivBytes.CopyFrom(iv, 16);
    std::unique_ptr<Core::Crypto::AESTransform> transform(
        Core::Crypto::AESTransform::Create(direction, 128, 0, 0, keyBytes, ivBytes));
    if (!transform)
        throw std::runtime_error("AESTransform::Create failed");
    return transform;
}

}  // namespace

PipeReply PipeReply::Answer(std::vector<uint8_t> bytes)
{
    std::vector<std::vector<uint8_t>> pieces;
    pieces.push_back(std::move(bytes));
    return PipeReply{Action::Answer, std::move(pieces)};
}

PipeReply PipeReply::Pieces(std::vector<std::vector<uint8_t>> pieces)
{
    return PipeReply{Action::Answer, std::move(pieces)};
}

PipeReply PipeReply::Silent()
{
    return PipeReply{Action::Silent, {}};
}

PipeReply PipeReply::Disconnect()
{
    return PipeReply{Action::Disconnect, {}};
}

// The first instance exists before the thread starts, so a client may connect as soon as the
// constructor returns.
ScriptedPipeServer::ScriptedPipeServer(const std::wstring& pipeName, Script script, DWORD answerBuffer)
    : pipeName(pipeName), script(std::move(script)), answerBuffer(answerBuffer),
      stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      progressEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)), connections(0), failedWrites(0),
      answersWritten(0)
{
    HANDLE first = CreateInstance();
    if (first == INVALID_HANDLE_VALUE || stopEvent == nullptr || progressEvent == nullptr) {
        // Read before the cleanup calls, which may overwrite the error being reported.
        DWORD error = GetLastError();
        CloseInstance(first);
        if (stopEvent != nullptr)
            CloseHandle(stopEvent);
        if (progressEvent != nullptr)
            CloseHandle(progressEvent);
        throw std::runtime_error("CreateNamedPipeW failed: " + std::to_string(error));
    }
    thread = std::thread(&ScriptedPipeServer::Run_, this, first);
}

ScriptedPipeServer::~ScriptedPipeServer()
{
    // Setting stop wakes Complete wherever the thread is waiting. join returns only after Run_ has
    // closed its instances.
    SetEvent(stopEvent);
    if (thread.joinable())
        thread.join();
    CloseHandle(stopEvent);
    CloseHandle(progressEvent);
}

HANDLE ScriptedPipeServer::CreateInstance()
{
    // The outbound buffer is answerBuffer; with 0, writes wait for the client's read. The pipe is
    // overlapped so that every wait can also watch stopEvent.
    return CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, answerBuffer, RequestBufferSize, DefaultWaitMs, nullptr);
}

bool ScriptedPipeServer::Complete(HANDLE instance, OVERLAPPED& overlapped, DWORD* moved, bool allowMoreData)
{
    HANDLE handles[2] = {overlapped.hEvent, stopEvent};
    // Index 0 means the operation finished; index 1 means stop; anything else is a failed wait.
    DWORD waited = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        // The operation is cancelled and then awaited, so the system no longer touches the
        // caller's OVERLAPPED or buffer once this returns.
        CancelIoEx(instance, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(instance, &overlapped, &ignored, TRUE);
        return false;
    }
    if (GetOverlappedResult(instance, &overlapped, moved, FALSE))
        return true;
    // A message read that only filled the buffer fails with ERROR_MORE_DATA, yet it did move
    // bytes; Serve passes true to treat that as progress.
    return allowMoreData && GetLastError() == ERROR_MORE_DATA;
}

void ScriptedPipeServer::Run_(HANDLE first)
{
    HANDLE listening = first;
    while (WaitForSingleObject(stopEvent, 0) == WAIT_TIMEOUT && listening != INVALID_HANDLE_VALUE) {
        OwnedEvent event;
        OVERLAPPED overlapped;
        memset(&overlapped, 0, sizeof(overlapped));
        overlapped.hEvent = event.Get();
        bool connected = false;
        // A synchronous success counts as connected. ERROR_IO_PENDING waits in Complete, and any
        // other error drops this instance.
        if (ConnectNamedPipe(listening, &overlapped)) {
            connected = true;
        } else {
            switch (GetLastError()) {
            case ERROR_PIPE_CONNECTED:  // the client came before the call
                connected = true;
                break;
            case ERROR_IO_PENDING: {
                DWORD ignored = 0;
                connected = Complete(listening, overlapped, &ignored, false);
                break;
            }
            default:
                break;
            }
        }
        if (!connected) {
            CloseInstance(listening);
            listening =
                WaitForSingleObject(stopEvent, 0) == WAIT_TIMEOUT ? CreateInstance() : INVALID_HANDLE_VALUE;
            continue;
        }
        HANDLE serving = listening;
        // This may fail with INVALID_HANDLE_VALUE; the loop then ends after the current
        // connection.
        listening = CreateInstance();
        {
            std::lock_guard<std::mutex> guard(lock);
            ++connections;
        }
        SetEvent(progressEvent);
        Serve(serving);
        if (WaitForSingleObject(stopEvent, 0) != WAIT_TIMEOUT) {
            // Stopping: the spare instance goes before the served one breaks, so a client
            // that loses its connection cannot reach this server again on its way to a
            // server started in its place.
            CloseInstance(listening);
            listening = INVALID_HANDLE_VALUE;
        }
        CloseInstance(serving);
    }
    CloseInstance(listening);
}

void ScriptedPipeServer::Serve(HANDLE instance)
{
    OwnedEvent event;
    for (;;) {
        // Each iteration gathers one whole message. A 300 KiB request takes three reads (128 + 128
        // + 44 KiB), and the first two end in ERROR_MORE_DATA.
        std::vector<uint8_t> message;
        std::vector<uint8_t> chunk(RequestBufferSize);
        bool whole = false;
        while (!whole) {
            OVERLAPPED overlapped;
            memset(&overlapped, 0, sizeof(overlapped));
            overlapped.hEvent = event.Get();
            // The shared event is reset before each operation, so a signal left by the previous
            // one is not taken as this one's completion.
            ResetEvent(event.Get());
            DWORD moved = 0;
            BOOL done =
                ReadFile(instance, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &overlapped);
            DWORD error = done ? ERROR_SUCCESS : GetLastError();
            // Any other error, such as the pipe breaking when the client leaves, ends the
            // connection.
            if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
                return;
            if (!Complete(instance, overlapped, &moved, true))
                return;
            // Asked again because Complete does not say whether the read ended the message;
            // ERROR_MORE_DATA means more of it is waiting.
            DWORD completion =
                GetOverlappedResult(instance, &overlapped, &moved, FALSE) ? ERROR_SUCCESS : GetLastError();
            message.insert(message.end(), chunk.begin(), chunk.begin() + moved);
            whole = completion != ERROR_MORE_DATA;
        }
        size_t index;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The index is taken under the same lock as the push, so it numbers requests across
            // all connections from 0 in arrival order.
            index = requests.size();
            requests.push_back(message);
        }
        // Told as it comes, not only once answered: a script may hold its answer back.
        SetEvent(progressEvent);
        PipeReply reply = script(index, message);
        SetEvent(progressEvent);
        if (reply.action == PipeReply::Action::Disconnect)
            return;
        if (reply.action == PipeReply::Action::Silent)
            continue;
        // An Answer with no pieces writes nothing and counts no answer.
        for (const std::vector<uint8_t>& piece : reply.pieces) {
            OVERLAPPED overlapped;
            memset(&overlapped, 0, sizeof(overlapped));
            overlapped.hEvent = event.Get();
            ResetEvent(event.Get());
            DWORD moved = 0;
            BOOL done =
                WriteFile(instance, piece.data(), static_cast<DWORD>(piece.size()), nullptr, &overlapped);
            DWORD error = done ? ERROR_SUCCESS : GetLastError();
            bool written = (error == ERROR_SUCCESS || error == ERROR_IO_PENDING) &&
                           Complete(instance, overlapped, &moved, false) && moved == piece.size();
            if (!written) {
                std::lock_guard<std::mutex> guard(lock);
                ++failedWrites;
                // The remaining pieces are dropped, but the loop goes back to reading, where a
                // client that has gone ends Serve.
                break;
            }
            // Pieces are compared by address, so only the last one counts an answer, even when
            // several pieces hold equal bytes.
            if (&piece == &reply.pieces.back()) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    ++answersWritten;
                }
                SetEvent(progressEvent);
            }
        }
    }
}

bool ScriptedPipeServer::WaitUntil(const std::function<bool()>& reached, DWORD timeoutMs)
{
    // Elapsed time comes from unsigned subtraction, so it stays right across a GetTickCount wrap.
    DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            // reached runs under lock, which is why the lambdas below read the guarded members
            // directly.
            if (reached())
                return true;
        }
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        // Sleeps until the next progress signal or the time left runs out. Each wake-up rechecks
        // the condition, so a signal meant for another condition costs only one loop.
        WaitForSingleObject(progressEvent, timeoutMs - elapsed);
    }
}

bool ScriptedPipeServer::WaitForRequests(size_t count, DWORD timeoutMs)
{
    return WaitUntil([&] { return requests.size() >= count; }, timeoutMs);
}

bool ScriptedPipeServer::WaitForConnections(size_t count, DWORD timeoutMs)
{
    return WaitUntil([&] { return connections >= count; }, timeoutMs);
}

bool ScriptedPipeServer::WaitForAnswers(size_t count, DWORD timeoutMs)
{
    return WaitUntil([&] { return answersWritten >= count; }, timeoutMs);
}

std::vector<std::vector<uint8_t>> ScriptedPipeServer::Requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return requests;
}

size_t ScriptedPipeServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return connections;
}

size_t ScriptedPipeServer::FailedWrites() const
{
    std::lock_guard<std::mutex> guard(lock);
    return failedWrites;
}

// Whole blocks go through TransformBlock, and the 0 to 15 byte tail goes through
// TransformFinalBlock, which pads it to one 16-byte block. So 20 bytes give 32, 16 bytes give 32
// (a whole padding block) and an empty input gives 16.
std::vector<uint8_t> EncipherForPipe(const std::vector<uint8_t>& plain, const uint8_t* key, const uint8_t* iv)
{
    std::unique_ptr<Core::Crypto::AESTransform> encryptor =
        MakeTransform(Core::Crypto::AESTransform::EncryptDirection, key, iv);
    size_t whole = plain.size() - plain.size() % 16;
    std::vector<uint8_t> cipher(whole + 16);
    if (whole > 0 && encryptor->TransformBlock(plain.data(), 0, static_cast<int32_t>(whole), cipher.data(),
                                               0) != static_cast<int32_t>(whole))
        throw std::runtime_error("TransformBlock failed");
    Core::ByteArray last;
    if (!encryptor->TransformFinalBlock(plain.data(), static_cast<int32_t>(whole),
                                        static_cast<int32_t>(plain.size() - whole), last) ||
        last.length != 16)
        throw std::runtime_error("TransformFinalBlock failed");
    memcpy(cipher.data() + whole, last.data, 16);
    return cipher;
}

std::vector<uint8_t> EncipherBlocksForPipe(const std::vector<uint8_t>& plain, const uint8_t* key,
                                           const uint8_t* iv)
{
    // Empty input is refused as well, so the result always has at least one block.
    if (plain.empty() || plain.size() % 16 != 0)
        throw std::invalid_argument("EncipherBlocksForPipe takes whole blocks");
    std::unique_ptr<Core::Crypto::AESTransform> encryptor =
        MakeTransform(Core::Crypto::AESTransform::EncryptDirection, key, iv);
    std::vector<uint8_t> cipher(plain.size());
    if (encryptor->TransformBlock(plain.data(), 0, static_cast<int32_t>(plain.size()), cipher.data(), 0) !=
        static_cast<int32_t>(plain.size()))
        throw std::runtime_error("TransformBlock failed");
    return cipher;
}

bool DecipherFromPipe(const std::vector<uint8_t>& cipher, const uint8_t* key, const uint8_t* iv,
                      std::vector<uint8_t>& plain)
{
    // Only positive multiples of 16 are accepted; anything else is refused before a transform is
    // made.
    if (cipher.empty() || cipher.size() % 16 != 0)
        return false;
    std::unique_ptr<Core::Crypto::AESTransform> decryptor =
        MakeTransform(Core::Crypto::AESTransform::DecryptDirection, key, iv);
    std::vector<uint8_t> bytes(cipher.size());
    // One block a call: a lone block is deciphered whole, padding included.
    for (size_t offset = 0; offset < cipher.size(); offset += 16) {
        if (decryptor->TransformBlock(cipher.data(), static_cast<int32_t>(offset), 16, bytes.data(),
                                      static_cast<int32_t>(offset)) != 16)
            return false;
    }
    // The last byte n must lie in 1..16 and the last n bytes must all equal n. For example, 13
    // plain bytes end in three 0x03 bytes, which are cut off here. Since n is at most 16, the
    // removal cannot run past the start.
    uint8_t pad = bytes.back();
    if (pad < 1 || pad > 16)
        return false;
    for (size_t i = 1; i <= pad; ++i) {
        if (bytes[bytes.size() - i] != pad)
            return false;
    }
    bytes.resize(bytes.size() - pad);
    // plain is assigned only on success, so a false answer leaves it as it was.
    plain = bytes;
    return true;
}

}  // namespace Testing

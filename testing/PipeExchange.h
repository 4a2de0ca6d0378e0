#ifndef TESTING_PIPEEXCHANGE_H
#define TESTING_PIPEEXCHANGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/win32/Windows.h"

namespace Testing {

// The client end of a message-mode pipe for tests and test tools: connects, sends raw
// bytes or a record enciphered with Core::Crypto::AES (AES-128-CBC, PKCS#7, each message
// from the IV), and reads one answer with a time-out, so "no answer" can be stated. Every
// wait is bounded. One thread at a time.
class PipeExchange
{
public:
    enum class Result
    {
        Answer,    // a whole message arrived
        NoAnswer,  // nothing within the time-out (the read was cancelled; the pipe stays usable)
        Closed,    // the server end closed or disconnected
        Failed     // another failure, or an answer that cannot be deciphered
    };

    PipeExchange(const uint8_t key[16], const uint8_t iv[16]);
    ~PipeExchange();
    PipeExchange(const PipeExchange&) = delete;
    PipeExchange& operator=(const PipeExchange&) = delete;

    // Opens the pipe in message read mode, retrying while it is busy or not yet there, for at
    // most timeoutMs. False with LastError() set.
    bool Connect(const std::wstring& name, DWORD timeoutMs);
    bool IsConnected() const { return pipe != INVALID_HANDLE_VALUE; }
    void Close();

    // One pipe message; false when the write fails or takes longer than 10 seconds.
    bool SendRaw(const std::vector<uint8_t>& bytes);
    bool SendRecord(const std::vector<uint8_t>& record);

    Result ReadMessage(DWORD timeoutMs, std::vector<uint8_t>& message);
    // ReadMessage, then deciphered (padding checked strictly).
    Result ReadRecord(DWORD timeoutMs, std::vector<uint8_t>& record);

    std::vector<uint8_t> Encipher(const std::vector<uint8_t>& plain) const;
    bool Decipher(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) const;

    DWORD LastError() const { return lastError; }
    static const char* ResultName(Result result);

private:
    // Waits for an overlapped operation for at most timeoutMs, cancelling it on time-out.
    // Answers the call's error (ERROR_SUCCESS, ERROR_MORE_DATA, WAIT_TIMEOUT, ...).
    DWORD Complete(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& transferred);

    HANDLE pipe;
    HANDLE event;
    DWORD lastError;
    uint8_t key[16];
    uint8_t iv[16];
};

}  // namespace Testing

#endif  // TESTING_PIPEEXCHANGE_H

/*
 * Implements the test client of a message-mode pipe. Connect opens the pipe for overlapped I/O,
 * retrying while it is busy or absent. SendRaw and ReadMessage each run one overlapped operation
 * on the single shared manual-reset event, and Complete bounds the wait and cancels on time-out.
 * Records are enciphered with Core::Crypto::AES before SendRaw and deciphered after ReadMessage,
 * each message starting again from the stored key and IV. Because the handle and the event are
 * shared, only one operation may be outstanding at a time, and lastError keeps the outcome of the
 * latest call.
 */
#include "testing/PipeExchange.h"

#include <cstring>
#include <memory>

#include "core/ByteArray.h"
#include "core/crypto/AES.h"
#include "core/crypto/ICryptoTransform.h"

namespace Testing {

namespace {

// Bounds each write, and each read that continues a message already begun.
const DWORD WriteTimeout = 10000;
// Size of one read; a longer message arrives as several ERROR_MORE_DATA chunks.
const DWORD ReadChunk = 65536;
const size_t BlockSize = 16;

// Sizes the array to count, then copies; false when SetLength fails, with nothing copied.
bool Fill(Core::ByteArray& array, const uint8_t* bytes, int32_t count)
{
    if (!array.SetLength(count))
        return false;
    memcpy(array.data, bytes, static_cast<size_t>(count));
    return true;
}

}  // namespace

PipeExchange::PipeExchange(const uint8_t keyBytes[16], const uint8_t ivBytes[16])
    : pipe(INVALID_HANDLE_VALUE), event(CreateEventW(nullptr, TRUE, FALSE, nullptr)), lastError(0)
{
    memcpy(key, keyBytes, sizeof(key));
    memcpy(iv, ivBytes, sizeof(iv));
}

PipeExchange::~PipeExchange()
{
    Close();
    if (event != nullptr)
        CloseHandle(event);
}

bool PipeExchange::Connect(const std::wstring& name, DWORD timeoutMs)
{
    // Any previous connection is dropped first.
    Close();
    // E.g. a 10000 ms time-out taken at tick T gives a deadline of T + 10000.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Read and write data, and write attributes for the read mode: no more than the
        // pipes grant everyone (GENERIC_WRITE would ask for the right to make instances).
        HANDLE h = CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            // Message read mode makes each ReadFile stop at a message boundary; if it cannot be
            // set, the handle is closed and the error kept.
            if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
                lastError = GetLastError();
                CloseHandle(h);
                return false;
            }
            pipe = h;
            lastError = 0;
            return true;
        }
        lastError = GetLastError();
        const ULONGLONG now = GetTickCount64();
        // Only a busy or absent pipe is retried; any other error, such as access denied, ends the
        // attempt at once.
        if (now >= deadline || (lastError != ERROR_PIPE_BUSY && lastError != ERROR_FILE_NOT_FOUND))
            return false;
        const DWORD left = static_cast<DWORD>(deadline - now);
        // Waits at most 100 ms or what is left, whichever is less; e.g. with 40 ms left it waits
        // 40.
        if (lastError == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), left < 100 ? left : 100);
        else
            Sleep(5);  // the server is between instances; the loop is bounded by the deadline
    }
}

void PipeExchange::Close()
{
    if (pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }
}

// Waits on the operation's event. Once it is signalled, the result is fetched without a further
// wait.
DWORD PipeExchange::Complete(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& transferred)
{
    transferred = 0;
    DWORD wait = WaitForSingleObject(overlapped.hEvent, timeoutMs);
    if (wait != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        // The cancelled operation still writes the OVERLAPPED: wait for it to finish.
        if (GetOverlappedResult(pipe, &overlapped, &transferred, TRUE))
            return ERROR_SUCCESS;  // completed just before the cancel
        DWORD error = GetLastError();
        // An aborted operation means the cancel took effect, reported as WAIT_TIMEOUT so callers
        // see "no answer".
        return error == ERROR_OPERATION_ABORTED ? WAIT_TIMEOUT : error;
    }
    // After the event, this can fail with ERROR_MORE_DATA while still setting transferred, which
    // ReadMessage relies on.
    if (GetOverlappedResult(pipe, &overlapped, &transferred, FALSE))
        return ERROR_SUCCESS;
    return GetLastError();
}

bool PipeExchange::SendRaw(const std::vector<uint8_t>& bytes)
{
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    // Reset first, so a signal left by an earlier operation is not taken for this one's
    // completion.
    ResetEvent(event);
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped)) {
        DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            lastError = error;
            return false;
        }
    }
    DWORD error = Complete(overlapped, WriteTimeout, written);
    lastError = error;
    // Success needs every byte written; a short write answers false even though lastError is
    // ERROR_SUCCESS.
    return error == ERROR_SUCCESS && written == bytes.size();
}

bool PipeExchange::SendRecord(const std::vector<uint8_t>& record)
{
    return SendRaw(Encipher(record));
}

PipeExchange::Result PipeExchange::ReadMessage(DWORD timeoutMs, std::vector<uint8_t>& message)
{
    message.clear();
    if (pipe == INVALID_HANDLE_VALUE)
        return Result::Closed;
    // One buffer is reused for every chunk of the message.
    std::vector<uint8_t> chunk(ReadChunk);
    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        DWORD error = ERROR_SUCCESS;
        if (!ReadFile(pipe, chunk.data(), ReadChunk, nullptr, &overlapped))
            error = GetLastError();
        // An immediate completion also goes through Complete. ReadFile is given no count pointer,
        // so the byte count comes from GetOverlappedResult.
        if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA)
            error = Complete(overlapped, message.empty() ? timeoutMs : WriteTimeout, got);
        lastError = error;
        switch (error) {
        case ERROR_SUCCESS:
            // E.g. a 200000-byte message: three MORE_DATA chunks of 65536 (196608 bytes), then
            // this final chunk of 3392.
            message.insert(message.end(), chunk.begin(), chunk.begin() + got);
            return Result::Answer;
        case ERROR_MORE_DATA:
            // The message goes on: read the rest.
            message.insert(message.end(), chunk.begin(), chunk.begin() + got);
            break;
        case WAIT_TIMEOUT:
            // A time-out on a later chunk also lands here, with the bytes read so far left in
            // message.
            return Result::NoAnswer;
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_NO_DATA:
            return Result::Closed;
        default:
            return Result::Failed;
        }
    }
}

PipeExchange::Result PipeExchange::ReadRecord(DWORD timeoutMs, std::vector<uint8_t>& record)
{
    std::vector<uint8_t> cipher;
    Result result = ReadMessage(timeoutMs, cipher);
    // The record is cleared whatever the result.
    record.clear();
    if (result != Result::Answer)
        return result;
    return Decipher(cipher, record) ? Result::Answer : Result::Failed;
}

std::vector<uint8_t> PipeExchange::Encipher(const std::vector<uint8_t>& plain) const
{
    Core::Crypto::AES aes;
    Core::ByteArray k, v;
    std::vector<uint8_t> cipher;
    if (!Fill(k, key, 16) || !Fill(v, iv, 16))
        return cipher;
    std::unique_ptr<Core::Crypto::ICryptoTransform> encryptor(aes.CreateEncryptor(k, v));
    if (!encryptor)
        return cipher;
    // Only whole blocks go through TransformBlock; the remainder goes to TransformFinalBlock,
    // which pads. E.g. 37 bytes give 32 whole plus 5, and 48 bytes of ciphertext with PKCS#7.
    // Empty input skips TransformBlock and pads a single block.
    const size_t whole = plain.size() - plain.size() % BlockSize;
    cipher.resize(whole);
    if (whole != 0 && encryptor->TransformBlock(plain.data(), 0, static_cast<int32_t>(whole), cipher.data(),
                                                0) != static_cast<int32_t>(whole)) {
        cipher.clear();
        return cipher;
    }
    Core::ByteArray last;
    if (!encryptor->TransformFinalBlock(plain.data(), static_cast<int32_t>(whole),
                                        static_cast<int32_t>(plain.size() - whole), last)) {
        cipher.clear();
        return cipher;
    }
    cipher.insert(cipher.end(), last.data, last.data + last.length);
    return cipher;
}

bool PipeExchange::Decipher(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) const
{
    plain.clear();
    // Ciphertext must be non-empty and a whole number of 16-byte blocks.
    if (cipher.empty() || cipher.size() % BlockSize != 0)
        return false;
    Core::Crypto::AES aes;
    Core::ByteArray k, v;
    if (!Fill(k, key, 16) || !Fill(v, iv, 16))
        return false;
    std::unique_ptr<Core::Crypto::ICryptoTransform> decryptor(aes.CreateDecryptor(k, v));
    if (!decryptor)
        return false;
    std::vector<uint8_t> out(cipher.size());
    // One block per call: the transform keeps the chain between calls.
    for (size_t offset = 0; offset < cipher.size(); offset += BlockSize) {
        if (decryptor->TransformBlock(cipher.data(), static_cast<int32_t>(offset),
                                      static_cast<int32_t>(BlockSize), out.data(),
                                      static_cast<int32_t>(offset)) != static_cast<int32_t>(BlockSize))
            return false;
    }
    // The last byte n must be 1 to 16, and the last n bytes must all equal n; e.g. a tail of 03 03
    // 03 strips three bytes.
    const uint8_t pad = out.back();
    if (pad == 0 || pad > BlockSize)
        return false;
    for (size_t i = out.size() - pad; i < out.size(); ++i) {
        if (out[i] != pad)
            return false;
    }
    out.resize(out.size() - pad);
    plain.swap(out);
    return true;
}

// Any value not named here is reported as "Failed".
const char* PipeExchange::ResultName(Result result)
{
    switch (result) {
    case Result::Answer:
        return "Answer";
    case Result::NoAnswer:
        return "NoAnswer";
    case Result::Closed:
        return "Closed";
    default:
        return "Failed";
    }
}

}  // namespace Testing

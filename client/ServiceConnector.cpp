#include "client/ServiceConnector.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <memory>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ClientTrace.h"
#include "core/crypto/AES.h"
#include "core/crypto/ICryptoTransform.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/PipeNames.h"
#include "protocol/ScopedRecord.h"

namespace Tollbeck {

namespace {

constexpr uint32_t CipherBlockSize = 16;

}  // namespace

const wchar_t* const ServiceConnector::PipeName = PipeNames::Coordinator;

ServiceConnector::ServiceConnector(Client* owner) : ServiceConnector(owner, nullptr, DefaultIoTimeout) {}

ServiceConnector::ServiceConnector(Client* owner, const wchar_t* pipeName, uint32_t ioTimeout)
    : owner(owner), ioTimeout(ioTimeout)
{
    // A failed copy leaves an empty key: every Encrypt then fails (18), nothing is thrown.
    key.CopyFrom(ProtocolKey, sizeof(ProtocolKey));
    iv.CopyFrom(ProtocolIV, sizeof(ProtocolIV));
    this->pipeName = pipeName != nullptr ? pipeName : PipeName;
}

ServiceConnector::~ServiceConnector()
{
    Close();
    key.Wipe();
    iv.Wipe();
}

ServiceConnector::ExchangeLock::ExchangeLock(ServiceConnector& connector) : connector(connector), held(true)
{
    if (connector.exchangeMutex.Acquire()) {
        // Its last holder ended inside an exchange: what the pipe still holds is unknown, so
        // the next exchange starts on a new connection.
        connector.Close();
        if (connector.owner != nullptr)
            connector.owner->OnHolderEnded_();
    }
}

ServiceConnector::ExchangeLock::~ExchangeLock()
{
    connector.exchangeMutex.Release();
}

int ServiceConnector::Connect()
{
    if (pipe.IsValid()) {
        return ClientResult::Success;
    }
    if (pipeName.data == nullptr) {
        return ClientResult::CannotConnect;
    }
    const ULONGLONG firstTry = GetTickCount64();
    for (;;) {
        // Overlapped, so that every read and write can be bounded; the read mode stays bytes.
        HANDLE handle = CreateFileW(pipeName.data, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            pipe.Reset(handle);
            return ClientResult::Success;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            ClientTrace::Write("WARNING: Named Pipe does not exist!\r\n");
            return ClientResult::CannotConnect;
        }
        // Every instance busy: wait for one. A successful wait can still lose the instance to
        // another client, so the retries are bounded by time, not by count.
        const ULONGLONG waited = GetTickCount64() - firstTry;
        if (error != ERROR_PIPE_BUSY || waited >= ioTimeout) {
            return ClientResult::CannotConnect;
        }
        // For what is left of the I/O time-out, never the server's default: whoever made the
        // pipe chose that one, and it may be for ever. 0 would mean the default.
        if (!WaitNamedPipeW(pipeName.data, static_cast<DWORD>(ioTimeout - waited))) {
            return ClientResult::CannotConnect;
        }
    }
}

bool ServiceConnector::Close()
{
    pipe.Reset();
    return true;
}

bool ServiceConnector::IsConnected() const
{
    return pipe.IsValid();
}

uint8_t* ServiceConnector::Encrypt(const uint8_t* record, int32_t* outLength) const
{
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (record == nullptr) {
        return nullptr;
    }
    uint32_t size = GetRecordSize(record);
    if (size < RecordHeaderSize || size > 0x7FFFFFFFu - CipherBlockSize) {
        return nullptr;
    }
    uint32_t cipherLength = CipherBlockSize * (size / CipherBlockSize + 1);
    uint32_t whole = size - size % CipherBlockSize;

    // A fresh cipher for every record: each one is chained from the protocol IV.
    Core::Crypto::AES aes;
    std::unique_ptr<Core::Crypto::ICryptoTransform> encryptor(aes.CreateEncryptor(key, iv));
    if (!encryptor) {
        return nullptr;
    }
    ScopedRecord cipher(static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cipherLength)));
    if (cipher.Get() == nullptr) {
        return nullptr;
    }
    if (whole > 0 && encryptor->TransformBlock(record, 0, static_cast<int32_t>(whole), cipher.Get(), 0) !=
                         static_cast<int32_t>(whole)) {
        return nullptr;
    }
    Core::ByteArray last;
    bool padded = encryptor->TransformFinalBlock(record, static_cast<int32_t>(whole),
                                                 static_cast<int32_t>(size - whole), last) &&
                  last.length == static_cast<int32_t>(CipherBlockSize);
    if (padded) {
        memcpy(cipher.Get() + whole, last.data, CipherBlockSize);
    }
    last.Wipe();
    if (!padded) {
        return nullptr;
    }
    if (outLength != nullptr) {
        *outLength = static_cast<int32_t>(cipherLength);
    }
    return cipher.Release();
}

uint8_t* ServiceConnector::Decrypt(const uint8_t* buffer, uint32_t length, uint32_t* plainLength) const
{
    if (plainLength != nullptr) {
        *plainLength = 0;
    }
    if (buffer == nullptr || length == 0 || length % CipherBlockSize != 0 || length > 0x7FFFFFF0u) {
        return nullptr;
    }
    Core::Crypto::AES aes;
    std::unique_ptr<Core::Crypto::ICryptoTransform> decryptor(aes.CreateDecryptor(key, iv));
    if (!decryptor) {
        return nullptr;
    }
    // Zero-filled with two spare zero bytes: whatever a reader of the plain record trusts,
    // it finds zeros (a UTF-16 NUL included) before the end of the block.
    ScopedRecord plain(static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length + 2)));
    if (plain.Get() == nullptr) {
        return nullptr;
    }
    // Block by block: the transform deciphers a lone block whole, padding included, so the
    // padding is checked here in full rather than by its last byte alone.
    for (uint32_t offset = 0; offset < length; offset += CipherBlockSize) {
        if (decryptor->TransformBlock(
                buffer, static_cast<int32_t>(offset), static_cast<int32_t>(CipherBlockSize), plain.Get(),
                static_cast<int32_t>(offset)) != static_cast<int32_t>(CipherBlockSize)) {
            return nullptr;
        }
    }
    const uint8_t* bytes = plain.Get();
    uint32_t pad = bytes[length - 1];
    bool valid = pad >= 1 && pad <= CipherBlockSize;
    for (uint32_t i = 1; valid && i <= pad; ++i) {
        valid = bytes[length - i] == pad;
    }
    if (!valid) {
        return nullptr;
    }
    SecureZeroMemory(plain.Get() + length - pad, pad);
    if (plainLength != nullptr) {
        *plainLength = length - pad;
    }
    return plain.Release();
}

namespace {

// Waits up to timeout ms (INFINITE: for ever) for the transfer of `overlapped` to end. Unlike
// GetOverlappedResult's own wait, it trusts the transfer's status, never the event alone,
// which someone else may have set. True once it has ended, with *moved and *error as it
// ended; false while it still runs, with *error ERROR_TIMEOUT or the failed wait's code.
bool AwaitTransfer(HANDLE pipe, OVERLAPPED& overlapped, DWORD timeout, DWORD* moved, DWORD* error)
{
    const ULONGLONG begun = GetTickCount64();
    bool woken = false;
    for (;;) {
        if (GetOverlappedResult(pipe, &overlapped, moved, FALSE)) {
            *error = ERROR_SUCCESS;
            return true;
        }
        const DWORD resultError = GetLastError();
        if (resultError != ERROR_IO_INCOMPLETE) {
            *error = resultError;
            return true;
        }
        if (woken) {
            // Set while the transfer runs, so not by its end: cleared, then looked at once
            // more before waiting, so an end that came in between is not missed.
            ResetEvent(overlapped.hEvent);
            woken = false;
            continue;
        }
        const ULONGLONG waited = GetTickCount64() - begun;
        if (timeout != INFINITE && waited >= timeout) {
            *error = ERROR_TIMEOUT;
            return false;
        }
        const DWORD left = timeout == INFINITE ? INFINITE : static_cast<DWORD>(timeout - waited);
        switch (WaitForSingleObject(overlapped.hEvent, left)) {
        case WAIT_OBJECT_0:
            woken = true;
            break;
        case WAIT_TIMEOUT:  // the next look decides
            break;
        default:
            *error = GetLastError();
            return false;
        }
    }
}

}  // namespace

bool ServiceConnector::TransferBytes(bool write, uint8_t* buffer, uint32_t count, DWORD timeout, DWORD* moved,
                                     DWORD* error)
{
    *moved = 0;
    *error = ERROR_SUCCESS;
    // ReadFile and WriteFile reset the event as they start. The handle reads bytes, so a
    // read never ends with ERROR_MORE_DATA.
    OVERLAPPED overlapped;
    memset(&overlapped, 0, sizeof(overlapped));
    overlapped.hEvent = exchangeEvent.Get();
    BOOL started = write ? WriteFile(pipe.Get(), buffer, count, nullptr, &overlapped)
                         : ReadFile(pipe.Get(), buffer, count, nullptr, &overlapped);
    if (!started) {
        const DWORD startError = GetLastError();
        if (startError != ERROR_IO_PENDING) {  // pending is progress: the transfer runs on
            *error = startError;
            return false;
        }
    }
    if (AwaitTransfer(pipe.Get(), overlapped, timeout, moved, error)) {
        return *error == ERROR_SUCCESS;
    }
    // The buffer and the OVERLAPPED are ours again only once the cancelled transfer has
    // ended, which for a pipe is at once: no bound is needed, and none could free them. Should
    // the wait itself fail, the transfer's status is looked at every millisecond instead.
    const DWORD cause = *error;
    CancelIoEx(pipe.Get(), &overlapped);
    DWORD late = 0;
    while (!AwaitTransfer(pipe.Get(), overlapped, INFINITE, &late, error)) {
        Sleep(1);
    }
    *error = cause;
    *moved = 0;
    return false;
}

uint32_t ServiceConnector::AnnouncedLength(const uint8_t* firstBlock) const
{
    Core::Crypto::AES aes;
    std::unique_ptr<Core::Crypto::ICryptoTransform> decryptor(aes.CreateDecryptor(key, iv));
    uint8_t header[CipherBlockSize];
    if (!decryptor || decryptor->TransformBlock(firstBlock, 0, static_cast<int32_t>(CipherBlockSize), header,
                                                0) != static_cast<int32_t>(CipherBlockSize)) {
        return 0;
    }
    const uint16_t magic = GetRecordMagic(header);
    const uint64_t size = GetRecordSize(header);
    SecureZeroMemory(header, sizeof(header));
    // PKCS#7 always pads: a whole block more when the record fills its last one.
    const uint64_t length = CipherBlockSize * (size / CipherBlockSize + 1);
    if (magic != RecordMagic || length > MaxAnswerLength) {
        return 0;
    }
    return static_cast<uint32_t>(length);
}

uint8_t* ServiceConnector::ReceiveAnswer(uint32_t* received, bool* trailing, int* result)
{
    *received = 0;
    *trailing = false;
    *result = ClientResult::ReadFailed;
    HANDLE heap = GetProcessHeap();
    uint32_t capacity = FirstReadSize;
    uint8_t* buffer = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, capacity));
    // Every failure of the read ends with the same line; what is left of the answer is dropped.
    auto fail = [&buffer, result](int code) -> uint8_t* {
        ClientTrace::Write("ERROR: Failed\r\n");
        FreeRecord(buffer);
        *result = code;
        return nullptr;
    };
    if (buffer == nullptr) {
        ClientTrace::Format("ERROR: Out of memory (size=%d)\r\n", static_cast<int>(capacity));
        return fail(ClientResult::OutOfMemory);
    }

    // The pipe is read as bytes: an answer may come in any number of pieces, and a read may
    // end inside one. What a whole answer is, its record says in its first block; until
    // that block is in, a read takes what has come. One I/O time-out for the whole answer, so
    // a peer that trickles it holds the exchange no longer than one that sends nothing.
    const ULONGLONG begun = GetTickCount64();
    uint32_t have = 0;
    uint32_t whole = 0;  // the enciphered length, once the first block has said it
    while (whole == 0 || have < whole) {
        const ULONGLONG waited = GetTickCount64() - begun;
        const DWORD left = waited < ioTimeout ? static_cast<DWORD>(ioTimeout - waited) : 0;
        // Once the length is known, only what is missing: never a byte of what may follow.
        const uint32_t asked = whole == 0 ? capacity - have : whole - have;
        DWORD moved = 0;
        DWORD error = ERROR_SUCCESS;
        if (left == 0) {
            error = ERROR_TIMEOUT;
        } else if (TransferBytes(false, buffer + have, asked, left, &moved, &error)) {
            have += moved;
        }
        if (error != ERROR_SUCCESS) {
            if (have == 0) {
                ClientTrace::Format("ERROR: ReadFile_1() failed (%d)\r\n", static_cast<int>(error));
            } else if (have < CipherBlockSize) {
                ClientTrace::Write("ERROR: Not enough read\r\n");
            } else {
                ClientTrace::Format("ERROR: ReadFile_2() failed (%d)\r\n", static_cast<int>(error));
            }
            return fail(ClientResult::ReadFailed);
        }
        if (whole != 0 || have < CipherBlockSize) {
            continue;
        }
        whole = AnnouncedLength(buffer);
        if (whole == 0) {
            // Not a record, or longer than any answer taken: where this answer ends is unknown.
            return fail(ClientResult::ReadFailed);
        }
        if (whole > capacity) {
            uint8_t* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, buffer, whole));
            if (grown == nullptr) {
                ClientTrace::Format("ERROR: Out of memory (size=%d)\r\n", static_cast<int>(whole));
                return fail(ClientResult::OutOfMemory);
            }
            buffer = grown;
            capacity = whole;
        }
    }
    // Bytes behind the answer are none of the next exchange's: the caller drops the connection.
    *trailing = have > whole;
    *received = whole;
    return buffer;
}

int ServiceConnector::SendRequest(ITollbeckMessage* request, ITollbeckMessage** answer)
{
    ExchangeLock lock(*this);
    if (request == nullptr || answer == nullptr) {
        return ClientResult::NoRequest;
    }
    ScopedRecord record(request->ToRecord());
    if (record.Get() == nullptr) {
        return ClientResult::RequestNotRecorded;
    }
    // The trace and the cipher read as many bytes as the size field says: never past the block.
    SIZE_T block = HeapSize(GetProcessHeap(), 0, record.Get());
    if (block == static_cast<SIZE_T>(-1) || block < RecordHeaderSize || GetRecordSize(record.Get()) > block) {
        return ClientResult::RequestNotRecorded;
    }
    // Answers at once while a handle is held.
    int connected = Connect();
    if (connected != ClientResult::Success) {
        return connected;
    }
    // The exchange's own event; the one before it is closed here, also when its holder ended.
    exchangeEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    ClientTrace::WriteHex("INFO: Sending ", record.Get(), GetRecordSize(record.Get()), "\r\n");
    int32_t cipherLength = 0;
    ScopedRecord cipher(Encrypt(record.Get(), &cipherLength));
    if (cipher.Get() == nullptr) {
        ClientTrace::Write("ERROR: Failed to encrypt the message\r\n");
        ClientTrace::Write("ERROR: WriteFile() failed\r\n");
        return ClientResult::WriteFailed;
    }
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    bool sent =
        exchangeEvent.IsValid() &&
        TransferBytes(true, cipher.Get(), static_cast<uint32_t>(cipherLength), ioTimeout, &written, &error) &&
        written == static_cast<DWORD>(cipherLength);
    cipher.Reset();
    if (!sent) {
        ClientTrace::Write("ERROR: WriteFile() failed\r\n");
        // A broken or stuck pipe is given up, so the next request connects again.
        Close();
        return ClientResult::WriteFailed;
    }

    uint32_t received = 0;
    bool trailing = false;
    int readResult = ClientResult::ReadFailed;
    ScopedRecord enciphered(ReceiveAnswer(&received, &trailing, &readResult));
    if (enciphered.Get() == nullptr || trailing) {
        // What is left of this answer, or a late one, must never pass for the next answer.
        Close();
    }
    if (enciphered.Get() == nullptr) {
        return readResult;
    }
    ClientTrace::WriteHex("INFO: Receiving (Encrypted!) ", enciphered.Get(), received, "\r\n");
    uint32_t plainLength = 0;
    ScopedRecord plain(Decrypt(enciphered.Get(), received, &plainLength));
    ClientTrace::Format("INFO: Receiving (Response Length=%d)", static_cast<int>(received));
    enciphered.Reset();
    if (plain.Get() != nullptr) {
        // The plain block always holds at least 18 bytes, so the header can be read.
        uint32_t recordSize = GetRecordSize(plain.Get());
        ClientTrace::Format("(Decrypted Length=%d)", static_cast<int>(recordSize));
        ClientTrace::WriteHex("", plain.Get(), recordSize < plainLength ? recordSize : plainLength, "\r\n");
    } else {
        ClientTrace::Write("ERROR: Failed to decrypt!\r\n");
    }

    ITollbeckMessage* rebuilt = nullptr;
    if (plain.Get() == nullptr || !CreateMessage(plain.Get(), plainLength, rebuilt)) {
        ClientTrace::Write("ERROR: Deserialize failed\r\n");
        return ClientResult::AnswerNotRebuilt;
    }
    *answer = rebuilt;
    return ClientResult::Success;
}

}  // namespace Tollbeck

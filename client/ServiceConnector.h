#ifndef CLIENT_SERVICECONNECTOR_H
#define CLIENT_SERVICECONNECTOR_H

#include <cstdint>

#include "client/ExchangeMutex.h"
#include "core/ByteArray.h"
#include "core/Noncopyable.h"
#include "core/UnicodeString.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Tollbeck {

class Client;
class ITollbeckMessage;

// The transport of a Client: the client end of the coordinator's pipe. For each request it
// builds the record, enciphers it (AES-128-CBC, PKCS#7, protocol key and IV), writes it as
// one pipe message, reads the answer until it is as long as its record says (the pipe is
// read as bytes, so however the peer wrote it), deciphers it and rebuilds the answer
// message. One exchange at a time: SendRequest holds the connector's exchange lock
// (ExchangeMutex) from the request's record to the answer, so requests of several threads
// are served in the order they came and the trace lines of one exchange stay together
// (ClientTrace). A thread terminated inside an exchange does not keep the lock for ever: the
// thread that takes it over closes the connection, whose state is unknown, tells the owning
// client (which undoes a registration left half done), and starts over on a new connection.
//
// The write waits at most the I/O time-out, and the whole answer, in however many pieces, as
// long again. No exchange returns while its read or write may still complete: one that did
// not end in time is cancelled and waited for. Each exchange has an event of its own, so a
// transfer that another exchange left behind never wakes it. A failed or timed-out read or
// write closes the pipe, as does an answer cut short or followed by more bytes, so neither a
// late answer nor the rest of one is ever taken for the next request's; the next SendRequest
// connects again (a restarted coordinator is found). Result codes: ClientResult.
class ServiceConnector : private Core::Noncopyable
{
public:
    // Holds the exchange lock for a scope. Recursive for the thread that holds it, so a caller
    // may hold it around several exchanges (Client::WriteLog). Waiters take it in arrival
    // order, and look at its holder every AbandonCheckInterval: once the holder's thread has
    // ended, the first waiter takes the lock, closes the connection, whose state is unknown,
    // and calls the owner's OnHolderEnded_.
    // Held() is always true (the lock cannot fail to be taken); it stays for callers that check.
    class ExchangeLock
    {
    public:
        explicit ExchangeLock(ServiceConnector& connector);
        ~ExchangeLock();
        ExchangeLock(const ExchangeLock&) = delete;
        ExchangeLock& operator=(const ExchangeLock&) = delete;
        bool Held() const { return held; }

    private:
        ServiceConnector& connector;
        bool held;
    };

    // "\\.\pipe\Vantrel Mail Service".
    static const wchar_t* const PipeName;
    static constexpr uint32_t DefaultIoTimeout = 30000;  // ms, the write and the whole answer each
    // The largest answer taken, in enciphered bytes; the longest legitimate one (an error
    // answer with a short text) is far below. An answer whose record announces more gets 17.
    static constexpr uint32_t MaxAnswerLength = 64 * 1024;
    // The first read of an answer takes up to this many bytes: every answer the coordinator
    // gives fits, so a further read is needed only past it or when the answer came in pieces.
    static constexpr uint32_t FirstReadSize = 1024;
    // ms between two looks, by a thread waiting for the exchange lock, at whether its holder
    // still runs.
    static constexpr uint32_t AbandonCheckInterval = ExchangeMutex::CheckInterval;

    // The coordinator's pipe, the default time-out. owner is not owned (the client that owns us).
    explicit ServiceConnector(Client* owner);
    // Another pipe name (null: the coordinator's) and I/O time-out in ms, for tools and tests.
    ServiceConnector(Client* owner, const wchar_t* pipeName, uint32_t ioTimeout);
    // Closes the pipe. No exchange may be running.
    virtual ~ServiceConnector();

    // Opens the pipe (overlapped, byte read mode): 1, or 12 when it does not exist, a wait for
    // a busy instance failed, busy instances kept it out for the I/O time-out (the waits for
    // one together last no longer, whatever default wait the pipe's maker set), or opening
    // failed otherwise; 1 at once when a handle is held. Takes no lock: SendRequest calls it;
    // not while an exchange runs.
    int Connect();
    // Closes a held pipe handle; always true. Takes no lock: not while an exchange runs.
    bool Close();
    // A handle is held. A pipe the coordinator has broken still counts until an exchange fails.
    bool IsConnected() const;

    // A new process-heap block of 16 x (size / 16 + 1) bytes, size being the record's size
    // field: the record's ciphertext. *outLength gets its length. Null (and 0) for a null
    // record, a size field below 8, or a failure of the cipher or the heap. Free with FreeRecord.
    uint8_t* Encrypt(const uint8_t* record, int32_t* outLength) const;
    // The plain bytes of `length` enciphered bytes, in a new zero-filled process-heap block of
    // length + 2 bytes: the plain text, then zeros where the padding was, then two more zero
    // bytes, so a UTF-16 text read from it always ends. *plainLength gets the plain byte count.
    // Null when length is not a positive multiple of 16, the padding is not valid PKCS#7, or
    // the heap refuses. Free with FreeRecord.
    uint8_t* Decrypt(const uint8_t* buffer, uint32_t length, uint32_t* plainLength) const;

    // One exchange. On 1, *answer holds a new message that the caller owns (Clear, then
    // delete); otherwise *answer is untouched. The caller keeps the request in every case.
    // 2 no request or no answer pointer (the pipe is not touched), 3, 12, 15 (also a record
    // whose size field runs past its heap block), 16 (also an answer with bad padding, a size
    // field below 8 or beyond the plain bytes, or shorter than its type's layout), 17 (also
    // an answer whose first block is not a record header or announces more than
    // MaxAnswerLength, or that is not whole within the I/O time-out), 18. Blocks up to one
    // connect and two I/O time-outs, after the exchanges of the threads that came first
    // (ExchangeMutex hands the lock on in arrival order); any thread.
    int SendRequest(ITollbeckMessage* request, ITollbeckMessage** answer);

    // The event of the exchange running now, or of the last one (null before the first).
    HANDLE ExchangeEventForTesting() const { return exchangeEvent.Get(); }

private:
    // Runs one overlapped ReadFile or WriteFile on the exchange's event until it ends or
    // timeout ms pass. True with the bytes moved; false with *error set (ERROR_TIMEOUT after
    // a time-out). Returns only once the transfer can no longer complete: one still running
    // at the time-out is cancelled and waited for.
    bool TransferBytes(bool write, uint8_t* buffer, uint32_t count, DWORD timeout, DWORD* moved,
                       DWORD* error);
    // The read half of an exchange: a new process-heap block holding the whole enciphered
    // answer (the block may be longer), *received its length, *trailing whether more bytes
    // came behind it; null with *result set (3 or 17) after tracing why.
    uint8_t* ReceiveAnswer(uint32_t* received, bool* trailing, int* result);
    // The enciphered length of the answer whose first 16 bytes are given, as its record's
    // size field announces it; 0 when the block is not a record header or announces more
    // than MaxAnswerLength.
    uint32_t AnnouncedLength(const uint8_t* firstBlock) const;

    Client* owner;  // not owned: the client that made us outlives us
    // Taken by ExchangeLock alone.
    ExchangeMutex exchangeMutex;
    // Guarded by the exchange lock while an exchange runs.
    Core::Win32::ScopedHandle pipe;  // empty while not connected
    Core::ByteArray iv;
    Core::ByteArray key;
    // Manual reset; made anew as each exchange begins, so a transfer that a holder which
    // ended left running can never wake the next exchange. Empty before the first.
    Core::Win32::ScopedHandle exchangeEvent;
    Core::UnicodeString pipeName;
    uint32_t ioTimeout;  // ms
};

}  // namespace Tollbeck

#endif  // CLIENT_SERVICECONNECTOR_H

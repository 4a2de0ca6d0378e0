#ifndef TESTING_COORDINATORDOUBLE_H
#define TESTING_COORDINATORDOUBLE_H

// Test-only, header-only (it needs the protocol library, which only some test programs link).

#include "core/win32/Windows.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/CoordinatorRecords.h"
#include "testing/ScriptedPipeServer.h"

namespace Testing {

// Plays the coordinator on a pipe of the test's own for the programs that register with it
// and send it log entries: a registration is answered with status 2 and marks that connection
// registered; a log entry from a registered connection is recorded and answered with success,
// one from an unregistered connection gets error 9 "Not in client state", as the coordinator
// answers. One connection at a time (ScriptedPipeServer); destroying the double breaks the
// connection, and a new double on the same name plays a restarted coordinator.
class CoordinatorDouble
{
public:
    struct Entry
    {
        uint16_t eventType;
        uint16_t category;
        uint32_t eventId;
        uint32_t number;
        std::wstring text;
        std::vector<uint8_t> record;  // the plain request record as received
    };

    // What log entries are answered with.
    enum class LogAnswer
    {
        Success,
        Error,         // error 0xFFFFFFFF, as when the event log cannot be written
        WrongMessage,  // a register answer
    };

    explicit CoordinatorDouble(const std::wstring& pipeName, LogAnswer logAnswer = LogAnswer::Success)
        : logAnswer(logAnswer), registrations(0), registeredConnection(0), holdingRegistrations(false)
    {
        server.reset(new ScriptedPipeServer(
            pipeName, [this](size_t, const std::vector<uint8_t>& cipher) { return Answer(cipher); }));
    }
    ~CoordinatorDouble() { Stop(); }
    CoordinatorDouble(const CoordinatorDouble&) = delete;
    CoordinatorDouble& operator=(const CoordinatorDouble&) = delete;

    // Breaks the connection and takes no further one; what was recorded stays readable. A
    // restart without a moment with no coordinator: a new double on the same name, then Stop
    // on the old one.
    void Stop()
    {
        // The server's thread asks it for its connection count until its destructor has
        // joined that thread, so the pointer stays set until then (reset would clear it first).
        delete server.get();
        server.release();
    }

    // Registrations that come from now on are answered only after ReleaseRegistrations (or
    // 10 s): a registration under way for as long as a test needs.
    void HoldRegistrations()
    {
        std::lock_guard<std::mutex> guard(lock);
        holdingRegistrations = true;
    }
    void ReleaseRegistrations()
    {
        std::lock_guard<std::mutex> guard(lock);
        holdingRegistrations = false;
        changed.notify_all();
    }
    // Waits up to timeoutMs until at least count requests of any kind have come.
    bool WaitForRequests(size_t count, DWORD timeoutMs) { return server->WaitForRequests(count, timeoutMs); }

    // Waits up to timeoutMs until at least count log entries were recorded.
    bool WaitForEntries(size_t count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [&] { return entries.size() >= count; });
    }
    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
    // Registrations answered so far.
    size_t Registrations()
    {
        std::lock_guard<std::mutex> guard(lock);
        return registrations;
    }
    // Every request message, enciphered, as it came; none once stopped.
    std::vector<std::vector<uint8_t>> Requests() const
    {
        return server ? server->Requests() : std::vector<std::vector<uint8_t>>();
    }

private:
    static std::vector<uint8_t> Encipher(const Tollbeck::ITollbeckMessage& message)
    {
        return EncipherForPipe(RecordOf(message), Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    }

    // Runs on the server's thread, one request at a time.
    PipeReply Answer(const std::vector<uint8_t>& cipher)
    {
        std::vector<uint8_t> plain;
        if (!DecipherFromPipe(cipher, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV, plain) ||
            plain.size() < Tollbeck::RecordHeaderSize)
            return PipeReply::Silent();
        // The server counts connections as it takes them; the current one is the last.
        const size_t connection = server->ConnectionCount();
        switch (Tollbeck::GetRecordType(plain.data())) {
        case Tollbeck::MessageType::RegisterClientRequest: {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return !holdingRegistrations; });
            ++registrations;
            registeredConnection = connection;
            changed.notify_all();
            return PipeReply::Answer(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0)));
        }
        case Tollbeck::MessageType::WriteLogRequest: {
            Tollbeck::WriteLogRequestMessage request;
            if (!request.FromRecord(plain.data(), static_cast<uint32_t>(plain.size())))
                return PipeReply::Silent();
            {
                std::lock_guard<std::mutex> guard(lock);
                if (registeredConnection != connection)
                    return PipeReply::Answer(
                        Encipher(Tollbeck::ErrorResponseMessage(9, L"Not in client state")));
                Core::UnicodeString text = request.GetText();
                entries.push_back(
                    Entry{request.GetEventType(), request.GetCategory(), request.GetEventId(),
                          request.GetNumber(), text.data != nullptr ? text.data : L"",
                          std::vector<uint8_t>(plain.begin(),
                                               plain.begin() + Tollbeck::GetRecordSize(plain.data()))});
                changed.notify_all();
            }
            switch (logAnswer) {
            case LogAnswer::Error:
                return PipeReply::Answer(
                    Encipher(Tollbeck::ErrorResponseMessage(0xFFFFFFFF, L"Logger::Write() failed")));
            case LogAnswer::WrongMessage:
                return PipeReply::Answer(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0)));
            case LogAnswer::Success:
                break;
            }
            return PipeReply::Answer(Encipher(Tollbeck::SuccessResponseMessage()));
        }
        default:
            return PipeReply::Silent();
        }
    }

    const LogAnswer logAnswer;
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock.
    std::vector<Entry> entries;
    size_t registrations;
    size_t registeredConnection;  // the connection count when the last registration came
    bool holdingRegistrations;
    std::unique_ptr<ScriptedPipeServer> server;
};

}  // namespace Testing

#endif  // TESTING_COORDINATORDOUBLE_H

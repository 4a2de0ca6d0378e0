#ifndef TESTING_TEXTPIPESERVER_H
#define TESTING_TEXTPIPESERVER_H

// Test-only: a minimal pipe server on the shared PipeListener and PipeConnection, answering
// plain text. It is all a new listener needs: a factory and a few hooks.

#include "core/win32/Windows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/InvalidOperationException.h"
#include "core/Mutex.h"
#include "core/MutexLock.h"
#include "core/NamedPipeException.h"
#include "core/net/NamedPipe.h"
#include "protocol/ParkedRequest.h"
#include "protocol/PipeConnection.h"
#include "protocol/PipeListener.h"
#include "testing/PipeExchange.h"
#include "testing/PipeTestNames.h"
#include "testing/TextClient.h"

namespace Testing {

// "\\.\pipe\Vantrel Pipe Server Test-<pid>-<test name>".
inline std::wstring TextPipeNameForTest()
{
    return PipeNameForTest(L"Vantrel Pipe Server Test");
}

// Waits on changed (an auto-reset event set at every change) until done() holds, for at most
// milliseconds.
template <typename Done> bool WaitUntil(HANDLE changed, DWORD milliseconds, Done done)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        WaitForSingleObject(changed, static_cast<DWORD>(deadline - now));
    }
    return true;
}

// What the server's connections did, for the test to read. Every change signals `changed`.
class TextServerLog
{
public:
    TextServerLog() : changed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~TextServerLog() { CloseHandle(changed); }
    TextServerLog(const TextServerLog&) = delete;
    TextServerLog& operator=(const TextServerLog&) = delete;

    void Add(const std::string& line)
    {
        {
            Core::MutexLock guard(lock);
            lines.push_back(line);
        }
        SetEvent(changed);
    }
    std::vector<std::string> Lines() const
    {
        Core::MutexLock guard(lock);
        return lines;
    }
    // Lines that begin with prefix.
    size_t CountStartingWith(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& each : Lines())
            count += each.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }
    size_t Count(const std::string& line) const
    {
        size_t count = 0;
        for (const std::string& each : Lines())
            count += each == line ? 1 : 0;
        return count;
    }
    // Waits until `line` was logged `count` times, for at most milliseconds.
    bool WaitFor(const std::string& line, size_t count, DWORD milliseconds) const
    {
        return WaitUntil(changed, milliseconds, [&] { return Count(line) >= count; });
    }
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : Lines())
            text += line + "\n";
        return text;
    }

private:
    mutable Core::Mutex lock;
    std::vector<std::string> lines;
    HANDLE changed;  // owned; auto-reset
};

// The tickets of the requests the connections parked, for the test to answer or end from
// its own threads, in the order they were parked. Any thread.
class ParkingLot
{
public:
    ParkingLot() : changed(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~ParkingLot() { CloseHandle(changed); }
    ParkingLot(const ParkingLot&) = delete;
    ParkingLot& operator=(const ParkingLot&) = delete;

    void Leave(const std::shared_ptr<Tollbeck::ParkedRequest>& ticket)
    {
        {
            Core::MutexLock guard(lock);
            tickets.push_back(ticket);
        }
        SetEvent(changed);
    }
    // Waits until count tickets were left in all, for at most milliseconds.
    bool WaitFor(size_t count, DWORD milliseconds) const
    {
        return WaitUntil(changed, milliseconds, [&] { return Tickets().size() >= count; });
    }
    // Every ticket left so far.
    std::vector<std::shared_ptr<Tollbeck::ParkedRequest>> Tickets() const
    {
        Core::MutexLock guard(lock);
        return tickets;
    }

private:
    mutable Core::Mutex lock;
    std::vector<std::shared_ptr<Tollbeck::ParkedRequest>> tickets;
    HANDLE changed;  // owned; auto-reset
};

inline std::string MessageOf(const Core::Exception* error)
{
    if (error == nullptr)
        return "(not a Core exception)";
    return error->Message().CStr();
}

// How the server's connections behave.
struct TextServerSettings
{
    uint32_t readSize = 1024;
    uint32_t requestLimit = 4096;
    Tollbeck::PipeConnection::OverLimit overLimit = Tollbeck::PipeConnection::OverLimit::CloseConnection;
    // What OnReceiveFailed_ answers (true: read on).
    bool readOnAfterFailure = false;
    // Written by each connection's constructor before its first read.
    std::string greeting;
    // The factory throws for this many connections first.
    int refuse = 0;
    // Each echo is padded with '.' to this many bytes (0: not padded), so that an answer can be
    // larger than the pipe's buffer.
    uint32_t answerSize = 0;
    // The instances' system calls, time-outs and observer (each null: the default). Each must
    // outlive the server.
    Tollbeck::PipeListener::PipeSettings pipe = {};
    // The connections' budget for requests in flight; null: none. Must outlive the server.
    Tollbeck::MessageBudget* budget = nullptr;
    // Where "park" requests leave their tickets; null: "park" is echoed. Must outlive the
    // server.
    ParkingLot* parking = nullptr;
    // The listener's pool maximum (0: the default).
    uint32_t maximumThreads = 0;
    // A request that begins with "hold" keeps its hook (and so its budget) until this event
    // is set (at most 20 s); null: "hold" is echoed at once.
    HANDLE holdRelease = nullptr;
};

// Answers "ECHO <request>", "Error\r\nMessage too large" past a ReadToEnd limit, "Error\r\nBusy"
// to a request refused for want of budget, and ends the connection on "stop". With a parking
// lot, "park" parks the request and leaves its ticket there; "park, answer" also answers it
// "ANSWERED IN THE HOOK" before the hook returns, and "park, end" ends it there. Logs
// "greeted", "reading" (the first read is under way), "begun" (a request's first bytes),
// "request <n> bytes", "holding" (a "hold" request waits for its release), "too large <n>",
// "busy <n>", "receive failed: <text>", "parked",
// "ended" (the request is over), "stopping: <text>" and "deleted".
class TextConnection : public Tollbeck::PipeConnection
{
public:
    TextConnection(Core::Net::NamedPipe* pipe, Tollbeck::PipeListener* listener,
                   const TextServerSettings& settings, TextServerLog& log)
        : PipeConnection(pipe, listener, settings.requestLimit, settings.overLimit, settings.budget),
          settings(settings), log(log)
    {
        if (!settings.greeting.empty()) {
            pipe->Write(reinterpret_cast<const uint8_t*>(settings.greeting.data()), 0,
                        static_cast<uint32_t>(settings.greeting.size()));
            log.Add("greeted");
        }
        BeginFirstRead();
        log.Add("reading");
    }
    ~TextConnection() override { log.Add("deleted"); }

private:
    Next OnRequest_(Core::String& request) override
    {
        const std::string text(request.CStr(), static_cast<size_t>(request.Length()));
        log.Add("request " + std::to_string(text.size()) + " bytes");
        if (text == "stop")
            return Next::Stop;
        if (settings.holdRelease != nullptr && text.compare(0, 4, "hold") == 0) {
            log.Add("holding");
            WaitForSingleObject(settings.holdRelease, 20000);
        }
        if (settings.parking != nullptr && text.compare(0, 4, "park") == 0) {
            const std::shared_ptr<Tollbeck::ParkedRequest> ticket = Park();
            settings.parking->Leave(ticket);
            log.Add("parked");
            if (text == "park, answer") {
                const std::string answer = "ANSWERED IN THE HOOK";
                ticket->Answer(reinterpret_cast<const uint8_t*>(answer.data()),
                               static_cast<uint32_t>(answer.size()));
            } else if (text == "park, end") {
                ticket->End();
            }
            return Next::Park;
        }
        std::string answer = "ECHO " + text;
        if (answer.size() < settings.answerSize)
            answer.resize(settings.answerSize, '.');
        Answer(answer);
        return Next::ReadNext;
    }
    Next OnRequestTooLarge_(uint64_t length) override
    {
        log.Add("too large " + std::to_string(length));
        Answer("Error\r\nMessage too large");
        return Next::ReadNext;
    }
    Next OnRequestBusy_(uint64_t length) override
    {
        log.Add("busy " + std::to_string(length));
        Answer("Error\r\nBusy");
        return Next::ReadNext;
    }
    void OnRequestBegun_() override { log.Add("begun"); }
    void OnRequestEnded_() override { log.Add("ended"); }
    Next OnReceiveFailed_(const Core::Exception* error) override
    {
        log.Add("receive failed: " + MessageOf(error));
        return settings.readOnAfterFailure ? Next::ReadNext : Next::Stop;
    }
    void OnStopping_(const Core::Exception* error) override
    {
        log.Add("stopping: " + (error != nullptr ? MessageOf(error) : std::string("asked")));
    }
    void Answer(const std::string& text)
    {
        GetPipe()->Write(reinterpret_cast<const uint8_t*>(text.data()), 0,
                         static_cast<uint32_t>(text.size()));
    }

    const TextServerSettings settings;
    TextServerLog& log;  // weak: outlives the server
};

// The listener: a name, a read size, a factory and two lines. Logs "listening <name>" and
// "failed <step>: <text>".
class TextServer : public Tollbeck::PipeListener
{
public:
    TextServer(const std::wstring& name, const TextServerSettings& settings, TextServerLog& log)
        : PipeListener(name.c_str(), settings.readSize, MakeHooks(this, settings, log), settings.pipe,
                       settings.maximumThreads)
    {
    }
    ~TextServer() override { Stop(); }

private:
    static Hooks MakeHooks(TextServer* server, TextServerSettings settings, TextServerLog& log)
    {
        Hooks hooks;
        TextServerLog* logged = &log;
        // Shared by the factory's calls; they run one at a time, under the listener's lock.
        std::shared_ptr<int> refusals = std::make_shared<int>(settings.refuse);
        hooks.createConnection = [server, settings, logged, refusals](Core::Net::NamedPipe* pipe) {
            if (*refusals > 0) {
                --*refusals;
                throw Core::InvalidOperationException("refused by the factory");
            }
            return new TextConnection(pipe, server, settings, *logged);
        };
        hooks.listening = [logged](const wchar_t* name) {
            std::string narrow;
            for (const wchar_t* c = name; *c != L'\0'; ++c)
                narrow += static_cast<char>(*c);
            logged->Add("listening " + narrow);
        };
        hooks.failed = [logged](Step step, const Core::Exception* error) {
            logged->Add(std::string("failed ") + (step == Step::HandOver ? "hand-over" : "re-arm") + ": " +
                        MessageOf(error));
        };
        return hooks;
    }
};

// A TextServer under the test's pipe name, with its log: the set-up of one test (or row).
struct TextServerForTest
{
    explicit TextServerForTest(const TextServerSettings& settings = TextServerSettings())
        : name(TextPipeNameForTest()), server(name, settings, log)
    {
    }

    // Starts the server and connects client to it.
    ::testing::AssertionResult StartAndConnect(TextClient& client)
    {
        if (!server.Start())
            return ::testing::AssertionFailure() << "the server did not start";
        if (!client.Connect(name, TextClient::DefaultTimeout))
            return ::testing::AssertionFailure() << "Connect: " << client.LastError();
        return ::testing::AssertionSuccess();
    }

    TextServerLog log;  // declared first: it outlives the server
    std::wstring name;
    TextServer server;
};

}  // namespace Testing

#endif  // TESTING_TEXTPIPESERVER_H

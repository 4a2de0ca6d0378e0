// coordinatorbench: the coordinator's benchmark, a program of ours, not part of the product
// and not a test. It prints, from one run:
//   - exchanges per second through the coordinator's listener (register once, then write-log
//     requests) with 1 and with 16 concurrent clients, each a Tollbeck::Client as in the
//     services, so the figures include the client's end;
//   - the same for a bare message-mode pipe echo written with plain Win32 calls, with the same
//     request and answer sizes, and the ratio of the two;
//   - the private bytes per idle connection with 1000 connected, registered, idle clients
//     (held by a second process, so only the server's memory is counted), each measured once
//     the thread pool is at rest.
//
//   coordinatorbench [--seconds=N] [--idle=N]
//   coordinatorbench --hold "<pipe>" <count> <ready event> <release event>   (the second process)

#include "core/win32/Windows.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ServiceConnector.h"
#include "coordinator/Listener.h"
#include "core/UnicodeString.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/PipeExchange.h"
#include "testing/StdoutCapture.h"

namespace {

const char LogKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Vantrel";
const uint32_t AnswerSize = 16;  // a Success record, enciphered

std::vector<uint8_t> RecordOf(const Tollbeck::ITollbeckMessage& message)
{
    uint8_t* record = message.ToRecord();
    std::vector<uint8_t> bytes;
    if (record != nullptr) {
        bytes.assign(record, record + Tollbeck::GetRecordSize(record));
        Tollbeck::FreeRecord(record);
    }
    return bytes;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string ModuleName()
{
    return "Bench-" + std::to_string(GetCurrentProcessId());
}

struct Load
{
    std::wstring pipeName;
    std::vector<uint8_t> registerCipher;  // empty: no registration (the echo)
    std::vector<uint8_t> requestCipher;
    HANDLE start;
    DWORD milliseconds;
    // The coordinator's load runs through Tollbeck::Client, as the services do, so its figure
    // has both ends; the bare echo keeps plain calls. Null: plain calls.
    Tollbeck::WriteLogRequestMessage* clientRequest;
    volatile LONG exchanges;
    volatile LONG failures;
};

// One registered Tollbeck::Client: every exchange builds the record, enciphers, writes, reads,
// deciphers and rebuilds the answer on this side too.
DWORD RunRegisteredClient(Load* load)
{
    Tollbeck::Client client(ModuleName().c_str(), load->pipeName.c_str(), 10000);
    int32_t state = 0;
    if (client.Register() != Tollbeck::ClientResult::Success || client.GetState(&state) != 1 ||
        state != Tollbeck::Client::StateRegistered) {
        fprintf(stderr, "   a client could not register (state %d)\r\n", state);
        InterlockedIncrement(&load->failures);
        return 1;
    }
    WaitForSingleObject(load->start, 30000);
    const ULONGLONG deadline = GetTickCount64() + load->milliseconds;
    while (GetTickCount64() < deadline) {
        Tollbeck::ITollbeckMessage* answer = nullptr;
        // SendRequest only reads the request (ToRecord is const): the threads share it.
        const int result = client.GetConnector()->SendRequest(load->clientRequest, &answer);
        const Tollbeck::ScopedMessage owned(answer);
        const bool answered = result == Tollbeck::ClientResult::Success &&
                              answer->GetType() == Tollbeck::MessageType::SuccessResponse;
        if (!answered) {
            fprintf(stderr, "   a client stopped: result %d\r\n", result);
            InterlockedIncrement(&load->failures);
            return 1;
        }
        InterlockedIncrement(&load->exchanges);
    }
    return 0;
}

DWORD WINAPI RunClient(void* parameter)
{
    Load* load = static_cast<Load*>(parameter);
    if (load->clientRequest != nullptr)
        return RunRegisteredClient(load);
    Testing::PipeExchange exchange(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    std::vector<uint8_t> answer;
    if (!exchange.Connect(load->pipeName, 10000)) {
        InterlockedIncrement(&load->failures);
        return 1;
    }
    if (!load->registerCipher.empty() &&
        (!exchange.SendRaw(load->registerCipher) ||
         exchange.ReadMessage(10000, answer) != Testing::PipeExchange::Result::Answer)) {
        InterlockedIncrement(&load->failures);
        return 1;
    }
    WaitForSingleObject(load->start, 30000);
    const ULONGLONG deadline = GetTickCount64() + load->milliseconds;
    while (GetTickCount64() < deadline) {
        if (!exchange.SendRaw(load->requestCipher) ||
            exchange.ReadMessage(10000, answer) != Testing::PipeExchange::Result::Answer ||
            answer.size() != AnswerSize) {
            InterlockedIncrement(&load->failures);
            return 1;
        }
        InterlockedIncrement(&load->exchanges);
    }
    return 0;
}

// Exchanges per second of `clients` concurrent clients; load.failures counts the clients that
// stopped early.
double Measure(Load& load, int clients)
{
    load.exchanges = 0;
    load.failures = 0;
    load.start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < clients; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, RunClient, &load, 0, nullptr);
        if (thread != nullptr)
            threads.push_back(thread);
    }
    // Give the clients time to connect (and register) before the clock starts.
    Sleep(500);
    const ULONGLONG begin = GetTickCount64();
    SetEvent(load.start);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, load.milliseconds + 60000);
        CloseHandle(thread);
    }
    const ULONGLONG elapsed = GetTickCount64() - begin;
    CloseHandle(load.start);
    return elapsed == 0 ? 0.0 : load.exchanges * 1000.0 / static_cast<double>(elapsed);
}

// The bare echo: one thread per connection, blocking calls, answers 16 bytes per message.
struct Echo
{
    std::wstring name;
    volatile LONG stopping;
    HANDLE acceptor;
};

DWORD WINAPI EchoConnection(void* parameter)
{
    HANDLE pipe = parameter;
    std::vector<uint8_t> buffer(65536);
    uint8_t reply[AnswerSize] = {};
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            break;
        DWORD written = 0;
        if (!WriteFile(pipe, reply, sizeof(reply), &written, nullptr))
            break;
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return 0;
}

DWORD WINAPI EchoAccept(void* parameter)
{
    Echo* echo = static_cast<Echo*>(parameter);
    while (echo->stopping == 0) {
        HANDLE pipe = CreateNamedPipeW(echo->name.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 10000, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        if (echo->stopping != 0) {
            CloseHandle(pipe);
            break;
        }
        HANDLE thread = CreateThread(nullptr, 0, EchoConnection, pipe, 0, nullptr);
        if (thread == nullptr)
            CloseHandle(pipe);
        else
            CloseHandle(thread);
    }
    return 0;
}

void StopEcho(Echo& echo)
{
    InterlockedExchange(&echo.stopping, 1);
    // Unblocks the waiting ConnectNamedPipe.
    HANDLE h =
        CreateFileW(echo.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    WaitForSingleObject(echo.acceptor, 10000);
    CloseHandle(echo.acceptor);
}

// Committed private memory of this process. The system's counter when it keeps one (Wine
// reports 0); otherwise the committed private regions, summed over the address space.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters)) &&
        counters.PrivateUsage != 0)
        return counters.PrivateUsage;
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof(region)) == sizeof(region);
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize <= address)
            break;
    }
    return total;
}

// Bytes in use on all of the process's heaps (the C runtime's included): what the program
// itself allocates.
SIZE_T HeapBytes()
{
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

// Threads of this process (the thread pool's wait threads among them).
int ThreadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Waits until the thread pool has let go of the threads a busy moment added: the thread count
// has not changed for 6 s (the pool lets an idle thread go after about 5 s), or 60 s have
// passed. An idle connection is measured against the pool at rest, not a pool still winding down.
void SettleThreads()
{
    const ULONGLONG deadline = GetTickCount64() + 60000;
    int last = ThreadCount();
    ULONGLONG stableSince = GetTickCount64();
    while (GetTickCount64() < deadline && GetTickCount64() - stableSince < 6000) {
        Sleep(250);
        const int now = ThreadCount();
        if (now != last) {
            last = now;
            stableSince = GetTickCount64();
        }
    }
}

// The second process: connects and registers count clients, then holds them idle.
int Hold(const char* pipe, int count, const char* ready, const char* release)
{
    HANDLE readyEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE releaseEvent = OpenEventA(SYNCHRONIZE, FALSE, release);
    if (readyEvent == nullptr || releaseEvent == nullptr)
        return 1;
    const std::wstring pipeName = Widen(pipe);
    std::vector<std::unique_ptr<Tollbeck::Client>> clients;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Tollbeck::Client> client(
            new Tollbeck::Client(ModuleName().c_str(), pipeName.c_str(), 10000));
        int32_t state = 0;
        if (client->Register() != Tollbeck::ClientResult::Success || client->GetState(&state) != 1 ||
            state != Tollbeck::Client::StateRegistered)
            break;
        clients.push_back(std::move(client));
    }
    printf("%u\n", static_cast<unsigned>(clients.size()));
    fflush(stdout);
    SetEvent(readyEvent);
    WaitForSingleObject(releaseEvent, 300000);
    return 0;
}

struct IdleFigures
{
    int connected;
    double privatePerConnection;
    double heapPerConnection;
    int threadsAdded;
};

int IdleConnections(const std::wstring& pipeName, const std::string& pipeNameNarrow, int count,
                    IdleFigures& figures)
{
    const std::string suffix = std::to_string(GetCurrentProcessId());
    const std::string ready = "CoordinatorBenchReady-" + suffix;
    const std::string release = "CoordinatorBenchRelease-" + suffix;
    HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
    HANDLE releaseEvent = CreateEventA(nullptr, TRUE, FALSE, release.c_str());

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --hold \"" + pipeNameNarrow + "\" " +
                          std::to_string(count) + " " + ready + " " + release;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};

    // Settle the server's own allocations first: one connection made and gone.
    {
        Testing::PipeExchange warm(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        warm.Connect(pipeName, 10000);
    }
    SettleThreads();
    const SIZE_T before = PrivateBytes();
    const SIZE_T heapBefore = HeapBytes();
    const int threadsBefore = ThreadCount();
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        printf("CreateProcessA failed (%lu)\r\n", GetLastError());
        return 1;
    }
    CloseHandle(writeEnd);
    const bool isReady = WaitForSingleObject(readyEvent, 600000) == WAIT_OBJECT_0;
    char text[32] = {};
    DWORD got = 0;
    ReadFile(readEnd, text, sizeof(text) - 1, &got, nullptr);
    const int connected = atoi(text);
    SettleThreads();
    const SIZE_T after = PrivateBytes();
    const SIZE_T heapAfter = HeapBytes();
    const int threadsAfter = ThreadCount();
    SetEvent(releaseEvent);
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    CloseHandle(readyEvent);
    CloseHandle(releaseEvent);
    figures.connected = connected;
    if (!isReady || connected == 0)
        return 1;
    figures.privatePerConnection = (static_cast<double>(after) - static_cast<double>(before)) / connected;
    figures.heapPerConnection =
        (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / connected;
    figures.threadsAdded = threadsAfter - threadsBefore;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && strcmp(argv[1], "--hold") == 0)
        return Hold(argv[2], atoi(argv[3]), argv[4], argv[5]);

    DWORD seconds = 3;
    int idle = 1000;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = strtoul(argv[i] + 10, nullptr, 10);
        else if (strncmp(argv[i], "--idle=", 7) == 0)
            idle = atoi(argv[i] + 7);
    }

    const std::string suffix = std::to_string(GetCurrentProcessId());
    const std::string coordinatorNarrow = "\\\\.\\pipe\\Vantrel Mail Service Bench-" + suffix;
    const std::wstring coordinatorName = Widen(coordinatorNarrow);
    Echo echo = {L"\\\\.\\pipe\\Vantrel Bench Echo-" + Widen(suffix), 0, nullptr};

    // The request: a write-log entry with a 100-character text, enciphered once.
    Testing::PipeExchange cipher(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    Core::UnicodeString text;
    text = std::wstring(100, L'x').c_str();
    Load load;
    load.registerCipher =
        cipher.Encipher(RecordOf(Tollbeck::RegisterClientRequestMessage(ModuleName().c_str())));
    load.requestCipher =
        cipher.Encipher(RecordOf(Tollbeck::WriteLogRequestMessage(4, 0xC0020100, text, 0xFFFFFFFF)));
    load.milliseconds = seconds * 1000;
    Tollbeck::WriteLogRequestMessage clientRequest(4, 0xC0020100, text, 0xFFFFFFFF);
    load.clientRequest = &clientRequest;

    printf("request %u cipher bytes, answer %u cipher bytes, %lu s per figure\r\n",
           static_cast<unsigned>(load.requestCipher.size()), AnswerSize, seconds);

    const bool logExisted = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, LogKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }();

    double coordinator[2] = {};
    double bare[2] = {};
    LONG coordinatorFailures[2] = {};
    LONG bareFailures[2] = {};
    const int clientCounts[2] = {1, 16};
    IdleFigures figures = {0, 0, 0, 0};
    int idleResult = 1;
    {
        // The listener prints its diagnostics; they would drown the figures.
        Testing::StdoutCapture quiet;
        std::unique_ptr<Tollbeck::Service::Listener> listener(
            new Tollbeck::Service::Listener(nullptr, coordinatorName.c_str()));
        const bool started = listener->Start();
        load.pipeName = coordinatorName;
        for (int i = 0; i < 2 && started; ++i) {
            coordinator[i] = Measure(load, clientCounts[i]);
            coordinatorFailures[i] = load.failures;
        }

        echo.acceptor = CreateThread(nullptr, 0, EchoAccept, &echo, 0, nullptr);
        Load bareLoad;
        bareLoad.clientRequest = nullptr;
        bareLoad.pipeName = echo.name;
        bareLoad.requestCipher = load.requestCipher;
        bareLoad.milliseconds = load.milliseconds;
        for (int i = 0; i < 2; ++i) {
            bare[i] = Measure(bareLoad, clientCounts[i]);
            bareFailures[i] = bareLoad.failures;
        }
        StopEcho(echo);

        if (started && idle > 0)
            idleResult = IdleConnections(coordinatorName, coordinatorNarrow, idle, figures);
        listener.reset();
        quiet.Finish();
    }

    // The benchmark's module registered an event source; it is not the product's to keep.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(LogKeyPath) + "\\" + ModuleName()).c_str());
    if (!logExisted)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, LogKeyPath);

    for (int i = 0; i < 2; ++i) {
        printf("%2d client(s): coordinator %9.0f exchanges/s, bare echo %9.0f exchanges/s, ratio %.2f\r\n",
               clientCounts[i], coordinator[i], bare[i], bare[i] > 0 ? coordinator[i] / bare[i] : 0.0);
        if (coordinatorFailures[i] != 0 || bareFailures[i] != 0)
            printf("   clients that stopped early: coordinator %ld, bare echo %ld\r\n",
                   coordinatorFailures[i], bareFailures[i]);
    }
    if (idleResult == 0) {
        printf("idle connections: %d of %d connected; private bytes per idle connection: %.0f (%.1f KiB)\r\n",
               figures.connected, idle, figures.privatePerConnection, figures.privatePerConnection / 1024.0);
        printf("  of which heap blocks in use: %.0f bytes per connection; threads added: %d\r\n",
               figures.heapPerConnection, figures.threadsAdded);
    } else if (idle > 0) {
        printf("idle connections: measurement failed (%d connected)\r\n", figures.connected);
    }
    return 0;
}

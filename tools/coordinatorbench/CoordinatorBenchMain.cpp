// coordinatorbench: the coordinator's benchmark, a program of ours, not part of the product
// and not a test. It prints, from one run:
//   - exchanges per second through the coordinator's pipe with 1 and with 16 concurrent
//     clients, each a registered Tollbeck::Client as in the services (so the figures include
//     the client's end), for two requests: a write-log entry, whose handler writes the event
//     log, and a registration repeated on the registered connection, which touches no event
//     log (under Wine ReportEventW is a stub costing nothing, which flatters the write-log
//     figure against Windows);
//   - beside each, two bare message-mode pipe echoes with the same request and answer sizes,
//     a blocking one (testing/MessageEcho, a thread per connection) and one on the thread pool
//     (testing/ThreadPoolEcho), measured in interleaved rounds (the coordinator, the blocking
//     echo, the pool echo, the coordinator...) so the machine's drifting load touches all
//     alike; the median of the rounds' ratios to each echo is printed with the rounds;
//   - the private bytes per idle connection with N connected, registered, idle clients (held
//     by a second process, so only the server's memory is counted), each measured once the
//     server's thread pool is at rest.
//
//   coordinatorbench [--seconds=N] [--rounds=N] [--idle=N] [--installed | --pipe=NAME]
//   coordinatorbench --count=N [--installed | --pipe=NAME]
//   coordinatorbench --stages=N
//   coordinatorbench --hold "<pipe>" <count> <ready event> <release event>   (the second process)
//
// --count=N: one client makes exactly N exchanges of each request with the coordinator and
// with each echo, and the time per exchange is printed. Each run is marked in a traced Wine
// server's log (ExchangeRate::CountedExchanges), so the server requests of an exchange can be
// counted by thread between the marks (runs of two counts differenced).
// --stages=N: the time of the exchange's stages that run without the pipe, each repeated N
// times in this process: the client's exchange lock, cipher and records, the coordinator's
// cipher and event-log write.
//
// By default the coordinator's listener runs in this process, on a pipe of its own. With
// --installed the installed coordinator service is measured on its own pipe, with --pipe
// whatever serves that pipe: memory and threads then from outside, and the heap in use
// cannot be seen.

#include "core/win32/Windows.h"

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
#include "coordinator/Logger.h"
#include "coordinator/RecordCipher.h"
#include "core/UnicodeString.h"
#include "core/win32/ScopedHandle.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/PipeNames.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/ScopedRecord.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/CoordinatorRecords.h"
#include "testing/ExchangeRate.h"
#include "testing/MessageEcho.h"
#include "testing/PipeExchange.h"
#include "testing/ProcessMemory.h"
#include "testing/ProcessThreadCount.h"
#include "testing/RepeatedRequestClient.h"
#include "testing/StdoutCapture.h"
#include "testing/ThreadPoolEcho.h"

namespace {

using Testing::ExchangeRate;

const char LogKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Vantrel";
const DWORD IoTimeout = 10000;  // ms, every read and write of a client

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string ModuleName()
{
    return "Bench-" + std::to_string(GetCurrentProcessId());
}

// The enciphered length of a record: PKCS#7 always pads.
size_t CipherLength(size_t recordLength)
{
    return 16 * (recordLength / 16 + 1);
}

// A registered Tollbeck::Client sending one request again and again: every exchange builds
// the record, enciphers, writes, reads, deciphers and rebuilds the answer on this side too.
class CoordinatorClient : public ExchangeRate::IClient
{
public:
    // request is shared by the clients (SendRequest only reads it) and outlives them.
    CoordinatorClient(const std::wstring& pipe, Tollbeck::ITollbeckMessage* request, uint16_t answerType)
        : client(ModuleName().c_str(), pipe.c_str(), IoTimeout), request(request), answerType(answerType)
    {
    }

    bool Prepare() override
    {
        int32_t state = 0;
        return client.Register() == Tollbeck::ClientResult::Success && client.GetState(&state) == 1 &&
               state == Tollbeck::Client::StateRegistered;
    }

    bool Exchange() override
    {
        Tollbeck::ITollbeckMessage* answer = nullptr;
        const int result = client.GetConnector()->SendRequest(request, &answer);
        Tollbeck::ScopedMessage held(answer);
        return result == Tollbeck::ClientResult::Success && answer->GetType() == answerType;
    }

private:
    Tollbeck::Client client;
    Tollbeck::ITollbeckMessage* request;  // not owned
    const uint16_t answerType;
};

// One request of the benchmark, sent through the coordinator and through its echo.
struct Request
{
    const char* label;
    Tollbeck::ITollbeckMessage* message;  // not owned
    uint16_t answerType;
    size_t answerRecordLength;
};

// The two echoes a request is measured against: each answers the request's enciphered bytes
// with an answer of the coordinator's length.
struct EchoPair
{
    EchoPair(const std::string& suffix, const Request& request)
        : requestCipher(Testing::PipeExchange(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV)
                            .Encipher(Testing::RecordOf(*request.message))),
          answerLength(CipherLength(request.answerRecordLength)),
          blocking(L"\\\\.\\pipe\\Vantrel Bench Echo-" + Widen(suffix), std::string(answerLength, 'e')),
          pooled(L"\\\\.\\pipe\\Vantrel Bench Pool Echo-" + Widen(suffix), std::string(answerLength, 'e'))
    {
    }
    bool Start() { return blocking.Start() && pooled.Start(); }
    void Stop()
    {
        blocking.Stop();
        pooled.Stop();
    }

    const std::vector<uint8_t> requestCipher;
    const size_t answerLength;
    Testing::MessageEcho blocking;
    Testing::ThreadPoolEcho pooled;
};

// Measures the request at `clients` clients against the two echoes of the same sizes: its
// lines of figures.
std::string CompareWithEcho(const std::wstring& pipe, const std::string& suffix, const Request& request,
                            int clients, DWORD milliseconds, int rounds)
{
    EchoPair echoes(suffix, request);
    char head[64];
    snprintf(head, sizeof(head), "%2d client(s), %-12s ", clients, request.label);
    if (!echoes.Start())
        return std::string(head) + "the echoes could not start\r\n";
    const ExchangeRate::ClientFactory service = [&](int) {
        return std::unique_ptr<ExchangeRate::IClient>(
            new CoordinatorClient(pipe, request.message, request.answerType));
    };
    // The echoes' side: the same enciphered request, an answer of the coordinator's length.
    const ExchangeRate::ClientFactory blocking = [&](int) {
        return std::unique_ptr<ExchangeRate::IClient>(new Testing::RepeatedRequestClient(
            echoes.blocking.Name(), echoes.requestCipher, echoes.answerLength));
    };
    const ExchangeRate::ClientFactory pooled = [&](int) {
        return std::unique_ptr<ExchangeRate::IClient>(new Testing::RepeatedRequestClient(
            echoes.pooled.Name(), echoes.requestCipher, echoes.answerLength));
    };
    const std::vector<ExchangeRate::Comparison> comparisons =
        ExchangeRate::CompareWithEach(service, {blocking, pooled}, clients, milliseconds, rounds);
    echoes.Stop();

    return head + ExchangeRate::Describe(comparisons[0], "coordinator", "blocking echo") +
           std::string(strlen(head), ' ') +
           ExchangeRate::Describe(comparisons[1], "coordinator", "pool echo");
}

std::string CountExchanges(const std::wstring& pipe, const std::string& suffix, const Request& request,
                           int count)
{
    EchoPair echoes(suffix, request);
    if (!echoes.Start())
        return "the echoes could not start\r\n";
    std::string label = request.label;
    label.resize(label.size() - 1);  // without the colon
    CoordinatorClient coordinator(pipe, request.message, request.answerType);
    Testing::RepeatedRequestClient blocking(echoes.blocking.Name(), echoes.requestCipher,
                                            echoes.answerLength);
    Testing::RepeatedRequestClient pooled(echoes.pooled.Name(), echoes.requestCipher, echoes.answerLength);
    const double coordinatorTime = ExchangeRate::CountedExchanges(coordinator, "coordinator-" + label, count);
    const double blockingTime = ExchangeRate::CountedExchanges(blocking, "blocking-" + label, count);
    const double pooledTime = ExchangeRate::CountedExchanges(pooled, "pool-" + label, count);
    echoes.Stop();
    char line[160];
    snprintf(
        line, sizeof(line),
        "%-10s %d exchanges, microseconds each: coordinator %.1f, blocking echo %.1f, pool echo %.1f\r\n",
        label.c_str(), count, coordinatorTime, blockingTime, pooledTime);
    return line;
}

void MeasureStages(const Tollbeck::WriteLogRequestMessage& writeLog, int count)
{
    Tollbeck::ServiceConnector connector(nullptr, L"\\\\.\\pipe\\Vantrel Bench None", IoTimeout);
    Tollbeck::ScopedRecord request(writeLog.ToRecord());
    Tollbeck::ScopedRecord success(Tollbeck::SuccessResponseMessage().ToRecord());
    int32_t requestCipherLength = 0;
    Tollbeck::ScopedRecord requestCipher(connector.Encrypt(request.Get(), &requestCipherLength));
    int32_t successCipherLength = 0;
    Tollbeck::ScopedRecord successCipher(connector.Encrypt(success.Get(), &successCipherLength));
    const uint32_t successLength = Tollbeck::GetRecordSize(success.Get());
    printf("stages, microseconds per call (%d calls each)\r\n", count);
    printf("  client exchange lock, taken and released: %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(
               count, [&] { Tollbeck::ServiceConnector::ExchangeLock lock(connector); }));
    printf("  client request record (ToRecord, FreeRecord): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(count, [&] { Tollbeck::FreeRecord(writeLog.ToRecord()); }));
    printf("  client encipher (write-log request): %.2f\r\n", ExchangeRate::MicrosecondsPerCall(count, [&] {
               int32_t length = 0;
               Tollbeck::FreeRecord(connector.Encrypt(request.Get(), &length));
           }));
    printf("  client decipher (success answer): %.2f\r\n", ExchangeRate::MicrosecondsPerCall(count, [&] {
               uint32_t plain = 0;
               Tollbeck::FreeRecord(connector.Decrypt(successCipher.Get(),
                                                      static_cast<uint32_t>(successCipherLength), &plain));
           }));
    printf("  client answer rebuilt (CreateMessage): %.2f\r\n", ExchangeRate::MicrosecondsPerCall(count, [&] {
               Tollbeck::ITollbeckMessage* built = nullptr;
               if (Tollbeck::CreateMessage(success.Get(), successLength, built))
                   Tollbeck::ScopedMessage held(built);
           }));
    Tollbeck::Service::RecordCipher cipher;
    printf("  coordinator decipher (write-log request): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(count, [&] {
               uint8_t* plain = nullptr;
               uint32_t plainLength = 0;
               if (cipher.DecryptMessage(requestCipher.Get(), static_cast<uint32_t>(requestCipherLength),
                                         plain, plainLength))
                   Tollbeck::FreeRecord(plain);
           }));
    printf("  coordinator request rebuilt (CreateMessage): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(count, [&] {
               Tollbeck::ITollbeckMessage* built = nullptr;
               if (Tollbeck::CreateMessage(request.Get(), Tollbeck::GetRecordSize(request.Get()), built))
                   Tollbeck::ScopedMessage held(built);
           }));
    printf("  coordinator encipher (success answer): %.2f\r\n", ExchangeRate::MicrosecondsPerCall(count, [&] {
               uint8_t* data = nullptr;
               uint32_t length = 0;
               if (cipher.EncryptMessage(success.Get(), length, data))
                   Tollbeck::FreeRecord(data);
           }));
    Tollbeck::Service::Logger logger("Vantrel", ModuleName().c_str());
    const Core::UnicodeString text = writeLog.GetText();
    printf("  coordinator event-log write (Logger::Write): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(count, [&] {
               logger.Write(Tollbeck::Client::InformationEventType, 0, Tollbeck::Client::InformationEventId,
                            text.data, Tollbeck::Client::NoNumber);
           }));
}

// The server measured for idle connections: this process, or the one serving the pipe.
struct Server
{
    HANDLE process;  // GetCurrentProcess(), or owned by `opened`
    DWORD processId;
    bool inProcess;
    Core::Win32::ScopedHandle opened;
};

// Waits until the server's thread pool has let go of the threads a busy moment added: the
// thread count has not changed for 6 s (the pool lets an idle thread go after about 5 s), or
// 60 s have passed. An idle connection is measured against the pool at rest.
void SettleThreads(DWORD processId)
{
    Testing::WaitForSteadyThreadCounts({processId}, 6000, 60000);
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
            new Tollbeck::Client(ModuleName().c_str(), pipeName.c_str(), IoTimeout));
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
    double heapPerConnection;  // in-process only
    int threadsAdded;
};

int IdleConnections(const Server& server, const std::wstring& pipeName, const std::string& pipeNameNarrow,
                    int count, IdleFigures& figures)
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
        warm.Connect(pipeName, IoTimeout);
    }
    SettleThreads(server.processId);
    const SIZE_T before = Testing::CommittedPrivateBytes(server.process);
    const SIZE_T heapBefore = server.inProcess ? Testing::HeapBytesInUse() : 0;
    const int threadsBefore = Testing::ProcessThreadCount(server.processId);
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
    SettleThreads(server.processId);
    const SIZE_T after = Testing::CommittedPrivateBytes(server.process);
    const SIZE_T heapAfter = server.inProcess ? Testing::HeapBytesInUse() : 0;
    const int threadsAfter = Testing::ProcessThreadCount(server.processId);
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

// The process serving the pipe, opened to be measured from outside; false when it cannot be.
bool OpenServer(const std::wstring& pipeName, Server& server)
{
    // A connection of our own asks whose pipe it is; the one waiting instance may be taken
    // for a moment, so busy answers are waited out (bounded).
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileW(pipeName.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe == INVALID_HANDLE_VALUE &&
            (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(pipeName.c_str(), 200)))
            Sleep(20);
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    ULONG processId = 0;
    const bool found = GetNamedPipeServerProcessId(pipe, &processId) != FALSE;
    CloseHandle(pipe);
    if (!found)
        return false;
    server.opened.Reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    server.process = server.opened.Get();
    server.processId = processId;
    server.inProcess = false;
    return server.opened.IsValid();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && strcmp(argv[1], "--hold") == 0)
        return Hold(argv[2], atoi(argv[3]), argv[4], argv[5]);

    DWORD seconds = 2;
    int rounds = 5;
    int idle = 1000;
    int count = 0;
    int stages = 0;
    std::string pipeArgument;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = strtoul(argv[i] + 10, nullptr, 10);
        else if (strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = atoi(argv[i] + 9);
        else if (strncmp(argv[i], "--idle=", 7) == 0)
            idle = atoi(argv[i] + 7);
        else if (strncmp(argv[i], "--count=", 8) == 0)
            count = atoi(argv[i] + 8);
        else if (strncmp(argv[i], "--stages=", 9) == 0)
            stages = atoi(argv[i] + 9);
        else if (strncmp(argv[i], "--pipe=", 7) == 0)
            pipeArgument = argv[i] + 7;
        else if (strcmp(argv[i], "--installed") == 0)
            pipeArgument = Narrow(Tollbeck::PipeNames::Coordinator);
        else {
            printf("usage: coordinatorbench [--seconds=N] [--rounds=N] [--idle=N] [--installed | "
                   "--pipe=NAME]\r\n       coordinatorbench --count=N [--installed | --pipe=NAME]\r\n"
                   "       coordinatorbench --stages=N\r\n");
            return 1;
        }
    }
    if (rounds < 1)
        rounds = 1;

    const std::string suffix = std::to_string(GetCurrentProcessId());
    const bool inProcess = pipeArgument.empty();
    const std::string coordinatorNarrow =
        inProcess ? "\\\\.\\pipe\\Vantrel Mail Service Bench-" + suffix : pipeArgument;
    const std::wstring coordinatorName = Widen(coordinatorNarrow);

    // The requests: a write-log entry with a 100-character text; a registration.
    Core::UnicodeString text;
    text = std::wstring(100, L'x').c_str();
    Tollbeck::WriteLogRequestMessage writeLog(Tollbeck::Client::InformationEventType,
                                              Tollbeck::Client::InformationEventId, text,
                                              Tollbeck::Client::NoNumber);
    Tollbeck::RegisterClientRequestMessage registration(ModuleName().c_str());
    const Request requests[] = {
        {"write-log:", &writeLog, Tollbeck::MessageType::SuccessResponse, 8},
        {"register:", &registration, Tollbeck::MessageType::RegisterClientResponse, 16},
    };

    printf("coordinator: %s; write-log request %u cipher bytes, registration %u; %lu s per figure, %d "
           "rounds\r\n",
           inProcess ? "the listener in this process" : coordinatorNarrow.c_str(),
           static_cast<unsigned>(CipherLength(Testing::RecordOf(writeLog).size())),
           static_cast<unsigned>(CipherLength(Testing::RecordOf(registration).size())), seconds, rounds);
    fflush(stdout);

    const bool logExisted = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, LogKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }();

    if (stages > 0) {
        MeasureStages(writeLog, stages);
        count = 0;
        idle = 0;
    }
    {
        // The listener prints its diagnostics; they would drown the figures, so the figures
        // are printed after the capture.
        std::unique_ptr<Testing::StdoutCapture> quiet(inProcess ? new Testing::StdoutCapture() : nullptr);
        std::unique_ptr<Tollbeck::Service::Listener> listener;
        Server server;
        bool started;
        if (inProcess) {
            listener.reset(new Tollbeck::Service::Listener(nullptr, coordinatorName.c_str()));
            started = listener->Start();
            server.process = GetCurrentProcess();
            server.processId = GetCurrentProcessId();
            server.inProcess = true;
        } else {
            started = OpenServer(coordinatorName, server);
        }
        std::string figuresText;
        for (const Request& request : requests) {
            if (started && count > 0)
                figuresText += CountExchanges(coordinatorName, suffix, request, count);
        }
        if (count > 0 || stages > 0)
            idle = 0;
        for (int clients : {1, 16}) {
            for (const Request& request : requests) {
                if (!started || count > 0 || stages > 0)
                    break;
                figuresText +=
                    CompareWithEcho(coordinatorName, suffix, request, clients, seconds * 1000, rounds);
                // Seen as they come when nothing is captured.
                if (!quiet) {
                    printf("%s", figuresText.c_str());
                    fflush(stdout);
                    figuresText.clear();
                }
            }
        }
        IdleFigures figures = {0, 0, 0, 0};
        const int idleResult =
            started && idle > 0 ? IdleConnections(server, coordinatorName, coordinatorNarrow, idle, figures)
                                : 1;
        listener.reset();
        if (quiet)
            quiet->Finish();

        if (!started)
            printf("the coordinator's pipe could not be served or reached: nothing measured\r\n");
        printf("%s", figuresText.c_str());
        if (idleResult == 0) {
            printf("idle connections: %d of %d connected; private bytes per idle connection: %.0f (%.1f "
                   "KiB)\r\n",
                   figures.connected, idle, figures.privatePerConnection,
                   figures.privatePerConnection / 1024.0);
            if (server.inProcess)
                printf("  of which heap blocks in use: %.0f bytes per connection; threads added: %d\r\n",
                       figures.heapPerConnection, figures.threadsAdded);
            else
                printf("  threads added: %d (the heap in use cannot be seen from outside)\r\n",
                       figures.threadsAdded);
        } else if (idle > 0 && started) {
            printf("idle connections: measurement failed (%d connected)\r\n", figures.connected);
        }
    }

    // The benchmark's module registered an event source; it is not the product's to keep.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(LogKeyPath) + "\\" + ModuleName()).c_str());
    if (!logExisted)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, LogKeyPath);
    return 0;
}

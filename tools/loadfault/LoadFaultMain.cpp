// loadfault: the load and fault program, a program of ours, not part of the product. Run
// against the three installed, running services (the system script sets them up, with the
// event-log lines of Wine's debug output in a file), it checks that they lose nothing, do not
// grow and stop promptly under load:
//
//   1. Rounds of load: N clients on each pipe at once. On the coordinator's, Tollbeck::Client
//      objects register and write log entries of unique texts; on the anti-spam pipe, session
//      commands and mails of 4 KiB and 40 KiB, clean, spam and failing; on the updater's,
//      unknown commands, installs refused as unsigned (each package under a path of its own)
//      and a few real installs of the signed sample package. Meanwhile, on each pipe: clients
//      that leave before their answer, connect-and-leave loops, a request past the pipe's cap
//      (the coordinator and the updater close the connection, the anti-spam pipe answers its
//      error block), and on the coordinator's the hostile records of its tests.
//   2. Nothing lost: every request gets its expected answer; every answered entry's text is
//      in the event log exactly once (and each refusal the updater logged); the entries of
//      clients that left are there once at most; the anti-spam "Statistics" total and spam
//      count grew by exactly the mails classified; the sample's install entries by the
//      installs made.
//   3. No growth: each service's threads and committed private memory after the last round
//      are within a small margin of the figures after the first, both measured once the
//      thread counts have settled.
//   4. Stop under load: clients run on every pipe while the updater, the anti-spam service
//      and the coordinator are stopped in turn; each must be STOPPED with exit code 0 within
//      10 s, and each of its clients must see its pipe break (or its bounded wait end) soon
//      after; none may hang. The three start again and serve.
//   5. The coordinator alone is restarted while the others run: the updater's next log
//      entries arrive.
//   6. Clients that never read: on each pipe in turn, N connections (1000 by default) each
//      queue requests without reading an answer, until the service's buffers are full. A fresh
//      client must be answered within 1 s meanwhile, and the stop control must end the service
//      within 10 s with them still connected; it starts again. Then the same clients once more:
//      the service's threads must come back to within its settled count before them + 8 while
//      they are still connected (no thread waits for a client).
//   7. One server per pipe: "/run" of the anti-spam service and of the updater, started beside
//      the running services, must print the line naming their pipe and write an entry saying
//      why; the anti-spam run refuses to start, the updater's runs its schedule without the
//      pipe (and is ended once it has said so).
//   8. A message of the anti-spam cap + 96 MiB is read and dropped; its time is printed beside
//      that of 96 MiB in three messages below the cap.
//   9. A second instance of each pipe, made beside the running service: this Wine checks no
//      access, so it is made and reported; what Windows would enforce is checked instead: the
//      pipe's access list, read back through a client's handle, gives Everyone no
//      FILE_CREATE_PIPE_INSTANCE.
//  10. A crowd of mail (600 clients by default) on the anti-spam pipe, each sending as fast as
//      it reads: every answer right, the statistics grown by exactly the mails classified, and
//      the service's threads, sampled meanwhile, within its settled count + its pool maximum.
//  11. A slow login (--stand-in names the web-service stand-in, whose logins are made to wait
//      40 s meanwhile): on a coordinator restarted without a session, 64 clients register and
//      ask for the session; while they wait, a late client registers and writes an entry,
//      twice, each answered within 1 s; then the 64 get the session.
//  12. Cut requests: on each pipe in turn, N connections (600 by default) each begin a write
//      of a message longer than one read, cancel it part-way and stay connected. Meanwhile
//      the threads stay within the settled count + the pool maximum, the anti-spam service's
//      memory within its settled figure + its 256 MiB budget + 64 MiB, a fresh client is
//      answered within 1 s, and the stop control ends the service within 10 s; it starts again.
//
// Pool maximum: as each service's listener sets it (2 x the processors, at least 8, and for the
// coordinator and the updater room for the requests that wait on a login or an install).
//
// What it sees of a service from outside, under this Wine: state and exit code, process id,
// threads (a Toolhelp snapshot), committed private memory (the private regions of its
// address space: heaps, stacks, mappings). What it cannot see: handles (GetProcessHandleCount
// answers 0 here and a system handle-table query crashes the Wine server), the heap blocks a
// service holds, which threads are the pool's.
//
//   loadfault --eventlog=FILE --package=FILE --stand-in=URL [--unsigned=FILE] [--clients=N] [--rounds=N]
//             [--coordinator-entries=N] [--antispam-requests=N] [--updater-requests=N]
//             [--installs=N] [--stalled=N] [--measure-every-round] [--mail-clients=N]
//             [--cut=N] [--login-clients=N]
//
// FILE arguments are Windows paths (Z:\... for a file of the build machine). Exit code 0 when
// every check passed, 1 when one failed, 2 for a bad command line.

#include "core/win32/Windows.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "antispam/ServiceListener.h"
#include "core/String.h"
#include "core/net/WebClient.h"
#include "core/win32/ThreadPool.h"
#include "protocol/GetSessionIDRequestMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/PipeListener.h"
#include "protocol/PipeNames.h"
#include "testing/CoordinatorRecords.h"
#include "testing/EventLogLines.h"
#include "testing/PipeExchange.h"
#include "testing/ProcessThreadCount.h"
#include "testing/ScratchFolder.h"
#include "testing/ScriptedPipeServer.h"
#include "updater/ServiceListener.h"
#include "tools/loadfault/AntispamLoad.h"
#include "tools/loadfault/ClientEnd.h"
#include "tools/loadfault/CoordinatorLoad.h"
#include "tools/loadfault/Crowd.h"
#include "tools/loadfault/RunningService.h"
#include "tools/loadfault/StalledClients.h"
#include "tools/loadfault/UpdaterLoad.h"
#include "tools/loadfault/Verdict.h"

namespace {

using namespace LoadFault;

const DWORD IoTimeout = 10000;        // ms: the most any client waits for an answer
const DWORD InstallTimeout = 120000;  // ms: for the answer to a real install
const DWORD StopLimit = 10000;        // ms from the stop control to STOPPED
const DWORD StateLimit = 30000;       // ms the program polls for a state at the most
const DWORD RoundLimit = 300000;      // ms for every client of a round to end
const DWORD SettleQuiet = 6000;       // ms with no thread count changing (pools let go after ~5 s)
const DWORD SettleLimit = 60000;
const DWORD LogLimit = 30000;         // ms for entries to show in the event-log file
const int StalledThreadMargin = 8;    // threads over the settled count while stalled clients are held
const DWORD FreshClientLimit = 1000;  // ms for a fresh client's answer meanwhile
const DWORD RunLimit = 60000;         // ms for a refused "/run" to end
const DWORD StalledLimit = 120000;    // ms for the threads to come back while stalled clients are held
// Growth allowed from the first round's figures to the last's: a few pool threads, and
// memory of a few pool stacks or a tenth more, whichever is larger.
const int ThreadMargin = 4;
const SIZE_T MemoryMargin = 4 * 1024 * 1024;
const SIZE_T AntispamBudget = Tollbeck::Antispam::ServiceListener::RequestBudget;  // message bytes in flight
const SIZE_T AntispamBudgetMargin = 64u * 1024 * 1024;
const DWORD CutAfter = 200;          // ms from the writes' start to their cancel
const DWORD HeldFor = 5000;          // ms the cut clients are held and the service sampled
const int SlowLogin = 40000;         // ms each login waits at the stand-in in phase 11
const DWORD LoginWaitLimit = 90000;  // ms a client waits for its session then
const int LeavingClients = 8;        // per pipe and round
const int ConnectAndLeave = 50;      // per pipe and round

struct Options
{
    std::string eventLog;
    std::string package;
    std::string unsignedPackage;
    int clients = 64;
    int rounds = 4;
    int coordinatorEntries = 40;
    int antispamRequests = 14;
    int updaterRequests = 12;
    int installs = 2;
    int stalled = 1000;       // connections that never read, per pipe
    bool everyRound = false;  // settle and print the figures after every round
    int mailClients = 600;    // the crowd of mail on the anti-spam pipe
    int cut = 600;            // connections with a cut request, per pipe
    int loginClients = 64;    // waiting on the slow login
    std::string standIn;      // "http://127.0.0.1:<port>": the web-service stand-in
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    struct Number
    {
        const char* name;
        int* value;
    };
    const Number numbers[] = {{"--clients=", &options.clients},
                              {"--rounds=", &options.rounds},
                              {"--coordinator-entries=", &options.coordinatorEntries},
                              {"--antispam-requests=", &options.antispamRequests},
                              {"--updater-requests=", &options.updaterRequests},
                              {"--installs=", &options.installs},
                              {"--stalled=", &options.stalled},
                              {"--mail-clients=", &options.mailClients},
                              {"--cut=", &options.cut},
                              {"--login-clients=", &options.loginClients}};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        bool known = false;
        for (const Number& number : numbers) {
            const size_t length = strlen(number.name);
            if (argument.compare(0, length, number.name) == 0) {
                *number.value = atoi(argument.c_str() + length);
                known = true;
            }
        }
        if (argument.compare(0, 11, "--eventlog=") == 0)
            options.eventLog = argument.substr(11);
        else if (argument.compare(0, 10, "--package=") == 0)
            options.package = argument.substr(10);
        else if (argument.compare(0, 11, "--unsigned=") == 0)
            options.unsignedPackage = argument.substr(11);
        else if (argument.compare(0, 11, "--stand-in=") == 0)
            options.standIn = argument.substr(11);
        else if (argument == "--measure-every-round")
            options.everyRound = true;
        else if (!known)
            return false;
    }
    return !options.eventLog.empty() && !options.package.empty() && !options.standIn.empty() &&
           options.clients > 0 && options.rounds > 0 && options.antispamRequests >= 3 &&
           options.installs <= options.clients;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Waits for the crowd; a thread still running at the limit hangs, and the program ends at
// once (the thread still uses this program's objects).
void JoinOrEnd(Crowd& crowd, DWORD limitMs, const char* what, Verdict& verdict)
{
    if (crowd.Join(limitMs))
        return;
    verdict.Fail("%s: a client did not end within %lu s (it hangs)", what, limitMs / 1000);
    printf("loadfault: FAILED\r\n");
    verdict.Print();
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
}

struct Statistics
{
    uint32_t total;
    uint32_t spam;
};

// The anti-spam counts as stored (0 and 0 before the first).
Statistics ReadStatistics()
{
    uint8_t value[24] = {};
    DWORD size = sizeof(value);
    Statistics counts = {0, 0};
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Quenfold\\Antispam", "Statistics",
                     RRF_RT_REG_BINARY, nullptr, value, &size) == ERROR_SUCCESS &&
        size == sizeof(value)) {
        memcpy(&counts.total, value, 4);
        memcpy(&counts.spam, value + 4, 4);
    }
    return counts;
}

// Waits until no service's thread count has changed for SettleQuiet (at most SettleLimit),
// then measures each.
std::vector<RunningService::Figures> SettleAndMeasure(const std::vector<RunningService*>& services)
{
    std::vector<DWORD> processIds;
    for (RunningService* service : services)
        processIds.push_back(service->ProcessId());
    Testing::WaitForSteadyThreadCounts(processIds, SettleQuiet, SettleLimit);
    std::vector<RunningService::Figures> figures;
    for (RunningService* service : services)
        figures.push_back(service->Measure());
    return figures;
}

double MiB(SIZE_T bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Reads the event-log file until `complete` says all is there, at most LogLimit.
template <typename Check>
bool ReadLogUntil(const std::string& path, Testing::EventLogLines& lines, Check complete)
{
    const ULONGLONG deadline = GetTickCount64() + LogLimit;
    for (;;) {
        if (lines.Read(path) && complete(lines))
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(250);  // a poll of a file the services append to
    }
}

std::wstring InstallEntry(const std::string& package)
{
    return L"Running installer package ...\r\nPackage=[" + Widen(package) + L"]";
}

// Runs the rounds of load and faults; figures gets each service's figures after the first
// and after the last round.
void RunRounds(const Options& options, CoordinatorLoad& coordinatorLoad, AntispamLoad& antispamLoad,
               UpdaterLoad& updaterLoad, const std::vector<RunningService*>& services,
               std::vector<RunningService::Figures>& first, std::vector<RunningService::Figures>& last,
               Verdict& verdict)
{
    const std::wstring pipes[] = {Tollbeck::PipeNames::Coordinator, Tollbeck::PipeNames::Antispam,
                                  Tollbeck::PipeNames::Updater};
    for (int round = 1; round <= options.rounds; ++round) {
        const ULONGLONG start = GetTickCount64();
        Crowd crowd;
        bool started = crowd.Add(options.clients, [&, round](int i) {
            coordinatorLoad.RunClient(round, i, options.coordinatorEntries);
        });
        started &= crowd.Add(options.clients, [&, round](int i) {
            antispamLoad.RunClient(round, i, options.antispamRequests);
        });
        started &= crowd.Add(options.clients, [&, round](int i) {
            updaterLoad.RunClient(round, i, options.updaterRequests, i < options.installs);
        });
        // The faults, one thread each, while the clients run.
        started &=
            crowd.Add(1, [&, round](int) { coordinatorLoad.LeaveBeforeAnswers(round, LeavingClients); });
        started &= crowd.Add(1, [&](int) { antispamLoad.LeaveBeforeAnswers(LeavingClients); });
        started &= crowd.Add(1, [&, round](int) { updaterLoad.LeaveBeforeAnswers(round, LeavingClients); });
        started &= crowd.Add(1, [&](int) { coordinatorLoad.SendHostileRecords(); });
        started &= crowd.Add(1, [&](int) { coordinatorLoad.SendOverCap(); });
        started &= crowd.Add(1, [&](int) { antispamLoad.SendOverCap(); });
        started &= crowd.Add(1, [&](int) { updaterLoad.SendOverCap(); });
        started &= crowd.Add(3, [&](int i) {
            for (int n = 0; n < ConnectAndLeave; ++n) {
                HANDLE pipe = CreateFileW(pipes[i].c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
                if (pipe != INVALID_HANDLE_VALUE)
                    CloseHandle(pipe);
                // A busy pipe turns some away: that is the point of the loop, not a failure.
            }
        });
        if (!started)
            verdict.Fail("round %d: not every client thread could be made", round);
        JoinOrEnd(crowd, RoundLimit, "a round of load", verdict);
        printf("round %d: %.1f s; so far %ld coordinator entries, %ld anti-spam requests (%ld mails "
               "classified), "
               "%ld updater requests (%ld installs)\r\n",
               round, (GetTickCount64() - start) / 1000.0, coordinatorLoad.Entries(), antispamLoad.Requests(),
               antispamLoad.Classified(), updaterLoad.Requests(), updaterLoad.Installs());
        fflush(stdout);
        if (round == 1) {
            first = SettleAndMeasure(services);
        } else if (options.everyRound) {
            const std::vector<RunningService::Figures> figures = SettleAndMeasure(services);
            for (size_t i = 0; i < services.size(); ++i)
                printf("  %-11s threads %d, committed private memory %.2f MiB\r\n", services[i]->Label(),
                       figures[i].threads, MiB(figures[i].privateBytes));
        }
    }
    last = SettleAndMeasure(services);
}

void CheckGrowth(const std::vector<RunningService*>& services,
                 const std::vector<RunningService::Figures>& first,
                 const std::vector<RunningService::Figures>& last, Verdict& verdict)
{
    for (size_t i = 0; i < services.size(); ++i) {
        const RunningService::Figures& a = first[i];
        const RunningService::Figures& b = last[i];
        printf("growth, %-11s threads %d -> %d, committed private memory %.1f MiB -> %.1f MiB\r\n",
               services[i]->Label(), a.threads, b.threads, MiB(a.privateBytes), MiB(b.privateBytes));
        if (a.threads < 0 || b.threads < 0 || a.privateBytes == 0 || b.privateBytes == 0) {
            verdict.Fail("%s: its figures could not be taken", services[i]->Label());
            continue;
        }
        const SIZE_T memoryMargin = a.privateBytes / 10 > MemoryMargin ? a.privateBytes / 10 : MemoryMargin;
        if (b.threads > a.threads + ThreadMargin)
            verdict.Fail("%s: %d threads after the last round, %d after the first", services[i]->Label(),
                         b.threads, a.threads);
        if (b.privateBytes > a.privateBytes + memoryMargin)
            verdict.Fail("%s: %.1f MiB after the last round, %.1f MiB after the first", services[i]->Label(),
                         MiB(b.privateBytes), MiB(a.privateBytes));
    }
}

void CheckEventLog(const Options& options, const CoordinatorLoad& coordinatorLoad,
                   const UpdaterLoad& updaterLoad, int installsBefore, Verdict& verdict)
{
    const std::vector<std::wstring> answered = coordinatorLoad.AnsweredTexts();
    const std::vector<std::wstring> left = coordinatorLoad.LeftTexts();
    const std::vector<std::string> refused = updaterLoad.RefusedPaths();
    const std::vector<std::string> leftPaths = updaterLoad.LeftPaths();
    const int installsExpected = installsBefore + static_cast<int>(updaterLoad.Installs());
    Testing::EventLogLines lines;
    const std::wstring installEntry = InstallEntry(options.package);
    // Entries are written before they are answered; the poll only allows for the file.
    ReadLogUntil(options.eventLog, lines, [&](const Testing::EventLogLines& l) {
        for (const std::wstring& text : answered)
            if (l.Count(text) == 0)
                return false;
        for (const std::string& path : refused)
            if (l.CountBracketed(L"Package", Widen(path)) == 0 || l.CountBracketed(L"File", Widen(path)) == 0)
                return false;
        return l.Count(installEntry) >= installsExpected;
    });

    size_t missing = 0, repeated = 0, leftRepeated = 0, refusalsWrong = 0;
    for (const std::wstring& text : answered) {
        const int count = lines.Count(text);
        if (count != 1) {
            (count == 0 ? missing : repeated)++;
            verdict.Fail("event log: \"%ls\" is there %d times, not once", text.c_str(), count);
        }
    }
    for (const std::wstring& text : left) {
        const int count = lines.Count(text);
        if (count > 1) {
            ++leftRepeated;
            verdict.Fail("event log: \"%ls\" of a client that left is there %d times", text.c_str(), count);
        }
    }
    // A refusal is logged as a warning (the signature check, "File=[...]") and an error
    // ("Package=[...]").
    for (const std::string& path : refused) {
        const int errors = lines.CountBracketed(L"Package", Widen(path));
        const int warnings = lines.CountBracketed(L"File", Widen(path));
        if (errors != 1 || warnings != 1) {
            ++refusalsWrong;
            verdict.Fail("event log: the refusal of %s is there %d and %d times, not once", path.c_str(),
                         errors, warnings);
        }
    }
    for (const std::string& path : leftPaths) {
        if (lines.CountBracketed(L"Package", Widen(path)) > 1)
            verdict.Fail("event log: the refusal of %s (its client left) is there more than once",
                         path.c_str());
    }
    const int installsLogged = lines.Count(installEntry);
    if (installsLogged != installsExpected)
        verdict.Fail("event log: %d install entries of the sample, %d expected", installsLogged,
                     installsExpected);
    printf("event log: %d entry strings read; %lu answered texts (%lu missing, %lu more than once), %lu "
           "texts of "
           "clients that left (%lu more than once), %lu refusals (%lu not logged once), %d installs of the "
           "sample\r\n",
           lines.Lines(), static_cast<unsigned long>(answered.size()), static_cast<unsigned long>(missing),
           static_cast<unsigned long>(repeated), static_cast<unsigned long>(left.size()),
           static_cast<unsigned long>(leftRepeated), static_cast<unsigned long>(refused.size()),
           static_cast<unsigned long>(refusalsWrong), installsLogged - installsBefore);
}

// Clients on every pipe until their service stops; the services stopped in turn.
void StopUnderLoad(const Options& options, CoordinatorLoad& coordinatorLoad, AntispamLoad& antispamLoad,
                   UpdaterLoad& updaterLoad, RunningService& coordinator, RunningService& antispam,
                   RunningService& updater, Verdict& verdict)
{
    const int clients = options.clients;
    // In the order they are stopped.
    RunningService* services[3] = {&updater, &antispam, &coordinator};
    std::vector<ClientEnd> ends[3];
    volatile LONG ended[3] = {0, 0, 0};
    for (std::vector<ClientEnd>& list : ends)
        list.assign(static_cast<size_t>(clients), ClientEnd{false, 0, 0});
    StopRun run;
    run.deadline = GetTickCount64() + 3 * (StopLimit + IoTimeout) + 60000;
    run.running = 0;

    Crowd crowd;
    bool started = crowd.Add(clients, [&](int i) {
        ends[0][static_cast<size_t>(i)] = updaterLoad.RunUntilBroken(i, run);
        InterlockedIncrement(&ended[0]);
    });
    started &= crowd.Add(clients, [&](int i) {
        ends[1][static_cast<size_t>(i)] = antispamLoad.RunUntilBroken(i, run);
        InterlockedIncrement(&ended[1]);
    });
    started &= crowd.Add(clients, [&](int i) {
        ends[2][static_cast<size_t>(i)] = coordinatorLoad.RunUntilBroken(i, run);
        InterlockedIncrement(&ended[2]);
    });
    if (!started)
        verdict.Fail("stop phase: not every client thread could be made");
    // Every client has had an answer before the first stop.
    const ULONGLONG busyBy = GetTickCount64() + StateLimit;
    while (run.running < 3 * clients && GetTickCount64() < busyBy)
        Sleep(50);  // a poll of a counter the clients raise
    if (run.running < 3 * clients)
        verdict.Fail("stop phase: only %ld of %d clients were answered before the stops", run.running,
                     3 * clients);

    for (int s = 0; s < 3; ++s) {
        const ULONGLONG stopAt = GetTickCount64();
        DWORD elapsed = 0, exitCode = 0;
        const bool stopped = services[s]->Stop(StateLimit, elapsed, exitCode);
        if (!stopped || elapsed > StopLimit || exitCode != 0)
            verdict.Fail("stop phase: the %s %s after %lu ms, exit code %lu", services[s]->Label(),
                         stopped ? "was STOPPED" : "was not STOPPED", elapsed, exitCode);
        // Its clients see the break within the stop and one bounded wait.
        const ULONGLONG seenBy = stopAt + StopLimit + IoTimeout + 5000;
        while (ended[s] < clients && GetTickCount64() < seenBy)
            Sleep(20);  // a poll of a counter the clients raise
        ULONGLONG latest = 0;
        int broke = 0, early = 0;
        for (const ClientEnd& end : ends[s]) {
            if (end.at == 0)
                continue;
            if (end.at < stopAt)
                ++early;
            else if (end.sawBreak)
                ++broke;
            if (end.at > latest)
                latest = end.at;
        }
        if (ended[s] < clients || broke != clients)
            verdict.Fail(
                "stop phase: of the %s's %d clients, %ld ended, %d on a broken pipe or a bounded wait, "
                "%d before the stop",
                services[s]->Label(), clients, ended[s], broke, early);
        printf("stop under load: %-11s STOPPED %lu ms after the stop control, exit code %lu; %d of %d "
               "clients saw "
               "the break, the last %ld ms after the control\r\n",
               services[s]->Label(), elapsed, exitCode, broke, clients,
               latest >= stopAt ? static_cast<long>(latest - stopAt) : -1L);
        fflush(stdout);
    }
    JoinOrEnd(crowd, IoTimeout + 30000, "stop phase", verdict);

    // Started again in the order they need each other, and serving.
    for (RunningService* service : {&coordinator, &antispam, &updater}) {
        DWORD elapsed = 0;
        if (!service->Start(StateLimit, elapsed))
            verdict.Fail("restart: the %s is not RUNNING after %lu ms", service->Label(), elapsed);
        printf("restart: %-11s RUNNING after %lu ms\r\n", service->Label(), elapsed);
    }
    std::wstring text;
    std::string path;
    const bool served =
        coordinatorLoad.ServeOnce(text) && antispamLoad.ServeOnce() && updaterLoad.RefuseOnce(path);
    Testing::EventLogLines lines;
    const bool logged = served && ReadLogUntil(options.eventLog, lines, [&](const Testing::EventLogLines& l) {
                            return l.Count(text) == 1 && l.CountBracketed(L"Package", Widen(path)) == 1;
                        });
    if (served && !logged)
        verdict.Fail(
            "restart: the entries of the coordinator's client and the updater did not arrive once each");
    printf("restart: the three serve%s\r\n",
           served && logged ? ", and their entries arrive" : " NOT as expected");
}

void RestartCoordinatorAlone(const Options& options, UpdaterLoad& updaterLoad, AntispamLoad& antispamLoad,
                             RunningService& coordinator, RunningService& antispam, RunningService& updater,
                             Verdict& verdict)
{
    DWORD stopped = 0, exitCode = 0, started = 0;
    if (!coordinator.Stop(StateLimit, stopped, exitCode) || stopped > StopLimit || exitCode != 0)
        verdict.Fail("coordinator alone: stopped after %lu ms with exit code %lu", stopped, exitCode);
    if (!coordinator.Start(StateLimit, started))
        verdict.Fail("coordinator alone: not RUNNING after %lu ms", started);
    if (updater.State() != SERVICE_RUNNING || antispam.State() != SERVICE_RUNNING)
        verdict.Fail("coordinator alone: the updater or the anti-spam service stopped with it");
    // The updater's client finds its connection broken, registers again and sends the entry.
    const ULONGLONG asked = GetTickCount64();
    std::string path;
    Testing::EventLogLines lines;
    const bool arrived = updaterLoad.RefuseOnce(path) &&
                         ReadLogUntil(options.eventLog, lines, [&](const Testing::EventLogLines& l) {
                             return l.CountBracketed(L"Package", Widen(path)) == 1 &&
                                    l.CountBracketed(L"File", Widen(path)) == 1;
                         });
    if (!arrived)
        verdict.Fail("coordinator alone: the updater's entries on %s did not arrive once each", path.c_str());
    antispamLoad.ServeOnce();
    printf(
        "coordinator alone: STOPPED after %lu ms (exit code %lu), RUNNING after %lu ms; the updater's next "
        "entries %s after %lu ms\r\n",
        stopped, exitCode, started, arrived ? "arrived" : "did NOT arrive",
        static_cast<unsigned long>(GetTickCount64() - asked));
}

// Connects, sends one request and reads its answer; elapsed gets the time from the connect to
// the answer. False when no answer came within limitMs (or the exchange failed).
bool AnsweredWithin(const std::wstring& pipe, const std::vector<uint8_t>& request, DWORD limitMs,
                    DWORD& elapsed)
{
    const ULONGLONG start = GetTickCount64();
    Testing::PipeExchange client(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    std::vector<uint8_t> answer;
    const bool answered = client.Connect(pipe, limitMs) && client.SendRaw(request) &&
                          client.ReadMessage(limitMs, answer) == Testing::PipeExchange::Result::Answer;
    elapsed = static_cast<DWORD>(GetTickCount64() - start);
    return answered;
}

// One decimal, as the figures print.
std::string Figure(double value)
{
    char text[32];
    snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// While clients hold a service: a fresh client's answer, the stop control, the clients let go
// (close), and the start again.
struct HeldOutcome
{
    bool answered;
    DWORD fresh;  // ms to the fresh client's answer
    bool stoppedOk;
    DWORD stopped;  // ms from the stop control to STOPPED
    DWORD exitCode;
    bool startedOk;
    DWORD started;  // ms to RUNNING again
};

HeldOutcome ServeStopAndStart(RunningService& service, const std::wstring& pipe,
                              const std::vector<uint8_t>& request, const std::function<void()>& close)
{
    HeldOutcome outcome = {};
    outcome.answered = AnsweredWithin(pipe, request, FreshClientLimit, outcome.fresh);
    outcome.stoppedOk = service.Stop(StateLimit, outcome.stopped, outcome.exitCode);
    close();
    outcome.startedOk = service.Start(StateLimit, outcome.started);
    return outcome;
}

// The bounds of a held service: the fresh client answered within FreshClientLimit, STOPPED
// within StopLimit with exit code 0, RUNNING again.
void CheckHeld(const char* phase, const char* label, const HeldOutcome& outcome, Verdict& verdict)
{
    if (!outcome.answered || outcome.fresh > FreshClientLimit)
        verdict.Fail("%s: a fresh client of the %s was %s after %lu ms", phase, label,
                     outcome.answered ? "answered" : "not answered", outcome.fresh);
    if (!outcome.stoppedOk || outcome.stopped > StopLimit || outcome.exitCode != 0)
        verdict.Fail("%s: the %s %s after %lu ms, exit code %lu", phase, label,
                     outcome.stoppedOk ? "was STOPPED" : "was not STOPPED", outcome.stopped,
                     outcome.exitCode);
    if (!outcome.startedOk)
        verdict.Fail("%s: the %s is not RUNNING again after %lu ms", phase, label, outcome.started);
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Phase 6: connections that never read on each pipe in turn (see the top of the file).
void HoldStalledClients(const Options& options, RunningService& coordinator, RunningService& antispam,
                        RunningService& updater, Verdict& verdict)
{
    struct Target
    {
        RunningService* service;
        std::wstring pipe;
        std::vector<uint8_t> request;  // as sent
        int requests;                  // queued on each connection: more answers than its buffer holds
    };
    // The coordinator answers a session request of an unregistered client with an error record;
    // the anti-spam pipe a failing mail with its error block (nothing counted); the updater an
    // unknown command with "Error:UnknowCommand".
    const std::vector<uint8_t> sessionRequest =
        Testing::EncipherForPipe(Testing::RecordOf(Tollbeck::GetSessionIDRequestMessage()),
                                 Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    const Target targets[] = {
        {&updater, Tollbeck::PipeNames::Updater, Bytes("stalled"), 256},
        {&antispam, Tollbeck::PipeNames::Antispam, Bytes("X-Test-Classify: fail\r\n\r\nstalled"), 256},
        {&coordinator, Tollbeck::PipeNames::Coordinator, sessionRequest, 96},
    };
    for (const Target& target : targets) {
        const char* label = target.service->Label();
        const int before = SettleAndMeasure({target.service})[0].threads;

        // While their answers wait: a fresh client is served at once, and the stop ends.
        StalledClients stalled;
        const ULONGLONG opening = GetTickCount64();
        const int made = stalled.Open(target.pipe, options.stalled, target.request, target.requests);
        const DWORD opened = static_cast<DWORD>(GetTickCount64() - opening);
        const HeldOutcome outcome =
            ServeStopAndStart(*target.service, target.pipe, target.request, [&] { stalled.Close(); });

        // Again, for the threads. Those the pool added for the burst go once it is idle (this
        // Wine keeps them while work keeps coming, as the 30 s answer bound ends the
        // connections one by one); a thread held by a client would stay as long as the client.
        StalledClients again;
        const int remade = again.Open(target.pipe, options.stalled, target.request, target.requests);
        const DWORD processId = target.service->ProcessId();
        const ULONGLONG waiting = GetTickCount64();
        int peak = -1, held = -1;
        for (;;) {
            held = Testing::ProcessThreadCount(processId);
            if (held > peak)
                peak = held;
            if ((held >= 0 && held <= before + StalledThreadMargin) ||
                GetTickCount64() - waiting >= StalledLimit)
                break;
            Sleep(500);  // a poll of a count the service changes on its own
        }
        const DWORD back = static_cast<DWORD>(GetTickCount64() - waiting);
        again.Close();

        printf(
            "stalled clients: %-11s %d of %d connected in %lu ms (%ld writes refused); a fresh client "
            "answered "
            "%sin %lu ms; STOPPED %s%lu ms after the stop control (exit code %lu), RUNNING again after %lu "
            "ms; "
            "held again: threads %d before, at most %d, then %d (limit %d) %lu ms after, the clients still "
            "connected\r\n",
            label, made, options.stalled, opened, stalled.FailedWrites(), outcome.answered ? "" : "NOT ",
            outcome.fresh, outcome.stoppedOk ? "" : "NOT ", outcome.stopped, outcome.exitCode,
            outcome.started, before, peak, held, before + StalledThreadMargin, back);
        fflush(stdout);
        if (made != options.stalled || remade != options.stalled)
            verdict.Fail("stalled clients: %d and %d of %d connections to the %s were made", made, remade,
                         options.stalled, label);
        if (before < 0 || held < 0 || held > before + StalledThreadMargin)
            verdict.Fail(
                "stalled clients: the %s still had %d threads %lu ms after they were connected, %d before",
                label, held, back, before);
        CheckHeld("stalled clients", label, outcome, verdict);
    }
}

// The program a service runs, from its process; empty when it cannot be seen.
std::wstring ProgramOf(const RunningService& service)
{
    Core::Win32::ScopedHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, service.ProcessId()));
    wchar_t path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH;
    if (!process.IsValid() || !QueryFullProcessImageNameW(process.Get(), 0, path, &size))
        return std::wstring();
    return std::wstring(path, size);
}

// The file's bytes from its start.
std::string ReadAll(HANDLE file)
{
    std::string printed;
    char chunk[4096];
    DWORD got = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0)
        printed.append(chunk, got);
    return printed;
}

// Runs "<program> /run" with its output in a file of the work folder until it ends or has
// printed every awaited text (a run that goes on is then ended), at most RunLimit; answers what
// it printed, or empty when it did neither.
std::string RunBeside(const std::wstring& program, const std::string& outputPath,
                      const std::vector<std::string>& awaited)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    Core::Win32::ScopedHandle output(CreateFileA(outputPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output.IsValid())
        return std::string();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    std::wstring commandLine = L"\"" + program + L"\" /run";
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return std::string();
    Core::Win32::ScopedHandle processHandle(process.hProcess);
    Core::Win32::ScopedHandle threadHandle(process.hThread);
    const ULONGLONG deadline = GetTickCount64() + RunLimit;
    for (;;) {
        const bool ended = WaitForSingleObject(process.hProcess, 250) == WAIT_OBJECT_0;
        const std::string printed = ReadAll(output.Get());
        bool all = true;
        for (const std::string& text : awaited)
            all &= printed.find(text) != std::string::npos;
        if (ended)
            return printed;
        if (all || GetTickCount64() >= deadline) {
            // Ours to end: it runs on without a pipe, or hangs.
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
            return all ? printed : std::string();
        }
    }
}

// Phase 7: "/run" beside the running anti-spam service and updater: both print the line
// naming the pipe and write an entry saying why; the anti-spam run refuses to start, the
// updater's runs its schedule without the pipe.
void RunBesideTheServices(const Options& options, RunningService& antispam, RunningService& updater,
                          const std::string& folder, Verdict& verdict)
{
    const struct
    {
        RunningService* service;
        const wchar_t* pipe;
        const char* outcome;         // printed by the run
        const wchar_t* consequence;  // of its entry
    } targets[] = {
        {&antispam, Tollbeck::PipeNames::Antispam, "ERROR: Failed to start!", L"The service does not start."},
        {&updater, Tollbeck::PipeNames::Updater, "Press any key to quit...",
         L"The updater runs its schedule without its pipe."},
    };
    for (const auto& target : targets) {
        std::string expected = "Another server is listening on ";
        for (const wchar_t* c = target.pipe; *c != L'\0'; ++c)
            expected += static_cast<char>(*c);
        const std::wstring program = ProgramOf(*target.service);
        const std::string printed =
            program.empty() ? std::string()
                            : RunBeside(program, folder + "\\run-" + target.service->Label() + ".txt",
                                        {expected, target.outcome});
        const bool refused =
            printed.find(expected) != std::string::npos && printed.find(target.outcome) != std::string::npos;
        // The running service holds the name's mutex.
        const std::wstring entry(
            Tollbeck::PipeListener::NameTakenText(target.pipe, Tollbeck::PipeListener::NameTaken::MutexHeld,
                                                  target.consequence)
                .data);
        Testing::EventLogLines lines;
        const bool logged = ReadLogUntil(
            options.eventLog, lines, [&](const Testing::EventLogLines& l) { return l.Count(entry) >= 1; });
        printf("second /run: %-11s %s; its entry %s\r\n", target.service->Label(),
               refused ? ("\"" + expected + "\", \"" + target.outcome + "\"").c_str() : "NOT as expected",
               logged ? "is in the event log" : "is NOT in the event log");
        if (!refused)
            verdict.Fail("second /run: the %s's did not print the line and \"%s\"; it printed \"%s\"",
                         target.service->Label(), target.outcome, printed.c_str());
        if (!logged)
            verdict.Fail("second /run: the %s's entry \"%ls\" is not in the event log",
                         target.service->Label(), entry.c_str());
        if (target.service->State() != SERVICE_RUNNING)
            verdict.Fail("second /run: the %s is no longer RUNNING", target.service->Label());
    }
}

// Sends one message and reads its answer; the seconds it took, or -1 when it failed.
double TimedExchange(Testing::PipeExchange& client, const std::vector<uint8_t>& message, std::string& answer)
{
    const ULONGLONG start = GetTickCount64();
    std::vector<uint8_t> bytes;
    if (!client.SendRaw(message) || client.ReadMessage(60000, bytes) != Testing::PipeExchange::Result::Answer)
        return -1.0;
    answer.assign(bytes.begin(), bytes.end());
    return (GetTickCount64() - start) / 1000.0;
}

// Phase 8: the cap + 96 MiB against 96 MiB below the cap, on one connection.
void TimePastTheCap(Verdict& verdict)
{
    const size_t Cap = 32u * 1024 * 1024;
    const size_t Past = Cap + 96u * 1024 * 1024;
    const size_t Below = Cap - 64 * 1024;  // three of them: 96 MiB less a little
    Testing::PipeExchange client(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    if (!client.Connect(Tollbeck::PipeNames::Antispam, IoTimeout)) {
        verdict.Fail("past the cap: no connection to the anti-spam pipe (%lu)", client.LastError());
        return;
    }
    const std::string header = "Subject: long\r\n\r\n";
    std::vector<uint8_t> message(Past, 'a');
    std::copy(header.begin(), header.end(), message.begin());
    std::string answer;
    const double past = TimedExchange(client, message, answer);
    const bool refused = answer == "Error\r\nMessage too large";
    message.resize(Below);
    double below = 0.0;
    bool classified = true;
    for (int i = 0; i < 3 && below >= 0.0; ++i) {
        const double one = TimedExchange(client, message, answer);
        below = one < 0.0 ? -1.0 : below + one;
        classified &= answer.compare(0, 8, "Result\r\n") == 0;
    }
    printf("past the cap: cap + 96 MiB read and dropped in %.2f s; 3 x %.2f MiB below the cap classified in "
           "%.2f s\r\n",
           past, Below / (1024.0 * 1024.0), below);
    if (past < 0.0 || !refused || below < 0.0 || !classified)
        verdict.Fail("past the cap: the answers were not the error block and three result blocks");
}

// Threads the system keeps for the pools beside their workers, which no maximum counts: the timer
// thread of the answer and message timers, and the thread that waits on the completion port.
const int PoolOwnThreads = 2;

// The most threads a service's pool may run, as its listener sets it, with the pool's own.
int PoolMaximum(const RunningService& service)
{
    const uint32_t common = Core::Win32::ThreadPool::DefaultMaximum() + PoolOwnThreads;
    return static_cast<int>(common);
}

// The rights an allowing entry of the list gives Everyone (S-1-1-0), or'ed; found := whether
// there was one.
ACCESS_MASK EveryonesRights(const ACL* dacl, bool& found)
{
    found = false;
    ACCESS_MASK rights = 0;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(everyone);
    if (dacl == nullptr || !CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size))
        return 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &ace))
            continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (EqualSid(&allowed->SidStart, everyone)) {
            found = true;
            rights |= allowed->Mask;
        }
    }
    return rights;
}

// Phase 9: a second instance of each pipe beside its running service, and the pipe's list.
void MakeSecondInstances(Verdict& verdict)
{
    const wchar_t* pipes[] = {Tollbeck::PipeNames::Coordinator, Tollbeck::PipeNames::Antispam,
                              Tollbeck::PipeNames::Updater};
    for (const wchar_t* pipe : pipes) {
        // Closed at once: while it exists it would take some of the service's clients.
        Core::Win32::ScopedHandle second(CreateNamedPipeW(pipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
        const DWORD secondError = second.IsValid() ? ERROR_SUCCESS : GetLastError();
        second.Reset();

        // What Windows would check: the list the service gave its instances.
        Core::Win32::ScopedHandle client;
        const ULONGLONG deadline = GetTickCount64() + IoTimeout;
        for (;;) {
            client.Reset(CreateFileW(pipe, FILE_READ_DATA | FILE_WRITE_DATA | READ_CONTROL, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
            if (client.IsValid() || GetLastError() != ERROR_PIPE_BUSY || GetTickCount64() >= deadline)
                break;
            WaitNamedPipeW(pipe, 1000);
        }
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD read = client.IsValid()
                               ? GetSecurityInfo(client.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, &dacl, nullptr, &descriptor)
                               : GetLastError();
        bool found = false;
        const ACCESS_MASK rights = read == ERROR_SUCCESS ? EveryonesRights(dacl, found) : 0;
        if (descriptor != nullptr)
            LocalFree(descriptor);
        const bool sound = read == ERROR_SUCCESS && found && (rights & FILE_CREATE_PIPE_INSTANCE) == 0;
        printf("second instance: %ls %s (%lu); the list read back: %s, Everyone 0x%08lX, %s\r\n", pipe,
               secondError == ERROR_SUCCESS ? "made beside the service (this Wine checks no access)"
                                            : "refused",
               secondError, read == ERROR_SUCCESS ? "read" : "NOT read", rights,
               !found                                      ? "no entry for Everyone"
               : (rights & FILE_CREATE_PIPE_INSTANCE) != 0 ? "WITH FILE_CREATE_PIPE_INSTANCE"
                                                           : "without FILE_CREATE_PIPE_INSTANCE");
        if (!sound)
            verdict.Fail("second instance: %ls: the list read back (%lu) gives Everyone 0x%08lX%s", pipe,
                         read, rights, found ? "" : " (no entry)");
    }
}

// Phase 10: a crowd of mail on the anti-spam pipe.
void CrowdOfMail(const Options& options, AntispamLoad& antispamLoad, RunningService& antispam,
                 Verdict& verdict)
{
    const int before = SettleAndMeasure({&antispam})[0].threads;
    const int limit = before + PoolMaximum(antispam);
    const Statistics statisticsBefore = ReadStatistics();
    const long classifiedBefore = antispamLoad.Classified();
    const long spamBefore = antispamLoad.Spam();
    const long requestsBefore = antispamLoad.Requests();
    const long failuresBefore = verdict.Failures();
    const DWORD processId = antispam.ProcessId();
    const ULONGLONG start = GetTickCount64();
    volatile LONG done = 0;
    int peak = -1;
    Crowd crowd;
    bool started = crowd.Add(options.mailClients, [&](int i) {
        antispamLoad.RunClient(options.rounds + 1, i, options.antispamRequests);
    });
    // One sampler beside them: the service's threads while the crowd runs.
    Crowd sampler;
    started &= sampler.Add(1, [&](int) {
        while (done == 0) {
            const int threads = Testing::ProcessThreadCount(processId);
            if (threads > peak)
                peak = threads;
            Sleep(100);  // a poll of a count the service changes on its own
        }
    });
    if (!started)
        verdict.Fail("crowd of mail: not every client thread could be made");
    JoinOrEnd(crowd, RoundLimit, "the crowd of mail", verdict);
    InterlockedExchange(&done, 1);
    JoinOrEnd(sampler, 10000, "the crowd's sampler", verdict);
    const double seconds = (GetTickCount64() - start) / 1000.0;
    const Statistics statisticsAfter = ReadStatistics();
    const long total = static_cast<long>(statisticsAfter.total - statisticsBefore.total);
    const long spam = static_cast<long>(statisticsAfter.spam - statisticsBefore.spam);
    const long classified = antispamLoad.Classified() - classifiedBefore;
    const long spamSent = antispamLoad.Spam() - spamBefore;
    const long wrong = verdict.Failures() - failuresBefore;
    printf(
        "crowd of mail: %d clients, %ld requests in %.1f s, %ld not answered right; statistics total +%ld, "
        "spam +%ld for %ld classified, %ld spam; threads %d before, at most %d (limit %d)\r\n",
        options.mailClients, antispamLoad.Requests() - requestsBefore, seconds, wrong, total, spam,
        classified, spamSent, before, peak, limit);
    fflush(stdout);
    if (total != classified || spam != spamSent)
        verdict.Fail("crowd of mail: statistics grew by %ld and %ld; %ld mails were classified, %ld spam",
                     total, spam, classified, spamSent);
    if (before < 0 || peak < 0 || peak > limit)
        verdict.Fail("crowd of mail: the anti-spam service ran %d threads, %d before (limit %d)", peak,
                     before, limit);
}

// Makes each login at the stand-in wait ms (0: none); true when the stand-in said so.
bool SetSlowLogin(const Options& options, int ms)
{
    try {
        Core::Net::WebClient web(10000);
        const std::string url = options.standIn + "/login/slow?ms=" + std::to_string(ms);
        std::unique_ptr<Core::String> answer(web.DownloadString(Core::String(url.c_str())));
        return answer && strncmp(answer->CStr(), "logins wait", 11) == 0;
    } catch (...) {
        return false;
    }
}

// Phase 11: clients waiting on a slow login while a late client is served (see the top).
void WaitOnASlowLogin(const Options& options, CoordinatorLoad& coordinatorLoad, RunningService& coordinator,
                      Verdict& verdict)
{
    if (!SetSlowLogin(options, SlowLogin)) {
        verdict.Fail("slow login: the stand-in at %s did not take the delay", options.standIn.c_str());
        return;
    }
    // Restarted, it holds no session: the first request logs in, the others wait for it.
    DWORD stopped = 0, exitCode = 0, started = 0;
    if (!coordinator.Stop(StateLimit, stopped, exitCode) || !coordinator.Start(StateLimit, started))
        verdict.Fail("slow login: the coordinator did not restart (%lu ms, %lu ms)", stopped, started);

    const int count = options.loginClients;
    std::vector<DWORD> waited(static_cast<size_t>(count), 0);
    std::vector<int> kinds(static_cast<size_t>(count), -1);  // the answer's record type, -1: none
    volatile LONG asking = 0;
    Crowd crowd;
    const bool made = crowd.Add(count, [&](int i) {
        Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        std::vector<uint8_t> answer;
        const bool registered =
            connection.Connect(Tollbeck::PipeNames::Coordinator, IoTimeout) &&
            connection.SendRecord(Testing::RegisterRecord(CoordinatorLoad::ModuleName)) &&
            connection.ReadRecord(IoTimeout, answer) == Testing::PipeExchange::Result::Answer &&
            Tollbeck::GetRecordType(answer.data()) == Tollbeck::MessageType::RegisterClientResponse;
        const ULONGLONG asked = GetTickCount64();
        const bool sent =
            registered && connection.SendRecord(Testing::RecordOf(Tollbeck::GetSessionIDRequestMessage()));
        InterlockedIncrement(&asking);
        if (sent && connection.ReadRecord(LoginWaitLimit, answer) == Testing::PipeExchange::Result::Answer) {
            kinds[static_cast<size_t>(i)] = static_cast<int>(Tollbeck::GetRecordType(answer.data()));
            waited[static_cast<size_t>(i)] = static_cast<DWORD>(GetTickCount64() - asked);
        }
    });
    if (!made)
        verdict.Fail("slow login: not every client thread could be made");
    const ULONGLONG askedBy = GetTickCount64() + StateLimit;
    while (asking < count && GetTickCount64() < askedBy)
        Sleep(50);  // a poll of a counter the clients raise
    // Their requests reach the service, and the first login begins.
    Sleep(1000);
    DWORD late[2] = {0, 0};
    bool served = true;
    for (DWORD& elapsed : late) {
        std::wstring text;
        const ULONGLONG start = GetTickCount64();
        served &= coordinatorLoad.ServeOnce(text);
        elapsed = static_cast<DWORD>(GetTickCount64() - start);
    }
    JoinOrEnd(crowd, LoginWaitLimit + IoTimeout + 30000, "the clients of the slow login", verdict);
    if (!SetSlowLogin(options, 0))
        verdict.Fail("slow login: the stand-in did not end the delay");

    int sessions = 0;
    DWORD shortest = 0, longest = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != static_cast<int>(Tollbeck::MessageType::GetSessionIDResponse))
            continue;
        if (sessions++ == 0 || waited[i] < shortest)
            shortest = waited[i];
        if (waited[i] > longest)
            longest = waited[i];
    }
    printf("slow login: %d clients waited on a %d s login, %d got the session after %.1f to %.1f s; a late "
           "client "
           "registered and wrote an entry in %lu ms, then again in %lu ms (limit %lu)\r\n",
           count, SlowLogin / 1000, sessions, shortest / 1000.0, longest / 1000.0, late[0], late[1],
           FreshClientLimit);
    fflush(stdout);
    if (!served || late[0] > FreshClientLimit || late[1] > FreshClientLimit)
        verdict.Fail("slow login: the late client was %s after %lu ms and %lu ms",
                     served ? "answered" : "not answered", late[0], late[1]);
    if (sessions != count)
        verdict.Fail("slow login: %d of %d waiting clients got the session", sessions, count);
}

// Phase 12: cut requests on each pipe in turn (see the top of the file).
void HoldCutRequests(const Options& options, RunningService& coordinator, RunningService& antispam,
                     RunningService& updater, Verdict& verdict)
{
    struct Target
    {
        RunningService* service;
        std::wstring pipe;
        size_t length;                // of the message cut: longer than one read, below the cap
        std::vector<uint8_t> prefix;  // its first bytes
        std::vector<uint8_t> fresh;   // a fresh client's request, answered at once
    };
    const std::vector<uint8_t> sessionRequest =
        Testing::EncipherForPipe(Testing::RecordOf(Tollbeck::GetSessionIDRequestMessage()),
                                 Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    const Target targets[] = {
        {&updater, Tollbeck::PipeNames::Updater, 60 * 1024, Bytes("Install:C:\\cut\\"), Bytes("stalled")},
        {&antispam, Tollbeck::PipeNames::Antispam, 16u * 1024 * 1024, Bytes("Subject: cut\r\n\r\n"),
         Bytes("ClientSessionID=1")},
        {&coordinator, Tollbeck::PipeNames::Coordinator, 512 * 1024, std::vector<uint8_t>(), sessionRequest},
    };
    for (const Target& target : targets) {
        const char* label = target.service->Label();
        const RunningService::Figures before = SettleAndMeasure({target.service})[0];
        const int threadLimit = before.threads + PoolMaximum(*target.service);
        const bool antispamTarget = target.service == &antispam;
        const SIZE_T memoryLimit = before.privateBytes + AntispamBudget + AntispamBudgetMargin;
        std::vector<uint8_t> message(target.length, 'a');
        std::copy(target.prefix.begin(), target.prefix.end(), message.begin());

        StalledClients cut;
        const ULONGLONG opening = GetTickCount64();
        const int made = cut.OpenCut(target.pipe, options.cut, message, CutAfter);
        const DWORD opened = static_cast<DWORD>(GetTickCount64() - opening);
        // Held: the service sampled meanwhile, and a fresh client served.
        int peak = -1;
        SIZE_T peakMemory = 0;
        const ULONGLONG holding = GetTickCount64();
        while (GetTickCount64() - holding < HeldFor) {
            const RunningService::Figures now = target.service->Measure();
            if (now.threads > peak)
                peak = now.threads;
            if (now.privateBytes > peakMemory)
                peakMemory = now.privateBytes;
            Sleep(250);  // a poll of figures the service changes on its own
        }
        const HeldOutcome outcome =
            ServeStopAndStart(*target.service, target.pipe, target.fresh, [&] { cut.Close(); });

        printf(
            "cut requests: %-11s %d of %d connected in %lu ms, %ld writes of %.2f MiB cut part-way, %ld "
            "read whole, %ld refused; threads %d before, at most %d (limit %d); memory %.1f MiB before, at "
            "most %.1f MiB%s; a fresh client answered %sin %lu ms; STOPPED %s%lu ms after "
            "the stop control (exit code %lu), RUNNING again after %lu ms\r\n",
            label, made, options.cut, opened, cut.Cut(), target.length / (1024.0 * 1024.0), cut.Whole(),
            cut.FailedWrites(), before.threads, peak, threadLimit, MiB(before.privateBytes), MiB(peakMemory),
            antispamTarget ? (" (limit " + Figure(MiB(memoryLimit)) + " MiB)").c_str() : "",
            outcome.answered ? "" : "NOT ", outcome.fresh, outcome.stoppedOk ? "" : "NOT ", outcome.stopped,
            outcome.exitCode, outcome.started);
        fflush(stdout);
        if (made != options.cut)
            verdict.Fail("cut requests: %d of %d connections to the %s were made", made, options.cut, label);
        if (before.threads < 0 || peak < 0 || peak > threadLimit)
            verdict.Fail("cut requests: the %s ran %d threads, %d before (limit %d)", label, peak,
                         before.threads, threadLimit);
        if (antispamTarget && (peakMemory == 0 || peakMemory > memoryLimit))
            verdict.Fail("cut requests: the %s held %.1f MiB, %.1f MiB before (limit %.1f MiB)", label,
                         MiB(peakMemory), MiB(before.privateBytes), MiB(memoryLimit));
        CheckHeld("cut requests", label, outcome, verdict);
    }
}

// A folder of our own for the unsigned packages, under the temporary folder (a local path,
// as the updater's pipe takes no other); removed at the end.
class WorkFolder
{
public:
    WorkFolder()
    {
        char temp[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathA(MAX_PATH, temp);
        path = std::string(temp, length) + "loadfault-" + std::to_string(GetCurrentProcessId());
        made = CreateDirectoryA(path.c_str(), nullptr) != FALSE;
    }
    ~WorkFolder()
    {
        if (made)
            Testing::ScratchFolder::RemoveTree(path);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool Made() const { return made; }
    const std::string& Path() const { return path; }

private:
    std::string path;
    bool made;
};

}  // namespace

int main(int argc, char** argv)
{
    // Lines end in "\r\n" as written; text mode would double the "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        printf(
            "usage: loadfault --eventlog=FILE --package=FILE --stand-in=URL [--unsigned=FILE] "
            "[--clients=N]\r\n"
            "                 [--rounds=N] [--coordinator-entries=N] [--antispam-requests=N (3 or more)]\r\n"
            "                 [--updater-requests=N] [--installs=N (at most the clients)] [--stalled=N]\r\n"
            "                 [--measure-every-round] [--mail-clients=N] [--cut=N]\r\n"
            "                 [--login-clients=N]\r\n");
        return 2;
    }
    printf(
        "loadfault: %d clients on each pipe, %d rounds; seen from outside: states, exit codes, threads and "
        "committed private memory (handles and heap blocks cannot be seen under this Wine)\r\n",
        options.clients, options.rounds);

    RunningService coordinator(L"VantrelMailSvc", "coordinator");
    RunningService antispam(L"VantrelQuenfold", "anti-spam");
    RunningService updater(L"VantrelMailUpdate", "updater");
    const std::vector<RunningService*> services = {&coordinator, &antispam, &updater};
    for (RunningService* service : services) {
        if (!service->Open() || service->State() != SERVICE_RUNNING) {
            printf("loadfault: the %s service is not installed and running\r\n", service->Label());
            return 1;
        }
    }
    Testing::EventLogLines before;
    if (!before.Read(options.eventLog)) {
        printf("loadfault: cannot read the event-log file %s (%lu)\r\n", options.eventLog.c_str(),
               GetLastError());
        return 1;
    }
    WorkFolder work;
    if (!work.Made()) {
        printf("loadfault: cannot make %s (%lu)\r\n", work.Path().c_str(), GetLastError());
        return 1;
    }

    Verdict verdict;
    const std::wstring tag =
        L"p" + std::to_wstring(GetCurrentProcessId()) + L"t" + std::to_wstring(GetTickCount64());
    CoordinatorLoad coordinatorLoad(Tollbeck::PipeNames::Coordinator, tag, IoTimeout, verdict);
    AntispamLoad antispamLoad(Tollbeck::PipeNames::Antispam, IoTimeout, verdict);
    UpdaterLoad updaterLoad(Tollbeck::PipeNames::Updater, options.package, work.Path(),
                            options.unsignedPackage, IoTimeout, InstallTimeout, verdict);
    const int installsBefore = before.Count(InstallEntry(options.package));
    const Statistics statisticsBefore = ReadStatistics();

    std::vector<RunningService::Figures> first, last;
    RunRounds(options, coordinatorLoad, antispamLoad, updaterLoad, services, first, last, verdict);
    CheckGrowth(services, first, last, verdict);
    CheckEventLog(options, coordinatorLoad, updaterLoad, installsBefore, verdict);

    // Every client's last request came after its mails were counted.
    const Statistics statisticsAfter = ReadStatistics();
    const long total = static_cast<long>(statisticsAfter.total - statisticsBefore.total);
    const long spam = static_cast<long>(statisticsAfter.spam - statisticsBefore.spam);
    if (total != antispamLoad.Classified() || spam != antispamLoad.Spam())
        verdict.Fail(
            "statistics: total grew by %ld and spam by %ld; %ld mails were classified, %ld of them spam",
            total, spam, antispamLoad.Classified(), antispamLoad.Spam());
    printf("statistics: total +%ld, spam +%ld; classified %ld, spam %ld\r\n", total, spam,
           antispamLoad.Classified(), antispamLoad.Spam());
    fflush(stdout);

    StopUnderLoad(options, coordinatorLoad, antispamLoad, updaterLoad, coordinator, antispam, updater,
                  verdict);
    RestartCoordinatorAlone(options, updaterLoad, antispamLoad, coordinator, antispam, updater, verdict);
    HoldStalledClients(options, coordinator, antispam, updater, verdict);
    RunBesideTheServices(options, antispam, updater, work.Path(), verdict);
    TimePastTheCap(verdict);
    MakeSecondInstances(verdict);
    CrowdOfMail(options, antispamLoad, antispam, verdict);
    WaitOnASlowLogin(options, coordinatorLoad, coordinator, verdict);
    HoldCutRequests(options, coordinator, antispam, updater, verdict);

    if (verdict.Passed()) {
        printf("loadfault: PASSED\r\n");
        return 0;
    }
    printf("loadfault: FAILED (%ld)\r\n", verdict.Failures());
    verdict.Print();
    return 1;
}

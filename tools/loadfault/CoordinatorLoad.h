#ifndef TOOLS_LOADFAULT_COORDINATORLOAD_H
#define TOOLS_LOADFAULT_COORDINATORLOAD_H

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include "core/Mutex.h"
#include "tools/loadfault/ClientEnd.h"

namespace LoadFault {

class Verdict;

// The load and the faults on the coordinator's pipe. Its clients are Tollbeck::Client objects,
// as in the services, registered under one module name; every log entry carries a text no
// other request has, so the event log can show each entry came exactly once. Any number of
// threads call the members at once; failures go to the verdict.
class CoordinatorLoad
{
public:
    // The module name of every client: the event source of their entries.
    static const char ModuleName[];

    // tag makes this run's texts unlike any other run's; verdict outlives the load.
    CoordinatorLoad(const std::wstring& pipe, const std::wstring& tag, DWORD ioTimeout, Verdict& verdict);
    CoordinatorLoad(const CoordinatorLoad&) = delete;
    CoordinatorLoad& operator=(const CoordinatorLoad&) = delete;

    // One client of a round: registers, then writes `exchanges` entries of unique texts (the
    // information, warning and error forms in turn), each to be answered as a success.
    void RunClient(int round, int index, int exchanges);
    // count clients, one after the other, each registering on a connection of its own,
    // sending one entry of a unique text and closing before its answer.
    void LeaveBeforeAnswers(int round, int count);
    // The coordinator's hostile records (testing/CoordinatorRecords.h), each on a connection
    // of its own: no answer, then a registration on the same connection answered as ever.
    void SendHostileRecords();
    // One request past the pipe's cap: the coordinator closes the connection, unanswered.
    void SendOverCap();

    // Writes entries until the pipe breaks (the stop phase), at most until run.deadline.
    ClientEnd RunUntilBroken(int index, StopRun& run);
    // A new client registers and writes one entry; true when answered. text is the entry's.
    bool ServeOnce(std::wstring& text);

    // The texts of entries answered as a success: each must be in the event log once.
    std::vector<std::wstring> AnsweredTexts() const;
    // The texts sent by clients that left before their answer: at most once each.
    std::vector<std::wstring> LeftTexts() const;
    long Entries() const { return entries; }

private:
    std::wstring Text(const wchar_t* kind, int round, int index, long sequence) const;

    const std::wstring pipe;
    const std::wstring tag;
    const DWORD ioTimeout;
    Verdict& verdict;
    volatile LONG entries;  // answered entries of the rounds; interlocked
    volatile LONG served;   // ServeOnce calls so far; interlocked
    // Guards the two lists.
    mutable Core::Mutex textsLock;
    std::vector<std::wstring> answered;
    std::vector<std::wstring> left;
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_COORDINATORLOAD_H

#ifndef TOOLS_LOADFAULT_UPDATERLOAD_H
#define TOOLS_LOADFAULT_UPDATERLOAD_H

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include "core/Mutex.h"
#include "tools/loadfault/ClientEnd.h"

namespace Testing {
class TextClient;
}  // namespace Testing

namespace LoadFault {

class Verdict;

// The load and the faults on the updater's pipe: unknown commands, installs refused because
// the package is unsigned, and a few real installs of the signed sample package. Each
// refused package has a path of its own, so the event log can show that the updater logged
// each refusal (through the coordinator) exactly once. Installs take the updater's install
// lock one at a time, refusals included: the counts are sized so that nobody waits past its
// bound. Any number of threads call the members at once; failures go to the verdict.
class UpdaterLoad
{
public:
    // package is the signed sample; folder is where unsigned packages are written (a local
    // absolute path, as the pipe takes no other); unsignedSource, when not empty, is an
    // unsigned package they copy. verdict outlives the load.
    UpdaterLoad(const std::wstring& pipe, const std::string& package, const std::string& folder,
                const std::string& unsignedSource, DWORD ioTimeout, DWORD installTimeout, Verdict& verdict);
    UpdaterLoad(const UpdaterLoad&) = delete;
    UpdaterLoad& operator=(const UpdaterLoad&) = delete;

    // One client of a round on one connection: when install is set, first a real install of
    // the sample; then `exchanges` requests, unknown commands and refused installs in turn.
    void RunClient(int round, int index, int exchanges, bool install);
    // count clients, one after the other, each asking for a refused install or sending an
    // unknown command, and leaving before the answer.
    void LeaveBeforeAnswers(int round, int count);
    // One request past the pipe's cap: the updater closes the connection, unanswered.
    void SendOverCap();

    // Asks until the pipe breaks (the stop phase), at most until run.deadline. Client 0 asks
    // for a real install first.
    ClientEnd RunUntilBroken(int index, StopRun& run);
    // One refused install on a new connection; true when answered so. path is the package's.
    bool RefuseOnce(std::string& path);

    // The packages refused with an answer: each refusal must be in the event log once.
    std::vector<std::string> RefusedPaths() const;
    // The packages of clients that left: logged at most once each.
    std::vector<std::string> LeftPaths() const;
    long Installs() const { return installs; }
    long Requests() const { return requests; }

    // The answer to a refused install of path.
    static std::string RefusalAnswer(const std::string& path);

private:
    // A new unsigned package under a name of its own; empty (after a failure) when it cannot
    // be written.
    std::string WriteUnsigned(const char* kind, int round, int index, long sequence);
    // "updater, round <round>, client <index>": where a failure happened.
    static std::string Where(int round, int index);
    // Asks one request; false (after a failure to the verdict) when it was not answered so.
    bool Check(Testing::TextClient& client, const std::string& request, const std::string& expected,
               DWORD timeoutMs, const char* what, int round, int index);

    const std::wstring pipe;
    const std::string package;
    const std::string folder;
    std::string unsignedBytes;
    const DWORD ioTimeout;
    const DWORD installTimeout;
    Verdict& verdict;
    volatile LONG installs;  // interlocked, as the two below
    volatile LONG requests;
    volatile LONG written;  // unsigned packages written
    // Guards the two lists.
    mutable Core::Mutex pathsLock;
    std::vector<std::string> refused;
    std::vector<std::string> left;
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_UPDATERLOAD_H

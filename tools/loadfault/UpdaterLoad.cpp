/*
 * Loads an updater's pipe and checks every answer through a Verdict, which records each failure.
 * Clients connect, may make one real install, then alternate unknown commands with installs of
 * freshly written unsigned files that must be refused with an answer naming the path. Other phases
 * send requests and leave before the answers, send one request over the listener's limit, or keep
 * asking while the service stops. Counters change through Interlocked calls, and refused or
 * abandoned paths are gathered under pathsLock, so these methods can run on several threads.
 * RefusedPaths and LeftPaths hand out copies.
 */
#include "tools/loadfault/UpdaterLoad.h"

#include "core/MutexLock.h"
#include "core/win32/ScopedHandle.h"
#include "testing/FileBytes.h"
#include "testing/TextClient.h"
#include "tools/loadfault/Verdict.h"
#include "updater/Service.h"
#include "updater/ServiceListener.h"

namespace LoadFault {

namespace {

using Result = Testing::TextClient::Result;

const char Unknown[] = "Error:UnknowCommand";  // the updater's spelling
const char Installed[] = "InstallResult:OK";
// Requests that are no install: another command word, none at all, an empty request.
const char* const UnknownCommands[] = {"Status", "Uninstall:C:\\Vantrel\\a.msi", "Installed:C:\\a.msi",
                                       "Hello, updater", ""};

}  // namespace

UpdaterLoad::UpdaterLoad(const std::wstring& pipe, const std::string& package, const std::string& folder,
                         const std::string& unsignedSource, DWORD ioTimeout, DWORD installTimeout,
                         Verdict& verdict)
    : pipe(pipe), package(package), folder(folder), ioTimeout(ioTimeout), installTimeout(installTimeout),
      verdict(verdict), installs(0), requests(0), written(0)
{
    // If unsignedSource is empty or cannot be read, a fixed text is used, so every written package
    // has some bytes.
    if (!unsignedSource.empty())
        unsignedBytes = Testing::ReadFileBytes(unsignedSource);
    if (unsignedBytes.empty())
        unsignedBytes = "not an installer package, and signed by nobody\r\n";
}

std::string UpdaterLoad::RefusalAnswer(const std::string& path)
{
    // The refusal carries code -1, a fixed message and the exact path in brackets, so each answer
    // is matched to the file that client wrote.
    return "InstallResult:Error:-1:The installer package is either incomplete or not properly "
           "signed.\r\nPackage=[" +
           path + "]";
}

std::string UpdaterLoad::WriteUnsigned(const char* kind, int round, int index, long sequence)
{
    const std::string path = folder + "\\" + kind + "-r" + std::to_string(round) + "-c" +
                             std::to_string(index) + "-n" + std::to_string(sequence) + ".msi";
    Core::Win32::ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    if (!file.IsValid() ||
        !WriteFile(file.Get(), unsignedBytes.data(), static_cast<DWORD>(unsignedBytes.size()), &done,
                   nullptr) ||
        done != unsignedBytes.size()) {
        verdict.Fail("updater: cannot write the unsigned package %s (%lu)", path.c_str(), GetLastError());
        // The failure is already in the verdict; the empty path tells the caller to stop.
        return std::string();
    }
    // written counts the files made; RefuseOnce uses it as its sequence, so its names differ from
    // call to call.
    InterlockedIncrement(&written);
    return path;
}

std::string UpdaterLoad::Where(int round, int index)
{
    return "updater, round " + std::to_string(round) + ", client " + std::to_string(index);
}

bool UpdaterLoad::Check(Testing::TextClient& client, const std::string& request, const std::string& expected,
                        DWORD timeoutMs, const char* what, int round, int index)
{
    // Counts every request sent, including those the verdict rejects.
    InterlockedIncrement(&requests);
    return verdict.Expect(client, request, expected, timeoutMs, Where(round, index) + ", " + what);
}

void UpdaterLoad::RunClient(int round, int index, int exchanges, bool install)
{
    Testing::TextClient client;
    if (!verdict.Connect(client, pipe, ioTimeout, Where(round, index)))
        return;
    if (install) {
        // The real install gets installTimeout, and a failure ends this client before any
        // exchange.
        if (!Check(client, "Install:" + package, Installed, installTimeout, "real install", round, index))
            return;
        InterlockedIncrement(&installs);
    }
    std::vector<std::string> done;
    for (int i = 0; i < exchanges; ++i) {
        // Only every third exchange is an install. For example, 6 exchanges run unknown, refused,
        // unknown, unknown, refused, unknown.
        if (i % 3 == 1) {
            const std::string path = WriteUnsigned("unsigned", round, index, i);
            if (path.empty() || !Check(client, "Install:" + path, RefusalAnswer(path), ioTimeout,
                                       "refused install", round, index))
                break;
            done.push_back(path);
        } else {
            // (index + i) mod 5 picks the command, so clients start at different entries; index 3
            // and i 4 give entry 2, "Installed:C:\a.msi".
            const char* command = UnknownCommands[static_cast<size_t>(index + i) %
                                                  (sizeof(UnknownCommands) / sizeof(UnknownCommands[0]))];
            if (!Check(client, command, Unknown, ioTimeout, "unknown command", round, index))
                break;
        }
    }
    // Only refusals that were confirmed are added, once per client, so the lock is taken once.
    Core::MutexLock hold(pathsLock);
    refused.insert(refused.end(), done.begin(), done.end());
}

void UpdaterLoad::LeaveBeforeAnswers(int round, int count)
{
    for (int i = 0; i < count; ++i) {
        Testing::TextClient client;
        if (!verdict.Connect(client, pipe, ioTimeout, "updater, a client that was to leave"))
            continue;
        // Even clients send an unknown command and odd ones an unsigned install; no answer is
        // read.
        if (i % 2 == 0) {
            client.Send(UnknownCommands[0]);
        } else {
            // All files of this phase use client 0, with i as sequence to keep their names apart.
            const std::string path = WriteUnsigned("left", round, 0, i);
            if (path.empty())
                continue;
            // Sent or not, the client leaves.
            client.Send("Install:" + path);
            Core::MutexLock hold(pathsLock);
            left.push_back(path);
        }
        client.Close();
    }
}

void UpdaterLoad::SendOverCap()
{
    Testing::TextClient client;
    if (!verdict.Connect(client, pipe, ioTimeout, "updater, over the cap"))
        return;
    // With "Install:C:\" in front, the request is RequestLimit plus 11 bytes long, so the service
    // must drop the connection rather than answer.
    const std::string request =
        "Install:C:\\" + std::string(Tollbeck::Updater::ServiceListener::RequestLimit, 'p');
    std::string answer;
    const Result result = client.Ask(request, ioTimeout, answer);
    // Any result other than Closed is a failure, an answer included; up to 80 characters of the
    // answer are printed.
    if (result != Result::Closed)
        verdict.Fail("updater, over the cap: %s \"%.80s\", not a closed connection",
                     Testing::PipeExchange::ResultName(result), answer.c_str());
}

ClientEnd UpdaterLoad::RunUntilBroken(int index, StopRun& run)
{
    // An install still waiting for its turn when the service stops gives up.
    const std::string givenUp =
        "InstallResult:Error:" + std::to_string(Tollbeck::Updater::Service::StoppingCode) + ":";
    // Client 0 starts with the real install; the others' odd requests are unsigned installs.
    // Installs carry givenUp as their third field, and unknown commands carry an empty string
    // there.
    return AskUntilBroken(pipe, ioTimeout, run, verdict,
                          "updater, stop phase, client " + std::to_string(index),
                          [&](long i, StopRequest& request) {
                              if (index == 0 && i == 0) {
                                  request = {"Install:" + package, Installed, givenUp, installTimeout};
                              } else if (i % 2 == 1) {
                                  const std::string path = WriteUnsigned("stop", 0, index, i);
                                  request = {"Install:" + path, RefusalAnswer(path), givenUp, ioTimeout};
                                  // false when the file could not be written, handed back to
                                  // AskUntilBroken.
                                  return !path.empty();
                              } else {
                                  request = {UnknownCommands[0], Unknown, std::string(), ioTimeout};
                              }
                              return true;
                          });
}

bool UpdaterLoad::RefuseOnce(std::string& path)
{
    // The current count of written files is the sequence, giving each call its own file name.
    path = WriteUnsigned("once", 0, 0, written);
    Testing::TextClient client;
    if (path.empty() || !verdict.Connect(client, pipe, ioTimeout, "updater"))
        return false;
    return Check(client, "Install:" + path, RefusalAnswer(path), ioTimeout, "one refused install", 0, 0);
}

std::vector<std::string> UpdaterLoad::RefusedPaths() const
{
    // A copy is made under the lock, so callers can read while clients still append.
    Core::MutexLock hold(pathsLock);
    return refused;
}

std::vector<std::string> UpdaterLoad::LeftPaths() const
{
    Core::MutexLock hold(pathsLock);
    return left;
}

}  // namespace LoadFault

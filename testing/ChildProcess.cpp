/*
 * Runs a child program with its stdout and stderr sent to a temporary file, waits for it, and
 * hands back its exit code together with the file's contents. On every path the temporary file is
 * deleted before Run returns. BesideThisProgram builds paths in the running program's folder,
 * where the programs that tests start are found.
 */
#include "testing/ChildProcess.h"

#include "core/win32/Windows.h"

#include <vector>

#include "testing/FileBytes.h"

namespace Testing {

int ChildProcess::Run(const std::string& program, const std::string& arguments, std::string& output,
                      unsigned long timeoutMs)
{
    output.clear();
    char folder[MAX_PATH];
    char file[MAX_PATH];
    // GetTempFileNameA with 0 creates the file itself, so every later path deletes it.
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "cp", 0, file) == 0) {
        output = "GetTempFileNameA failed: " + std::to_string(GetLastError());
        return -1;
    }
    // The handle is inheritable and CreateProcessA passes inheritance on, so the child writes
    // straight into it; the share flags let the file be read and deleted while another process
    // still holds it.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        output = "CreateFileA failed: " + std::to_string(GetLastError());
        DeleteFileA(file);
        return -1;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    // STARTF_USESTDHANDLES takes all three handles; the child gets this process's own stdin.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    // The program is quoted so that a path with spaces stays one token; the arguments pass as
    // given.
    std::string commandLine = "\"" + program + "\" " + arguments;
    // CreateProcessA may write into its command line, so it gets a writable copy.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    // The error is kept at once, before another call can replace it.
    DWORD startError = GetLastError();
    // Wine now and then refuses a launch with an internal error (1359) while services come
    // and go; the launch, not the program, failed: it is tried once more.
    if (!started && startError == ERROR_INTERNAL_ERROR) {
        started = CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
        startError = GetLastError();
    }
    // This process's copy of the handle is closed, leaving only the child's.
    CloseHandle(out);
    int exitCode = -1;
    if (started) {
        if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code)) {
                exitCode = static_cast<int>(code);
            }
        } else {
            // A child still running at the limit is ended; exitCode stays -1, and what it printed
            // is still read.
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, timeoutMs);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        output = ReadFileBytes(file);
    } else {
        output = "CreateProcessA failed: " + std::to_string(startError) + " for " + commandLine;
    }
    DeleteFileA(file);
    return exitCode;
}

std::string ChildProcess::BesideThisProgram(const std::string& fileName)
{
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // A failed or cut-off GetModuleFileNameA (length 0 or MAX_PATH) leaves the path empty, so the
    // bare file name is answered.
    const std::string path(self, length < MAX_PATH ? length : 0);
    const size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + fileName;
}

}  // namespace Testing

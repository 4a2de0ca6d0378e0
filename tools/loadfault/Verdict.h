#ifndef TOOLS_LOADFAULT_VERDICT_H
#define TOOLS_LOADFAULT_VERDICT_H

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include "core/Mutex.h"

namespace Testing {
class TextClient;
}  // namespace Testing

namespace LoadFault {

// What the load program found wrong, gathered from every thread; the exit code follows from
// it. The first texts are kept to be printed, the rest only counted.
class Verdict
{
public:
    Verdict();
    Verdict(const Verdict&) = delete;
    Verdict& operator=(const Verdict&) = delete;

    // A check failed; the text says which, in printf form. Any thread.
    void Fail(const char* format, ...);
    // Connects the client to the pipe within timeoutMs: false, after a failure that begins
    // with `where`, when it could not.
    bool Connect(Testing::TextClient& client, const std::wstring& pipe, DWORD timeoutMs,
                 const std::string& where);
    // Asks the request on a text pipe and checks the answer: false, after a failure that
    // begins with `where`, when it was not exactly `expected` within timeoutMs.
    bool Expect(Testing::TextClient& client, const std::string& request, const std::string& expected,
                DWORD timeoutMs, const std::string& where);
    bool Passed() const;
    long Failures() const;
    // Prints the kept texts and how many more there were.
    void Print() const;

private:
    static const size_t MaxKept = 40;

    // Guards the fields below it.
    mutable Core::Mutex lock;
    long failures;
    std::vector<std::string> kept;
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_VERDICT_H

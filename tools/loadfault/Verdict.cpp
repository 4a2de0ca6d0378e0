/*
 * Gathers failures from any thread under one mutex. Fail formats its text before taking the lock,
 * then counts it and keeps the text only while fewer than MaxKept are kept. Connect and Expect
 * wrap one TextClient call and turn a miss into a Fail whose text begins with the caller's
 * `where`. Failures, Passed and Print read the same state under the lock.
 */
#include "tools/loadfault/Verdict.h"

#include <cstdarg>
#include <cstdio>

#include "core/MutexLock.h"
#include "testing/TextClient.h"

namespace LoadFault {

Verdict::Verdict() : failures(0) {}

void Verdict::Fail(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts the text to 1023 characters and always ends it, so an overlong message is
    // shortened, not overrun.
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    Core::MutexLock hold(lock);
    ++failures;
    // The count goes on past the cap, so with 45 failures Print shows 40 texts and then "... and 5
    // more".
    if (kept.size() < MaxKept)
        kept.push_back(text);
}

bool Verdict::Connect(Testing::TextClient& client, const std::wstring& pipe, DWORD timeoutMs,
                      const std::string& where)
{
    if (client.Connect(pipe, timeoutMs))
        return true;
    Fail("%s: cannot connect (%lu)", where.c_str(), client.LastError());
    return false;
}

bool Verdict::Expect(Testing::TextClient& client, const std::string& request, const std::string& expected,
                     DWORD timeoutMs, const std::string& where)
{
    std::string answer;
    const Testing::TextClient::Result result = client.Ask(request, timeoutMs, answer);
    if (result == Testing::TextClient::Result::Answer && answer == expected)
        return true;
    // A wrong answer is quoted, capped at 120 characters by %.120s; a time-out or broken pipe is
    // named with the client's last error code instead.
    if (result == Testing::TextClient::Result::Answer)
        Fail("%s: answered \"%.120s\"", where.c_str(), answer.c_str());
    else
        Fail("%s: %s (%lu)", where.c_str(), Testing::TextClient::ResultName(result), client.LastError());
    return false;
}

bool Verdict::Passed() const
{
    return Failures() == 0;
}

long Verdict::Failures() const
{
    Core::MutexLock hold(lock);
    return failures;
}

void Verdict::Print() const
{
    Core::MutexLock hold(lock);
    for (const std::string& text : kept)
        printf("  FAILED: %s\r\n", text.c_str());
    if (failures > static_cast<long>(kept.size()))
        printf("  ... and %ld more\r\n", failures - static_cast<long>(kept.size()));
}

}  // namespace LoadFault

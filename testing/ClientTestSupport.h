#ifndef TESTING_CLIENTTESTSUPPORT_H
#define TESTING_CLIENTTESTSUPPORT_H

// Test-only: included by the client's _test files, never by the library.

#include "core/win32/Windows.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ClientTrace.h"
#include "client/ITraceSink.h"
#include "testing/ScriptedPipeServer.h"

namespace ClientTesting {

// "\\.\pipe\<suite>-<pid>-<test name><suffix>": no two tests share a pipe.
inline std::wstring PipeName(const char* suffix = "")
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("\\\\.\\pipe\\") + info->test_suite_name() + "-" +
                       std::to_string(GetCurrentProcessId()) + "-" + info->name() + suffix;
    return std::wstring(name.begin(), name.end());
}

// Collects the client's trace lines while it is plugged in.
class RecordingSink : public Tollbeck::ITraceSink
{
public:
    RecordingSink() : previous(Tollbeck::ClientTrace::SetSink(this)) {}
    ~RecordingSink() override { Tollbeck::ClientTrace::SetSink(previous); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    void WriteTrace(const char* bytes, size_t count) override
    {
        std::lock_guard<std::mutex> guard(lock);
        text.append(bytes, count);
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(lock);
        return text;
    }

private:
    Tollbeck::ITraceSink* previous;
    std::mutex lock;
    std::string text;
};

// Lets a thread that was seen at its exchange go into its wait for the answer before the test
// ends it: ended inside a call that allocates (the system's read does), it would leave the
// heap locked for the rest of the process. Not a timing assertion.
inline void LetItWaitBeforeItIsEnded()
{
    Sleep(250);
}

// A script that answers every request with the same bytes.
inline Testing::ScriptedPipeServer::Script AnswerAlways(std::vector<uint8_t> bytes)
{
    return [bytes](size_t, const std::vector<uint8_t>&) { return Testing::PipeReply::Answer(bytes); };
}

}  // namespace ClientTesting

#endif  // TESTING_CLIENTTESTSUPPORT_H

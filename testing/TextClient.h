#ifndef TESTING_TEXTCLIENT_H
#define TESTING_TEXTCLIENT_H

// Test-only, header-only.

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include "testing/PipeExchange.h"

namespace Testing {

// The client end of a plain-text pipe (the anti-spam service's, the updater's): one message
// per Send, one per Read. Every wait is bounded. One thread at a time.
class TextClient : public PipeExchange
{
public:
    static const DWORD DefaultTimeout = 10000;

    // Text is never enciphered: the key is unused.
    TextClient() : PipeExchange(NoKey(), NoKey()) {}

    bool Send(const std::string& text) { return SendRaw(std::vector<uint8_t>(text.begin(), text.end())); }
    // The next message as text, or the result's name in angle brackets when none came.
    std::string Read(DWORD milliseconds = DefaultTimeout)
    {
        std::string answer;
        const Result result = Read(milliseconds, answer);
        return result == Result::Answer ? answer : std::string("<") + ResultName(result) + ">";
    }
    Result Read(DWORD milliseconds, std::string& answer)
    {
        std::vector<uint8_t> message;
        const Result result = ReadMessage(milliseconds, message);
        answer.assign(message.begin(), message.end());
        return result;
    }
    std::string Exchange(const std::string& text) { return Send(text) ? Read() : "<send failed>"; }

    // Sends the request and reads its answer. A request that could not be written gives
    // Closed when the pipe broke, NoAnswer when the write took longer than 10 s.
    Result Ask(const std::string& request, DWORD milliseconds, std::string& answer)
    {
        answer.clear();
        if (Send(request))
            return Read(milliseconds, answer);
        switch (LastError()) {
        case WAIT_TIMEOUT:
            return Result::NoAnswer;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return Result::Closed;
        default:
            return Result::Failed;
        }
    }

private:
    static const uint8_t* NoKey()
    {
        static const uint8_t zeros[16] = {};
        return zeros;
    }
};

}  // namespace Testing

#endif  // TESTING_TEXTCLIENT_H

#ifndef TESTING_REPEATEDREQUESTCLIENT_H
#define TESTING_REPEATEDREQUESTCLIENT_H

// Test-only, header-only.

#include "core/win32/Windows.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/ExchangeRate.h"
#include "testing/TextClient.h"

namespace Testing {

// A benchmark client (ExchangeRate) that sends the same bytes, as they are, again and again on
// one connection to a message-mode pipe: every answer must be answerLength bytes long and
// begin with `start` (empty: with anything). The benchmarks measure a server, and the bare
// echo beside it, with such clients.
class RepeatedRequestClient : public ExchangeRate::IClient
{
public:
    // request is not owned and outlives the client.
    RepeatedRequestClient(const std::wstring& pipe, const std::vector<uint8_t>& request, size_t answerLength,
                          const std::string& start = std::string())
        : pipe(pipe), request(request), answerLength(answerLength), start(start)
    {
    }

    bool Prepare() override { return connection.Connect(pipe, IoTimeout); }

    bool Exchange() override
    {
        return connection.SendRaw(request) &&
               connection.ReadMessage(IoTimeout, answer) == PipeExchange::Result::Answer &&
               answer.size() == answerLength && answer.size() >= start.size() &&
               memcmp(answer.data(), start.data(), start.size()) == 0;
    }

private:
    static const DWORD IoTimeout = 10000;  // ms, every read and write

    TextClient connection;
    const std::wstring pipe;
    const std::vector<uint8_t>& request;
    const size_t answerLength;
    const std::string start;
    std::vector<uint8_t> answer;
};

}  // namespace Testing

#endif  // TESTING_REPEATEDREQUESTCLIENT_H

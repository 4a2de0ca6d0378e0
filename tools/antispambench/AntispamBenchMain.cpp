// antispambench: the anti-spam pipe's benchmark, a program of ours, not part of the product
// and not a test. Against the anti-spam service serving its pipe, it prints requests per
// second with 1 and with 64 concurrent clients, for a mail of 4 KiB and one of 40 KiB, each
// beside two bare message-mode pipe echoes that answer the same mail with a text as long as
// the service's result block: a blocking one (testing/MessageEcho, a thread per connection)
// and one on the thread pool (testing/ThreadPoolEcho). Each figure is measured in interleaved
// rounds (the service, the blocking echo, the pool echo, the service...), so the machine's
// drifting load touches all alike, and the median of the rounds' ratios to each echo is
// printed with the rounds.
//
//   antispambench [--seconds=N] [--rounds=N] [--pipe=NAME]
//   antispambench --count=N [--pipe=NAME]
//   antispambench --stages=N
//
// --count=N: one client sends the 4 KiB mail exactly N times to the service and to each echo,
// and the time per exchange is printed. Each run is marked in a traced Wine server's log
// (ExchangeRate::CountedExchanges), so the server requests of an exchange can be counted by
// thread between the marks (runs of two counts differenced).
// --stages=N: the time of the registry calls the service makes per classified message (the
// counters read and written, the upload stamp read), each repeated N times on a scratch key.
//
// The pipe is the installed service's unless --pipe names another. The service should
// classify through the classifier stand-in (no delay of its own) with the statistics stamp
// set, so no upload runs while it is measured; the program says when the stamp is missing.

#include "core/win32/Windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/MessageRecord.h"
#include "protocol/PipeNames.h"
#include "testing/ExchangeRate.h"
#include "testing/MessageEcho.h"
#include "testing/PipeExchange.h"
#include "testing/RepeatedRequestClient.h"
#include "testing/ThreadPoolEcho.h"

namespace {

using Testing::ExchangeRate;

const DWORD IoTimeout = 10000;  // ms, every read and write of a client
const char ResultStart[] = "Result\r\n";

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// An RFC 822 mail of exactly `size` bytes: a few header lines, then body lines.
std::string Mail(size_t size)
{
    std::string mail = "From: bench@example.invalid\r\nTo: postmaster@example.invalid\r\n"
                       "Subject: anti-spam pipe benchmark\r\nMessage-ID: <bench@example.invalid>\r\n\r\n";
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n";
    while (mail.size() + line.size() <= size)
        mail += line;
    mail.append(size - mail.size(), '.');
    return mail;
}

// One answer of the service to the mail; empty when it gave none, or no result block.
std::string FirstAnswer(const std::wstring& pipe, const std::vector<uint8_t>& mail)
{
    Testing::PipeExchange exchange(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    std::vector<uint8_t> answer;
    if (!exchange.Connect(pipe, IoTimeout) || !exchange.SendRaw(mail) ||
        exchange.ReadMessage(IoTimeout, answer) != Testing::PipeExchange::Result::Answer)
        return std::string();
    const std::string text(answer.begin(), answer.end());
    return text.compare(0, strlen(ResultStart), ResultStart) == 0 ? text : std::string();
}

std::string Compare(const std::wstring& pipe, const std::string& suffix, size_t mailSize, int clients,
                    DWORD milliseconds, int rounds)
{
    const std::string mailText = Mail(mailSize);
    const std::vector<uint8_t> mail(mailText.begin(), mailText.end());
    char head[64];
    snprintf(head, sizeof(head), "%2d client(s), %2lu KiB mail: ", clients,
             static_cast<unsigned long>(mailSize / 1024));
    const std::string first = FirstAnswer(pipe, mail);
    if (first.empty())
        return std::string(head) + "the service gave no result block\r\n";
    const size_t answerLength = first.size();
    const std::string reply(answerLength, 'e');
    Testing::MessageEcho echo(L"\\\\.\\pipe\\Vantrel Antispam Bench Echo-" + Widen(suffix), reply);
    Testing::ThreadPoolEcho poolEcho(L"\\\\.\\pipe\\Vantrel Antispam Bench Pool Echo-" + Widen(suffix),
                                     reply);
    if (!echo.Start() || !poolEcho.Start())
        return std::string(head) + "the echoes could not start\r\n";
    const ExchangeRate::ClientFactory service = [&](int) {
        return std::unique_ptr<ExchangeRate::IClient>(
            new Testing::RepeatedRequestClient(pipe, mail, answerLength, ResultStart));
    };
    const ExchangeRate::ClientFactory blocking = [&](int) {
        return std::unique_ptr<ExchangeRate::IClient>(
            new Testing::RepeatedRequestClient(echo.Name(), mail, answerLength));
    };
    const ExchangeRate::ClientFactory pooled = [&](int) {
        return std::unique_ptr<ExchangeRate::IClient>(
            new Testing::RepeatedRequestClient(poolEcho.Name(), mail, answerLength));
    };
    const std::vector<ExchangeRate::Comparison> comparisons =
        ExchangeRate::CompareWithEach(service, {blocking, pooled}, clients, milliseconds, rounds);
    echo.Stop();
    poolEcho.Stop();

    return head + ExchangeRate::Describe(comparisons[0], "anti-spam", "blocking echo") +
           std::string(strlen(head), ' ') + ExchangeRate::Describe(comparisons[1], "anti-spam", "pool echo");
}

void CountExchanges(const std::wstring& pipe, const std::string& suffix, int count)
{
    const std::string mailText = Mail(4096);
    const std::vector<uint8_t> mail(mailText.begin(), mailText.end());
    const std::string first = FirstAnswer(pipe, mail);
    if (first.empty()) {
        printf("the service gave no result block\r\n");
        return;
    }
    const std::string reply(first.size(), 'e');
    Testing::MessageEcho echo(L"\\\\.\\pipe\\Vantrel Antispam Bench Echo-" + Widen(suffix), reply);
    Testing::ThreadPoolEcho poolEcho(L"\\\\.\\pipe\\Vantrel Antispam Bench Pool Echo-" + Widen(suffix),
                                     reply);
    if (!echo.Start() || !poolEcho.Start())
        return;
    Testing::RepeatedRequestClient service(pipe, mail, first.size(), ResultStart);
    Testing::RepeatedRequestClient blocking(echo.Name(), mail, first.size());
    Testing::RepeatedRequestClient pooled(poolEcho.Name(), mail, first.size());
    const double serviceTime = ExchangeRate::CountedExchanges(service, "antispam", count);
    const double blockingTime = ExchangeRate::CountedExchanges(blocking, "blocking", count);
    const double pooledTime = ExchangeRate::CountedExchanges(pooled, "pool", count);
    echo.Stop();
    poolEcho.Stop();
    printf(
        "4 KiB mail, %d exchanges, microseconds each: anti-spam %.1f, blocking echo %.1f, pool echo %.1f\r\n",
        count, serviceTime, blockingTime, pooledTime);
}

void MeasureStages(int count)
{
    const std::string path = "Software\\VantrelAntispamBench-" + std::to_string(GetCurrentProcessId());
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        printf("the scratch key could not be made\r\n");
        return;
    }
    uint8_t counters[24] = {1, 0, 0, 0, 0, 0, 0, 0};
    const char stamp[] = "2026-01-01T00:00:00";
    RegSetValueExA(key, "Statistics", 0, REG_BINARY, counters, sizeof counters);
    RegSetValueExA(key, "StatisticsLastSentUtc", 0, REG_SZ, reinterpret_cast<const BYTE*>(stamp),
                   sizeof stamp - 1);
    printf("stages, microseconds per call (%d calls each)\r\n", count);
    printf("  counters read (RegQueryValueExA, 24 bytes): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(count, [&] {
               DWORD size = sizeof counters;
               RegQueryValueExA(key, "Statistics", nullptr, nullptr, counters, &size);
           }));
    printf("  counters written (RegSetValueExA, 24 bytes): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(
               count, [&] { RegSetValueExA(key, "Statistics", 0, REG_BINARY, counters, sizeof counters); }));
    printf("  upload stamp read (RegQueryValueExA, size then text): %.2f\r\n",
           ExchangeRate::MicrosecondsPerCall(count, [&] {
               char text[64];
               DWORD size = 0;
               RegQueryValueExA(key, "StatisticsLastSentUtc", nullptr, nullptr, nullptr, &size);
               size = sizeof text;
               RegQueryValueExA(key, "StatisticsLastSentUtc", nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                                &size);
           }));
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
}

bool StatisticsStampSet()
{
    char stamp[64] = {};
    DWORD size = sizeof(stamp);
    return RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Quenfold\\Antispam", "StatisticsLastSentUtc",
                        RRF_RT_REG_SZ, nullptr, stamp, &size) == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv)
{
    DWORD seconds = 2;
    int rounds = 5;
    int count = 0;
    int stages = 0;
    std::wstring pipe = Tollbeck::PipeNames::Antispam;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = strtoul(argv[i] + 10, nullptr, 10);
        else if (strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = atoi(argv[i] + 9);
        else if (strncmp(argv[i], "--pipe=", 7) == 0)
            pipe = Widen(argv[i] + 7);
        else if (strncmp(argv[i], "--count=", 8) == 0)
            count = atoi(argv[i] + 8);
        else if (strncmp(argv[i], "--stages=", 9) == 0)
            stages = atoi(argv[i] + 9);
        else {
            printf("usage: antispambench [--seconds=N] [--rounds=N] [--pipe=NAME]\r\n"
                   "       antispambench --count=N [--pipe=NAME]\r\n       antispambench --stages=N\r\n");
            return 1;
        }
    }
    if (rounds < 1)
        rounds = 1;
    const std::string suffix = std::to_string(GetCurrentProcessId());
    if (stages > 0) {
        MeasureStages(stages);
        return 0;
    }
    if (count > 0) {
        CountExchanges(pipe, suffix, count);
        return 0;
    }

    printf("anti-spam pipe %ls; %lu s per figure, %d rounds\r\n", pipe.c_str(), seconds, rounds);
    if (!StatisticsStampSet())
        printf("note: no \"StatisticsLastSentUtc\": one statistics upload may run while it is measured\r\n");
    fflush(stdout);
    for (size_t mailSize : {4096u, 40960u}) {
        for (int clients : {1, 64}) {
            printf("%s", Compare(pipe, suffix, mailSize, clients, seconds * 1000, rounds).c_str());
            fflush(stdout);
        }
    }
    return 0;
}

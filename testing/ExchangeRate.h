#ifndef TESTING_EXCHANGERATE_H
#define TESTING_EXCHANGERATE_H

#include "core/win32/Windows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Testing {

// Exchanges per second of concurrent clients, for the benchmark programs. Each client runs on
// a thread of its own: it prepares (connects, registers) before the clock starts, then
// exchanges until the time is up. Comparisons of two servers run in interleaved rounds (the
// first, the second, the first...), so a drift in the machine's load touches both alike,
// and give the median of the rounds' ratios.
class ExchangeRate
{
public:
    // One client of a measurement; made, used and deleted on its own thread.
    class IClient
    {
    public:
        virtual ~IClient() {}
        // Before the clock starts. False: the client takes no part and counts as failed.
        virtual bool Prepare() = 0;
        // One exchange, its answer checked. False ends the client as failed.
        virtual bool Exchange() = 0;
    };
    // Makes the client of the given index (0 ..); null counts as failed.
    typedef std::function<std::unique_ptr<IClient>(int index)> ClientFactory;

    struct Figure
    {
        double perSecond;   // exchanges of all clients per second of the measurement
        int failedClients;  // clients that could not prepare or stopped on a failed exchange
    };

    struct Comparison
    {
        std::vector<Figure> first;   // one per round
        std::vector<Figure> second;  // one per round
        std::vector<double> ratios;  // first / second per round (0 when second is 0)
        double medianRatio;
        double firstMedian;   // of the first's rates
        double secondMedian;  // of the second's rates
        int firstFailures;    // failed clients, all rounds together
        int secondFailures;
    };

    ExchangeRate() = delete;

    // `clients` clients from factory: once all are prepared (or 60 s passed) the clock
    // starts, and each exchanges until milliseconds have passed. Blocks for about that long
    // plus the preparation; a client still busy a minute after the end is left behind
    // (counted as failed) and must not use anything the factory's caller frees.
    static Figure Measure(const ClientFactory& factory, int clients, DWORD milliseconds);
    // rounds of Measure(first), Measure(second), in turn.
    static Comparison Compare(const ClientFactory& first, const ClientFactory& second, int clients,
                              DWORD milliseconds, int rounds);
    // rounds of Measure(first) and then each of others, in turn: one comparison of first with
    // each of others (first's figures are the same in all of them).
    static std::vector<Comparison> CompareWithEach(const ClientFactory& first,
                                                   const std::vector<ClientFactory>& others, int clients,
                                                   DWORD milliseconds, int rounds);
    static double Median(std::vector<double> values);

    // For counting a traced Wine server's requests (wineserver -f -d1): prepares the client,
    // then makes exactly count exchanges between two marks in the server's log, open_event
    // requests for "BenchMark-<what>-begin-<thread id>-<count>" and "...-end-...", made on the
    // client's thread. Microseconds per exchange; -1 when the client could not prepare, -2
    // when an exchange failed.
    static double CountedExchanges(IClient& client, const std::string& what, int count);
    // Microseconds per call of step, called count times in a row.
    static double MicrosecondsPerCall(int count, const std::function<void()>& step);
    // "<first> N/s, <second> N/s (medians), median ratio R, rounds: r1 r2 ...\r\n", and a
    // line of failed clients when there were any.
    static std::string Describe(const Comparison& comparison, const char* first, const char* second);
};

}  // namespace Testing

#endif  // TESTING_EXCHANGERATE_H

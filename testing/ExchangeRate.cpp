/*
 * Runs the benchmark measurements. Measure starts one thread per client, each running RunClient
 * over a shared Run. It waits on the prepared semaphore until every thread has prepared or given
 * up, then sets the deadline and signals start so all clients exchange over the same window.
 * Compare and CompareWithEach call Measure in interleaved rounds and reduce the per-round rates
 * with Median, and Describe turns a comparison into text. CountedExchanges and MicrosecondsPerCall
 * time single-thread loops with the performance counter.
 */
#include "testing/ExchangeRate.h"

#include <algorithm>
#include <cstdio>

namespace Testing {

namespace {

const DWORD PrepareLimit = 60000;  // ms for every client to connect and register
const DWORD EndLimit = 60000;      // ms past the end for a client's last exchange

// What the clients of one measurement share.
struct Run
{
    // Points at the caller's factory, which every client thread calls with its own index.
    const ExchangeRate::ClientFactory* factory;
    DWORD milliseconds;
    HANDLE start;                 // manual reset: the clock has started
    HANDLE prepared;              // semaphore: one release per client that is ready or gave up
    // Written by Measure before SetEvent(start), so a client that has passed the start wait reads
    // the final value and not the initial 0.
    volatile ULONGLONG deadline;  // set before start is signalled
    volatile LONG nextIndex;
    volatile LONG exchanges;
    volatile LONG failures;
};

DWORD WINAPI RunClient(void* parameter)
{
    Run* run = static_cast<Run*>(parameter);
    // InterlockedIncrement returns the new count, so subtracting one gives each thread a distinct
    // index 0, 1, 2, ... in the order the threads get here.
    const int index = static_cast<int>(InterlockedIncrement(&run->nextIndex)) - 1;
    std::unique_ptr<ExchangeRate::IClient> client = (*run->factory)(index);
    const bool ready = client && client->Prepare();
    // Released whether or not preparation worked, so Measure's wait also counts a client that gave
    // up and does not sit out the whole PrepareLimit for it.
    ReleaseSemaphore(run->prepared, 1, nullptr);
    if (!ready) {
        InterlockedIncrement(&run->failures);
        return 1;
    }
    // Ten seconds past PrepareLimit, since Measure signals start at most PrepareLimit after its
    // threads are made; a client still waiting then counts as failed.
    if (WaitForSingleObject(run->start, PrepareLimit + 10000) != WAIT_OBJECT_0) {
        InterlockedIncrement(&run->failures);
        return 1;
    }
    // The deadline is checked before each exchange, so the last one may end after it; Measure's
    // elapsed time covers that tail.
    while (GetTickCount64() < run->deadline) {
        if (!client->Exchange()) {
            InterlockedIncrement(&run->failures);
            return 1;
        }
        InterlockedIncrement(&run->exchanges);
    }
    return 0;
}

}  // namespace

ExchangeRate::Figure ExchangeRate::Measure(const ClientFactory& factory, int clients, DWORD milliseconds)
{
    // On the heap: a client stuck in an exchange keeps it for good.
    std::unique_ptr<Run> owned(new Run);
    Run& run = *owned;
    run.factory = &factory;
    run.milliseconds = milliseconds;
    run.start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The maximum count equals clients since each client releases exactly once.
    run.prepared = CreateSemaphoreW(nullptr, 0, clients, nullptr);
    run.deadline = 0;
    run.nextIndex = 0;
    run.exchanges = 0;
    run.failures = 0;
    std::vector<HANDLE> threads;
    // If either object could not be made no thread starts, and every client counts as missing
    // below.
    for (int i = 0; i < clients && run.start != nullptr && run.prepared != nullptr; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, RunClient, owned.get(), 0, nullptr);
        if (thread != nullptr)
            threads.push_back(thread);
    }
    // Threads CreateThread could not make count as failed clients: 4 clients with 3 threads made
    // gives missing 1.
    const int missing = clients - static_cast<int>(threads.size());
    // Every client connected (or gave up) before the clock starts.
    const ULONGLONG prepareEnd = GetTickCount64() + PrepareLimit;
    // One semaphore unit is taken per started thread; the loop leaves at prepareEnd even if some
    // are still preparing, and those join late since start stays set.
    for (size_t i = 0; i < threads.size(); ++i) {
        const ULONGLONG now = GetTickCount64();
        if (now >= prepareEnd ||
            WaitForSingleObject(run.prepared, static_cast<DWORD>(prepareEnd - now)) != WAIT_OBJECT_0)
            break;
    }
    const ULONGLONG begin = GetTickCount64();
    // Set before SetEvent so no started client sees a deadline of 0, which would end its loop at
    // once.
    run.deadline = begin + milliseconds;
    SetEvent(run.start);
    bool allEnded = true;
    for (HANDLE thread : threads) {
        // A thread not ended within the run's length plus EndLimit marks the run as not all ended;
        // closing its handle does not stop it.
        if (WaitForSingleObject(thread, milliseconds + EndLimit) != WAIT_OBJECT_0)
            allEnded = false;
        CloseHandle(thread);
    }
    // Elapsed includes the joins, so it is at least milliseconds: 500 exchanges over 250 ms give
    // 500 * 1000 / 250 = 2000 per second.
    const ULONGLONG elapsed = GetTickCount64() - begin;
    Figure figure;
    figure.perSecond = elapsed == 0 ? 0.0 : run.exchanges * 1000.0 / static_cast<double>(elapsed);
    figure.failedClients = run.failures + missing;
    if (!allEnded) {
        // A client is stuck inside an exchange and still uses `run`: left to it.
        owned.release();
        figure.failedClients = clients;
        return figure;
    }
    CloseHandle(run.start);
    CloseHandle(run.prepared);
    return figure;
}

ExchangeRate::Comparison ExchangeRate::Compare(const ClientFactory& first, const ClientFactory& second,
                                               int clients, DWORD milliseconds, int rounds)
{
    // A one-element list of others gives exactly one comparison, which front returns.
    return CompareWithEach(first, {second}, clients, milliseconds, rounds).front();
}

std::vector<ExchangeRate::Comparison> ExchangeRate::CompareWithEach(const ClientFactory& first,
                                                                    const std::vector<ClientFactory>& others,
                                                                    int clients, DWORD milliseconds,
                                                                    int rounds)
{
    std::vector<Comparison> comparisons(others.size());
    std::vector<double> firstRates;
    std::vector<std::vector<double>> otherRates(others.size());
    for (Comparison& comparison : comparisons) {
        comparison.firstFailures = 0;
        comparison.secondFailures = 0;
    }
    // Each round measures first once and then every other in order, so with others A and B the
    // calls go first, A, B, first, A, B.
    for (int i = 0; i < rounds; ++i) {
        const Figure measured = Measure(first, clients, milliseconds);
        firstRates.push_back(measured.perSecond);
        for (size_t k = 0; k < others.size(); ++k) {
            Comparison& comparison = comparisons[k];
            // The same Figure of first is copied into every comparison of the round.
            comparison.first.push_back(measured);
            comparison.second.push_back(Measure(others[k], clients, milliseconds));
            const double below = comparison.second.back().perSecond;
            // A round where the other made no exchanges records ratio 0 instead of dividing by
            // zero.
            comparison.ratios.push_back(below > 0 ? measured.perSecond / below : 0.0);
            otherRates[k].push_back(below);
            comparison.firstFailures += measured.failedClients;
            comparison.secondFailures += comparison.second.back().failedClients;
        }
    }
    for (size_t k = 0; k < others.size(); ++k) {
        comparisons[k].medianRatio = Median(comparisons[k].ratios);
        // firstRates has one rate per round, so this median is the same for every k.
        comparisons[k].firstMedian = Median(firstRates);
        comparisons[k].secondMedian = Median(otherRates[k]);
    }
    return comparisons;
}

double ExchangeRate::CountedExchanges(IClient& client, const std::string& what, int count)
{
    if (!client.Prepare())
        return -1;
    // Opening an event by this name leaves a request naming it in a traced server's log; whether
    // it exists does not matter, and any handle got is closed at once.
    const auto mark = [&](const char* edge) {
        const std::string name = "BenchMark-" + what + "-" + edge + "-" +
                                 std::to_string(GetCurrentThreadId()) + "-" + std::to_string(count);
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
        if (event != nullptr)
            CloseHandle(event);
    };
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    // The begin mark comes before the first counter reading and the end mark after the second, so
    // the marks' own requests are not timed.
    mark("begin");
    QueryPerformanceCounter(&begin);
    for (int i = 0; i < count; ++i) {
        if (!client.Exchange())
            return -2;
    }
    QueryPerformanceCounter(&end);
    mark("end");
    // 50,000 ticks at a 10 MHz frequency over 25 exchanges give 50000 * 1e6 / 1e7 / 25 = 200
    // microseconds; count 0 gives 0.
    return count > 0 ? (end.QuadPart - begin.QuadPart) * 1e6 / frequency.QuadPart / count : 0.0;
}

double ExchangeRate::MicrosecondsPerCall(int count, const std::function<void()>& step)
{
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    for (int i = 0; i < count; ++i)
        step();
    QueryPerformanceCounter(&end);
    return count > 0 ? (end.QuadPart - begin.QuadPart) * 1e6 / frequency.QuadPart / count : 0.0;
}

// Takes values by copy, so sorting leaves the caller's vector untouched.
double ExchangeRate::Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An odd size picks the middle value; an even size averages the two middle ones: {0.1, 0.4,
    // 0.6, 0.8} gives (0.4 + 0.6) / 2 = 0.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string ExchangeRate::Describe(const Comparison& comparison, const char* first, const char* second)
{
    char text[256];
    // %7.0f right-aligns each rate to seven characters with no decimals, so 1500 becomes "
    // 1500".
    snprintf(text, sizeof(text), "%s %7.0f/s, %s %7.0f/s (medians), median ratio %.2f, rounds:", first,
             comparison.firstMedian, second, comparison.secondMedian, comparison.medianRatio);
    std::string line = text;
    for (double ratio : comparison.ratios) {
        snprintf(text, sizeof(text), " %.2f", ratio);
        line += text;
    }
    line += "\r\n";
    // The failed-clients line is added only when either side had a failure.
    if (comparison.firstFailures != 0 || comparison.secondFailures != 0) {
        snprintf(text, sizeof(text), "   clients that failed: %s %d, %s %d\r\n", first,
                 comparison.firstFailures, second, comparison.secondFailures);
        line += text;
    }
    return line;
}

}  // namespace Testing

/*
 * Runs each added row's work on a thread of its own, one row at a time, while Run's thread samples
 * committed private memory and calls each row's stop once its delay has passed. The row thread
 * reports through two fields of its Row: took, and then finished. Ended, Took and Print read those
 * fields after Run returns, and the destructor waits for any row thread still alive. Rows are
 * added before Run, and the memory figures mean something only after Run.
 */
#include "testing/WatchedRuns.h"

#include <cstdio>

#include "testing/ProcessMemory.h"

namespace Testing {

WatchedRuns::~WatchedRuns()
{
    // A row whose thread was never created has no handle to wait on, and a row that already ended
    // returns from the wait at once.
    for (const std::unique_ptr<Row>& row : rows) {
        if (row->thread != nullptr) {
            WaitForSingleObject(row->thread, 300000);
            CloseHandle(row->thread);
        }
    }
}

void WatchedRuns::Add(std::function<void()> work, std::function<void()> stop, DWORD stopAfter)
{
    // Each Row sits on the heap, so the pointer given to RunRow stays valid even when the vector
    // grows.
    std::unique_ptr<Row> row(new Row());
    row->work = std::move(work);
    row->stop = std::move(stop);
    row->stopAfter = stopAfter;
    row->started = 0;
    row->finished = 0;
    row->took = 0;
    row->thread = nullptr;
    rows.push_back(std::move(row));
}

void WatchedRuns::Add(std::function<void()> work, HANDLE cancel, DWORD cancelAfter)
{
    // A null cancel becomes an empty function, which Run's check on row.stop then skips; the
    // lambda keeps only the handle, so the caller must keep the event open.
    Add(
        std::move(work), cancel == nullptr ? std::function<void()>() : [cancel]() { SetEvent(cancel); },
        cancelAfter);
}

DWORD WINAPI WatchedRuns::RunRow(void* parameter)
{
    Row* row = static_cast<Row*>(parameter);
    try {
        row->work();
    } catch (...) {
        // The row's own checks say what went wrong; the run only times it.
    }
    // took is written before finished, and the interlocked store orders the two, so a reader that
    // sees finished set also sees took.
    row->took = GetTickCount() - row->started;
    InterlockedExchange(&row->finished, 1);
    return 0;
}

void WatchedRuns::Run(DWORD limit, DWORD settle)
{
    // peak starts at baseline, so it can never fall below it.
    baseline = CommittedPrivateBytes(GetCurrentProcess());
    peak = baseline;
    // limit counts from here for the whole run, not for each row.
    const DWORD start = GetTickCount();
    for (const std::unique_ptr<Row>& next : rows) {
        Row& row = *next;
        row.started = GetTickCount();
        row.thread = CreateThread(nullptr, 0, RunRow, &row, 0, nullptr);
        // A row whose thread could not be created stays not ended, and the rows after it still
        // run.
        if (row.thread == nullptr)
            continue;
        bool stopped = false;
        for (;;) {
            const SIZE_T now = CommittedPrivateBytes(GetCurrentProcess());
            if (now > peak)
                peak = now;
            // DWORD subtraction wraps, so elapsed times stay right even across a tick-count
            // rollover.
            if (row.finished != 0 || GetTickCount() - start >= limit)
                break;
            // The stop fires at most once per row, and only when there is a stop and stopAfter is
            // nonzero.
            if (!stopped && row.stop && row.stopAfter != 0 && GetTickCount() - row.started >= row.stopAfter) {
                row.stop();
                stopped = true;
            }
            // The next look comes when the row has ended, or after the interval.
            WaitForSingleObject(row.thread, SampleInterval);
        }
        // A row still running here hit the limit, so no later row gets a thread.
        if (row.finished == 0)
            break;
    }
    peakAfter = CommittedPrivateBytes(GetCurrentProcess());
    for (const DWORD ended = GetTickCount(); GetTickCount() - ended < settle;) {
        // A measurement over a period, not a wait for something to happen.
        Sleep(SampleInterval);
        const SIZE_T now = CommittedPrivateBytes(GetCurrentProcess());
        if (now > peakAfter)
            peakAfter = now;
    }
}

bool WatchedRuns::Ended(size_t row) const
{
    return row < rows.size() && rows[row]->finished != 0;
}

DWORD WatchedRuns::Took(size_t row) const
{
    if (row >= rows.size())
        return 0;
    // While a row has not ended, its time keeps growing from its start.
    return rows[row]->finished != 0 ? rows[row]->took : GetTickCount() - rows[row]->started;
}

namespace {

double MiBOver(SIZE_T bytes, SIZE_T baseline)
{
    // This can be negative. For example, 52428800 bytes over a baseline of 2097152 gives 48.0.
    return (static_cast<double>(bytes) - static_cast<double>(baseline)) / (1024.0 * 1024.0);
}

}  // namespace

::testing::AssertionResult WatchedRuns::MemoryStayedWithin(SIZE_T bound) const
{
    // Both comparisons are strict, and peak is never below baseline, so a bound of 0 always fails.
    if (peak < baseline + bound && peakAfter < baseline + bound)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "committed memory over the baseline: peak +" << MiBOver(peak, baseline) << " MiB, after +"
           << MiBOver(peakAfter, baseline) << " MiB; bound " << bound / (1024 * 1024) << " MiB";
}

void WatchedRuns::Print(const char* label, std::function<std::string(size_t)> describe) const
{
    printf("%s: peak +%.1f MiB, after +%.1f MiB\n", label, MiBOver(peak, baseline),
           MiBOver(peakAfter, baseline));
    for (size_t i = 0; i < rows.size(); ++i)
        printf("  %6lu ms  %s\n", static_cast<unsigned long>(Took(i)), describe(i).c_str());
}

}  // namespace Testing

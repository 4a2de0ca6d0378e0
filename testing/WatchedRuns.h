#ifndef TESTING_WATCHEDRUNS_H
#define TESTING_WATCHEDRUNS_H

#include "core/win32/Windows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Testing {

// Pieces of work run one after another, each on a thread of its own, while this process's
// committed private memory (ProcessMemory) is sampled every SampleInterval: the rows of a table
// of hostile answers, with how long each took, whether it ended in time, and the highest memory
// seen while any ran. One at a time, because requests of one process that connect at the same
// moment find no socket to cut (Core::Net::RequestSocket). A row may be given a stop to make a
// while after its start (a cancel event set, a service stopped). Used by one thread.
class WatchedRuns
{
public:
    static constexpr DWORD SampleInterval = 50;  // ms

    WatchedRuns() = default;
    WatchedRuns(const WatchedRuns&) = delete;
    WatchedRuns& operator=(const WatchedRuns&) = delete;
    // Waits (up to 5 minutes more) for rows that outlived Run's limit: their work refers to
    // the caller's objects.
    ~WatchedRuns();

    // Adds a row; stop (may be empty) is called on Run's thread stopAfter ms after the row's
    // start, once, unless the row has ended by then.
    void Add(std::function<void()> work, std::function<void()> stop = nullptr, DWORD stopAfter = 0);
    // Adds a row whose stop sets cancel (not owned, may be null) after cancelAfter ms.
    void Add(std::function<void()> work, HANDLE cancel, DWORD cancelAfter);
    // Runs every row in turn (its thread's stack counts in the memory too), at most limit ms
    // in all, then goes on sampling for settle ms: what a row left working behind it shows
    // then. A row still running at the limit is left running, and no later row starts. The
    // committed memory is sampled before the start (Baseline), while rows run (Peak) and after
    // (PeakAfter).
    void Run(DWORD limit, DWORD settle = 0);

    bool Ended(size_t row) const;
    // ms from the row's start to the end of its work (or to Run's limit).
    DWORD Took(size_t row) const;
    SIZE_T Baseline() const { return baseline; }
    SIZE_T Peak() const { return peak; }
    SIZE_T PeakAfter() const { return peakAfter; }
    // Whether Peak and PeakAfter both stayed below Baseline + bound; a failure says which
    // went over and by how much.
    ::testing::AssertionResult MemoryStayedWithin(SIZE_T bound) const;
    // Prints "<label>: peak +x MiB, after +y MiB" (over the baseline), then one line per row
    // with how long it took and what describe(row) says of it.
    void Print(const char* label, std::function<std::string(size_t)> describe) const;

private:
    struct Row
    {
        std::function<void()> work;
        std::function<void()> stop;
        DWORD stopAfter;
        DWORD started;
        volatile LONG finished;  // set by the row's thread when its work returned
        volatile DWORD took;
        HANDLE thread;
    };
    // Runs on the row's own thread.
    static DWORD WINAPI RunRow(void* row);

    std::vector<std::unique_ptr<Row>> rows;
    SIZE_T baseline = 0;
    SIZE_T peak = 0;
    SIZE_T peakAfter = 0;
};

}  // namespace Testing

#endif  // TESTING_WATCHEDRUNS_H

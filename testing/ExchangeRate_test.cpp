/*
 * Tests ExchangeRate with clients that talk to no server. CountingClient either refuses to prepare
 * or fails at a chosen exchange, and adds its successful exchanges to a counter the test owns.
 * Each test uses it to check the counts, failure tallies, call order, medians and text that the
 * ExchangeRate functions produce.
 */
#include "testing/ExchangeRate.h"

#include "core/win32/Windows.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Testing {
namespace {

TEST(ExchangeRateTest, MedianOfOddEvenAndNoValues)
{
    struct Row
    {
        const char* label;
        std::vector<double> values;
        double median;
    };
    // Covers the empty case giving 0, a single value, an unsorted odd count and an even count
    // averaged from its middle two.
    const Row rows[] = {
        {"none", {}, 0.0},
        {"one", {0.7}, 0.7},
        {"odd, unsorted", {0.9, 0.1, 0.5}, 0.5},
        {"even: the middle two halved", {0.4, 0.1, 0.8, 0.6}, 0.5},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message.
        SCOPED_TRACE(row.label);
        EXPECT_DOUBLE_EQ(row.median, ExchangeRate::Median(row.values));
    }
}

// A client of no server: it may fail to prepare, or fail at its n-th exchange.
class CountingClient : public ExchangeRate::IClient
{
public:
    CountingClient(bool prepares, long failAt, volatile LONG& exchanges)
        : prepares(prepares), failAt(failAt), done(0), exchanges(exchanges)
    {
    }
    bool Prepare() override { return prepares; }
    bool Exchange() override
    {
        // done counts every attempt, the failing one included, so failAt 3 counts two exchanges
        // and fails on the third; failAt 0 never matches since done is at least 1 here.
        if (++done == failAt)
            return false;
        // Interlocked because the client threads of one Measure share the counter.
        InterlockedIncrement(&exchanges);
        return true;
    }

private:
    const bool prepares;
    const long failAt;  // 0: never
    long done;
    // Refers to the test's counter, which must outlive the client.
    volatile LONG& exchanges;
};

TEST(ExchangeRateTest, MeasureCountsTheExchangesOfTheClientsThatKeptGoing)
{
    volatile LONG exchanges = 0;
    // Client 1 cannot prepare, client 2 fails at its third exchange, clients 0 and 3 run on.
    const ExchangeRate::ClientFactory factory = [&](int index) {
        // Called on each client thread, with indices 0 to 3 handed out in the order the threads
        // start.
        return std::unique_ptr<ExchangeRate::IClient>(
            new CountingClient(index != 1, index == 2 ? 3 : 0, exchanges));
    };
    const ULONGLONG start = GetTickCount64();
    const ExchangeRate::Figure figure = ExchangeRate::Measure(factory, 4, 200);
    const ULONGLONG elapsed = GetTickCount64() - start;

    // Client 1 refusing and client 2 failing make 2; clients 0 and 3 kept going.
    EXPECT_EQ(2, figure.failedClients);
    // Client 2's two good exchanges alone give 2, so more than 2 shows that a client that kept
    // going was counted too.
    EXPECT_GT(exchanges, 2);
    EXPECT_GT(figure.perSecond, 0.0);
    // The rate is the exchanges over the measured time (at least the 200 ms asked for).
    EXPECT_LE(figure.perSecond, exchanges * 1000.0 / 200.0);
    EXPECT_GE(elapsed, 200u);
}

TEST(ExchangeRateTest, CompareMeasuresBothInTurnForEveryRound)
{
    volatile LONG firstExchanges = 0;
    volatile LONG secondExchanges = 0;
    // Pushed from client threads without a lock; with one client per measurement, and Measure
    // joining its threads before it returns, only one thread touches it at a time.
    std::vector<int> order;  // 1 or 2 per measurement, in the order they were made
    const ExchangeRate::ClientFactory first = [&](int) {
        order.push_back(1);
        return std::unique_ptr<ExchangeRate::IClient>(new CountingClient(true, 0, firstExchanges));
    };
    const ExchangeRate::ClientFactory second = [&](int) {
        order.push_back(2);
        return std::unique_ptr<ExchangeRate::IClient>(new CountingClient(true, 0, secondExchanges));
    };
    // One client, 50 ms and three rounds make six measurements.
    const ExchangeRate::Comparison comparison = ExchangeRate::Compare(first, second, 1, 50, 3);

    EXPECT_EQ(std::vector<int>({1, 2, 1, 2, 1, 2}), order);
    ASSERT_EQ(3u, comparison.first.size());
    ASSERT_EQ(3u, comparison.second.size());
    ASSERT_EQ(3u, comparison.ratios.size());
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_GT(comparison.second[i].perSecond, 0.0);
        // Each ratio is first's rate over second's in the same round.
        EXPECT_DOUBLE_EQ(comparison.first[i].perSecond / comparison.second[i].perSecond,
                         comparison.ratios[i]);
    }
    EXPECT_DOUBLE_EQ(ExchangeRate::Median(comparison.ratios), comparison.medianRatio);
    EXPECT_EQ(0, comparison.firstFailures + comparison.secondFailures);
    const std::string text = ExchangeRate::Describe(comparison, "first", "second");
    // The line begins with the first name, and with no failures the failed-clients line is absent.
    EXPECT_EQ(0u, text.find("first ")) << text;
    EXPECT_NE(std::string::npos, text.find("/s, second ")) << text;
    EXPECT_EQ(std::string::npos, text.find("failed")) << text;
}

TEST(ExchangeRateTest, CompareWithEachMeasuresTheFirstOncePerRoundAndEveryOtherAfterIt)
{
    volatile LONG exchanges[3] = {0, 0, 0};
    std::vector<int> order;  // 0, 1 or 2 per measurement, in the order they were made
    std::vector<ExchangeRate::ClientFactory> factories;
    for (int k = 0; k < 3; ++k) {
        // k is captured by copy so each factory records its own number; exchanges and order are
        // captured by reference.
        factories.push_back([&, k](int) {
            order.push_back(k);
            return std::unique_ptr<ExchangeRate::IClient>(new CountingClient(true, 0, exchanges[k]));
        });
    }
    const std::vector<ExchangeRate::Comparison> comparisons =
        ExchangeRate::CompareWithEach(factories[0], {factories[1], factories[2]}, 1, 50, 2);

    // Each round measures factory 0 once and then factories 1 and 2.
    EXPECT_EQ(std::vector<int>({0, 1, 2, 0, 1, 2}), order);
    ASSERT_EQ(2u, comparisons.size());
    for (const ExchangeRate::Comparison& comparison : comparisons) {
        ASSERT_EQ(2u, comparison.ratios.size());
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_GT(comparison.second[i].perSecond, 0.0);
            EXPECT_DOUBLE_EQ(comparison.first[i].perSecond / comparison.second[i].perSecond,
                             comparison.ratios[i]);
        }
        EXPECT_DOUBLE_EQ(ExchangeRate::Median(comparison.ratios), comparison.medianRatio);
    }
    // The first server's figures are those of the same measurements in both.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_DOUBLE_EQ(comparisons[0].first[i].perSecond, comparisons[1].first[i].perSecond);
    EXPECT_DOUBLE_EQ(comparisons[0].firstMedian, comparisons[1].firstMedian);
}

TEST(ExchangeRateTest, CountedExchangesMakesExactlyTheCountOrTellsWhyNot)
{
    volatile LONG exchanges = 0;
    CountingClient client(true, 0, exchanges);
    // 25 exchanges with none failing give a non-negative time and exactly 25 counted.
    EXPECT_GE(ExchangeRate::CountedExchanges(client, "test", 25), 0.0);
    EXPECT_EQ(25, exchanges);

    volatile LONG unprepared = 0;
    CountingClient refusing(false, 0, unprepared);
    // A client whose Prepare returns false gets -1 before any exchange is made.
    EXPECT_EQ(-1.0, ExchangeRate::CountedExchanges(refusing, "test", 25));
    EXPECT_EQ(0, unprepared);

    volatile LONG failed = 0;
    CountingClient failing(true, 7, failed);
    // failAt 7 counts six exchanges and returns -2 on the seventh, without trying the rest.
    EXPECT_EQ(-2.0, ExchangeRate::CountedExchanges(failing, "test", 25));
    EXPECT_EQ(6, failed);
}

TEST(ExchangeRateTest, MicrosecondsPerCallCallsTheStepTheCountOfTimes)
{
    int calls = 0;
    EXPECT_GE(ExchangeRate::MicrosecondsPerCall(40, [&] { ++calls; }), 0.0);
    EXPECT_EQ(40, calls);
}

TEST(ExchangeRateTest, DescribeGivesTheMediansTheRoundsAndTheFailedClients)
{
    ExchangeRate::Comparison comparison;
    comparison.ratios = {0.5, 0.25};
    comparison.medianRatio = 0.375;
    comparison.firstMedian = 1500;
    comparison.secondMedian = 4000;
    comparison.firstFailures = 2;
    comparison.secondFailures = 0;
    // %7.0f pads 1500 and 4000 to seven characters, 0.375 is expected as 0.38, and each round is
    // printed with two decimals; the failure line appears since firstFailures is 2.
    EXPECT_EQ("service    1500/s, echo    4000/s (medians), median ratio 0.38, rounds: 0.50 0.25\r\n"
              "   clients that failed: service 2, echo 0\r\n",
              ExchangeRate::Describe(comparison, "service", "echo"));
}

}  // namespace
}  // namespace Testing

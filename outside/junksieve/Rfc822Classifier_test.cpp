#include "outside/junksieve/Rfc822Classifier.h"

#include "core/win32/Windows.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"

namespace {

using Testing::CoreStringText;

TEST(Rfc822ClassifierTest, MarkersInTheHeaderBlockDecideTheOutcome)
{
    static const struct
    {
        const char* label;
        const char* message;
        unsigned int classified;
        Rfc822Classifier::ClassifierResult result;
        double score;
        const char* lastError;
    } rows[] = {
        {"plain message", "Subject: hi\r\n\r\nbody", 1, Rfc822Classifier::NotSpam, 0.5, ""},
        {"spam marker", "Subject: hi\r\nX-Test-Spam: yes\r\n\r\nbody", 1, Rfc822Classifier::Spam, 9.5, ""},
        {"spam marker in other case", "x-test-spam:YES\r\n\r\n", 1, Rfc822Classifier::Spam, 9.5, ""},
        {"spam marker saying no", "X-Test-Spam: no\r\n\r\n", 1, Rfc822Classifier::NotSpam, 0.5, ""},
        {"spam marker in the body only", "Subject: hi\r\n\r\nX-Test-Spam: yes\r\n", 1,
         Rfc822Classifier::NotSpam, 0.5, ""},
        {"forced failure", "X-Test-Classify: fail\r\nX-Test-Spam: yes\r\n\r\n", 0, Rfc822Classifier::NotSpam,
         0.0, "Forced failure"},
        {"failure marker in the body only", "Subject: hi\r\n\r\nX-Test-Classify: fail\r\n", 1,
         Rfc822Classifier::NotSpam, 0.5, ""},
        {"no header block", "Subject: hi\r\nbody", 0, Rfc822Classifier::NotSpam, 0.0, "No header block"},
        {"empty text", "", 0, Rfc822Classifier::NotSpam, 0.0, "No header block"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh instance per row: only a failure ever sets lastError, so a reused classifier
        // would carry one row's error into the next.
        Rfc822Classifier classifier(42);
        const Core::String message(row.message);
        EXPECT_EQ(row.classified, classifier.Classify(message));
        EXPECT_EQ(std::string(row.lastError), CoreStringText(classifier.GetLastError()));
        // Result, score and report describe the message only after a success; a failed row checks
        // only the last error.
        if (row.classified != 0) {
            EXPECT_EQ(row.result, classifier.GetResult());
            EXPECT_DOUBLE_EQ(row.score, classifier.GetScore());
            EXPECT_EQ("session=42\r\nlength=" + std::to_string(message.Length()),
                      CoreStringText(classifier.GetReport()));
        }
        EXPECT_DOUBLE_EQ(5.0, classifier.GetThreshold());
        EXPECT_EQ("1.0.0-standin", CoreStringText(classifier.GetVersion()));
    }
}

TEST(Rfc822ClassifierTest, ReportCarriesTheSessionIdAsUnsigned)
{
    Rfc822Classifier classifier(0xFFFFFFFFul);
    ASSERT_NE(0u, classifier.Classify("A: b\r\n\r\n"));
    // The id is formatted with %lu, so it prints as 4294967295 rather than -1; the text "A: b"
    // plus CR LF CR LF is 8 bytes, hence length=8.
    EXPECT_EQ("session=4294967295\r\nlength=8", CoreStringText(classifier.GetReport()));
}

TEST(Rfc822ClassifierTest, TwoClassificationsOfOneNameMeet)
{
    // The process id in the name keeps a test run in another process from meeting this one's
    // events.
    const std::string name = "meet-" + std::to_string(GetCurrentProcessId());
    const Core::String message(("X-Test-Meet: " + name + "\r\nX-Test-Spam: yes\r\n\r\n").c_str());
    Rfc822Classifier first(1);
    Rfc822Classifier second(2);
    unsigned int secondClassified = 0;
    // Both calls must run at once: each signals its arrival and waits up to MeetTimeout for the
    // other, so a single Classify alone would fail after 10 s.
    std::thread other([&] { secondClassified = second.Classify(message); });
    const unsigned int firstClassified = first.Classify(message);
    other.join();
    EXPECT_EQ(1u, firstClassified) << CoreStringText(first.GetLastError());
    EXPECT_EQ(1u, secondClassified) << CoreStringText(second.GetLastError());
    // Meeting does not change the verdict: the spam marker still decides it.
    EXPECT_EQ(Rfc822Classifier::Spam, first.GetResult());
}

}  // namespace

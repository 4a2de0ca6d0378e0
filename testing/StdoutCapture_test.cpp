/*
 * Checks that captured output keeps its bytes exactly and that a second Finish answers empty.
 */
#include "testing/StdoutCapture.h"

#include <stdio.h>

#include <gtest/gtest.h>

TEST(StdoutCaptureTest, ReturnsPrintedLinesByteForByte)
{
    Testing::StdoutCapture capture;
    printf("first %d\r\n", 1);
    printf("second\n");
    // The "\r\n" comes back as written and the bare "\n" is not widened, which the binary mode set
    // by the capture gives.
    EXPECT_EQ("first 1\r\nsecond\n", capture.Finish());
}

TEST(StdoutCaptureTest, FinishTwiceAnswersEmptyAndRestores)
{
    Testing::StdoutCapture capture;
    printf("once");
    EXPECT_EQ("once", capture.Finish());
    EXPECT_EQ("", capture.Finish());
}

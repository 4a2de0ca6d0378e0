/*
 * Tests Stream::SetPosition through SeekRecorder, a stream whose only working operation is Seek.
 * Also checks that deleting a derived stream through a Stream pointer runs the derived destructor.
 */
#include "core/Stream.h"

#include <gtest/gtest.h>

namespace {

// Records the seeks it is asked for; every other operation is inert.
class SeekRecorder : public Core::Stream
{
public:
    bool CanRead() const override { return false; }
    bool CanWrite() const override { return false; }
    bool CanSeek() const override { return true; }
    bool Close() override { return true; }
    bool Flush() override { return true; }
    int32_t Length() const override { return 0; }
    int32_t Position() const override { return 0; }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void*, int32_t) override { return -1; }
    bool ReadByte(uint8_t&) override { return false; }
    // Counts the calls and keeps the last arguments; answer decides the result, so a test can make
    // a seek fail.
    bool Seek(int32_t offset, int32_t origin) override
    {
        ++seeks;
        lastOffset = offset;
        lastOrigin = origin;
        return answer;
    }
    bool SetLength(int32_t) override { return false; }

    int seeks = 0;
    int32_t lastOffset = -99;
    int32_t lastOrigin = -99;
    bool answer = true;
};

TEST(StreamTest, SetPositionSeeksFromTheStart)
{
    SeekRecorder stream;
    // SetPosition(17) becomes one Seek(17, SeekBegin), and its answer is Seek's answer.
    EXPECT_TRUE(stream.SetPosition(17));
    EXPECT_EQ(1, stream.seeks);
    EXPECT_EQ(17, stream.lastOffset);
    EXPECT_EQ(Core::Stream::SeekBegin, stream.lastOrigin);

    stream.answer = false;
    EXPECT_FALSE(stream.SetPosition(3));
    EXPECT_EQ(2, stream.seeks);
}

TEST(StreamTest, DeletingThroughTheBaseRunsTheKindsDestructor)
{
    struct Flagged : SeekRecorder
    {
        explicit Flagged(bool& destroyed) : destroyed(destroyed) {}
        // Stream's destructor must be virtual for a delete through the base pointer to reach this.
        ~Flagged() override { destroyed = true; }
        bool& destroyed;
    };
    bool destroyed = false;
    Core::Stream* stream = new Flagged(destroyed);
    delete stream;
    EXPECT_TRUE(destroyed);
}

}  // namespace

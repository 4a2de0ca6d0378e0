/*
 * Checks, by logging Clear and destruction into a shared string, that ScopedMessage clears then
 * deletes each message exactly once on destruction, move, move-assignment and reset, does nothing
 * when empty, and leaves deletion to the caller after release.
 */
#include "protocol/ScopedMessage.h"

#include <string>

#include <gtest/gtest.h>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {
namespace {

// Records, in order, the Clear and the destruction of every message.
std::string events;

// Logs C plus its name on Clear and ~ plus its name on destruction, so each row's expected string
// spells out the order.
class RecordingMessage : public ITollbeckMessage
{
public:
    explicit RecordingMessage(char name) : name(name) {}
    ~RecordingMessage() override { events += std::string("~") + name; }
    bool FromRecord(const uint8_t*, uint32_t) override { return false; }
    void Clear() override { events += std::string("C") + name; }
    uint8_t* ToRecord() const override { return nullptr; }
    uint16_t GetType() const override { return 0; }

private:
    char name;
};

TEST(ScopedMessageTest, EachMessageIsClearedThenDeletedOnce)
{
    struct Row
    {
        const char* label;
        void (*run)();
        const char* expected;
    };
    const Row rows[] = {
        {"destroyed", [] { ScopedMessage m(new RecordingMessage('a')); }, "Ca~a"},
        {"moved into another owner",
         [] {
             ScopedMessage m(new RecordingMessage('a'));
             ScopedMessage n(std::move(m));
             // m is empty after the move, so the dot is logged before n ends the message.
             events += m ? "!" : ".";
         },
         ".Ca~a"},
        {"moved onto a holding owner",
         [] {
             ScopedMessage m(new RecordingMessage('a'));
             ScopedMessage n(new RecordingMessage('b'));
             // Move-assignment ends b at once; a ends with n after the dot.
             n = std::move(m);
             events += ".";
         },
         "Cb~b.Ca~a"},
        {"reset",
         [] {
             ScopedMessage m(new RecordingMessage('a'));
             m.reset(new RecordingMessage('b'));
             events += ".";
         },
         "Ca~a.Cb~b"},
        {"released",
         [] {
             ScopedMessage m(new RecordingMessage('a'));
             // Release hands over the pointer, so a plain delete logs only ~a, with no Clear.
             delete m.release();
         },
         "~a"},
        {"empty", [] { ScopedMessage m; }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        events.clear();
        row.run();
        EXPECT_EQ(row.expected, events);
    }
}

}  // namespace
}  // namespace Tollbeck

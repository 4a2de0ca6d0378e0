/*
 * Checks CreateMessage against records placed flush with the end of a readable page, so a read
 * past the bytes it was handed faults the test instead of passing unseen. Each case builds a
 * record from hex and gives the factory exactly that many bytes. It then either takes the new
 * message into a ScopedMessage, or checks that a refusal left the out-pointer at Sentinel. Rows
 * cover every known type id, unknown ids, a foreign magic, bytes past the size field, and
 * truncated or malformed records of each layout.
 */
#include "protocol/MessageFactory.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDRequestMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

namespace {

using Testing::HexBytes;
using namespace Tollbeck;

// A recognisable pointer that must come back untouched from every refusal.
ITollbeckMessage* const Sentinel = reinterpret_cast<ITollbeckMessage*>(static_cast<uintptr_t>(0x5EED));

// Places the bytes at the end of a readable page: reading one byte past them crashes.
class MessageFactoryTest : public ::testing::Test
{
protected:
    MessageFactoryTest() : guard(64 * 1024) {}

    // Hands the factory the placed bytes rather than the vector's own storage, so the guard page
    // lies directly behind the last byte.
    const uint8_t* Place(const std::vector<uint8_t>& bytes)
    {
        return guard.Place(bytes.data(), bytes.size());
    }

    Testing::GuardPageBuffer guard;
};

TEST_F(MessageFactoryTest, EachKnownTypeIdRebuildsItsClass)
{
    struct Row
    {
        const char* label;
        const char* record;
        // Each row carries its own dynamic_cast check, since every row rebuilds a different class.
        bool (*isRightClass)(const ITollbeckMessage*);
    };
    // Each record opens with the magic as 5541, the little-endian type id and the little-endian
    // size of the whole record; the size equals the row's byte count, e.g. 0e000000 is 14 for the
    // error row's 8-byte header plus 4 + 2 payload bytes.
    static const Row rows[] = {
        {"0 success", "5541 0000 08000000",
         [](const ITollbeckMessage* m) { return dynamic_cast<const SuccessResponseMessage*>(m) != nullptr; }},
        {"1 error", "5541 0100 0e000000 0b000000 0000",
         [](const ITollbeckMessage* m) { return dynamic_cast<const ErrorResponseMessage*>(m) != nullptr; }},
        {"2 register",
         "5541 0200 2c000000 41 0000000000000000000000000000000000000000000000000000000000000000000000",
         [](const ITollbeckMessage* m) {
             return dynamic_cast<const RegisterClientRequestMessage*>(m) != nullptr;
         }},
        {"3 register answer", "5541 0300 10000000 02000000 00000000",
         [](const ITollbeckMessage* m) {
             return dynamic_cast<const RegisterClientResponseMessage*>(m) != nullptr;
         }},
        {"14 session request", "5541 0e00 08000000",
         [](const ITollbeckMessage* m) {
             return dynamic_cast<const GetSessionIDRequestMessage*>(m) != nullptr;
         }},
        {"15 session answer", "5541 0f00 20000000 0100000000000000 000102030405060708090a0b0c0d0e0f",
         [](const ITollbeckMessage* m) {
             return dynamic_cast<const GetSessionIDResponseMessage*>(m) != nullptr;
         }},
        {"18 log", "5541 1200 16000000 0400 0000 000102c0 ffffffff 0000",
         [](const ITollbeckMessage* m) { return dynamic_cast<const WriteLogRequestMessage*>(m) != nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> bytes = HexBytes(row.record);
        ITollbeckMessage* message = nullptr;
        // The available count is the hex length, so the size field and the bytes held agree in
        // every row.
        ASSERT_TRUE(CreateMessage(Place(bytes), static_cast<uint32_t>(bytes.size()), message));
        ScopedMessage owned(message);
        EXPECT_TRUE(row.isRightClass(message));
        // bytes[2] is the low byte of the type id; every id in these rows is below 256, so that
        // byte alone equals GetType.
        EXPECT_EQ(bytes[2], message->GetType());
    }
}

TEST_F(MessageFactoryTest, UnknownTypeIdsAreRefusedAndLeaveTheOutPointer)
{
    // Gaps between the known ids and the byte-swapped forms of 1 and 18 (0x0100, 0x1200), so a
    // type read in the wrong byte order would be caught.
    static const uint16_t unknown[] = {4, 5, 13, 16, 17, 19, 20, 21, 0x0100, 0x1200, 0xFFFF};
    for (uint16_t type : unknown) {
        SCOPED_TRACE(type);
        // Well formed in every other way, and long enough for any layout.
        std::vector<uint8_t> bytes(64, 0);
        bytes[0] = 0x55;
        bytes[1] = 0x41;
        // The type goes low byte first into bytes 2 and 3, and 64 into byte 4 with the rest of the
        // size field zero, so the header is whole for the 64 bytes handed over.
        bytes[2] = static_cast<uint8_t>(type & 0xFF);
        bytes[3] = static_cast<uint8_t>(type >> 8);
        bytes[4] = 64;
        ITollbeckMessage* message = Sentinel;
        EXPECT_FALSE(CreateMessage(Place(bytes), 64, message));
        // A refusal must leave the out-pointer as it was; Sentinel is only compared, never
        // dereferenced.
        EXPECT_EQ(Sentinel, message);
    }
}

TEST_F(MessageFactoryTest, WrongMagicIsStillRebuilt)
{
    // The magic is the coordinator's check before the factory, and the client makes none.
    const std::vector<uint8_t> bytes = HexBytes("0000 0000 08000000");
    ITollbeckMessage* message = nullptr;
    // Magic 0000 with type 0 still yields a success response: CreateMessage checks only that the
    // record is whole and its type known.
    ASSERT_TRUE(CreateMessage(Place(bytes), 8, message));
    ScopedMessage owned(message);
    EXPECT_EQ(0, message->GetType());
}

TEST_F(MessageFactoryTest, BytesBehindTheSizeFieldAreIgnored)
{
    // The client's plain answer still holds what padding removal left: the size field rules.
    const std::vector<uint8_t> bytes = HexBytes("5541 0300 10000000 02000000 07000000 ffffffffffffffff");
    ITollbeckMessage* message = nullptr;
    // The size field 0x10 is 16 although 24 bytes are available. Status 2 and flag 7 are read from
    // within those 16, and the trailing ff bytes never reach the message.
    ASSERT_TRUE(CreateMessage(Place(bytes), static_cast<uint32_t>(bytes.size()), message));
    ScopedMessage owned(message);
    const auto* answer = dynamic_cast<const RegisterClientResponseMessage*>(message);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(2u, answer->GetStatus());
    EXPECT_EQ(7u, answer->GetFlag());
}

TEST_F(MessageFactoryTest, TruncatedRecordsAreRefusedWithoutReadingPastThem)
{
    struct Row
    {
        const char* label;
        const char* bytes;  // exactly the bytes available
    };
    // A check that trusted the size field over `available` would read into the guard page: e.g.
    // the log row with size ffffffff holds only 24 bytes.
    static const Row rows[] = {
        {"nothing", ""},
        {"half a header", "5541 0000"},
        {"seven bytes", "5541 0e00 080000"},
        {"size field below the header", "5541 0000 04000000"},
        {"size field 0", "5541 0e00 00000000"},
        {"size field above the bytes", "5541 0000 09000000"},
        {"error below its layout", "5541 0100 0c000000 0e000000"},
        {"error size field above the bytes", "5541 0100 20000000 0e000000 0000"},
        {"error text without NUL", "5541 0100 12000000 0e000000 4100 4200 4300"},
        {"error text ends in half a unit", "5541 0100 0f000000 0e000000 4100 00"},
        {"register one byte short",
         "5541 0200 2b000000 4142434445464748494a4b4c4d4e4f5051525354555657585960616263646566 000000"},
        {"register size field above the bytes", "5541 0200 2c000000 41424344"},
        {"register answer below its layout", "5541 0300 0c000000 02000000"},
        {"session answer below its layout",
         "5541 0f00 1f000000 0100000000000000 000102030405060708090a0b0c0d0e"},
        {"session answer size field above the bytes", "5541 0f00 20000000 0100000000000000"},
        {"log below its layout", "5541 1200 14000000 0400 0000 000102c0 ffffffff"},
        {"log text without NUL", "5541 1200 18000000 0400 0000 000102c0 ffffffff 5200 7500"},
        {"log size field far above the bytes", "5541 1200 ffffffff 0400 0000 000102c0 ffffffff 5200 0000"},
        {"log NUL only behind the size field", "5541 1200 16000000 0400 0000 000102c0 ffffffff 5200 0000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> bytes = HexBytes(row.bytes);
        ITollbeckMessage* message = Sentinel;
        EXPECT_FALSE(CreateMessage(Place(bytes), static_cast<uint32_t>(bytes.size()), message));
        EXPECT_EQ(Sentinel, message);
    }
}

TEST_F(MessageFactoryTest, AvailableCountBelowTheSizeFieldIsRefused)
{
    // The record is whole in memory, but the caller holds fewer bytes than it announces.
    const std::vector<uint8_t> bytes = HexBytes("5541 0300 10000000 02000000 00000000");
    ITollbeckMessage* message = Sentinel;
    // Fifteen available bytes against a size field of 16 fail IsWholeRecord even though all 16 lie
    // in the vector; the refusal comes from the header alone, so no guard page is needed.
    EXPECT_FALSE(CreateMessage(bytes.data(), 15, message));
    EXPECT_EQ(Sentinel, message);
    // Null is refused by IsWholeRecord before any header byte is read.
    EXPECT_FALSE(CreateMessage(nullptr, 16, message));
    EXPECT_EQ(Sentinel, message);
}

}  // namespace

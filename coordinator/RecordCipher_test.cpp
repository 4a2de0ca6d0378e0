/*
 * Tests the coordinator's RecordCipher against fixed known answers and against CoreCipher, a Core
 * AES wrapper driven the way clients drive it. Each test builds records from hex, from the
 * protocol message classes or with AllocateRecord, then runs them through EncryptMessage and
 * DecryptMessage. The returned buffers are taken by ScopedRecord or FreeRecord, and their bytes
 * are compared as hex. The tests cover both directions on the wire, the cipher length rounded up
 * by padding, each record starting from the IV, and refused input that leaves the outputs as they
 * were. They also cover plain texts the cipher accepts but the message factory refuses, and one
 * cipher shared by four threads.
 */
#include "coordinator/RecordCipher.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteArray.h"
#include "core/UnicodeString.h"
#include "core/crypto/AES.h"
#include "core/crypto/ICryptoTransform.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDRequestMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/ScopedRecord.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/HexBytes.h"

namespace {

using Testing::HexBytes;
using Testing::ToHex;
using Tollbeck::Service::RecordCipher;

// The clients' side of the pipe cipher, used as the clients use it: a fresh Core AES
// transform per message, whole blocks first, then the final block.
class CoreCipher
{
public:
    // Loads the protocol key and IV, 16 bytes each: an AES-128 key and one block.
    CoreCipher()
    {
        key.CopyFrom(Tollbeck::ProtocolKey, 16);
        iv.CopyFrom(Tollbeck::ProtocolIV, 16);
    }

    // Pads with PKCS#7, so the result is count rounded up to the next whole block, with a full
    // extra block when count is already a multiple of 16.
    std::vector<uint8_t> Encrypt(const uint8_t* plain, int32_t count) const
    {
        // A new transform for each call, so no chaining state carries from one message into the
        // next.
        std::unique_ptr<Core::Crypto::ICryptoTransform> encryptor(aes.CreateEncryptor(key, iv));
        EXPECT_NE(nullptr, encryptor);
        if (!encryptor)
            return {};
        // For example, 36 bytes gives 16 * (2 + 1) = 48 and 16 bytes gives 32, matching the table
        // in CipherLengthIsTheSizeRoundedUpToTheNextWholeBlock.
        std::vector<uint8_t> cipher(16 * (count / 16 + 1));
        // whole is used both as the input offset of the leftover bytes and as the output offset of
        // the last block, so the final block lands right after the whole ones.
        const int32_t whole = encryptor->TransformBlock(plain, 0, count, cipher.data(), 0);
        Core::ByteArray last;
        // The leftover bytes plus padding must make exactly one block; for 36 bytes that is 4
        // bytes and 12 of padding.
        EXPECT_TRUE(encryptor->TransformFinalBlock(plain, whole, count - whole, last));
        EXPECT_EQ(16, last.length);
        if (last.length != 16)
            return {};
        std::memcpy(cipher.data() + whole, last.data, 16);
        return cipher;
    }

    // The plain bytes; a single block comes back whole, padding included, as for the client.
    std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& cipher) const
    {
        std::unique_ptr<Core::Crypto::ICryptoTransform> decryptor(aes.CreateDecryptor(key, iv));
        EXPECT_NE(nullptr, decryptor);
        if (!decryptor)
            return {};
        const int32_t count = static_cast<int32_t>(cipher.size());
        std::vector<uint8_t> plain(cipher.size());
        const int32_t whole = decryptor->TransformBlock(cipher.data(), 0, count, plain.data(), 0);
        Core::ByteArray last;
        // When the final step succeeds, the plain text ends after what it returned.
        if (decryptor->TransformFinalBlock(cipher.data(), whole, count - whole, last)) {
            plain.resize(static_cast<size_t>(whole) + static_cast<size_t>(last.length));
            if (last.length > 0)
                std::memcpy(plain.data() + whole, last.data, static_cast<size_t>(last.length));
        } else {
            // A refused final step keeps only the bytes of the whole blocks, padding included, so
            // callers compare just the prefix they expect.
            plain.resize(static_cast<size_t>(whole));
        }
        return plain;
    }

private:
    // Shared by both directions; the transforms it creates are the only state a call uses.
    Core::Crypto::AES aes;
    Core::ByteArray key;
    Core::ByteArray iv;
};

// Runs the coordinator's encryption and copies the result out; length and data are outputs of
// EncryptMessage.
std::vector<uint8_t> Encrypt(const RecordCipher& cipher, const uint8_t* record)
{
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(cipher.EncryptMessage(record, length, data));
    if (data == nullptr)
        return {};
    // Takes the cipher buffer so it is freed once the bytes are copied.
    Tollbeck::ScopedRecord owned(data);
    // The buffer must be a block of the process heap no shorter than the reported length.
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, data), static_cast<SIZE_T>(length));
    return std::vector<uint8_t>(data, data + length);
}

// Builds the UnicodeString that WriteLogRequestMessage takes from a wide literal.
Core::UnicodeString Unicode(const wchar_t* text)
{
    Core::UnicodeString result;
    result = text;
    return result;
}

// Known answers from openssl enc -aes-128-cbc with the protocol key and IV (PKCS#7).
struct Vector
{
    const char* label;
    const char* record;
    const char* cipher;
};
// HexBytes reads each string; the spaces in records only separate the fields. The third vector is
// 16 bytes long, so its cipher text is two blocks.
const Vector Vectors[] = {
    {"success", "5541 0000 08000000", "b209ca227e83c515b1f4e15580ca6cc4"},
    {"error 14 without text", "5541 0100 0e000000 0e000000 0000", "5b6ad181922c170e607f9923eab744c8"},
    {"register answer, one full block of padding", "5541 0300 10000000 02000000 00000000",
     "c486f1e0b1b0fb1487774c3b6927635c7f3c94b0226b95eb2d0d640ad65e878c"},
    {"log Running", "5541 1200 24000000 0400 0000 000102c0 ffffffff 5200 7500 6e00 6e00 6900 6e00 6700 0000",
     "3e7f0c3c54e6f85ec91eaa0f1f6b9431402883bc0039cde41cf6c7c35f97e47c7bc4b2b3c7195ace7077000175c75e22"},
    {"register Updater",
     "5541 0200 2c000000 55706461746572 0000000000000000000000000000000000000000000000000000 000000",
     "5bcbd80f6b6122ee36a50c5d77f885269d8335f7a712dbdcd938dc42ec867f812fcfc1711b616690bb80b7262a6698b2"},
};

// Each vector must come out the same from the coordinator and from Core AES.
TEST(RecordCipherTest, EncryptMessageMatchesTheKnownAnswersAndCoreAES)
{
    RecordCipher cipher;
    CoreCipher core;
    for (const Vector& vector : Vectors) {
        SCOPED_TRACE(vector.label);
        const std::vector<uint8_t> record = HexBytes(vector.record);
        // Catches a vector whose size field disagrees with its own hex before any cipher bytes are
        // compared.
        ASSERT_EQ(record.size(), Tollbeck::GetRecordSize(record.data()));
        EXPECT_EQ(ToHex(HexBytes(vector.cipher)), ToHex(Encrypt(cipher, record.data())));
        EXPECT_EQ(ToHex(HexBytes(vector.cipher)),
                  ToHex(core.Encrypt(record.data(), static_cast<int32_t>(record.size()))));
    }
}

// DecryptMessage hands back a new record buffer and its length, which ScopedRecord then frees.
TEST(RecordCipherTest, DecryptMessageRecoversTheKnownAnswers)
{
    RecordCipher cipher;
    for (const Vector& vector : Vectors) {
        SCOPED_TRACE(vector.label);
        const std::vector<uint8_t> data = HexBytes(vector.cipher);
        uint8_t* record = nullptr;
        uint32_t recordLength = 0;
        ASSERT_TRUE(
            cipher.DecryptMessage(data.data(), static_cast<uint32_t>(data.size()), record, recordLength));
        Tollbeck::ScopedRecord owned(record);
        EXPECT_EQ(ToHex(HexBytes(vector.record)), ToHex(record, recordLength));
    }
}

TEST(RecordCipherTest, RecordsCrossBetweenCoreAESAndTheCoordinatorByteForByte)
{
    // 1000 wide characters make a record of many blocks, beside the short ones.
    const std::wstring longText(1000, L'w');
    const std::function<Tollbeck::ITollbeckMessage*()> makers[] = {
        [] { return new Tollbeck::SuccessResponseMessage(); },
        [] { return new Tollbeck::ErrorResponseMessage(9, L"Not in client state"); },
        [] { return new Tollbeck::ErrorResponseMessage(0xFFFFFFFF, L"Logger::Write() failed"); },
        [] { return new Tollbeck::RegisterClientRequestMessage("Service"); },
        [] { return new Tollbeck::RegisterClientResponseMessage(2, 0); },
        [] { return new Tollbeck::GetSessionIDRequestMessage(); },
        [] {
            // Arbitrary key bytes, only for carrying through the record.
            const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
            return new Tollbeck::GetSessionIDResponseMessage(123456789, key);
        },
        [] { return new Tollbeck::WriteLogRequestMessage(4, 0xC0020100, Unicode(L"Running"), 0xFFFFFFFF); },
        [&longText] {
            return new Tollbeck::WriteLogRequestMessage(1, 0xC0020101, Unicode(longText.c_str()), 3);
        },
    };
    RecordCipher cipher;
    CoreCipher core;
    for (const auto& make : makers) {
        // ScopedMessage deletes the message once ToRecord has produced the record, which
        // ScopedRecord owns.
        Tollbeck::ScopedRecord record(Tollbeck::ScopedMessage(make())->ToRecord());
        ASSERT_TRUE(record.IsValid());
        const uint32_t size = Tollbeck::GetRecordSize(record.Get());
        SCOPED_TRACE(size);
        const std::vector<uint8_t> plain(record.Get(), record.Get() + size);

        // Client to coordinator: Core AES enciphers, the coordinator deciphers and rebuilds.
        const std::vector<uint8_t> fromClient = core.Encrypt(plain.data(), static_cast<int32_t>(size));
        // Whole blocks plus padding: a 36-byte record gives 48 bytes.
        EXPECT_EQ(16u * (size / 16 + 1), fromClient.size());
        uint8_t* received = nullptr;
        uint32_t receivedLength = 0;
        ASSERT_TRUE(cipher.DecryptMessage(fromClient.data(), static_cast<uint32_t>(fromClient.size()),
                                          received, receivedLength));
        Tollbeck::ScopedRecord ownedReceived(received);
        EXPECT_EQ(ToHex(plain), ToHex(received, receivedLength));
        Tollbeck::ITollbeckMessage* rebuilt = nullptr;
        // The deciphered bytes must also parse back into a message of the type that was sent.
        ASSERT_TRUE(Tollbeck::CreateMessage(received, receivedLength, rebuilt));
        Tollbeck::ScopedMessage ownedRebuilt(rebuilt);
        EXPECT_EQ(Tollbeck::GetRecordType(record.Get()), rebuilt->GetType());

        // Coordinator to client: the same bytes on the wire, and Core AES gets the record back.
        const std::vector<uint8_t> fromCoordinator = Encrypt(cipher, record.Get());
        // Both sides start each record from the IV, so the same record gives the same wire bytes
        // in either direction.
        EXPECT_EQ(ToHex(fromClient), ToHex(fromCoordinator));
        const std::vector<uint8_t> back = core.Decrypt(fromCoordinator);
        // Core's decryption may keep padding, so only the first plain.size() bytes are compared.
        ASSERT_GE(back.size(), plain.size());
        EXPECT_EQ(ToHex(plain), ToHex(back.data(), plain.size()));
    }
}

TEST(RecordCipherTest, CipherLengthIsTheSizeRoundedUpToTheNextWholeBlock)
{
    struct Row
    {
        uint32_t size;
        uint32_t cipherLength;
    };
    // Padding always adds at least one byte: 16 goes to 32 and 32 to 48, while 44 rounds up to 48.
    static const Row rows[] = {{8, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}, {36, 48}, {44, 48}};
    RecordCipher cipher;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        Tollbeck::ScopedRecord record(Tollbeck::AllocateRecord(row.size, 0));
        ASSERT_TRUE(record.IsValid());
        // Only the size field's bytes are enciphered, whatever lies behind them.
        uint8_t* data = nullptr;
        uint32_t length = 0;
        // The length comes from the record's size field, not from the size of its allocation.
        ASSERT_TRUE(cipher.EncryptMessage(record.Get(), length, data));
        Tollbeck::ScopedRecord owned(data);
        EXPECT_EQ(row.cipherLength, length);
        uint8_t* plain = nullptr;
        uint32_t plainLength = 0;
        ASSERT_TRUE(cipher.DecryptMessage(data, length, plain, plainLength));
        Tollbeck::ScopedRecord ownedPlain(plain);
        // Deciphering strips the padding again, giving back the size field's count.
        EXPECT_EQ(row.size, plainLength);
    }
}

TEST(RecordCipherTest, EveryRecordStartsFromTheIV)
{
    RecordCipher cipher;
    const std::vector<uint8_t> record = HexBytes("5541 0300 10000000 02000000 00000000");
    // Two calls on one cipher with the same record must not chain the second onto the first.
    const std::vector<uint8_t> first = Encrypt(cipher, record.data());
    const std::vector<uint8_t> second = Encrypt(cipher, record.data());
    // A 16-byte record takes a full block of padding.
    EXPECT_EQ(32u, first.size());
    EXPECT_EQ(ToHex(first), ToHex(second));
}

TEST(RecordCipherTest, BrokenCipherTextFailsCleanly)
{
    struct Row
    {
        const char* label;
        const char* data;
    };
    // Lengths that are zero or not whole blocks, final blocks with bad padding, and bad padding
    // behind a good first block.
    static const Row rows[] = {
        {"0 bytes", ""},
        {"15 bytes", "b209ca227e83c515b1f4e15580ca6c"},
        {"17 bytes", "b209ca227e83c515b1f4e15580ca6cc4 00"},
        {"a block and a half", "b209ca227e83c515b1f4e15580ca6cc4 5b6ad181922c170e"},
        {"padding byte 0x11", "bebbe51635a9cf26f9f617b2a2e7c0e7"},
        {"padding byte 0x00", "395dad2cff2b3617ad9a50c52f48815e"},
        {"padding bytes that disagree", "fbd5f0c9d5629c7df36e8aa0115e0d0a"},
        {"padding 0x11 behind a good block",
         "b209ca227e83c515b1f4e15580ca6cc4 bebbe51635a9cf26f9f617b2a2e7c0e7"},
    };
    RecordCipher cipher;
    uint8_t sentinel = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<uint8_t> data = HexBytes(row.data);
        // A readable byte even for the empty row, so only the length can make it fail.
        data.reserve(1);
        // Sentinels let the test see that a refusal leaves both outputs untouched.
        uint8_t* record = &sentinel;
        uint32_t recordLength = 4242;
        EXPECT_FALSE(cipher.DecryptMessage(data.data() != nullptr ? data.data() : &sentinel,
                                           static_cast<uint32_t>(data.size()), record, recordLength));
        EXPECT_EQ(&sentinel, record);
        EXPECT_EQ(4242u, recordLength);
    }
    uint8_t* record = &sentinel;
    uint32_t recordLength = 4242;
    // A null input is refused even with a valid block length; only the record pointer is checked
    // afterwards.
    EXPECT_FALSE(cipher.DecryptMessage(nullptr, 16, record, recordLength));
    EXPECT_EQ(&sentinel, record);
}

TEST(RecordCipherTest, BlockOfPurePaddingDecryptsToNothingThatTheFactoryRefuses)
{
    // openssl's encipherment of the empty text: legitimate cipher text holding no record.
    const std::vector<uint8_t> data = HexBytes("28a599a5038c0e8796a5eaabac23c85b");
    RecordCipher cipher;
    uint8_t* record = nullptr;
    uint32_t recordLength = 4242;
    // One block of pure padding is accepted and yields zero plain bytes.
    ASSERT_TRUE(cipher.DecryptMessage(data.data(), 16, record, recordLength));
    Tollbeck::ScopedRecord owned(record);
    // Even an empty result comes back as an allocated buffer, which ScopedRecord frees.
    EXPECT_NE(nullptr, record);
    EXPECT_EQ(0u, recordLength);
    Tollbeck::ITollbeckMessage* message = nullptr;
    // The factory, not the cipher, refuses a record of zero bytes.
    EXPECT_FALSE(Tollbeck::CreateMessage(record, recordLength, message));
    EXPECT_EQ(nullptr, message);
}

TEST(RecordCipherTest, ShortPlainTextIsNoRecord)
{
    // A valid cipher text of 5 plain bytes: deciphered as it is, then refused as a record.
    CoreCipher core;
    const uint8_t fiveBytes[5] = {0x55, 0x41, 0x00, 0x00, 0x08};
    // Five bytes padded to a single block.
    const std::vector<uint8_t> data = core.Encrypt(fiveBytes, 5);
    RecordCipher cipher;
    uint8_t* record = nullptr;
    uint32_t recordLength = 0;
    ASSERT_TRUE(cipher.DecryptMessage(data.data(), static_cast<uint32_t>(data.size()), record, recordLength));
    Tollbeck::ScopedRecord owned(record);
    // The cipher gives back all five bytes; the factory refuses them afterwards.
    EXPECT_EQ(5u, recordLength);
    Tollbeck::ITollbeckMessage* message = nullptr;
    EXPECT_FALSE(Tollbeck::CreateMessage(record, recordLength, message));
}

TEST(RecordCipherTest, EncryptMessageRefusesWhatIsNoRecord)
{
    RecordCipher cipher;
    struct Row
    {
        const char* label;
        const char* record;
    };
    static const Row rows[] = {
        {"size field 0", "5541 0000 00000000"},
        {"size field 7", "5541 0000 07000000"},
        {"size field with no 32-bit cipher length", "5541 0000 f8ffffff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> record = HexBytes(row.record);
        uint8_t sentinel = 0;
        uint8_t* data = &sentinel;
        uint32_t length = 99;
        // Size fields of 0 and 7 are refused even though 8 bytes are present.
        EXPECT_FALSE(cipher.EncryptMessage(record.data(), length, data));
        // Refusal leaves the output pointer and length as they were.
        EXPECT_EQ(&sentinel, data);
        EXPECT_EQ(99u, length);
    }
    uint8_t* data = nullptr;
    uint32_t length = 99;
    // A null record is refused as well.
    EXPECT_FALSE(cipher.EncryptMessage(nullptr, length, data));
    EXPECT_EQ(nullptr, data);
}

TEST(RecordCipherTest, OneCipherServesSeveralThreads)
{
    // The coordinator's connections run on pool threads at once; the cipher keeps no state.
    RecordCipher cipher;
    const std::vector<uint8_t> record = HexBytes(Vectors[3].record);
    const std::string expected = ToHex(HexBytes(Vectors[3].cipher));
    // One Work per thread, so each counts its own mismatches with no shared writes.
    struct Work
    {
        const RecordCipher* cipher;
        const uint8_t* record;
        std::string expected;
        int mismatches;
    };
    Work work[4];
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        work[i] = Work{&cipher, record.data(), expected, 0};
        threads[i] = CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                Work* w = static_cast<Work*>(parameter);
                for (int round = 0; round < 200; ++round) {
                    uint8_t* data = nullptr;
                    uint32_t length = 0;
                    if (!w->cipher->EncryptMessage(w->record, length, data)) {
                        ++w->mismatches;
                        continue;
                    }
                    if (ToHex(data, length) != w->expected)
                        ++w->mismatches;
                    uint8_t* plain = nullptr;
                    uint32_t plainLength = 0;
                    // 36 is the length of the fourth vector's record, compared byte for byte after
                    // the round trip.
                    if (!w->cipher->DecryptMessage(data, length, plain, plainLength) || plainLength != 36 ||
                        std::memcmp(plain, w->record, 36) != 0)
                        ++w->mismatches;
                    Tollbeck::FreeRecord(plain);
                    Tollbeck::FreeRecord(data);
                }
                return 0;
            },
            &work[i], 0, nullptr);
        ASSERT_NE(nullptr, threads[i]) << "CreateThread " << GetLastError();
    }
    // Waits for all four threads, for up to 60 seconds.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(4, threads, TRUE, 60000));
    for (int i = 0; i < 4; ++i) {
        CloseHandle(threads[i]);
        EXPECT_EQ(0, work[i].mismatches) << "thread " << i;
    }
}

}  // namespace

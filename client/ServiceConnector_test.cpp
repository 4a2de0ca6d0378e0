/*
 * Tests ServiceConnector in two layers: its Encrypt/Decrypt pair, called directly on a connector
 * built with only a null argument, and its SendRequest exchange over a named pipe against a
 * ScriptedPipeServer. The server's callback picks each reply by request index. Each test then
 * checks the ClientResult, the answer's message type, the tail of the trace captured by
 * RecordingSink, and whether the connection was kept or reopened (ConnectionCount). The last tests
 * share one connector between threads, or end a thread in the middle of an exchange, to check that
 * ExchangeLock lets one exchange run at a time and that a dead holder leaves the next exchange a
 * fresh connection. Each server must be built on the same PipeName its connector gets; row loops
 * add a suffix per row.
 */
#include "client/ServiceConnector.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/ClientResult.h"
#include "core/UnicodeString.h"
#include "core/win32/ScopedHandle.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/ClientTestSupport.h"
#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"
#include "testing/ScriptedPipeServer.h"
#include "testing/TestEvent.h"

namespace {

using ClientTesting::AnswerAlways;
using ClientTesting::LetItWaitBeforeItIsEnded;
using ClientTesting::PipeName;
using ClientTesting::RecordingSink;
using Testing::HexBytes;
using Testing::PipeReply;
using Testing::ScriptedPipeServer;
using Testing::ToHex;
using Tollbeck::ITollbeckMessage;
using Tollbeck::ServiceConnector;
namespace ClientResult = Tollbeck::ClientResult;

// Every wait on the server is bounded by this; none is expected to come near it.
const DWORD Timeout = 15000;
// The I/O time-out of connectors whose server answers at once.
const uint32_t PatientIo = 15000;
// The I/O time-out of connectors whose server is scripted to stay silent.
const uint32_t ShortIo = 300;
// The I/O time-out where an answer comes in pieces, up to a byte at a time, or stops short.
const uint32_t PieceIo = 1500;

// The 44-byte register record of "Updater" and its AES-128-CBC ciphertext under the protocol
// key and IV, computed with openssl enc -aes-128-cbc (PKCS#7).
const char* const UpdaterRegisterRecord =
    "554102002C000000 55706461746572 0000000000000000000000000000000000000000000000000000000000";
// Expected output of Encrypt and the exact bytes the scripted server receives, so any change to
// the key, IV, padding or record layout must be matched here.
const char* const UpdaterRegisterCipher =
    "5bcbd80f6b6122ee36a50c5d77f885269d8335f7a712dbdcd938dc42ec867f812fcfc1711b616690bb80b7262a6698b2";
// The register answer (status 2, flag 0) and its ciphertext, the same way.
const char* const RegisteredAnswerRecord = "5541030010000000 02000000 00000000";
// These 32 bytes are the 16-byte record plus a whole block of padding, which is why the trace
// reports Response Length=32 and Decrypted Length=16.
const char* const RegisteredAnswerCipher = "c486f1e0b1b0fb1487774c3b6927635c7f3c94b0226b95eb2d0d640ad65e878c";

// The trace's hexadecimal form: upper case, no separators.
std::string UpperHex(const std::vector<uint8_t>& bytes)
{
    // ToHex yields lower case, which the comparisons with the lower-case cipher constants rely on;
    // each character is raised to match the trace. The unsigned char cast keeps toupper away from
    // negative values.
    std::string hex = ToHex(bytes);
    for (char& c : hex)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::vector<uint8_t> Encipher(const std::vector<uint8_t>& plain)
{
    // Uses the protocol's own key and IV, so the result is what a real server would send and what
    // the connector's Decrypt must accept.
    return Testing::EncipherForPipe(plain, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
}

std::vector<uint8_t> Record(const ITollbeckMessage& message)
{
    // ToRecord hands over a heap record; its length is read back from its own header by
    // GetRecordSize, so the vector's size is whatever the header's size field says.
    uint8_t* record = message.ToRecord();
    // Copied before FreeRecord, because the record must not be used after it is freed.
    std::vector<uint8_t> bytes(record, record + Tollbeck::GetRecordSize(record));
    Tollbeck::FreeRecord(record);
    return bytes;
}

std::vector<uint8_t> SuccessCipher()
{
    // The success record is header only (8 bytes), so this gives 16 enciphered bytes: one block of
    // record and padding.
    return Encipher(Record(Tollbeck::SuccessResponseMessage()));
}

// Owns an answer message the way callers do: Clear, then delete.
struct AnswerHolder
{
    // Wrapping the pointer in a ScopedMessage at destruction sends each answer through the same
    // release path a caller would use, so a test that leaks or double-frees an answer shows up
    // here.
    ~AnswerHolder() { Tollbeck::ScopedMessage owned(message); }
    ITollbeckMessage* message = nullptr;
};

// A request whose record is whatever the test says, to reach the paths our messages never take.
class CannedRequest : public ITollbeckMessage
{
public:
    // size 0: ToRecord gives null. Otherwise a zero-filled heap block of blockSize bytes with
    // sizeField in its header.
    CannedRequest(uint32_t blockSize, uint32_t sizeField) : blockSize(blockSize), sizeField(sizeField) {}
    // Only ever sent, never received, so it accepts no record.
    bool FromRecord(const uint8_t*, uint32_t) override { return false; }
    void Clear() override {}
    uint8_t* ToRecord() const override
    {
        // A block size of 0 makes ToRecord give null, the case SendRequest must refuse without
        // touching the pipe.
        if (blockSize == 0)
            return nullptr;
        // The block is zero-filled, so every byte past the header is 0 and only the header differs
        // between cases.
        uint8_t* record = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, blockSize));
        // The same first two bytes that begin every plain record in this file.
        record[0] = 0x55;
        record[1] = 0x41;
        // The size field is copied at offset 4 independently of blockSize, so it can claim more or
        // fewer bytes than the block holds: (16, 4000) claims more, (16, 6) claims less than a
        // header.
        memcpy(record + 4, &sizeField, sizeof(sizeField));
        return record;
    }
    // Type 0, matching the type bytes of the success record.
    uint16_t GetType() const override { return 0; }

private:
    uint32_t blockSize;
    uint32_t sizeField;
};

TEST(ServiceConnectorTest, EncryptGivesOneBlockMoreThanWholeBlocks)
{
    // Cipher length is always the next multiple of 16 above the size: 8→16, 15→16, 16→32 (a full
    // padding block), 17→32, 32→48, 44→48.
    static const struct
    {
        const char* label;
        uint32_t size;
        int32_t cipherLength;
    } rows[] = {
        {"header only", 8, 16},         {"one byte short of a block", 15, 16}, {"one whole block", 16, 32},
        {"a block and a byte", 17, 32}, {"register request", 44, 48},          {"two whole blocks", 32, 48},
    };
    // No pipe is named: Encrypt and Decrypt work without a connection.
    ServiceConnector connector(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        uint8_t* record = Tollbeck::AllocateRecord(row.size, 0);
        ASSERT_NE(nullptr, record);
        // Bytes after the 8-byte header get i*13 (mod 256), so a dropped, shifted or zeroed byte
        // changes the comparison.
        for (uint32_t i = 8; i < row.size; ++i)
            record[i] = static_cast<uint8_t>(i * 13);
        // Starting at -1 means an Encrypt that left the length untouched cannot pass.
        int32_t length = -1;
        uint8_t* cipher = connector.Encrypt(record, &length);
        ASSERT_NE(nullptr, cipher);
        EXPECT_EQ(row.cipherLength, length);
        uint32_t plainLength = 0;
        // The round trip must give back exactly row.size bytes: the padding added by Encrypt is
        // stripped by Decrypt.
        uint8_t* plain = connector.Decrypt(cipher, static_cast<uint32_t>(length), &plainLength);
        ASSERT_NE(nullptr, plain);
        EXPECT_EQ(row.size, plainLength);
        EXPECT_EQ(ToHex(record, row.size), ToHex(plain, row.size));
        Tollbeck::FreeRecord(plain);
        Tollbeck::FreeRecord(cipher);
        Tollbeck::FreeRecord(record);
    }
}

TEST(ServiceConnectorTest, EncryptOfRegisterRecordMatchesKnownAnswer)
{
    ServiceConnector connector(nullptr);
    Tollbeck::RegisterClientRequestMessage request("Updater");
    uint8_t* record = request.ToRecord();
    ASSERT_NE(nullptr, record);
    // Pins the record layout first, so a mismatch in the cipher below can only come from the
    // cipher step itself.
    EXPECT_EQ(ToHex(HexBytes(UpdaterRegisterRecord)), ToHex(record, 44));
    int32_t length = 0;
    uint8_t* cipher = connector.Encrypt(record, &length);
    ASSERT_NE(nullptr, cipher);
    ASSERT_EQ(48, length);
    // A known ciphertext pins key, IV, mode and padding together.
    EXPECT_EQ(std::string(UpdaterRegisterCipher), ToHex(cipher, 48));

    uint32_t plainLength = 0;
    uint8_t* plain = connector.Decrypt(cipher, 48, &plainLength);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(44u, plainLength);
    EXPECT_EQ(ToHex(record, 44), ToHex(plain, 44));
    // The padding is gone and two more zero bytes follow the 48 deciphered ones.
    EXPECT_EQ(std::string(12, '0'), ToHex(plain + 44, 6));
    Tollbeck::FreeRecord(plain);
    Tollbeck::FreeRecord(cipher);
    Tollbeck::FreeRecord(record);
}

TEST(ServiceConnectorTest, EncryptRefusesNullAndShortSizeField)
{
    ServiceConnector connector(nullptr);
    int32_t length = 99;
    EXPECT_EQ(nullptr, connector.Encrypt(nullptr, &length));
    EXPECT_EQ(0, length);
    // A 16-byte buffer whose size field says 7, less than an 8-byte header: the size field is
    // refused, not the buffer.
    uint8_t record[16] = {0x55, 0x41, 0, 0, 7, 0, 0, 0};
    length = 99;
    EXPECT_EQ(nullptr, connector.Encrypt(record, &length));
    EXPECT_EQ(0, length);
}

TEST(ServiceConnectorTest, DecryptRefusesBrokenCipherText)
{
    // EncipherBlocksForPipe enciphers whole blocks as given, without adding padding, so each row's
    // last plain bytes become the padding Decrypt inspects. Byte 0 and byte 17 (more than a block)
    // are out of range, mixed bytes do not repeat one value, and a final 02 preceded by 11 is no
    // padding at all.
    static const struct
    {
        const char* label;
        std::vector<uint8_t> cipher;
    } rows[] = {
        {"padding byte 0", Testing::EncipherBlocksForPipe(HexBytes("5541000008000000 0808080808080800"),
                                                          Tollbeck::ProtocolKey, Tollbeck::ProtocolIV)},
        {"padding byte 17", Testing::EncipherBlocksForPipe(HexBytes("5541000008000000 0808080808080811"),
                                                           Tollbeck::ProtocolKey, Tollbeck::ProtocolIV)},
        {"padding bytes differ", Testing::EncipherBlocksForPipe(HexBytes("5541000008000000 0808080808070808"),
                                                                Tollbeck::ProtocolKey, Tollbeck::ProtocolIV)},
        {"last of two blocks unpadded",
         Testing::EncipherBlocksForPipe(
             HexBytes("5541000018000000 0000000000000000 1111111111111111 1111111111111102"),
             Tollbeck::ProtocolKey, Tollbeck::ProtocolIV)},
        {"not whole blocks", std::vector<uint8_t>(20, 0x42)},
        {"one byte", std::vector<uint8_t>(1, 0x42)},
    };
    ServiceConnector connector(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // 77 is not a valid result, so the expected 0 shows Decrypt cleared it.
        uint32_t plainLength = 77;
        uint8_t* plain =
            connector.Decrypt(row.cipher.data(), static_cast<uint32_t>(row.cipher.size()), &plainLength);
        EXPECT_EQ(nullptr, plain);
        EXPECT_EQ(0u, plainLength);
        Tollbeck::FreeRecord(plain);
    }
    uint32_t plainLength = 77;
    // A null cipher, and a real cipher with length 0, are both refused.
    EXPECT_EQ(nullptr, connector.Decrypt(nullptr, 16, &plainLength));
    EXPECT_EQ(nullptr, connector.Decrypt(rows[0].cipher.data(), 0, &plainLength));
}

TEST(ServiceConnectorTest, CipherReadsNothingPastItsInput)
{
    // Each input ends on the last readable byte before a no-access page.
    ServiceConnector connector(nullptr);
    // GuardPageBuffer puts the input right before a no-access page, so reading even one byte past
    // it faults. The 44-byte record is not a block multiple, so Encrypt must pad from a copy
    // rather than read 48 bytes of input.
    Testing::GuardPageBuffer recordPage(64);
    const std::vector<uint8_t> record = HexBytes(UpdaterRegisterRecord);
    const uint8_t* placed = recordPage.Place(record.data(), record.size());
    ASSERT_NE(nullptr, placed);
    int32_t length = 0;
    uint8_t* cipher = connector.Encrypt(placed, &length);
    ASSERT_NE(nullptr, cipher);
    EXPECT_EQ(std::string(UpdaterRegisterCipher), ToHex(cipher, 48));

    Testing::GuardPageBuffer cipherPage(64);
    // The 48 cipher bytes also end at the guard page; Decrypt must read exactly the length it is
    // given.
    const uint8_t* placedCipher = cipherPage.Place(cipher, 48);
    uint32_t plainLength = 0;
    uint8_t* plain = connector.Decrypt(placedCipher, 48, &plainLength);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(44u, plainLength);
    Tollbeck::FreeRecord(plain);
    Tollbeck::FreeRecord(cipher);
}

TEST(ServiceConnectorTest, DecryptOfOneBlockAnswerLeavesZerosBehindTheRecord)
{
    ServiceConnector connector(nullptr);
    const std::vector<uint8_t> cipher = SuccessCipher();
    // The 8-byte success record plus 8 bytes of padding fill one block.
    ASSERT_EQ(16u, cipher.size());
    uint32_t plainLength = 0;
    uint8_t* plain = connector.Decrypt(cipher.data(), 16, &plainLength);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(8u, plainLength);
    // 18 bytes are inspected: the 8-byte record, its 8 cleared padding bytes, and the two zero
    // bytes Decrypt leaves past the deciphered data, as in the register case (20 hex zeros).
    EXPECT_EQ("5541000008000000" + std::string(20, '0'), ToHex(plain, 18));
    Tollbeck::FreeRecord(plain);
}

TEST(ServiceConnectorTest, RegisterExchangeTracesWhatCrossesThePipe)
{
    RecordingSink sink;
    ScriptedPipeServer server(PipeName(), AnswerAlways(HexBytes(RegisteredAnswerCipher)));
    // The same pipe name as the server, and a time-out the server never comes near.
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    Tollbeck::RegisterClientRequestMessage request("Updater");
    AnswerHolder answer;
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    ASSERT_NE(nullptr, answer.message);
    ASSERT_EQ(Tollbeck::MessageType::RegisterClientResponse, answer.message->GetType());
    // The status the known answer record carries.
    EXPECT_EQ(2u, static_cast<Tollbeck::RegisterClientResponseMessage*>(answer.message)->GetStatus());
    // A successful exchange keeps the connection open for the next one.
    EXPECT_TRUE(connector.IsConnected());

    // The request went out as one 48-byte message, the known ciphertext.
    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // One request, one pipe message: the client does not split or repeat its write.
    EXPECT_EQ(std::string(UpdaterRegisterCipher), ToHex(requests[0]));

    // The trace has three lines per exchange: the plain request, the raw answer as read, then both
    // lengths followed by the deciphered record, each ending in CRLF.
    std::string expected = "INFO: Sending " + UpperHex(HexBytes(UpdaterRegisterRecord)) + "\r\n" +
                           "INFO: Receiving (Encrypted!) " + UpperHex(HexBytes(RegisteredAnswerCipher)) +
                           "\r\n" + "INFO: Receiving (Response Length=32)(Decrypted Length=16)" +
                           UpperHex(HexBytes(RegisteredAnswerRecord)) + "\r\n";
    EXPECT_EQ(expected, sink.Text());
}

// One scripted answer and what the exchange makes of it.
struct AnswerCase
{
    // Compared with the ClientResult values; answerType is only checked when this is Success.
    const char* label;
    std::vector<uint8_t> answer;
    int result;
    uint16_t answerType;   // when result is 1
    const char* traceEnd;  // the trace ends with this
    // False where the connector must close the pipe because it cannot know where the answer ends.
    bool staysConnected;
};

std::vector<uint8_t> PlainAnswer(const char* hex)
{
    // Enciphers a hand-written record with normal padding, so the cipher is always valid and only
    // the record is wrong.
    return Encipher(HexBytes(hex));
}

// An error answer that fills `total` enciphered bytes exactly (a text of 'x').
std::vector<uint8_t> ErrorAnswerOfCipherLength(uint32_t total)
{
    // total must be a multiple of 16 and at least 30. A whole-block record gets a full padding
    // block, so the record is total-16 bytes. 14 is the 8-byte header, a 4-byte code and a 2-byte
    // NUL; for example 1024 gives a 1008-byte record with (1008-14)/2 = 497 characters.
    uint32_t recordSize = total - 16;  // whole blocks: a full block of padding follows
    std::wstring text((recordSize - 14) / 2, L'x');
    Tollbeck::ErrorResponseMessage message(7, text.c_str());
    std::vector<uint8_t> record = Record(message);
    // Checks that the layout assumed above matches the message's real record size.
    EXPECT_EQ(recordSize, record.size());
    // The message is a local, so only Clear is needed to release what it holds.
    message.Clear();
    return Encipher(record);
}

TEST(ServiceConnectorTest, ScriptedAnswersGiveTheirResults)
{
    // Rows around the first read's size (1024), the 64 KiB cap, and records that are broken once
    // deciphered. A record the connector can measure but not rebuild gives AnswerNotRebuilt and
    // keeps the connection. An answer it cannot measure, one that is not whole blocks, or one past
    // the cap gives ReadFailed and closes it; those traces end right after the Sending line, so
    // nothing received is traced.
    const AnswerCase rows[] = {
        {"8-byte success answer in one read", SuccessCipher(), ClientResult::Success,
         Tollbeck::MessageType::SuccessResponse, "(Decrypted Length=8)5541000008000000\r\n", true},
        {"16-byte register answer in one read", HexBytes(RegisteredAnswerCipher), ClientResult::Success,
         Tollbeck::MessageType::RegisterClientResponse,
         "(Decrypted Length=16)55410300100000000200000000000000\r\n", true},
        {"error answer with text",
         Encipher(Record(Tollbeck::ErrorResponseMessage(9, L"Not in client state"))), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", true},
        // Around the first read's size: whole in one read, filling it with nothing left, and
        // one block more than it (the rest read in a second read).
        {"answer one block under the first read", ErrorAnswerOfCipherLength(1008), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", true},
        {"answer of the first read's size", ErrorAnswerOfCipherLength(1024), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", true},
        {"answer one block over the first read", ErrorAnswerOfCipherLength(1040), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", true},
        {"answer at the 64 KiB cap", ErrorAnswerOfCipherLength(65536), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", true},
        {"answer of type 21", PlainAnswer("5541150008000000"), ClientResult::AnswerNotRebuilt, 0,
         "ERROR: Deserialize failed\r\n", true},
        {"size field 17 in a 16-byte record", PlainAnswer("5541030011000000 02000000 00000000"),
         ClientResult::AnswerNotRebuilt, 0, "ERROR: Deserialize failed\r\n", true},
        {"size field 4", PlainAnswer("5541000004000000"), ClientResult::AnswerNotRebuilt, 0,
         "ERROR: Deserialize failed\r\n", true},
        // Records that do not say where they end, or say it is past the cap: nothing of what
        // may follow is left for the next exchange.
        {"size field 0xFFFFFFFF", PlainAnswer("55410100FFFFFFFF 09000000 4100"), ClientResult::ReadFailed, 0,
         "INFO: Sending 5541000008000000\r\nERROR: Failed\r\n", false},
        {"register answer shorter than its layout", PlainAnswer("554103000C000000 02000000"),
         ClientResult::AnswerNotRebuilt, 0, "ERROR: Deserialize failed\r\n", true},
        {"error text without its NUL", PlainAnswer("5541010014000000 09000000 41004100 41004100"),
         ClientResult::AnswerNotRebuilt, 0, "ERROR: Deserialize failed\r\n", true},
        {"error answer shorter than code and NUL", PlainAnswer("554101000C000000 09000000"),
         ClientResult::AnswerNotRebuilt, 0, "ERROR: Deserialize failed\r\n", true},
        {"plain text shorter than a header", PlainAnswer("55410000"), ClientResult::ReadFailed, 0,
         "INFO: Sending 5541000008000000\r\nERROR: Failed\r\n", false},
        {"invalid padding",
         Testing::EncipherBlocksForPipe(HexBytes("5541000008000000 0808080808080800"), Tollbeck::ProtocolKey,
                                        Tollbeck::ProtocolIV),
         ClientResult::AnswerNotRebuilt, 0, "ERROR: Failed to decrypt!\r\nERROR: Deserialize failed\r\n",
         true},
        {"20 bytes, not whole blocks", std::vector<uint8_t>(20, 0x42), ClientResult::ReadFailed, 0,
         "INFO: Sending 5541000008000000\r\nERROR: Failed\r\n", false},
        {"answer one block over the 64 KiB cap", ErrorAnswerOfCipherLength(65536 + 16),
         ClientResult::ReadFailed, 0, "INFO: Sending 5541000008000000\r\nERROR: Failed\r\n", false},
        {"answer of 1 MiB", std::vector<uint8_t>(1024 * 1024, 0x42), ClientResult::ReadFailed, 0,
         "INFO: Sending 5541000008000000\r\nERROR: Failed\r\n", false},
    };
    int rowNumber = 0;
    for (const AnswerCase& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets its own pipe name, so the server of an earlier row cannot take a later
        // row's connection.
        std::wstring name = PipeName(("-" + std::to_string(rowNumber++)).c_str());
        RecordingSink sink;
        ScriptedPipeServer server(name, AnswerAlways(row.answer));
        ServiceConnector connector(nullptr, name.c_str(), PatientIo);
        // Any message can serve as a request; its 8-byte record is the Sending line in the trace.
        Tollbeck::SuccessResponseMessage request;
        AnswerHolder answer;
        EXPECT_EQ(row.result, connector.SendRequest(&request, &answer.message));
        if (row.result == ClientResult::Success) {
            ASSERT_NE(nullptr, answer.message);
            EXPECT_EQ(row.answerType, answer.message->GetType());
        } else {
            // On any failure the answer pointer stays null, so nothing is left for the caller to
            // release.
            EXPECT_EQ(nullptr, answer.message);
        }
        std::string trace = sink.Text();
        std::string end = row.traceEnd;
        // Checked before substr so a short trace fails with its text, not with an out-of-range
        // start.
        ASSERT_GE(trace.size(), end.size()) << trace;
        EXPECT_EQ(end, trace.substr(trace.size() - end.size()));
        // Shows whether the connector gave up the pipe after this answer.
        EXPECT_EQ(row.staysConnected, connector.IsConnected());
    }
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    // from and to are offsets into bytes, with from ≤ to ≤ size.
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to);
}

// `bytes` cut at each of `cuts`, in order: the pieces a server writes one by one.
std::vector<std::vector<uint8_t>> Cut(const std::vector<uint8_t>& bytes, std::vector<size_t> cuts)
{
    std::vector<std::vector<uint8_t>> pieces;
    size_t from = 0;
    // The end is added as a last cut, so the final piece runs to the end: Cut(b, {16}) on 32 bytes
    // gives [0,16) and [16,32).
    cuts.push_back(bytes.size());
    for (size_t to : cuts) {
        pieces.push_back(Slice(bytes, from, to));
        from = to;
    }
    return pieces;
}

std::vector<std::vector<uint8_t>> ByteByByte(const std::vector<uint8_t>& bytes)
{
    std::vector<size_t> cuts;
    // Cuts at 1..size-1 give size one-byte pieces.
    for (size_t at = 1; at < bytes.size(); ++at)
        cuts.push_back(at);
    return Cut(bytes, cuts);
}

TEST(ServiceConnectorTest, AnswerInPiecesIsTakenWholeOrTheConnectionIsClosed)
{
    const std::vector<uint8_t> registered = HexBytes(RegisteredAnswerCipher);
    // 1040 bytes is one block more than the first read, so this answer always needs a second read.
    const std::vector<uint8_t> longer = ErrorAnswerOfCipherLength(1040);
    std::vector<uint8_t> twoAnswers = registered;
    twoAnswers.insert(twoAnswers.end(), registered.begin(), registered.end());
    // ReadFile_2 is the read that completes an answer once its first part is in; a time-out there
    // is reported with ERROR_TIMEOUT.
    const std::string timedOut = "ERROR: ReadFile_2() failed (" + std::to_string(ERROR_TIMEOUT) + ")\r\n";
    static const char* const Failed = "ERROR: Failed\r\n";
    const struct
    {
        const char* label;
        std::vector<std::vector<uint8_t>> pieces;  // of the first answer, each read on its own
        int result;
        uint16_t answerType;  // when result is 1
        std::string traceEnd;
        // 1 when the first answer was taken whole and the pipe kept; 2 when the connector closed
        // it and the second exchange connected again.
        size_t connections;  // once the second exchange is done
    } rows[] = {
        {"register answer in two writes at 16", Cut(registered, {16}), ClientResult::Success,
         Tollbeck::MessageType::RegisterClientResponse, "55410300100000000200000000000000\r\n", 1},
        {"register answer split inside its first block", Cut(registered, {5}), ClientResult::Success,
         Tollbeck::MessageType::RegisterClientResponse, "55410300100000000200000000000000\r\n", 1},
        {"register answer a byte at a time", ByteByByte(registered), ClientResult::Success,
         Tollbeck::MessageType::RegisterClientResponse, "55410300100000000200000000000000\r\n", 1},
        {"long answer split at 16", Cut(longer, {16}), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", 1},
        {"long answer split at the first read's size", Cut(longer, {1024}), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", 1},
        {"long answer in three pieces", Cut(longer, {16, 600}), ClientResult::Success,
         Tollbeck::MessageType::ErrorResponse, "00\r\n", 1},
        // Taken, and the connection closed with what came behind it.
        {"two answers in one write",
         {twoAnswers},
         ClientResult::Success,
         Tollbeck::MessageType::RegisterClientResponse,
         "55410300100000000200000000000000\r\n",
         2},
        {"register answer cut at 16",
         {Slice(registered, 0, 16)},
         ClientResult::ReadFailed,
         0,
         timedOut + Failed,
         2},
        {"long answer cut at 1024",
         {Slice(longer, 0, 1024)},
         ClientResult::ReadFailed,
         0,
         timedOut + Failed,
         2},
        {"record announcing 4000 bytes in 16",
         {PlainAnswer("55410300A00F0000 02000000 00000000")},
         ClientResult::ReadFailed,
         0,
         timedOut + Failed,
         2},
        {"5 bytes",
         {HexBytes("0102030405")},
         ClientResult::ReadFailed,
         0,
         std::string("ERROR: Not enough read\r\n") + Failed,
         2},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring name = PipeName(("-" + std::to_string(rowNumber++)).c_str());
        RecordingSink sink;
        // No answer buffer: each piece is written once the one before has been read.
        ScriptedPipeServer server(
            name,
            [&row](size_t index, const std::vector<uint8_t>&) {
                return index == 0
                           ? PipeReply::Pieces(row.pieces)
                           : PipeReply::Answer(Encipher(Record(Tollbeck::ErrorResponseMessage(5, L"next"))));
            },
            0);
        // PieceIo is long enough for every piece to arrive, and short enough that a truncated
        // answer fails quickly.
        ServiceConnector connector(nullptr, name.c_str(), PieceIo);
        Tollbeck::SuccessResponseMessage request;
        AnswerHolder first;
        EXPECT_EQ(row.result, connector.SendRequest(&request, &first.message));
        if (row.result == ClientResult::Success) {
            ASSERT_NE(nullptr, first.message);
            EXPECT_EQ(row.answerType, first.message->GetType());
        }
        std::string trace = sink.Text();
        ASSERT_GE(trace.size(), row.traceEnd.size()) << trace;
        EXPECT_EQ(row.traceEnd, trace.substr(trace.size() - row.traceEnd.size()));

        // The next exchange reads its own answer, never what is left of the first.
        AnswerHolder second;
        // If leftover bytes from the first answer were read here, the type or the code would
        // differ.
        ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &second.message));
        ASSERT_EQ(Tollbeck::MessageType::ErrorResponse, second.message->GetType());
        EXPECT_EQ(5u, static_cast<Tollbeck::ErrorResponseMessage*>(second.message)->GetCode());
        EXPECT_EQ(row.connections, server.ConnectionCount());
    }
}

TEST(ServiceConnectorTest, ErrorAnswerTextIsRebuilt)
{
    ScriptedPipeServer server(
        PipeName(),
        AnswerAlways(Encipher(Record(Tollbeck::ErrorResponseMessage(9, L"Not in client state")))));
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    Tollbeck::SuccessResponseMessage request;
    AnswerHolder answer;
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    ASSERT_EQ(Tollbeck::MessageType::ErrorResponse, answer.message->GetType());
    auto* error = static_cast<Tollbeck::ErrorResponseMessage*>(answer.message);
    EXPECT_EQ(9u, error->GetCode());
    // The code and the whole UTF-16 text survive the round trip through the pipe.
    EXPECT_EQ(std::wstring(L"Not in client state"), std::wstring(error->GetText()));
}

TEST(ServiceConnectorTest, NullRequestGives2WithoutTouchingThePipe)
{
    ScriptedPipeServer server(PipeName(), AnswerAlways(SuccessCipher()));
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    AnswerHolder answer;
    // A null request, and below a null answer pointer, are each refused with NoRequest before any
    // connection is made.
    EXPECT_EQ(ClientResult::NoRequest, connector.SendRequest(nullptr, &answer.message));
    Tollbeck::SuccessResponseMessage request;
    EXPECT_EQ(ClientResult::NoRequest, connector.SendRequest(&request, nullptr));
    EXPECT_FALSE(connector.IsConnected());
    // A real request afterwards is the first thing the server ever sees.
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    // Neither refused call reached the server: one connection, one request.
    EXPECT_EQ(1u, server.ConnectionCount());
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(ServiceConnectorTest, RequestWithoutRecordGives15WithoutTouchingThePipe)
{
    ScriptedPipeServer server(PipeName(), AnswerAlways(SuccessCipher()));
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    AnswerHolder answer;
    CannedRequest noRecord(0, 0);
    // ToRecord gives null here.
    EXPECT_EQ(ClientResult::RequestNotRecorded, connector.SendRequest(&noRecord, &answer.message));
    // A size field beyond the record's block would make the trace and the cipher read past it.
    CannedRequest overlong(16, 4000);
    EXPECT_EQ(ClientResult::RequestNotRecorded, connector.SendRequest(&overlong, &answer.message));
    EXPECT_FALSE(connector.IsConnected());
    Tollbeck::SuccessResponseMessage request;
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    // Only the real request reached the server; both refusals happened before the pipe was used.
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(ServiceConnectorTest, RecordThatCannotBeEncipheredGives18)
{
    RecordingSink sink;
    ScriptedPipeServer server(PipeName(), AnswerAlways(SuccessCipher()));
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    // The size field says 6, less than a header: the record is produced, but Encrypt refuses it.
    CannedRequest shortSize(16, 6);
    AnswerHolder answer;
    EXPECT_EQ(ClientResult::WriteFailed, connector.SendRequest(&shortSize, &answer.message));
    // The Sending line is written before encryption and shows 6 bytes, as many as the size field
    // claims; the encryption error then ends as WriteFailed.
    EXPECT_EQ(
        "INFO: Sending 554100000600\r\nERROR: Failed to encrypt the message\r\nERROR: WriteFile() failed\r\n",
        sink.Text());
    // Nothing was written: the connection stays usable.
    Tollbeck::SuccessResponseMessage request;
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    // Still one connection: a refusal before the write does not close the pipe.
    EXPECT_EQ(1u, server.ConnectionCount());
}

TEST(ServiceConnectorTest, AbsentCoordinatorGives12ThenPresentOneIsConnected)
{
    RecordingSink sink;
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    Tollbeck::SuccessResponseMessage request;
    AnswerHolder answer;
    // With no pipe of that name, SendRequest gives CannotConnect and traces only a warning.
    EXPECT_EQ(ClientResult::CannotConnect, connector.SendRequest(&request, &answer.message));
    EXPECT_FALSE(connector.IsConnected());
    EXPECT_EQ("WARNING: Named Pipe does not exist!\r\n", sink.Text());

    // The same connector connects once the server exists; the earlier failure leaves no state
    // behind.
    ScriptedPipeServer server(PipeName(), AnswerAlways(SuccessCipher()));
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    EXPECT_TRUE(connector.IsConnected());
}

TEST(ServiceConnectorTest, ConnectAndCloseAnswerAsDocumented)
{
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    // Connect, called directly, reports CannotConnect while no pipe exists.
    EXPECT_EQ(ClientResult::CannotConnect, connector.Connect());
    ScriptedPipeServer server(PipeName(), AnswerAlways(SuccessCipher()));
    EXPECT_EQ(ClientResult::Success, connector.Connect());
    EXPECT_TRUE(connector.IsConnected());
    EXPECT_TRUE(server.WaitForConnections(1, Timeout));
    // Close returns true when it closes an open connection and also when there is none.
    EXPECT_TRUE(connector.Close());
    EXPECT_FALSE(connector.IsConnected());
    EXPECT_TRUE(connector.Close());
}

// Runs on a thread of its own: Connect's result is the thread's exit code.
DWORD WINAPI ConnectOnce(void* parameter)
{
    // The exit code carries the ClientResult, cast back for the comparison in the test.
    return static_cast<DWORD>(static_cast<ServiceConnector*>(parameter)->Connect());
}

TEST(ServiceConnectorTest, EveryInstanceBusyGives12)
{
    // One instance only, taken by another client: the connector's waits run out.
    std::wstring name = PipeName();
    // One instance at most, with a 50 ms default wait, so a second client has nothing to connect
    // to.
    HANDLE instance =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         4096, 4096, 50, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, instance) << "CreateNamedPipeW " << GetLastError();
    // This client takes the only instance before the connector tries.
    HANDLE other =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << "CreateFileW " << GetLastError();

    ServiceConnector connector(nullptr, name.c_str(), PatientIo);
    EXPECT_EQ(ClientResult::CannotConnect, connector.Connect());
    EXPECT_FALSE(connector.IsConnected());
    // The client handle is closed before the pipe instance it is connected to.
    CloseHandle(other);
    CloseHandle(instance);
}

TEST(ServiceConnectorTest, BusyPipeWhoseMakerWaitsForeverGives12WithinTheIoTimeout)
{
    // The pipe's maker asks a client waiting for an instance to wait for ever.
    std::wstring name = PipeName();
    // NMPWAIT_WAIT_FOREVER as the pipe's default wait: the connector must bound the wait by its
    // own I/O time-out.
    HANDLE instance =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         4096, 4096, NMPWAIT_WAIT_FOREVER, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, instance) << "CreateNamedPipeW " << GetLastError();
    HANDLE other =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << "CreateFileW " << GetLastError();

    // ShortIo (300 ms) is the bound the connector must keep; Connect runs on a thread so a hang
    // shows as a time-out here.
    ServiceConnector connector(nullptr, name.c_str(), ShortIo);
    HANDLE connecting = CreateThread(nullptr, 0, ConnectOnce, &connector, 0, nullptr);
    ASSERT_NE(nullptr, connecting);
    // Well past the I/O time-out, yet far from for ever.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(connecting, 10 * ShortIo)) << "the connector still waits";
    // A thread still running is ended here rather than left using a connector on this stack frame
    // after the test returns.
    if (WaitForSingleObject(connecting, Timeout) != WAIT_OBJECT_0) {
        TerminateThread(connecting, 0);
        WaitForSingleObject(connecting, Timeout);
    }
    DWORD result = 0;
    GetExitCodeThread(connecting, &result);
    CloseHandle(connecting);
    EXPECT_EQ(static_cast<DWORD>(ClientResult::CannotConnect), result);
    CloseHandle(other);
    CloseHandle(instance);
}

TEST(ServiceConnectorTest, SilentServerTimesOutClosesAndNextRequestReconnects)
{
    RecordingSink sink;
    // The first request gets no answer at all; every later one gets a success answer.
    ScriptedPipeServer server(PipeName(), [](size_t index, const std::vector<uint8_t>&) {
        return index == 0 ? PipeReply::Silent() : PipeReply::Answer(SuccessCipher());
    });
    ServiceConnector connector(nullptr, PipeName().c_str(), ShortIo);
    Tollbeck::SuccessResponseMessage request;
    AnswerHolder answer;
    // After ShortIo the read times out, the exchange fails, and the connection is closed.
    EXPECT_EQ(ClientResult::ReadFailed, connector.SendRequest(&request, &answer.message));
    EXPECT_FALSE(connector.IsConnected());
    std::string expectedEnd =
        "ERROR: ReadFile_1() failed (" + std::to_string(ERROR_TIMEOUT) + ")\r\nERROR: Failed\r\n";
    std::string trace = sink.Text();
    ASSERT_GE(trace.size(), expectedEnd.size());
    EXPECT_EQ(expectedEnd, trace.substr(trace.size() - expectedEnd.size()));

    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    // The second request needed a new connection.
    EXPECT_EQ(2u, server.ConnectionCount());
}

TEST(ServiceConnectorTest, LateAnswerIsNeverTakenForTheNextRequest)
{
    // Manual reset, so it stays set for the server callback no matter when it looks.
    HANDLE releaseLate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, releaseLate);
    {
        // The first answer (status 7) comes only after the client gave up on it.
        ScriptedPipeServer server(PipeName(), [releaseLate](size_t index, const std::vector<uint8_t>&) {
            if (index == 0) {
                WaitForSingleObject(releaseLate, Timeout);
                return PipeReply::Answer(Encipher(Record(Tollbeck::RegisterClientResponseMessage(7, 0))));
            }
            return PipeReply::Answer(SuccessCipher());
        });
        ServiceConnector connector(nullptr, PipeName().c_str(), ShortIo);
        Tollbeck::SuccessResponseMessage request;
        AnswerHolder first;
        EXPECT_EQ(ClientResult::ReadFailed, connector.SendRequest(&request, &first.message));
        // Released only after the client gave up, so the late answer is written into the old
        // connection.
        SetEvent(releaseLate);

        // Kept open, the pipe would hand the late status-7 answer to this request.
        AnswerHolder second;
        ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &second.message));
        // Getting the success answer shows the late status-7 answer on the old pipe was never
        // read.
        EXPECT_EQ(Tollbeck::MessageType::SuccessResponse, second.message->GetType());
    }
    CloseHandle(releaseLate);
}

TEST(ServiceConnectorTest, DroppedConnectionGives17AndNextRequestReconnects)
{
    ScriptedPipeServer server(PipeName(), [](size_t index, const std::vector<uint8_t>&) {
        // The first request makes the server drop the connection instead of answering.
        return index == 0 ? PipeReply::Disconnect() : PipeReply::Answer(SuccessCipher());
    });
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    Tollbeck::SuccessResponseMessage request;
    AnswerHolder answer;
    EXPECT_EQ(ClientResult::ReadFailed, connector.SendRequest(&request, &answer.message));
    EXPECT_FALSE(connector.IsConnected());
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    EXPECT_EQ(2u, server.ConnectionCount());
}

TEST(ServiceConnectorTest, RestartedCoordinatorIsFoundAgain)
{
    RecordingSink sink;
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    Tollbeck::SuccessResponseMessage request;
    {
        // This server is destroyed at the end of the scope while the connector still holds its
        // handle.
        ScriptedPipeServer first(PipeName(), AnswerAlways(SuccessCipher()));
        AnswerHolder answer;
        ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    }
    ScriptedPipeServer second(PipeName(), AnswerAlways(SuccessCipher()));
    AnswerHolder failed;
    // The old handle leads nowhere: the write fails and the handle is given up.
    EXPECT_EQ(ClientResult::WriteFailed, connector.SendRequest(&request, &failed.message));
    EXPECT_FALSE(connector.IsConnected());
    std::string trace = sink.Text();
    // 27 is the length of the expected last line including CRLF.
    EXPECT_EQ("ERROR: WriteFile() failed\r\n", trace.substr(trace.size() - 27));
    AnswerHolder answer;
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    // The new server saw exactly the one connection made by the retry.
    EXPECT_EQ(1u, second.ConnectionCount());
}

TEST(ServiceConnectorTest, EightThreadsShareOneConnectorOneExchangeAtATime)
{
    const int Threads = 8;
    const int PerThread = 50;
    std::mutex seenLock;
    std::set<std::wstring> seenTexts;
    size_t malformed = 0;
    // The server deciphers and parses each request, and keeps its text in a set. 400 distinct
    // texts with no malformed request show that no two threads' bytes were mixed in the pipe.
    ScriptedPipeServer server(PipeName(), [&](size_t, const std::vector<uint8_t>& request) {
        std::vector<uint8_t> plain;
        ITollbeckMessage* message = nullptr;
        bool wellFormed =
            Testing::DecipherFromPipe(request, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV, plain) &&
            Tollbeck::CreateMessage(plain.data(), static_cast<uint32_t>(plain.size()), message) &&
            message->GetType() == Tollbeck::MessageType::WriteLogRequest;
        // The lock guards the set and the counter, and orders these writes before the main thread
        // reads them after the joins.
        std::lock_guard<std::mutex> guard(seenLock);
        if (wellFormed) {
            Core::UnicodeString text = static_cast<Tollbeck::WriteLogRequestMessage*>(message)->GetText();
            // The text is copied into the set here, before ScopedMessage releases the message
            // below.
            seenTexts.insert(text.data != nullptr ? text.data : L"");
        } else {
            ++malformed;
        }
        Tollbeck::ScopedMessage owned(message);
        return PipeReply::Answer(SuccessCipher());
    });

    RecordingSink sink;
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    std::vector<int> successes(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // Each thread writes only its own element of successes, so the counters need no lock.
        threads.emplace_back([&, t]() {
            for (int i = 0; i < PerThread; ++i) {
                std::wstring text = L"thread " + std::to_wstring(t) + L" entry " + std::to_wstring(i);
                Core::UnicodeString unicode;
                unicode = text.c_str();
                Tollbeck::WriteLogRequestMessage request(4, 0xC0020100, unicode, 0xFFFFFFFF);
                AnswerHolder answer;
                if (connector.SendRequest(&request, &answer.message) == ClientResult::Success &&
                    answer.message->GetType() == Tollbeck::MessageType::SuccessResponse)
                    ++successes[t];
                // The request is cleared by hand, the same owner's step used for answers.
                request.Clear();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(PerThread, successes[t]) << "thread " << t;
    EXPECT_EQ(static_cast<size_t>(Threads * PerThread), server.Requests().size());
    // All 400 exchanges shared one connection.
    EXPECT_EQ(1u, server.ConnectionCount());
    std::lock_guard<std::mutex> guard(seenLock);
    EXPECT_EQ(0u, malformed);
    EXPECT_EQ(static_cast<size_t>(Threads * PerThread), seenTexts.size());

    // Each exchange traced its three lines together, never interleaved with another's.
    std::string trace = sink.Text();
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find("\r\n", at);
        ASSERT_NE(std::string::npos, end);
        std::string line = trace.substr(at, end - at);
        static const char* const prefixes[] = {
            "INFO: Sending 55411200", "INFO: Receiving (Encrypted!) ",
            "INFO: Receiving (Response Length=16)(Decrypted Length=8)5541000008000000"};
        // The three lines of an exchange must come in order and together; the third fixes both
        // lengths of the 16-byte success answer.
        const char* prefix = prefixes[lineNumber % 3];
        ASSERT_EQ(0u, line.find(prefix)) << "line " << lineNumber << ": " << line;
        ++lineNumber;
        at = end + 2;
    }
    EXPECT_EQ(static_cast<size_t>(Threads * PerThread * 3), lineNumber);
}

TEST(ServiceConnectorTest, ExchangeLockStaysWithALiveHolderAndPassesOnWhenItLetsGo)
{
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, holding);
    ASSERT_NE(nullptr, letGo);
    std::thread holder([&] {
        // The holder keeps the lock until letGo; the 30 s bound only stops a failed test from
        // hanging.
        ServiceConnector::ExchangeLock lock(connector);
        SetEvent(holding);
        WaitForSingleObject(letGo, 30000);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holding, 10000));
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, taken);
    std::thread waiter([&] {
        ServiceConnector::ExchangeLock lock(connector);
        SetEvent(taken);
    });
    // Several looks at the holder pass while it runs: none may take the lock from it.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT),
              WaitForSingleObject(taken, 4 * ServiceConnector::AbandonCheckInterval));
    SetEvent(letGo);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken, 10000));
    holder.join();
    waiter.join();
    CloseHandle(holding);
    CloseHandle(letGo);
    CloseHandle(taken);
}

// One exchange on its own thread, its result and answer kept.
struct Exchanger
{
    ServiceConnector* connector;
    int result = -1;
    // -1 and 0xFFFF mark a result or type that was never written.
    uint16_t answerType = 0xFFFF;
};

DWORD WINAPI ExchangeOnce(void* parameter)
{
    Exchanger* exchanger = static_cast<Exchanger*>(parameter);
    Tollbeck::SuccessResponseMessage request;
    AnswerHolder answer;
    // Run on a thread that may be ended inside this call, in which case result keeps its marker.
    exchanger->result = exchanger->connector->SendRequest(&request, &answer.message);
    if (answer.message != nullptr)
        exchanger->answerType = answer.message->GetType();
    return 0;
}

TEST(ServiceConnectorTest, HolderTerminatedInsideAnExchangeLeavesTheNextToANewConnection)
{
    // The first answer stops after 5 bytes, read whole (no answer buffer): its reader is then
    // inside its read loop, and is ended there.
    ScriptedPipeServer server(
        PipeName(),
        [](size_t index, const std::vector<uint8_t>&) {
            // Five bytes are less than a block, so the reader waits inside its read loop for more
            // until PatientIo runs out.
            return index == 0 ? PipeReply::Answer(Slice(HexBytes(RegisteredAnswerCipher), 0, 5))
                              : PipeReply::Answer(SuccessCipher());
        },
        0);
    ServiceConnector connector(nullptr, PipeName().c_str(), PatientIo);
    Exchanger cutShort{&connector};
    Core::Win32::ScopedHandle cut(CreateThread(nullptr, 0, ExchangeOnce, &cutShort, 0, nullptr));
    ASSERT_TRUE(cut.IsValid());
    // Waiting until the 5 bytes were written, then giving the thread time to enter its read, puts
    // it in that read when it is ended.
    ASSERT_TRUE(server.WaitForAnswers(1, Timeout));
    LetItWaitBeforeItIsEnded();
    // Ended while holding the exchange lock and a half-read connection, with no cleanup run.
    ASSERT_TRUE(TerminateThread(cut.Get(), 1));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(cut.Get(), Timeout));

    Tollbeck::SuccessResponseMessage request;
    AnswerHolder answer;
    // The next exchange must take over the abandoned lock, drop the half-read connection and
    // connect again, which the count of 2 confirms.
    ASSERT_EQ(ClientResult::Success, connector.SendRequest(&request, &answer.message));
    EXPECT_EQ(Tollbeck::MessageType::SuccessResponse, answer.message->GetType());
    EXPECT_EQ(2u, server.ConnectionCount());
}

// A handle of the caller's own to the same object.
HANDLE Duplicate(HANDLE handle)
{
    HANDLE copy = nullptr;
    // A handle of the test's own stays valid whatever the connector later does with its handle to
    // the same object.
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

TEST(ServiceConnectorTest, EventSetDuringTheReadOfTheHolderAfterOneThatEndedNeverEndsItsExchange)
{
    enum class Set
    {
        EndedHoldersEvent,  // the event of the exchange whose thread was ended inside its read
        OwnEvent,           // the waiter's own event, while its read runs
    };
    static const struct
    {
        const char* label;
        Set set;
    } rows[] = {
        {"the ended holder's event", Set::EndedHoldersEvent},
        {"the waiter's own event", Set::OwnEvent},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring name = PipeName(("-" + std::to_string(rowNumber++)).c_str());
        // Declared before the server, so they outlive the server's callback, which captures them
        // by reference.
        Testing::TestEvent waiterAsked;
        Testing::TestEvent waiterAnswers;
        // The holder's answer stops after 5 bytes, read whole (no answer buffer): the holder is
        // then inside its read loop, and is ended there.
        ScriptedPipeServer server(
            name,
            [&](size_t index, const std::vector<uint8_t>&) {
                // The holder's answer is cut after 5 bytes, as in the test above.
                if (index == 0)
                    return PipeReply::Answer(Slice(HexBytes(RegisteredAnswerCipher), 0, 5));
                // Signals that the waiter's request arrived, then holds its answer until the test
                // releases it, so the waiter sits inside its read.
                waiterAsked.Set();
                waiterAnswers.Wait();
                return PipeReply::Answer(SuccessCipher());
            },
            0);
        ServiceConnector connector(nullptr, name.c_str(), PatientIo);

        Exchanger cutShort{&connector};
        Core::Win32::ScopedHandle holder(CreateThread(nullptr, 0, ExchangeOnce, &cutShort, 0, nullptr));
        ASSERT_TRUE(holder.IsValid());
        ASSERT_TRUE(server.WaitForAnswers(1, Timeout));
        // Duplicated before the holder is ended, so it names the event that holder's exchange
        // used.
        Core::Win32::ScopedHandle holdersEvent(Duplicate(connector.ExchangeEventForTesting()));
        ASSERT_TRUE(holdersEvent.IsValid());
        LetItWaitBeforeItIsEnded();
        TerminateThread(holder.Get(), 1);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holder.Get(), Timeout));

        // The next exchange takes over on a new connection; its answer is held back.
        Exchanger waiter{&connector};
        Core::Win32::ScopedHandle waiting(CreateThread(nullptr, 0, ExchangeOnce, &waiter, 0, nullptr));
        ASSERT_TRUE(waiting.IsValid());
        ASSERT_TRUE(waiterAsked.Wait());
        // OwnEvent is duplicated only now, while the waiter's exchange runs, so it names the
        // waiter's event.
        Core::Win32::ScopedHandle set(row.set == Set::OwnEvent
                                          ? Duplicate(connector.ExchangeEventForTesting())
                                          : Duplicate(holdersEvent.Get()));
        ASSERT_TRUE(set.IsValid());
        // Twice, the second time well after the waiter began its read: neither may end it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Setting the event must not count as the waiter's read completing; 200 ms each time
            // is long enough for an exchange that reacted to return.
            SetEvent(set.Get());
            EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(waiting.Get(), 200))
                << "the exchange returned while its read ran: " << waiter.result;
        }
        waiterAnswers.Set();
        // Once the answer is released, the waiter's exchange completes normally on its new
        // connection.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiting.Get(), Timeout));
        EXPECT_EQ(ClientResult::Success, waiter.result);
        EXPECT_EQ(Tollbeck::MessageType::SuccessResponse, waiter.answerType);
        EXPECT_EQ(2u, server.ConnectionCount());
    }
}

}  // namespace

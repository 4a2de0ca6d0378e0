#include "client/Client.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ClientResult.h"
#include "client/ClientTestSupport.h"
#include "client/ServiceConnector.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "testing/HexBytes.h"
#include "testing/ScriptedPipeServer.h"
#include "testing/StdoutCapture.h"

namespace {

using ClientTesting::AnswerAlways;
using ClientTesting::PipeName;
using ClientTesting::RecordingSink;
using Testing::HexBytes;
using Testing::PipeReply;
using Testing::ScriptedPipeServer;
using Testing::ToHex;
using Tollbeck::Client;
using Tollbeck::ITollbeckMessage;
namespace ClientResult = Tollbeck::ClientResult;

const uint32_t PatientIo = 15000;

std::vector<uint8_t> Encipher(const ITollbeckMessage& message)
{
    uint8_t* record = message.ToRecord();
    std::vector<uint8_t> plain(record, record + Tollbeck::GetRecordSize(record));
    Tollbeck::FreeRecord(record);
    return Testing::EncipherForPipe(plain, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
}

std::vector<uint8_t> Decipher(const std::vector<uint8_t>& cipher)
{
    std::vector<uint8_t> plain;
    EXPECT_TRUE(Testing::DecipherFromPipe(cipher, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV, plain));
    return plain;
}

int32_t StateOf(const Client& client)
{
    int32_t state = -1;
    EXPECT_EQ(ClientResult::Success, client.GetState(&state));
    return state;
}

TEST(ClientTest, NewClientIsNotRegisteredAndStateCanBeSet)
{
    Client client("Service");
    EXPECT_EQ(Client::StateNone, StateOf(client));
    EXPECT_STREQ("Service", client.GetClientName().data);
    ASSERT_NE(nullptr, client.GetConnector());
    EXPECT_FALSE(client.GetConnector()->IsConnected());
    EXPECT_EQ(ClientResult::Success, client.SetState(7));
    EXPECT_EQ(7, StateOf(client));
}

TEST(ClientTest, RegisterSendsTheModuleNameAndASecondRegisterSendsNothing)
{
    RecordingSink sink;
    ScriptedPipeServer server(PipeName(),
                              AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 1))));
    Client client("Updater", PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));

    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(48u, requests[0].size());
    std::vector<uint8_t> plain = Decipher(requests[0]);
    EXPECT_EQ("554102002c000000" + ToHex(reinterpret_cast<const uint8_t*>("Updater"), 7) +
                  std::string(58, '0'),
              ToHex(plain));
    EXPECT_EQ(0u, sink.Text().find("Register()\r\nINFO: Sending 554102002C000000"));

    EXPECT_EQ(ClientResult::WrongState, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
    // Had anything been sent, Register would have waited for its answer.
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(ClientTest, LongModuleNameRegistersUnderItsFirst32Characters)
{
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    ASSERT_EQ(40u, name.size());
    ScriptedPipeServer server(PipeName(),
                              AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0))));
    Client client(name.c_str(), PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::Success, client.Register());
    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(48u, requests[0].size());
    std::vector<uint8_t> plain = Decipher(requests[0]);
    ASSERT_EQ(44u, plain.size());
    EXPECT_EQ(name.substr(0, 32), std::string(reinterpret_cast<const char*>(plain.data() + 8), 32));
    for (size_t i = 40; i < 44; ++i)
        EXPECT_EQ(0, plain[i]) << "byte " << i;
}

TEST(ClientTest, AnswersOtherThanRegisteredGiveTheirResults)
{
    static const struct
    {
        const char* label;
        std::vector<uint8_t> answer;
        int result;
        int32_t state;
        const char* printed;
    } rows[] = {
        {"error answer 9", Encipher(Tollbeck::ErrorResponseMessage(9, L"Not in client state")),
         ClientResult::ErrorAnswer, Client::StateRegistering, "ERR-9 "},
        {"error answer 0xFFFFFFFF",
         Encipher(Tollbeck::ErrorResponseMessage(0xFFFFFFFF, L"Logger::Write() failed")),
         ClientResult::ErrorAnswer, Client::StateRegistering, "ERR--1 "},
        {"register answer status 1", Encipher(Tollbeck::RegisterClientResponseMessage(1, 0)),
         ClientResult::Success, Client::StateNone, ""},
        {"success answer", Encipher(Tollbeck::SuccessResponseMessage()), ClientResult::UnexpectedAnswer,
         Client::StateRegistering, ""},
        {"session answer",
         Encipher(Tollbeck::GetSessionIDResponseMessage(5, std::vector<uint8_t>(16, 1).data())),
         ClientResult::UnexpectedAnswer, Client::StateRegistering, ""},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring name = PipeName(("-" + std::to_string(rowNumber++)).c_str());
        ScriptedPipeServer server(name, AnswerAlways(row.answer));
        Client client("Service", name.c_str(), PatientIo);
        Testing::StdoutCapture capture;
        int result = client.Register();
        std::string printed = capture.Finish();
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.state, StateOf(client));
        EXPECT_EQ(std::string(row.printed), printed);
        // A registration that has begun cannot begin again; one that ended at 0 can.
        int again = client.Register();
        if (row.state == Client::StateNone)
            EXPECT_EQ(ClientResult::Success, again);
        else
            EXPECT_EQ(ClientResult::WrongState, again);
    }
}

TEST(ClientTest, FailedExchangeLeavesTheStateAtNone)
{
    ScriptedPipeServer server(PipeName(), [](size_t index, const std::vector<uint8_t>&) {
        return index == 0 ? PipeReply::Answer(HexBytes("0102030405"))
                          : PipeReply::Answer(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0)));
    });
    Client client("Service", PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::ReadFailed, client.Register());
    EXPECT_EQ(Client::StateNone, StateOf(client));
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

TEST(ClientTest, AbsentCoordinatorGives12ThenTheSameClientRegisters)
{
    Client client("Updater", PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::CannotConnect, client.Register());
    EXPECT_EQ(Client::StateNone, StateOf(client));
    EXPECT_FALSE(client.GetConnector()->IsConnected());

    ScriptedPipeServer server(PipeName(),
                              AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0))));
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

TEST(ClientTest, DestroyingTheClientClosesThePipe)
{
    {
        ScriptedPipeServer server(PipeName(),
                                  AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0))));
        {
            Client client("Service", PipeName().c_str(), PatientIo);
            ASSERT_EQ(ClientResult::Success, client.Register());
        }
        // The server's next read fails once the client's handle is gone; it then accepts anew,
        // so a second client is served on a second connection.
        Client second("Updater", PipeName().c_str(), PatientIo);
        EXPECT_EQ(ClientResult::Success, second.Register());
        EXPECT_EQ(2u, server.ConnectionCount());
    }
}

}  // namespace

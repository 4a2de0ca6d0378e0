/*
 * Drives the coordinator's pipe from many threads at once. Round clients register through
 * Tollbeck::Client and write entries whose texts come from Text. Other members open raw
 * PipeExchange connections to register and then leave, to send hostile bytes, or to send a request
 * past the size cap. Texts of entries answered as a success go to answered, and texts of clients
 * that left go to left, both under textsLock, so the event log can be checked against them
 * afterwards. The counters are raised with interlocked increments, and every failure is reported
 * to the shared verdict rather than returned.
 */
#include "tools/loadfault/CoordinatorLoad.h"

#include <memory>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "coordinator/Client.h"
#include "core/MutexLock.h"
#include "core/UnicodeString.h"
#include "protocol/MessageRecord.h"
#include "testing/CoordinatorRecords.h"
#include "testing/PipeExchange.h"
#include "tools/loadfault/Verdict.h"

namespace LoadFault {

namespace {

using Result = Testing::PipeExchange::Result;

// How long a hostile record is given to be (wrongly) answered.
const DWORD NoAnswerMs = 500;

// Results that say the pipe broke or a bounded wait ended, as a stop must make them.
bool IsBreak(int result)
{
    // RunUntilBroken treats only these three results as the client seeing its service go; any
    // other non-success result is reported as a failure.
    return result == Tollbeck::ClientResult::CannotConnect || result == Tollbeck::ClientResult::ReadFailed ||
           result == Tollbeck::ClientResult::WriteFailed;
}

// The registration answer of the coordinator: a register answer of status 2.
bool IsRegistered(const std::vector<uint8_t>& record)
{
    // At least 12 bytes are required before bytes 8 to 11 are read, so a shorter record, or one of
    // another type, counts as not registered.
    return record.size() >= 12 &&
           Tollbeck::GetRecordType(record.data()) == Tollbeck::MessageType::RegisterClientResponse &&
           record[8] == 2 && record[9] == 0 && record[10] == 0 && record[11] == 0;
}

}  // namespace

const char CoordinatorLoad::ModuleName[] = "LoadClient";

// Only copies its arguments and zeroes the counters; no connection is made until a member runs,
// and verdict is held by reference.
CoordinatorLoad::CoordinatorLoad(const std::wstring& pipe, const std::wstring& tag, DWORD ioTimeout,
                                 Verdict& verdict)
    : pipe(pipe), tag(tag), ioTimeout(ioTimeout), verdict(verdict), entries(0), served(0)
{
}

// Example: with tag p12t34, kind c, round 2, index 5 and sequence 7 the text is "load p12t34 c r2
// c5 n7"; tag, kind, round, index and sequence together keep the texts of a run apart.
std::wstring CoordinatorLoad::Text(const wchar_t* kind, int round, int index, long sequence) const
{
    return L"load " + tag + L" " + kind + L" r" + std::to_wstring(round) + L" c" + std::to_wstring(index) +
           L" n" + std::to_wstring(sequence);
}

void CoordinatorLoad::RunClient(int round, int index, int exchanges)
{
    Tollbeck::Client client(ModuleName, pipe.c_str(), ioTimeout);
    int32_t state = 0;
    // Registration must both return Success and leave the client in StateRegistered (GetState
    // answering 1); otherwise this client writes no entry.
    const int registered = client.Register();
    if (registered != Tollbeck::ClientResult::Success || client.GetState(&state) != 1 ||
        state != Tollbeck::Client::StateRegistered) {
        verdict.Fail("coordinator, round %d, client %d: registering gave %d (state %d)", round, index,
                     registered, static_cast<int>(state));
        return;
    }
    // Texts are gathered locally and merged once at the end, so the lock is taken once per client;
    // only entries answered with Success are kept, so a failed entry is never expected in the log.
    std::vector<std::wstring> done;
    for (int i = 0; i < exchanges; ++i) {
        const std::wstring text = Text(L"c", round, index, i);
        Core::UnicodeString unicode;
        unicode = text.c_str();
        int result;
        // i % 3 cycles the three forms: i = 0, 3, 6 give information entries, 1 and 4 warnings,
        // and 2 and 5 errors with ids 1002 and 1005.
        switch (i % 3) {
        case 0:
            result = client.LogInformation(unicode);
            break;
        case 1:
            result = client.LogWarning(0, unicode);
            break;
        default:
            result = client.LogError(1000 + i, unicode);
            break;
        }
        if (result != Tollbeck::ClientResult::Success) {
            verdict.Fail("coordinator, round %d, client %d: entry %d gave %d", round, index, i, result);
            // The first failure ends this client's entries; those already answered still go into
            // answered below.
            break;
        }
        done.push_back(text);
        InterlockedIncrement(&entries);
    }
    Core::MutexLock hold(textsLock);
    answered.insert(answered.end(), done.begin(), done.end());
}

void CoordinatorLoad::LeaveBeforeAnswers(int round, int count)
{
    for (int i = 0; i < count; ++i) {
        // A raw connection of its own lets this client close without ever reading the entry's
        // answer.
        Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        std::vector<uint8_t> answer;
        if (!connection.Connect(pipe, ioTimeout) ||
            !connection.SendRecord(Testing::RegisterRecord(ModuleName)) ||
            connection.ReadRecord(ioTimeout, answer) != Result::Answer || !IsRegistered(answer)) {
            verdict.Fail("coordinator, round %d: a client that was to leave could not register (%lu)", round,
                         connection.LastError());
            // A client that could not register sends nothing and adds no text, so left holds only
            // texts of registered clients.
            continue;
        }
        const std::wstring text = Text(L"left", round, 0, i);
        // Sent or not, the client leaves: the entry may be written once, never twice.
        connection.SendRecord(Testing::WriteLogRecord(Tollbeck::Client::InformationEventType,
                                                      Tollbeck::Client::InformationEventId, text.c_str(),
                                                      Tollbeck::Client::NoNumber));
        connection.Close();
        Core::MutexLock hold(textsLock);
        left.push_back(text);
    }
}

void CoordinatorLoad::SendHostileRecords()
{
    for (const Testing::HostileRecord& row : Testing::HostileRecords()) {
        Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        if (!connection.Connect(pipe, ioTimeout) || !connection.SendRaw(row.raw)) {
            verdict.Fail("coordinator, hostile record \"%s\": could not be sent (%lu)", row.label,
                         connection.LastError());
            continue;
        }
        std::vector<uint8_t> answer;
        // Waits only NoAnswerMs: an answer or a closed connection within that time is a failure,
        // and silence is the expected outcome.
        const Result hostile = connection.ReadMessage(NoAnswerMs, answer);
        if (hostile != Result::NoAnswer) {
            verdict.Fail("coordinator, hostile record \"%s\": %s instead of no answer", row.label,
                         hostile == Result::Answer ? "answered" : "the connection ended");
            continue;
        }
        // The same connection must still register afterwards, showing the coordinator kept it open
        // after the hostile record.
        if (!connection.SendRecord(Testing::RegisterRecord(ModuleName)) ||
            connection.ReadRecord(ioTimeout, answer) != Result::Answer || !IsRegistered(answer))
            verdict.Fail(
                "coordinator, hostile record \"%s\": the registration after it was not answered (%lu)",
                row.label, connection.LastError());
    }
}

void CoordinatorLoad::SendOverCap()
{
    Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    if (!connection.Connect(pipe, ioTimeout)) {
        verdict.Fail("coordinator, over the cap: cannot connect (%lu)", connection.LastError());
        return;
    }
    // One byte more than MaxRequestSize, every byte 0x5A.
    const std::vector<uint8_t> request(Tollbeck::Service::Client::MaxRequestSize + 1, 0x5A);
    // The coordinator may close the connection before the whole message is written.
    Result result = Result::Closed;
    std::vector<uint8_t> answer;
    if (connection.SendRaw(request))
        result = connection.ReadMessage(ioTimeout, answer);
    else if (connection.LastError() == WAIT_TIMEOUT)
        result = Result::NoAnswer;
    if (result != Result::Closed)
        verdict.Fail("coordinator, over the cap: %s, not a closed connection",
                     result == Result::Answer     ? "answered"
                     : result == Result::NoAnswer ? "still open"
                                                  : "failed");
}

ClientEnd CoordinatorLoad::RunUntilBroken(int index, StopRun& run)
{
    // at stays 0 unless the end is reached, and StopUnderLoad skips ends whose at is 0.
    ClientEnd end = {false, 0, 0};
    Tollbeck::Client client(ModuleName, pipe.c_str(), ioTimeout);
    int result = client.Register();
    int32_t state = 0;
    // A Success that does not reach StateRegistered becomes UnexpectedAnswer, which is neither
    // success nor a break, so it is reported below.
    if (result == Tollbeck::ClientResult::Success &&
        (client.GetState(&state) != 1 || state != Tollbeck::Client::StateRegistered))
        result = Tollbeck::ClientResult::UnexpectedAnswer;
    for (long i = 0; result == Tollbeck::ClientResult::Success && GetTickCount64() < run.deadline; ++i) {
        const std::wstring text = Text(L"stop", 0, index, i);
        Core::UnicodeString unicode;
        unicode = text.c_str();
        result = client.LogInformation(unicode);
        // run.running is raised once per client, on its first answered entry, so StopUnderLoad can
        // wait until every client has been answered before it stops a service.
        if (result == Tollbeck::ClientResult::Success && ++end.exchanges == 1)
            InterlockedIncrement(&run.running);
    }
    end.at = GetTickCount64();
    // Reaching the deadline while still succeeding leaves sawBreak false without any failure being
    // reported.
    end.sawBreak = IsBreak(result);
    if (result != Tollbeck::ClientResult::Success && !end.sawBreak)
        verdict.Fail("coordinator, stop phase, client %d: result %d", index, result);
    return end;
}

bool CoordinatorLoad::ServeOnce(std::wstring& text)
{
    Tollbeck::Client client(ModuleName, pipe.c_str(), ioTimeout);
    // served is raised before the call, so overlapping calls still get distinct sequence numbers;
    // the first call's text ends in n1.
    text = Text(L"serve", 0, 0, InterlockedIncrement(&served));
    Core::UnicodeString unicode;
    unicode = text.c_str();
    const int registered = client.Register();
    // When registration fails, its result stands in for the write's, so the reported code is the
    // first one that was not Success.
    const int written =
        registered == Tollbeck::ClientResult::Success ? client.LogInformation(unicode) : registered;
    if (written != Tollbeck::ClientResult::Success)
        verdict.Fail("coordinator: registering and writing one entry gave %d", written);
    return written == Tollbeck::ClientResult::Success;
}

std::vector<std::wstring> CoordinatorLoad::AnsweredTexts() const
{
    // Returns a copy taken under the lock, so callers can read it while RunClient threads still
    // append.
    Core::MutexLock hold(textsLock);
    return answered;
}

std::vector<std::wstring> CoordinatorLoad::LeftTexts() const
{
    Core::MutexLock hold(textsLock);
    return left;
}

}  // namespace LoadFault

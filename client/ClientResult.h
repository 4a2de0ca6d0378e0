#ifndef CLIENT_CLIENTRESULT_H
#define CLIENT_CLIENTRESULT_H

namespace Tollbeck {

// The result codes of every operation of the coordinator's client (Client and its
// ServiceConnector). 1 is success; the programs compare against these numbers.
namespace ClientResult {
constexpr int Success = 1;
constexpr int NoRequest = 2;            // no request message was given
constexpr int OutOfMemory = 3;          // the receive buffer could not grow
constexpr int WrongState = 9;           // registering: begun already; writing a log entry: not registered
constexpr int CannotConnect = 12;       // the coordinator's pipe could not be opened
constexpr int ErrorAnswer = 13;         // the coordinator answered with an error message
constexpr int RequestNotRecorded = 15;  // the request could not be turned into a record
constexpr int AnswerNotRebuilt = 16;    // the answer could not be deciphered or rebuilt
constexpr int ReadFailed = 17;          // reading the answer failed, timed out, was short or too long
constexpr int WriteFailed = 18;         // enciphering or writing the request failed
constexpr int UnexpectedAnswer = 19;    // the answer was of a type the call does not expect
}  // namespace ClientResult

}  // namespace Tollbeck

#endif  // CLIENT_CLIENTRESULT_H

// pipeprobe: a test tool, not part of the product. Connects to a message-mode pipe and runs
// steps on that one connection, printing one line per read:
//
//   pipeprobe "<pipe name>" [--timeout=MS] [--connect-timeout=MS] step...
//     raw:<hex>      send the bytes as one pipe message ("raw:" alone sends 0 bytes)
//     record:<hex>   send the plain record enciphered with the protocol key (Core::Crypto::AES)
//     read           read one answer: "ANSWER <deciphered hex>", "UNDECIPHERABLE <hex>",
//                    "NO ANSWER" (nothing within the time-out), "CLOSED" or "FAILED <code>"
//     readraw        as read, printing the cipher bytes: "ANSWER <hex>"
//     close          close the connection
//
// Exit code 0 when every step ran, 1 for a bad command line, 2 when the pipe cannot be
// opened, 3 when a send fails.

#include "core/win32/Windows.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/MessageRecord.h"
#include "testing/HexBytes.h"
#include "testing/PipeExchange.h"

namespace {

std::wstring Widen(const char* text)
{
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1)
        MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], units);
    return wide;
}

int Usage()
{
    printf("usage: pipeprobe \"<pipe name>\" [--timeout=MS] [--connect-timeout=MS] "
           "raw:<hex> | record:<hex> | read | readraw | close ...\r\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Lines end in "\r\n" as written; text mode would double the "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2)
        return Usage();
    const std::wstring name = Widen(argv[1]);
    DWORD timeout = 1000;
    DWORD connectTimeout = 10000;
    int first = 2;
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        if (strncmp(argv[first], "--timeout=", 10) == 0)
            timeout = strtoul(argv[first] + 10, nullptr, 10);
        else if (strncmp(argv[first], "--connect-timeout=", 18) == 0)
            connectTimeout = strtoul(argv[first] + 18, nullptr, 10);
        else
            return Usage();
    }

    Testing::PipeExchange exchange(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    if (!exchange.Connect(name, connectTimeout)) {
        printf("CONNECT FAILED %lu\r\n", exchange.LastError());
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string step = argv[i];
        try {
            if (step.compare(0, 4, "raw:") == 0 || step.compare(0, 7, "record:") == 0) {
                const bool raw = step[0] == 'r' && step[1] == 'a';
                const std::vector<uint8_t> bytes = Testing::HexBytes(step.c_str() + (raw ? 4 : 7));
                if (!(raw ? exchange.SendRaw(bytes) : exchange.SendRecord(bytes))) {
                    printf("SEND FAILED %lu\r\n", exchange.LastError());
                    return 3;
                }
            } else if (step == "read" || step == "readraw") {
                std::vector<uint8_t> cipher;
                Testing::PipeExchange::Result result = exchange.ReadMessage(timeout, cipher);
                switch (result) {
                case Testing::PipeExchange::Result::Answer: {
                    std::vector<uint8_t> plain;
                    if (step == "readraw")
                        printf("ANSWER %s\r\n", Testing::ToHex(cipher).c_str());
                    else if (exchange.Decipher(cipher, plain))
                        printf("ANSWER %s\r\n", Testing::ToHex(plain).c_str());
                    else
                        printf("UNDECIPHERABLE %s\r\n", Testing::ToHex(cipher).c_str());
                    break;
                }
                case Testing::PipeExchange::Result::NoAnswer:
                    printf("NO ANSWER\r\n");
                    break;
                case Testing::PipeExchange::Result::Closed:
                    printf("CLOSED\r\n");
                    break;
                default:
                    printf("FAILED %lu\r\n", exchange.LastError());
                    break;
                }
            } else if (step == "close") {
                exchange.Close();
            } else {
                return Usage();
            }
        } catch (const std::invalid_argument&) {
            printf("BAD HEX %s\r\n", step.c_str());
            return 1;
        }
        fflush(stdout);
    }
    return 0;
}

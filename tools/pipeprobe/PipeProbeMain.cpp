// pipeprobe: a test tool, not part of the product. Connects to a message-mode pipe and runs
// steps on that one connection, printing one line per read:
//
//   pipeprobe "<pipe name>" [--timeout=MS] [--connect-timeout=MS] step...
//     raw:<hex>      send the bytes as one pipe message ("raw:" alone sends 0 bytes)
//     record:<hex>   send the plain record enciphered with the protocol key (Core::Crypto::AES)
//     text:<text>    send the text as one message; \r, \n, \t, \\ and \xNN stand for their bytes
//     file:<path>    send the file's bytes as one message
//     read           read one answer: "ANSWER <deciphered hex>", "UNDECIPHERABLE <hex>",
//                    "NO ANSWER" (nothing within the time-out), "CLOSED" or "FAILED <code>"
//     readraw        as read, printing the cipher bytes: "ANSWER <hex>"
//     readtext       as read, printing the answer as text on one line, with the escapes that
//                    text: takes for its other bytes: "ANSWER Result\r\n0x00000001..."
//     close          close the connection
//
// --timeout bounds each read (default 1 s), --connect-timeout the wait for a free instance
// (default 10 s); each write is bounded to 10 s.
// Exit code 0 when every step ran, 1 for a bad command line, 2 when the pipe cannot be
// opened, 3 when a send fails, 4 when a file cannot be read.

#include "core/win32/Windows.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/MessageRecord.h"
#include "testing/FileBytes.h"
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
    printf(
        "usage: pipeprobe \"<pipe name>\" [--timeout=MS] [--connect-timeout=MS] "
        "raw:<hex> | record:<hex> | text:<text> | file:<path> | read | readraw | readtext | close ...\r\n");
    return 1;
}

// The bytes of a text: step. A backslash that starts none of the escapes throws.
std::vector<uint8_t> Unescaped(const char* text)
{
    std::vector<uint8_t> bytes;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '\\') {
            bytes.push_back(static_cast<uint8_t>(*c));
            continue;
        }
        switch (*++c) {
        case 'r':
            bytes.push_back('\r');
            break;
        case 'n':
            bytes.push_back('\n');
            break;
        case 't':
            bytes.push_back('\t');
            break;
        case '\\':
            bytes.push_back('\\');
            break;
        case 'x': {
            const char digits[3] = {c[1], c[1] != '\0' ? c[2] : '\0', '\0'};
            const std::vector<uint8_t> byte = Testing::HexBytes(digits);
            if (byte.size() != 1)
                throw std::invalid_argument(text);
            bytes.push_back(byte[0]);
            c += 2;
            break;
        }
        default:
            throw std::invalid_argument(text);
        }
    }
    return bytes;
}

// An answer on one line: printable ASCII as it is, the rest as the escapes of text:.
std::string Escaped(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        switch (byte) {
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\\':
            text += "\\\\";
            break;
        default:
            if (byte >= 0x20 && byte < 0x7F) {
                text += static_cast<char>(byte);
            } else {
                char escape[5];
                snprintf(escape, sizeof(escape), "\\x%02x", byte);
                text += escape;
            }
        }
    }
    return text;
}

// The bytes of a file: step; false when there is no such file.
bool FileBytes(const char* path, std::vector<uint8_t>& bytes)
{
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        return false;
    const std::string content = Testing::ReadFileBytes(path);
    bytes.assign(content.begin(), content.end());
    return true;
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
            if (step.compare(0, 4, "raw:") == 0 || step.compare(0, 7, "record:") == 0 ||
                step.compare(0, 5, "text:") == 0 || step.compare(0, 5, "file:") == 0) {
                const size_t colon = step.find(':');
                const std::string kind = step.substr(0, colon);
                const char* argument = step.c_str() + colon + 1;
                std::vector<uint8_t> bytes;
                if (kind == "file") {
                    if (!FileBytes(argument, bytes)) {
                        printf("CANNOT READ %s\r\n", argument);
                        return 4;
                    }
                } else {
                    bytes = kind == "text" ? Unescaped(argument) : Testing::HexBytes(argument);
                }
                if (!(kind == "record" ? exchange.SendRecord(bytes) : exchange.SendRaw(bytes))) {
                    printf("SEND FAILED %lu\r\n", exchange.LastError());
                    return 3;
                }
            } else if (step == "read" || step == "readraw" || step == "readtext") {
                std::vector<uint8_t> cipher;
                Testing::PipeExchange::Result result = exchange.ReadMessage(timeout, cipher);
                switch (result) {
                case Testing::PipeExchange::Result::Answer: {
                    std::vector<uint8_t> plain;
                    if (step == "readraw")
                        printf("ANSWER %s\r\n", Testing::ToHex(cipher).c_str());
                    else if (step == "readtext")
                        printf("ANSWER %s\r\n", Escaped(cipher).c_str());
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
            printf("BAD %s\r\n", step.c_str());
            return 1;
        }
        fflush(stdout);
    }
    return 0;
}

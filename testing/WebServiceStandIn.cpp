#include "testing/WebServiceStandIn.h"

#include "core/win32/Windows.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <winsock2.h>

#include "core/Exception.h"
#include "core/Stream.h"
#include "core/Uri.h"
#include "core/net/HttpWebRequest.h"

namespace Testing {

namespace {

const int32_t LogTimeout = 20000;

// Keeps ASCII letters, digits, '-', '_' and '.', and writes every other byte as %XX in upper-case
// hex. For example, "/log a" becomes "%2Flog%20a".
std::string PercentEncoded(const std::string& text)
{
    std::string encoded;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            // Four bytes hold '%', two hex digits and the terminator.
            char escape[4];
            snprintf(escape, sizeof(escape), "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

// Compares byte by byte, ignoring case; strings of different lengths are never equal.
bool Lower(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Reads one CR LF line from text at `at`; false when there is none.
bool NextLine(const std::string& text, size_t& at, std::string& line)
{
    // A final line without CR LF is not returned, and at stays where it was.
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos)
        return false;
    line = text.substr(at, end - at);
    at = end + 2;
    return true;
}

// Parses the "/log/requests" answer: "Request <n>", request line, header lines, empty
// line, n body bytes, CR LF; repeated.
bool ParseRequests(const std::string& text, std::vector<WebServiceStandIn::Request>& requests,
                   std::string& why)
{
    size_t at = 0;
    std::string line;
    while (at < text.size()) {
        size_t length = 0;
        if (!NextLine(text, at, line) || sscanf(line.c_str(), "Request %zu", &length) != 1) {
            why = "the request log is not in its format near: " + text.substr(at, 80);
            return false;
        }
        WebServiceStandIn::Request request;
        if (!NextLine(text, at, request.line)) {
            why = "the request log ends inside a request";
            return false;
        }
        // Headers end at the empty line or at the end of the text. For a line "A:   b", the spaces
        // after the colon are skipped and the value is "b"; for "A:", the value is empty.
        while (NextLine(text, at, line) && !line.empty()) {
            size_t colon = line.find(':');
            size_t value = line.find_first_not_of(' ', colon + 1);
            request.headers.emplace_back(line.substr(0, colon),
                                         value == std::string::npos ? std::string() : line.substr(value));
        }
        // The 2 covers the CR LF after the body. For example, "Request 5" needs five body bytes
        // plus two, or the parse fails.
        if (at + length + 2 > text.size()) {
            why = "the request log ends inside a body";
            return false;
        }
        request.body = text.substr(at, length);
        at += length + 2;
        // On failure, requests keeps the records parsed before the fault.
        requests.push_back(request);
    }
    return true;
}

}  // namespace

std::vector<std::string> WebServiceStandIn::Request::Values(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (Lower(header.first, name))
            values.push_back(header.second);
    }
    return values;
}

bool WebServiceStandIn::Find(int& port, std::string& why)
{
    // Without the variable, no port can be known, so the call fails at once instead of waiting for
    // a server.
    const char* file = getenv("VANTREL_WEBSERVICE_PORT_FILE");
    if (file == nullptr || *file == '\0') {
        why = "VANTREL_WEBSERVICE_PORT_FILE is not set: run this test through CTest, which "
              "starts the web-service stand-in (outside/webservice)";
        return false;
    }
    FILE* f = fopen(file, "r");
    if (f == nullptr) {
        why = std::string("the web-service stand-in is not running: no port file ") + file;
        return false;
    }
    int value = 0;
    // Only the first integer in the file is read, and it must lie in 1..65535.
    int fields = fscanf(f, "%d", &value);
    fclose(f);
    if (fields != 1 || value <= 0 || value > 65535) {
        why = std::string("the web-service stand-in's port file holds no port: ") + file;
        return false;
    }
    port = value;
    return true;
}

std::string WebServiceStandIn::Url(int port, const std::string& pathAndQuery)
{
    return "http://127.0.0.1:" + std::to_string(port) + pathAndQuery;
}

std::string WebServiceStandIn::Pattern(int count)
{
    std::string text;
    // A negative count reserves nothing and yields an empty string.
    text.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i)
        text += static_cast<char>('A' + (i + i / 26) % 26);
    return text;
}

bool WebServiceStandIn::Publish(int port, const std::string& pathAndQuery, const std::string& body,
                                std::string& why)
{
    try {
        std::unique_ptr<Core::Net::HttpWebRequest> request(
            Core::Net::WebRequest::Create(Core::Uri(Url(port, pathAndQuery).c_str())));
        if (!request) {
            why = "WebRequest::Create failed for " + pathAndQuery;
            return false;
        }
        request->Method = "POST";
        request->CachePolicy = 6;
        Core::Stream* stream = request->GetRequestStream();
        // The body is written only when it is nonempty, and a short write counts as failure.
        const int32_t size = static_cast<int32_t>(body.size());
        if (size > 0 && stream->Write(body.data(), size) != size) {
            why = "writing the body failed for " + pathAndQuery;
            return false;
        }
        Core::Net::HttpWebResponse* response = request->GetResponse();
        // Any status but 200 fails; the text reports 0 when there was no response.
        if (response == nullptr || response->StatusCode() != 200) {
            why = "publishing " + pathAndQuery + " gave status " +
                  std::to_string(response != nullptr ? response->StatusCode() : 0);
            return false;
        }
        return true;
    } catch (const Core::Exception& e) {
        // Library exceptions become the why text, so callers only check the result.
        why = "publishing " + pathAndQuery + " failed: " + e.Message().CStr();
        return false;
    }
}

bool WebServiceStandIn::Requests(int port, const std::string& match, std::vector<Request>& requests,
                                 std::string& why)
{
    return ReadLog(port, "match=" + PercentEncoded(match), requests, why);
}

bool WebServiceStandIn::RequestsTo(int port, const std::string& target, std::vector<Request>& requests,
                                   std::string& why)
{
    return ReadLog(port, "target=" + PercentEncoded(target), requests, why);
}

bool WebServiceStandIn::ReadLog(int port, const std::string& query, std::vector<Request>& requests,
                                std::string& why)
{
    std::string text;
    try {
        Core::Uri uri(Url(port, "/log/requests?" + query).c_str());
        std::unique_ptr<Core::Net::HttpWebRequest> request(Core::Net::WebRequest::Create(uri));
        // The timeout is LogTimeout, 20000 ms, for the log request.
        request->Timeout = LogTimeout;
        Core::Net::HttpWebResponse* response = request->GetResponse();
        if (response->StatusCode() != 200) {
            why = "the request log answered " + std::to_string(response->StatusCode());
            return false;
        }
        char piece[8192];
        // Bounded: the stand-in keeps at most a few thousand requests of at most 1 MiB.
        for (int i = 0; i < 1000000; ++i) {
            int32_t read = response->GetResponseStream()->Read(piece, sizeof(piece));
            if (read <= 0)
                break;
            text.append(piece, read);
        }
    } catch (const Core::Exception& e) {
        why = std::string("reading the request log failed: ") + e.Message().CStr();
        return false;
    }
    // The caller's vector is cleared only after the whole log has been read, so a failed read
    // leaves it as it was.
    requests.clear();
    return ParseRequests(text, requests, why);
}

int WebServiceStandIn::ClosedPort()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    // Binding to port 0 on loopback lets the system pick a free port, and getsockname reads which
    // one it chose.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        int size = sizeof(address);
        if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    // Closing the socket releases the port again. WSAStartup and WSACleanup are paired, so
    // Winsock's use count is left as it was found.
    closesocket(s);
    WSACleanup();
    return port;
}

std::string WebServiceStandIn::Tag(const std::string& testName)
{
    // For example, Tag("Login") in process 4242 gives "Login-4242".
    return testName + "-" + std::to_string(GetCurrentProcessId());
}

bool WebServiceStandIn::StatisticsUploads(int port, const std::string& serial, std::vector<Request>& uploads,
                                          std::string& why)
{
    std::vector<Request> all;
    if (!Requests(port, "/statistics/antispam.aspx", all, why))
        return false;
    uploads.clear();
    for (const Request& request : all) {
        const std::vector<std::string> serials = request.Values("TK-Serial");
        // Only requests with exactly one TK-Serial header equal to serial are kept. The name match
        // ignores case; the value match does not.
        if (serials.size() == 1 && serials[0] == serial)
            uploads.push_back(request);
    }
    return true;
}

}  // namespace Testing

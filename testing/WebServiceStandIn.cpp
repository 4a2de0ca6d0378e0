#include "testing/WebServiceStandIn.h"

#include "core/win32/Windows.h"

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/Exception.h"
#include "core/Stream.h"
#include "core/Uri.h"
#include "core/net/HttpWebRequest.h"

namespace Testing {

bool WebServiceStandIn::Find(int& port, std::string& why)
{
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
        const int32_t size = static_cast<int32_t>(body.size());
        if (size > 0 && stream->Write(body.data(), size) != size) {
            why = "writing the body failed for " + pathAndQuery;
            return false;
        }
        Core::Net::HttpWebResponse* response = request->GetResponse();
        if (response == nullptr || response->StatusCode() != 200) {
            why = "publishing " + pathAndQuery + " gave status " +
                  std::to_string(response != nullptr ? response->StatusCode() : 0);
            return false;
        }
        return true;
    } catch (const Core::Exception& e) {
        why = "publishing " + pathAndQuery + " failed: " + (e.Message().data ? e.Message().data : "");
        return false;
    }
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
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        int size = sizeof(address);
        if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    closesocket(s);
    WSACleanup();
    return port;
}

}  // namespace Testing

#include "testing/WebServiceStandIn.h"

#include <cstdio>
#include <cstdlib>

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

}  // namespace Testing

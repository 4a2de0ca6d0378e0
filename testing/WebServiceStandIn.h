#ifndef TESTING_WEBSERVICESTANDIN_H
#define TESTING_WEBSERVICESTANDIN_H

#include <string>

namespace Testing {

// Finds the loopback web-service stand-in (outside/webservice/server.py) that CTest starts
// for the tests needing it: its port is in the file named by the environment variable
// VANTREL_WEBSERVICE_PORT_FILE. Tests call Find in their SetUp and fail with its message
// when the server is not there, so they never wait for a server that will not come.
class WebServiceStandIn
{
public:
    // True with port set; otherwise false with why saying what is missing.
    static bool Find(int& port, std::string& why);
    // "http://127.0.0.1:<port><pathAndQuery>".
    static std::string Url(int port, const std::string& pathAndQuery);
    // The first count bytes of the body that "/bytes?count=N" serves.
    static std::string Pattern(int count);
    // Stores body on the stand-in under pathAndQuery ("/updates/<name>" with its options, see
    // outside/webservice/updates.py), so a later GET of the path answers it. False with why.
    static bool Publish(int port, const std::string& pathAndQuery, const std::string& body, std::string& why);
    // A loopback port that nothing listens on: bound, read and released again; 0 when
    // none could be had.
    static int ClosedPort();
};

}  // namespace Testing

#endif  // TESTING_WEBSERVICESTANDIN_H

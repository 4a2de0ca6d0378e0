#ifndef TESTING_WEBSERVICESTANDIN_H
#define TESTING_WEBSERVICESTANDIN_H

#include <string>
#include <utility>
#include <vector>

namespace Testing {

// Finds the loopback web-service stand-in (outside/webservice/server.py) that CTest starts
// for the tests needing it: its port is in the file named by the environment variable
// VANTREL_WEBSERVICE_PORT_FILE. Tests call Find in their SetUp and fail with its message
// when the server is not there, so they never wait for a server that will not come.
class WebServiceStandIn
{
public:
    // One request as the stand-in received it.
    struct Request
    {
        std::string line;                                          // "POST /login?tag=x HTTP/1.1"
        std::vector<std::pair<std::string, std::string>> headers;  // in order, as spelled
        std::string body;

        // Values of every header of that name (compared ignoring case), in order.
        std::vector<std::string> Values(const std::string& name) const;
    };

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

    // The requests whose target contains match, oldest first ("/log/requests"). Tests put
    // a tag of their own into their targets so that parallel tests never see each other's.
    static bool Requests(int port, const std::string& match, std::vector<Request>& requests,
                         std::string& why);
    // The requests whose target is exactly target ("/login"), oldest first.
    static bool RequestsTo(int port, const std::string& target, std::vector<Request>& requests,
                           std::string& why);
    // The statistics uploads that carried this "TK-Serial", oldest first.
    static bool StatisticsUploads(int port, const std::string& serial, std::vector<Request>& uploads,
                                  std::string& why);

    // testName-pid, for tags and names that must not meet another test's.
    static std::string Tag(const std::string& testName);

private:
    // "/log/requests?<query>", parsed.
    static bool ReadLog(int port, const std::string& query, std::vector<Request>& requests, std::string& why);
};

}  // namespace Testing

#endif  // TESTING_WEBSERVICESTANDIN_H

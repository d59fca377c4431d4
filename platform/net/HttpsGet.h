#pragma once
// One HTTPS GET on libcurl with certificate and host-name verification always on. Redirects are
// never followed on their own: each target is offered to the caller first.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace net {

struct HttpsRequest {
    std::string url;                   // must be an https address
    std::vector<std::string> headers;  // "Name: value"
    long connectTimeoutMs = 6000;
    long idleTimeoutMs = 6000;   // longest time without any byte received
    long totalTimeoutMs = 8000;  // the whole transfer, redirects included
    int maxRedirects = 5;
    // Extra trust for tests: a CA bundle file used in place of the system's, and a
    // "host:port:connect-host:connect-port" rule that sends the connection elsewhere while the
    // certificate is still checked against the address's own host name.
    std::string caFile;
    std::string connectTo;
};

// What the caller decides as the transfer goes; false from any of them ends the transfer.
class HttpsHandler {
public:
    virtual ~HttpsHandler() = default;
    // The final response's headers have arrived (not called for a redirect that is offered).
    // contentLength is -1 when the response announces none.
    virtual bool onResponse(long status, long long contentLength) = 0;
    virtual bool onData(const char* data, std::size_t size) = 0;
    // A redirect to this absolute address: true follows it.
    virtual bool onRedirect(const std::string& target) = 0;
};

struct HttpsResult {
    enum class Outcome {
        Completed,         // the final response was received whole
        StoppedByHandler,  // a handler call returned false
        Aborted,           // the abort flag was set
        TransportError     // connection, TLS, time-out or protocol failure
    };
    Outcome outcome = Outcome::TransportError;
    std::string error;  // libcurl's description for a transport error
};

// Sets up the HTTPS library for the process (httpsGet does it too). An object that outlives its
// request threads until static destruction calls this before it is itself constructed, so that
// the library's exit-time cleanup, registered here, runs after that object has joined them.
void initialiseHttps();

// Runs the request to its end on the calling thread. Setting abort ends it within about a second.
HttpsResult httpsGet(const HttpsRequest& request, HttpsHandler& handler,
                     const std::atomic<bool>* abort = nullptr);

}  // namespace net

// The content side of d2devserver: static files over HTTP/1.1 on loopback with HEAD, Content-Length and byte
// ranges, the log upload form, and fault switches that make it misbehave in known ways for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d2dev
{

// Ways the server can misbehave on purpose. Zero or false: off.
struct Faults
{
    long long nRateBytesPerSecond = 0; // bodies are sent no faster than this
    long long nDropAfterBytes = 0;     // every reply body is cut after this many bytes (connection closed)
    int nFailFirst = 0;                // the first N requests are answered 503
    bool bIgnoreRange = false;         // "Range" is ignored: whole files with 200
    long long nWrongLength = 0;        // bundle files (not version bundles) are served this many bytes longer
    long long nStallAfterBytes = -1;   // the first reply body stops after this many bytes and stalls
    double fStallSeconds = 30;         // ... for this long, then the connection is closed
};

struct ContentOptions
{
    std::filesystem::path contentDir = ".";
    std::filesystem::path uploadDir = "d2devserver-uploads";
    int nPort = 0;
    bool bLogRequests = true; // one line per request on standard error
    Faults faults;
    // Given every POST first (target, lower-case headers, body); true when it answered, with the status,
    // content type and body set. Unset, or false: the POST is a log upload.
    std::function<bool(const std::string& a_strTarget, const std::map<std::string, std::string>& a_headers,
                       const std::string& a_body, int& a_nStatus, std::string& a_strType,
                       std::string& a_strBody)>
        postHandler;
};

class ContentServer
{
public:
    explicit ContentServer(ContentOptions a_options);
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Binds 127.0.0.1 and starts accepting on a thread. False, with a_err set, when the port cannot be bound.
    bool Start(std::string& a_err);
    int Port() const;
    // Every request answered so far, as "METHOD TARGET" followed by " RANGE" when it carried one.
    std::vector<std::string> Seen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Parses "bytes=A-B", "bytes=A-" or "bytes=-N" against a length into [a_nFrom, a_nTo]. 0 when the header is
// not one single byte range (it is then ignored), 1 for a satisfiable range, -1 for an unsatisfiable one.
int ParseRange(const std::string& a_strHeader, long long a_nLength, long long& a_nFrom, long long& a_nTo);

// Percent-decodes a request path and checks it stays inside the content folder. False for anything else.
bool SafeRequestPath(const std::string& a_strTarget, std::string& a_strPath);

} // namespace d2dev

// The HTTP client contract: requests are started on the main thread and advanced by Poll(), which the host
// calls once a frame. Every callback of a request (its data sink) runs inside Poll, on the main thread.
// Without an installed back end every request fails at once with a clear error, so callers take their failure
// path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::http
{

// One part of a multipart form post.
struct FormField
{
    std::string name;
    std::string fileName; // empty for a plain field
    std::string contentType = "application/octet-stream";
    std::string bytes;
};

enum class Method
{
    Get,
    Head,
    Post,
};

struct RequestOptions
{
    Method method = Method::Get;
    std::string url;
    // Extra request headers, as given ("Authorization", "Content-Type", ...).
    std::vector<std::pair<std::string, std::string>> headers;
    // The body of a plain POST.
    std::string body;
    // A multipart form post when not empty (the method is then POST).
    std::vector<FormField> form;
    // GET from this byte offset ("Range: bytes=N-") when >= 0.
    long long rangeFrom = -1;
    // Whole request limit; 0: none.
    double timeoutSeconds = 0;
    // Connection set-up limit; 0: the back end's default.
    double connectTimeoutSeconds = 15;
    // Fails the request when no byte arrived for this long; 0: never.
    double idleTimeoutSeconds = 0;
    // Receives the body as it arrives instead of keeping it in Body(); returning false aborts the request
    // (it ends with an error). Runs on the main thread inside Poll.
    std::function<bool(std::string_view a_chunk)> onData;
};

// A request in flight. Poll IsDone(); then Status() is the HTTP status (0 on a network error) and Error() the
// error text (empty on success, whatever the status). Dropping the object cancels the transfer.
class Request
{
public:
    virtual ~Request() = default;
    virtual bool IsDone() const = 0;
    virtual long Status() const = 0;
    virtual const std::string& Error() const = 0;
    // The body received (empty when an onData sink took it).
    virtual const std::string& Body() const = 0;
    // A response header by name (case-insensitive); empty when absent.
    virtual std::string Header(std::string_view a_name) const { return {}; }
    // Body bytes received so far.
    virtual long long BytesReceived() const { return 0; }
    // The announced body length (Content-Length), or -1.
    virtual long long ContentLength() const { return -1; }
    // 0..1 by the announced length; 0 while unknown, 1 when done.
    virtual float Progress() const { return IsDone() ? 1.0f : 0.0f; }
    // True when the failure was a time-out (total or idle).
    virtual bool TimedOut() const { return false; }
};

class IHttpBackend
{
public:
    virtual ~IHttpBackend() = default;
    virtual std::unique_ptr<Request> Start(RequestOptions a_options) = 0;
    // Advances every transfer; completes requests. Main thread.
    virtual void Poll() {}
};

// Installs the back end (null: none). Main thread.
void SetHttpBackend(std::unique_ptr<IHttpBackend> a_backend);
IHttpBackend* GetHttpBackend();
// The back end of this platform (libcurl on Linux).
std::unique_ptr<IHttpBackend> CreateDefaultHttpBackend();

// Starts a request through the installed back end. Never null.
std::unique_ptr<Request> Start(RequestOptions a_options);
// Starts a multipart form post.
std::unique_ptr<Request> PostForm(const std::string& a_url, std::vector<FormField> a_fields);
// Advances the installed back end's transfers (the host calls it once a frame).
void Poll();

} // namespace engine::http

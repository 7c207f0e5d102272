// The HTTP client contract: requests are started on the main thread and polled once a frame.
// This build's back end is chosen with SetHttpBackend; without one every request fails at once with a clear
// error, so callers take their failure path.
#pragma once

#include <memory>
#include <string>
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

// A request in flight. Poll IsDone(); then Status() is the HTTP status (0 on a network error) and Error()
// the error text (empty on success). Dropping the object cancels the transfer.
class Request
{
public:
    virtual ~Request() = default;
    virtual bool IsDone() const = 0;
    virtual long Status() const = 0;
    virtual const std::string& Error() const = 0;
    virtual const std::string& Body() const = 0;
};

class IHttpBackend
{
public:
    virtual ~IHttpBackend() = default;
    virtual std::unique_ptr<Request> PostForm(const std::string& a_url, std::vector<FormField> a_fields) = 0;
};

// Installs the back end (null: none). Main thread.
void SetHttpBackend(std::unique_ptr<IHttpBackend> a_backend);
IHttpBackend* GetHttpBackend();

// Starts a multipart form post through the installed back end. Never null.
std::unique_ptr<Request> PostForm(const std::string& a_url, std::vector<FormField> a_fields);

} // namespace engine::http

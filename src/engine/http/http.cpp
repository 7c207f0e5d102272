// HTTP contract and the failing stand-in used when no back end is installed.
#include "engine/http/http.h"

namespace engine::http
{
namespace
{
// Null until SetHttpBackend installs one; Start and Poll below both test for that.
std::unique_ptr<IHttpBackend> g_backend;

// Finished from the start, so a caller waiting on IsDone goes straight to its error path.
class FailedRequest final : public Request
{
public:
    explicit FailedRequest(std::string a_err) : m_strError(std::move(a_err)) {}
    bool IsDone() const override { return true; }
    long Status() const override { return 0; }
    const std::string& Error() const override { return m_strError; }
    const std::string& Body() const override { return m_strBody; }

private:
    std::string m_strError;
    std::string m_strBody;
};
} // namespace

void SetHttpBackend(std::unique_ptr<IHttpBackend> a_backend)
{
    // The previous back end is destroyed here, so its own destructor decides what becomes of its
    // running requests.
    g_backend = std::move(a_backend);
}
IHttpBackend* GetHttpBackend()
{
    return g_backend.get();
}

std::unique_ptr<Request> Start(RequestOptions a_options)
{
    if (!g_backend)
        return std::make_unique<FailedRequest>("no HTTP back end in this build");
    auto r = g_backend->Start(std::move(a_options));
    // Turns a null from the back end into a failed request, which keeps the promise that Start
    // never returns null.
    return r ? std::move(r) : std::make_unique<FailedRequest>("the HTTP back end refused the request");
}

std::unique_ptr<Request> PostForm(const std::string& a_url, std::vector<FormField> a_fields)
{
    RequestOptions o;
    o.method = Method::Post;
    o.url = a_url;
    o.form = std::move(a_fields);
    // Two minutes bound the whole upload, while 20 seconds without progress end it sooner.
    o.timeoutSeconds = 120;
    o.idleTimeoutSeconds = 20;
    return Start(std::move(o));
}

void Poll()
{
    if (g_backend)
        g_backend->Poll();
}

} // namespace engine::http

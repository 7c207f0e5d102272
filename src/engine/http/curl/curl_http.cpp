// The libcurl back end of the HTTP contract: one multi handle (connections are reused), advanced by Poll on
// the main thread, so every write and header callback runs there.
#include "engine/http/http.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <memory>

namespace engine::http
{
namespace
{

// _OnHeader stores header names through this function and CurlRequest::Header looks them up
// through it, which is what makes the lookup case-insensitive.
std::string _Lower(std::string_view a_s)
{
    std::string out(a_s);
    // The inner cast matters: std::tolower is undefined for negative values other than EOF, and a
    // plain char above 127 may be negative.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Core;

// One transfer. Shared between the request object the caller holds and the back end's table.
struct Transfer
{
    // Released by ~CurlRequest or by the failure path of Start, not by ~Transfer. While it is in
    // the multi handle, its callbacks hold a raw pointer to this object.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    // Kept for the whole transfer, since _OnWrite calls options.onData long after Start has
    // returned.
    RequestOptions options;
    std::string body;
    std::map<std::string, std::string> responseHeaders;
    // Counts the bytes given to a sink as well as those appended to body, so Progress works in
    // both modes.
    long long nReceived = 0;
    long long nContentLength = -1;
    long nStatus = 0;
    std::string strError;
    bool bDone = false;
    bool bTimedOut = false;
    bool bSinkRefused = false;
    char errbuf[CURL_ERROR_SIZE] = {};

    // libcurl reads the header list and the mime tree by pointer while the transfer runs, so they
    // are freed here, with the last reference to the Transfer, and not at the end of Start.
    ~Transfer()
    {
        if (mime)
            curl_mime_free(mime);
        if (headers)
            curl_slist_free_all(headers);
    }
};

struct Core
{
    CURLM* multi = nullptr;
    // Keyed by the easy handle because that is what curl_multi_info_read hands back. An entry
    // lasts from Start until the transfer finishes, its request is dropped or the back end is
    // destroyed.
    std::map<CURL*, std::shared_ptr<Transfer>> active;
};

// libcurl calls this with each piece of body data. Returning a count other than the one offered
// makes it end the transfer with a write error, which is how a refusing sink cancels.
size_t _OnWrite(char* a_p, size_t a_size, size_t a_n, void* a_user)
{
    auto* t = static_cast<Transfer*>(a_user);
    const size_t n = a_size * a_n;
    t->nReceived += static_cast<long long>(n);
    if (t->options.onData)
    {
        if (!t->options.onData(std::string_view(a_p, n)))
        {
            // Lets Poll tell a refusal by the sink from other failures and report it in its own
            // words.
            t->bSinkRefused = true;
            return 0; // aborts the transfer
        }
        return n;
    }
    t->body.append(a_p, n);
    return n;
}

// libcurl calls this once per header line, including status lines and the blank line at the end.
// Returning the full n tells it to go on, even for lines that are ignored here.
size_t _OnHeader(char* a_p, size_t a_size, size_t a_n, void* a_user)
{
    auto* t = static_cast<Transfer*>(a_user);
    const size_t n = a_size * a_n;
    std::string_view line(a_p, n);
    // The line arrives with its CRLF and without a terminating zero, so the view is trimmed in
    // place.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/"))
    {
        // A new response (after a redirect or an interim reply): forget the previous headers; its status is
        // known from here on, before the body arrives.
        t->responseHeaders.clear();
        t->nContentLength = -1;
        const auto sp = line.find(' ');
        // Reads the digits after the first space: for "HTTP/1.1 200 OK" status goes 2, 20, 200 and
        // stops at the next space. Without a space the loop does not run and the status is 0. The
        // 1000 bound keeps a long run of digits from overflowing.
        long status = 0;
        for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i)
            status = status * 10 + (line[i] - '0');
        t->nStatus = status;
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return n;
    std::string name = _Lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    if (name == "content-length")
    {
        // Parsed by hand so that anything but plain digits gives -1 (unknown). The bound is tested
        // before each multiplication: len is then at most 2^50, and ten times that plus 9 still
        // fits in a long long.
        long long len = 0;
        bool ok = !value.empty();
        for (char c : value)
        {
            if (c < '0' || c > '9' || len > (1LL << 50))
            {
                ok = false;
                break;
            }
            len = len * 10 + (c - '0');
        }
        t->nContentLength = ok ? len : -1;
    }
    // A repeated header overwrites the earlier one, so the last value is the one kept.
    t->responseHeaders[std::move(name)] = std::string(value);
    return n;
}

class CurlRequest final : public Request
{
public:
    // The weak pointer lets a request outlive the back end: once the Core is gone, the destructor
    // skips the multi handle and still cleans up its own easy handle.
    CurlRequest(std::weak_ptr<Core> a_core, std::shared_ptr<Transfer> a_t)
        : m_core(std::move(a_core)), m_t(std::move(a_t))
    {
    }
    ~CurlRequest() override
    {
        if (auto core = m_core.lock())
        {
            // A finished transfer has already left the table in Poll, so not finding it is normal.
            auto it = core->active.find(m_t->easy);
            if (it != core->active.end())
            {
                // The handle must leave the multi handle before curl_easy_cleanup destroys it
                // below.
                curl_multi_remove_handle(core->multi, m_t->easy);
                core->active.erase(it);
            }
        }
        if (m_t->easy)
            curl_easy_cleanup(m_t->easy);
        m_t->easy = nullptr;
    }
    bool IsDone() const override { return m_t->bDone; }
    long Status() const override { return m_t->nStatus; }
    const std::string& Error() const override { return m_t->strError; }
    const std::string& Body() const override { return m_t->body; }
    std::string Header(std::string_view a_name) const override
    {
        auto it = m_t->responseHeaders.find(_Lower(a_name));
        return it == m_t->responseHeaders.end() ? std::string() : it->second;
    }
    long long BytesReceived() const override { return m_t->nReceived; }
    long long ContentLength() const override { return m_t->nContentLength; }
    float Progress() const override
    {
        if (m_t->bDone)
            return 1.0f;
        // Covers both an unknown length (-1) and a length of 0, which would otherwise be a
        // division by zero. With 50 of 200 bytes received the result is 0.25.
        if (m_t->nContentLength <= 0)
            return 0.0f;
        return std::min(1.0f, static_cast<float>(static_cast<double>(m_t->nReceived) /
                                                 static_cast<double>(m_t->nContentLength)));
    }
    bool TimedOut() const override { return m_t->bTimedOut; }

private:
    std::weak_ptr<Core> m_core;
    std::shared_ptr<Transfer> m_t;
};

// Returned when a transfer could not be set up. It is done from the start and carries the error
// text, so callers need no separate null check.
class FinishedRequest final : public Request
{
public:
    explicit FinishedRequest(std::string a_err) : m_err(std::move(a_err)) {}
    bool IsDone() const override { return true; }
    long Status() const override { return 0; }
    const std::string& Error() const override { return m_err; }
    const std::string& Body() const override { return m_body; }

private:
    std::string m_err, m_body;
};

class CurlBackend final : public IHttpBackend
{
public:
    CurlBackend() : m_core(std::make_shared<Core>())
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_core->multi = curl_multi_init();
    }
    ~CurlBackend() override
    {
        // Requests still held by callers turn into finished ones with an error, so nobody waits
        // for a Poll that will not come. Their easy handles stay alive and are cleaned up by
        // ~CurlRequest.
        for (auto& [easy, t] : m_core->active)
        {
            curl_multi_remove_handle(m_core->multi, easy);
            t->bDone = true;
            t->strError = "the HTTP client was shut down";
        }
        m_core->active.clear();
        curl_multi_cleanup(m_core->multi);
    }

    std::unique_ptr<Request> Start(RequestOptions a_options) override
    {
        auto t = std::make_shared<Transfer>();
        t->options = std::move(a_options);
        CURL* e = curl_easy_init();
        if (!e)
            return std::make_unique<FinishedRequest>("cannot create an HTTP transfer");
        // From here t owns the options, and o refers into them, so strings and form bytes remain
        // valid while the handle is configured.
        t->easy = e;
        const RequestOptions& o = t->options;
        curl_easy_setopt(e, CURLOPT_URL, o.url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        // Up to five redirects are followed; one more ends the transfer with an error.
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &_OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &_OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        if (o.timeoutSeconds > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeoutSeconds * 1000));
        if (o.connectTimeoutSeconds > 0)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeoutSeconds * 1000));
        if (o.idleTimeoutSeconds > 0)
        {
            // Fewer than 1 byte per second over the whole period counts as idle. libcurl takes
            // whole seconds, so 0.5 is raised to 1, because 0 would turn the check off.
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                             std::max(1L, static_cast<long>(o.idleTimeoutSeconds)));
        }
        for (const auto& [k, v] : o.headers)
            t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
        // The order decides: Head wins over a form, and a form wins over the method, so form
        // fields are sent as a POST even when method is Get.
        if (o.method == Method::Head)
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        else if (!o.form.empty())
        {
            t->mime = curl_mime_init(e);
            for (const auto& f : o.form)
            {
                curl_mimepart* part = curl_mime_addpart(t->mime);
                curl_mime_name(part, f.name.c_str());
                curl_mime_data(part, f.bytes.data(), f.bytes.size());
                if (!f.fileName.empty())
                {
                    curl_mime_filename(part, f.fileName.c_str());
                    curl_mime_type(part, f.contentType.c_str());
                }
            }
            curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
        }
        else if (o.method == Method::Post)
        {
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Otherwise
            // libcurl would measure the body with strlen and cut it at the first zero byte.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, o.body.c_str());
            // An empty Expect header: no "100-continue" round trip before the body.
            t->headers = curl_slist_append(t->headers, "Expect:");
        }
        if (o.rangeFrom >= 0 && o.method == Method::Get)
            curl_easy_setopt(e, CURLOPT_RANGE, (std::to_string(o.rangeFrom) + "-").c_str());
        if (t->headers)
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        if (curl_multi_add_handle(m_core->multi, e) != CURLM_OK)
        {
            // No CurlRequest exists yet to release the handle, so it is done here; the lists go
            // with t.
            curl_easy_cleanup(e);
            t->easy = nullptr;
            return std::make_unique<FinishedRequest>("cannot start the HTTP transfer");
        }
        m_core->active[e] = t;
        // The transfer starts at the next Poll, so no data reaches a sink before Start has returned.
        return std::make_unique<CurlRequest>(m_core, t);
    }

    void Poll() override
    {
        int running = 0;
        // Runs the write and header callbacks, and through them the sinks, before the finished
        // transfers are collected below.
        curl_multi_perform(m_core->multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_core->multi, &left))
        {
            if (msg->msg != CURLMSG_DONE)
                continue;
            auto it = m_core->active.find(msg->easy_handle);
            if (it == m_core->active.end())
                continue;
            // This copy keeps the Transfer usable after the table entry is erased. The result is
            // copied too, since msg is no longer valid once the handle is removed.
            std::shared_ptr<Transfer> t = it->second;
            const CURLcode code = msg->data.result;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->nStatus);
            if (code != CURLE_OK)
            {
                t->bTimedOut = code == CURLE_OPERATION_TIMEDOUT;
                if (t->bSinkRefused)
                    t->strError = "the receiver refused the data";
                else
                    t->strError =
                        t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
            }
            t->bDone = true;
            // The handle leaves the multi handle but is not destroyed: the request still owns it.
            curl_multi_remove_handle(m_core->multi, t->easy);
            m_core->active.erase(it);
        }
    }

private:
    // The one lasting strong reference; requests hold weak ones.
    std::shared_ptr<Core> m_core;
};

} // namespace

std::unique_ptr<IHttpBackend> CreateDefaultHttpBackend()
{
    return std::make_unique<CurlBackend>();
}

} // namespace engine::http

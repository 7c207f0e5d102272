// The HTTP JSON client.
#include "net/http/cs_http_server.h"

#include "core/logger.h"
#include "engine/codec/base64.h"
#include "net/http/http_texts.h"

#include <algorithm>
#include <google/protobuf/message_lite.h>
#include <optional>

namespace cs
{

// Posts byte payloads as encoded HTTP bodies and delivers the decoded replies to callbacks from a
// polling tick. Post starts a transfer and stores the request in m_requests; AddListener ties
// callbacks to it through a pooled HttpListener in m_listListener. Tick looks for finished
// requests, decodes the body, disposes the request, runs the callbacks and returns the listener to
// the pool. Callbacks may add or remove listeners during that walk, so removal empties an entry in
// place and the list is compacted only after the walk.
std::string WebRequest::GetError() const
{
    if (!m_req)
        return "the request was disposed";
    if (!m_req->Error().empty())
        return m_req->Error();
    if (m_req->Status() >= 400 || m_req->Status() == 0)
        return "HTTP/1.1 " + std::to_string(m_req->Status());
    return {};
}

const std::string& WebRequest::GetText() const
{
    // Static, so the returned reference stays valid when there is no transfer to take a body from.
    static const std::string empty;
    return m_req ? m_req->Body() : empty;
}

// Runs both when a listener is taken for use and when it goes back to the pool, so a resting
// listener holds no script references and a new user finds no old callbacks.
void HttpListener::Reset()
{
    req.Reset();
    resData.clear();
    onFailed = nullptr;
    onSuccess = nullptr;
    m_onLuaSuccess.Release();
    m_onLuaFailed.Release();
}

void CSHttpServer::_Initialize()
{
    m_bIsHttps = false;
    m_listListener.clear();
}

void CSHttpServer::_Clear()
{
    // Every pending transfer is disposed, those without a listener too; listeners give back their scripts.
    for (HttpListener* l : m_listListener)
        if (l)
            l->Reset();
    m_listListener.clear();
    m_requests.clear();
}

std::string CSHttpServer::EncodeBody(const std::vector<uint8_t>& a_bytes)
{
    // Base64 can contain '+', '/' and '=', which form encoding escapes: the bytes FB FF become
    // "+/8=" and then "%2b%2f8%3d".
    const std::string_view bytes(reinterpret_cast<const char*>(a_bytes.data()), a_bytes.size());
    return engine::codec::FormUrlEncode(engine::codec::Base64Encode(bytes));
}

WebRequest* CSHttpServer::Post(std::string_view a_strName, std::string_view a_strAddress,
                               std::string_view a_strPort, const std::vector<uint8_t>& a_bytes,
                               int a_nTimeout)
{
    std::string path(a_strName);
    std::replace(path.begin(), path.end(), '_', '/');
    url = std::string(m_bIsHttps ? "https://" : "http://") + std::string(a_strAddress) + ":" +
          std::string(a_strPort) + "/" + path;
    return Post(std::string_view(url), a_bytes, a_nTimeout);
}

WebRequest* CSHttpServer::Post(std::string_view a_strName, std::string_view a_strAddress,
                               std::string_view a_strPort, const google::protobuf::MessageLite& a_msg,
                               int a_nTimeout)
{
    const std::string bytes = a_msg.SerializeAsString();
    return Post(a_strName, a_strAddress, a_strPort, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                a_nTimeout);
}

// The other overloads end here. The returned pointer is owned by m_requests and stays valid while
// that vector grows, because each request is its own heap object. A request that gets no listener
// isn't completed by Tick and stays until _Clear.
WebRequest* CSHttpServer::Post(std::string_view a_strUrl, const std::vector<uint8_t>& a_bytes, int a_nTimeout)
{
    auto owned = std::make_unique<WebRequest>();
    WebRequest* r = owned.get();
    r->m_strUrl = std::string(a_strUrl);
    engine::http::RequestOptions o;
    o.method = engine::http::Method::Post;
    o.url = r->m_strUrl;
    o.body = EncodeBody(a_bytes);
    o.headers.emplace_back("Content-Type", "application/json");
    if (!m_strAccessToken.empty())
        o.headers.emplace_back("Authorization", m_strAccessToken);
    // Zero and negative time-outs are both passed on as 0.
    o.timeoutSeconds = a_nTimeout > 0 ? a_nTimeout : 0;
    r->m_req = engine::http::Start(std::move(o));
    m_requests.push_back(std::move(owned));
    return r;
}

// m_allListeners owns the listeners, while the pool and the pending list hold plain pointers to
// them; a new one is created only when the pool is empty.
HttpListener* CSHttpServer::_NewListener(WebRequest* a_req)
{
    HttpListener* l = nullptr;
    if (!m_poolListener.empty())
    {
        l = m_poolListener.back();
        m_poolListener.pop_back();
    }
    else
    {
        m_allListeners.push_back(std::make_unique<HttpListener>());
        l = m_allListeners.back().get();
    }
    l->Reset();
    l->req = engine::Weak<WebRequest>(a_req);
    m_listListener.push_back(l);
    return l;
}

void CSHttpServer::AddListener(WebRequest* a_req,
                               std::function<void(const std::vector<uint8_t>&)> a_onSuccess,
                               std::function<void(const std::string&)> a_onFailed)
{
    // The success callback is required, but the failure callback may be empty: Tick tests it
    // before calling.
    if (!a_req || !a_onSuccess)
        return;
    HttpListener* l = _NewListener(a_req);
    l->onSuccess = std::move(a_onSuccess);
    l->onFailed = std::move(a_onFailed);
}

void CSHttpServer::AddListener(WebRequest* a_req, LuaFunction a_onSuccess, LuaFunction a_onFailed)
{
    if (!a_req || !a_onSuccess.IsSet())
        return;
    HttpListener* l = _NewListener(a_req);
    l->SetOnLuaSuccess(std::move(a_onSuccess));
    l->SetOnLuaFailed(std::move(a_onFailed));
}

// Destroys the request, so a_req dangles afterwards; callers copy what they still need first. A
// pointer that isn't in m_requests changes nothing.
void CSHttpServer::_Dispose(WebRequest* a_req)
{
    std::erase_if(m_requests, [&](const std::unique_ptr<WebRequest>& p) { return p.get() == a_req; });
}

// The caller must also empty the listener's entry in m_listListener, or a reused listener would be
// reachable through two entries.
void CSHttpServer::_Recycle(HttpListener* a_listener)
{
    a_listener->Reset();
    m_poolListener.push_back(a_listener);
}

void CSHttpServer::RemoveListener(WebRequest* a_req)
{
    // The test of a_req matters: a listener whose request is gone yields null from Get and would
    // otherwise match a null argument.
    auto it = std::find_if(m_listListener.begin(), m_listListener.end(),
                           [&](HttpListener* l) { return l && a_req && l->req.Get() == a_req; });
    if (it == m_listListener.end())
    {
        Logger::Error(texts::kHttpNoListener);
        return;
    }
    HttpListener* l = *it;
    *it = nullptr; // the walk of a running tick may be past or before it: an empty entry is skipped
    _Dispose(a_req);
    _Recycle(l);
}

void CSHttpServer::RemoveAllListener()
{
    std::vector<WebRequest*> reqs;
    for (HttpListener*& l : m_listListener)
    {
        if (!l)
            continue;
        if (WebRequest* r = l->req.Get())
            reqs.push_back(r);
        _Recycle(l);
        // Emptied rather than erased, so the index of a Tick that is running this from a callback
        // stays valid.
        l = nullptr;
    }
    // Every request is disposed, even when one fails to.
    for (WebRequest* r : reqs)
    {
        try
        {
            _Dispose(r);
        }
        catch (...)
        {
        }
    }
}

size_t CSHttpServer::GetPendingListenerCount() const
{
    return static_cast<size_t>(std::count_if(m_listListener.begin(), m_listListener.end(),
                                             [](const HttpListener* l) { return l != nullptr; }));
}

namespace
{
// Runs one callback; an error is logged and the walk carries on.
template <class F>
void _Guarded(const std::string& a_strUrl, F&& a_f)
{
    try
    {
        a_f();
    }
    catch (const std::exception& e)
    {
        Logger::Error(texts::kHttpCallbackRaised, a_strUrl, e.what());
    }
}
} // namespace

void CSHttpServer::Tick(float a_fElapsed)
{
    if (m_bTicking)
        return; // a callback's own Tick would walk the list under the running walk
    m_bTicking = true;
    struct Done
    {
        bool& b;
        // Lowers the flag on every way out of Tick, an exception included; left set, it would make
        // each later Tick return at once.
        ~Done() { b = false; }
    } done{m_bTicking};
    // Listeners added by callbacks wait for the next tick; removed ones leave an empty entry behind.
    const size_t nCount = m_listListener.size();
    // The second bound ends the walk if a callback leaves the list shorter than it was at the
    // start.
    for (size_t i = 0; i < nCount && i < m_listListener.size(); ++i)
    {
        HttpListener* l = m_listListener[i];
        if (!l)
            continue;
        WebRequest* r = l->req.Get();
        if (!r || !r->IsDone())
            continue;
        m_listListener[i] = nullptr; // taken: nothing a callback does can complete it twice
        // Copied because _Dispose destroys the request before the callbacks run, and their error
        // log still needs the address.
        const std::string urlText = r->GetUrl();
        std::string err = r->GetError();
        std::optional<std::string> bytes;
        if (err.empty())
        {
            bytes = engine::codec::Base64Decode(r->GetText());
            // A reply that arrived intact but can't be decoded takes the same failure path as a
            // transfer error.
            if (!bytes)
                err = std::string(texts::kHttpReplyNotBase64);
        }
        if (!err.empty())
        {
            Logger::Error(texts::kHttpNetworkError, urlText, err);
            _Dispose(r);
            if (l->onFailed)
                _Guarded(urlText, [&] { l->onFailed(err); });
            if (l->GetOnLuaFailed().IsSet())
            {
                // Calls a local copy, since the script can set the listener's OnLuaFailed while it
                // runs.
                const LuaFunction f = l->GetOnLuaFailed();
                _Guarded(urlText, [&] { f.Call(err); });
            }
        }
        else
        {
            l->resData.assign(bytes->begin(), bytes->end());
            _Dispose(r);
            if (l->onSuccess)
                _Guarded(urlText, [&] { l->onSuccess(l->resData); });
            if (l->GetOnLuaSuccess().IsSet())
            {
                const LuaFunction f = l->GetOnLuaSuccess();
                // The script receives the listener itself and reads resData from it during the
                // call; _Recycle clears the reply afterwards.
                _Guarded(urlText, [&] { f.Call(l); });
            }
        }
        // Recycled only after the callbacks, so an AddListener made inside one can't be given this
        // listener while it is still in use.
        _Recycle(l);
    }
    std::erase(m_listListener, nullptr);
}

} // namespace cs

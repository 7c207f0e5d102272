// The HTTP JSON client: request messages posted as Base64 text to HTTP servers (the gate and account
// services), replies decoded from Base64 and delivered to native or script listeners by the per-frame tick.
// Main thread only.
#pragma once

#include "core/iupdate.h"
#include "core/singleton.h"
#include "engine/http/http.h"
#include "engine/object.h"
#include "script/lua_ref.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace google::protobuf
{
class MessageLite;
}

namespace cs
{

// One posted request. Owned by the client from Post until it is completed, removed or the client is cleared;
// hold it by engine::Weak<WebRequest> beyond the current call.
class WebRequest : public engine::Object
{
public:
    const std::string& GetUrl() const { return m_strUrl; }
    bool IsDone() const { return m_req && m_req->IsDone(); }
    long GetStatus() const { return m_req ? m_req->Status() : 0; }
    // The transfer's error, or the HTTP status as text for an error status; empty on success.
    std::string GetError() const;
    const std::string& GetText() const;

private:
    friend class CSHttpServer;
    std::string m_strUrl;
    std::unique_ptr<engine::http::Request> m_req;
};

// A pending request and its callbacks. Pooled by the client; scripts read resData in their success function.
class HttpListener
{
public:
    engine::Weak<WebRequest> req;
    std::vector<uint8_t> resData;
    std::function<void(const std::string&)> onFailed;
    std::function<void(const std::vector<uint8_t>&)> onSuccess;

    const LuaFunction& GetOnLuaSuccess() const { return m_onLuaSuccess; }
    void SetOnLuaSuccess(LuaFunction a_f)
    {
        m_onLuaSuccess.Release();
        m_onLuaSuccess = std::move(a_f);
    }
    const LuaFunction& GetOnLuaFailed() const { return m_onLuaFailed; }
    void SetOnLuaFailed(LuaFunction a_f)
    {
        m_onLuaFailed.Release();
        m_onLuaFailed = std::move(a_f);
    }
    // Clears the callbacks (releasing script references) and the reply.
    void Reset();

private:
    LuaFunction m_onLuaSuccess;
    LuaFunction m_onLuaFailed;
};

class CSHttpServer : public Singleton<CSHttpServer>, public IUpdate
{
public:
    // The address of requests until scripts set another: a build setting, loopback by default.
    static constexpr std::string_view kDefaultUrl = D2_HTTP_DEFAULT_URL;

    std::function<void(const std::vector<uint8_t>&)> OnRespond; // for scripts; the client never calls it
    std::string url = std::string(kDefaultUrl);

    const std::string& GetAccessToken() const { return m_strAccessToken; }
    void SetAccessToken(std::string a_str) { m_strAccessToken = std::move(a_str); }
    bool GetIsHttps() const { return m_bIsHttps; }
    void SetIsHttps(bool a_b) { m_bIsHttps = a_b; }

    // "{scheme}://{address}:{port}/{name with '_' as '/'}", then sends the bytes. Never null.
    WebRequest* Post(std::string_view a_strName, std::string_view a_strAddress, std::string_view a_strPort,
                     const std::vector<uint8_t>& a_bytes, int a_nTimeout);
    // The same with a typed message; the scheme follows isHttps too (a token never travels in clear by
    // mistake).
    WebRequest* Post(std::string_view a_strName, std::string_view a_strAddress, std::string_view a_strPort,
                     const google::protobuf::MessageLite& a_msg, int a_nTimeout);
    // Sends to the given address.
    WebRequest* Post(std::string_view a_strUrl, const std::vector<uint8_t>& a_bytes, int a_nTimeout);

    // Nothing for a null request or without a success callback.
    void AddListener(WebRequest* a_req, std::function<void(const std::vector<uint8_t>&)> a_onSuccess,
                     std::function<void(const std::string&)> a_onFailed);
    void AddListener(WebRequest* a_req, LuaFunction a_onSuccess, LuaFunction a_onFailed);
    // Drops the request and its listener without calling back; "不存在监听" when it has none.
    void RemoveListener(WebRequest* a_req);
    void RemoveAllListener();
    void Tick(float a_fElapsed) override;

    size_t GetPendingListenerCount() const;
    size_t GetRequestCount() const { return m_requests.size(); }

    // The encoding of a body: Base64 of the bytes, then form percent-encoding with lower-case digits.
    static std::string EncodeBody(const std::vector<uint8_t>& a_bytes);

protected:
    void _Initialize() override;
    void _Clear() override;

private:
    WebRequest* _Send();
    void _Dispose(WebRequest* a_req);
    void _Recycle(HttpListener* a_listener);
    HttpListener* _NewListener(WebRequest* a_req);

    std::string m_strAccessToken;
    bool m_bIsHttps = false;
    bool m_bTicking = false;
    std::vector<std::unique_ptr<HttpListener>> m_allListeners; // the pool's storage
    std::vector<HttpListener*> m_poolListener;                 // resting listeners
    std::vector<HttpListener*> m_listListener;                 // pending, in the order added (null: removed)
    std::vector<std::unique_ptr<WebRequest>> m_requests;
};

} // namespace cs

// Script binding of cs.CSHttpServer and cs.HttpListener: posting message bytes and listening for the reply.
#include "net/http/cs_http_server.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// Exposes the HTTP client, its requests and its listeners to scripts. Small free functions adapt
// the overloaded or plain-field members to single signatures, and BindCSHttpServer registers them
// beside the members that can be bound directly. A script posts bytes, passes the returned request
// to AddListener, and later gets either the listener or an error text from the client's tick.
WebRequest* PostByName(CSHttpServer& a_s, std::string_view a_name, std::string_view a_address,
                       std::string_view a_port, std::vector<uint8_t> a_bytes, int a_nTimeout)
{
    return a_s.Post(a_name, a_address, a_port, a_bytes, a_nTimeout);
}
WebRequest* PostToUrl(CSHttpServer& a_s, std::string_view a_url, std::vector<uint8_t> a_bytes, int a_nTimeout)
{
    return a_s.Post(a_url, a_bytes, a_nTimeout);
}
// Taking LuaFunction parameters selects the script overload of AddListener; both references are
// moved on, so the listener ends up holding them.
void AddListener(CSHttpServer& a_s, WebRequest* a_req, LuaFunction a_onSuccess, LuaFunction a_onFailed)
{
    a_s.AddListener(a_req, std::move(a_onSuccess), std::move(a_onFailed));
}
void RemoveListener(CSHttpServer& a_s, WebRequest* a_req)
{
    a_s.RemoveListener(a_req);
}
std::string GetUrl(const CSHttpServer& a_s)
{
    return a_s.url;
}
void SetUrl(CSHttpServer& a_s, std::string a_url)
{
    a_s.url = std::move(a_url);
}
// Returns a copy, so the bytes a script has read outlive the listener's return to the pool, which
// clears resData.
std::vector<uint8_t> ResData(const HttpListener& a_l)
{
    return a_l.resData;
}

} // namespace

void BindCSHttpServer(LuaBinder& a_binder)
{
    // Scripts see just the address and the finished state; status, error and body text remain on
    // the native side, and the outcome reaches them through the listener's callbacks.
    a_binder.Class<WebRequest>("WebRequest", "one posted request")
        .Property<&WebRequest::GetUrl>("url", "the request's address")
        .Method<&WebRequest::IsDone>("IsDone", "true once the request finished");
    a_binder.Class<CSHttpServer>("CSHttpServer", "the HTTP JSON client: Base64 bodies to HTTP servers")
        .Base<Singleton<CSHttpServer>>()
        .Property<&CSHttpServer::GetAccessToken, &CSHttpServer::SetAccessToken>(
            "accessToken", "sent as the Authorization header when not empty")
        .Property<&CSHttpServer::GetIsHttps, &CSHttpServer::SetIsHttps>("isHttps",
                                                                        "the scheme of Post by name")
        .Method<&CSHttpServer::RemoveAllListener>("RemoveAllListener", "drops every pending request");
    // Post by name overwrites this value with the address it composes, so a script that reads it
    // afterwards gets that address. Post with a full address leaves it unchanged.
    Property<CSHttpServer, &GetUrl, &SetUrl>(a_binder, "url", "the address of the next request");
    // Both forms share one script name and differ in their argument count: five for the name form,
    // three for the address form.
    Method<CSHttpServer, &PostByName, &PostToUrl>(
        a_binder, "Post",
        "posts message bytes (name, address, port, bytes, time-out) or (address, bytes, time-out)");
    Method<CSHttpServer, &AddListener>(a_binder, "AddListener",
                                       "listens for the reply: success(listener) or failure(error text)");
    Method<CSHttpServer, &RemoveListener>(a_binder, "RemoveListener", "drops a request without calling back");
    a_binder.Class<HttpListener>("HttpListener", "one pending request and its callbacks")
        .Property<&HttpListener::GetOnLuaSuccess, &HttpListener::SetOnLuaSuccess>("OnLuaSuccess",
                                                                                  "the success function")
        .Property<&HttpListener::GetOnLuaFailed, &HttpListener::SetOnLuaFailed>("OnLuaFailed",
                                                                                "the failure function");
    // Bound with a getter alone, as the reply is filled in by the client's tick just before the
    // success function runs.
    Property<HttpListener, &ResData>(a_binder, "resData", "the decoded reply bytes");
}

} // namespace cs::bindings

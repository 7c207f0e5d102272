// The HTTP JSON endpoint of d2devserver (on the content server's port): POST /account/login with the Base64
// text of an account request, form percent-encoded, content type "application/json" and, when the server
// has a token, the header "Authorization" equal to it; the reply body is the Base64 text of the account
// reply.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace d2dev
{

// The paths the endpoint answers.
inline constexpr const char* kAccountLoginPath = "/account/login";

struct JsonEndpointOptions
{
    std::string token;                     // "" accepts any Authorization (or none)
    std::function<std::string()> gameAddr; // "127.0.0.1:PORT" of the game side
};

// One HTTP answer.
struct HttpAnswer
{
    int nStatus = 200;
    std::string contentType = "text/plain";
    std::string body;
};

// Answers a POST to one of the endpoint's paths; false when the path is not one of them (the content
// server then handles it). a_headers has lower-case names.
//   AccountLoginReq { optional string account = 1; }
//   AccountLoginRsp { optional int32 code = 1; optional string token = 2; optional string gameAddr = 3; }
// Statuses: 415 for another content type, 401 for a missing or wrong token, 400 for a body that is not
// form-encoded Base64 of a record.
bool AnswerJsonPost(const JsonEndpointOptions& a_options, const std::string& a_strTarget,
                    const std::map<std::string, std::string>& a_headers, const std::string& a_body,
                    HttpAnswer& a_answer);

} // namespace d2dev

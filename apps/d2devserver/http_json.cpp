// The HTTP JSON endpoint.
#include "http_json.h"

#include "wire.h"

#include <cctype>

namespace d2dev
{

namespace
{
std::string _Lower(std::string a_s)
{
    for (auto& c : a_s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a_s;
}

std::string _Header(const std::map<std::string, std::string>& a_headers, const std::string& a_name)
{
    // Names match exactly, so the lookups rely on lower-case keys; an absent header reads the same
    // as an empty one.
    auto it = a_headers.find(a_name);
    return it == a_headers.end() ? std::string() : it->second;
}
} // namespace

bool AnswerJsonPost(const JsonEndpointOptions& a_options, const std::string& a_strTarget,
                    const std::map<std::string, std::string>& a_headers, const std::string& a_body,
                    HttpAnswer& a_answer)
{
    // With no query or fragment the search gives npos and substr keeps the whole target;
    // "/account/login?x=1" becomes "/account/login".
    const std::string path = a_strTarget.substr(0, a_strTarget.find_first_of("?#"));
    if (path != kAccountLoginPath)
        return false;
    // Reset only once the path matches, so a false return leaves the caller's answer untouched.
    a_answer = {};
    // The media type, without parameters such as "; charset=utf-8".
    std::string type = _Lower(_Header(a_headers, "content-type"));
    type = type.substr(0, type.find(';'));
    // "application/json ; charset=utf-8" still ends in a space after the cut at the semicolon.
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    if (type != "application/json")
    {
        a_answer.nStatus = 415;
        a_answer.body = "expected the content type application/json\n";
        return true;
    }
    // The whole value is compared, case included.
    if (!a_options.token.empty() && _Header(a_headers, "authorization") != a_options.token)
    {
        a_answer.nStatus = 401;
        a_answer.body = "missing or wrong Authorization\n";
        return true;
    }
    // Each stage runs only if the one before succeeded, so the single check below covers all
    // three.
    const auto text = FormDecode(a_body);
    const auto bytes = text ? Base64Decode(*text) : std::nullopt;
    const auto fields = bytes ? PbParse(*bytes) : std::nullopt;
    if (!fields)
    {
        a_answer.nStatus = 400;
        a_answer.body = "the body is not form-encoded Base64 of a request\n";
        return true;
    }
    std::string account = PbString(*fields, 1);
    if (account.empty())
        account = "guest";
    std::string reply;
    PbPutVarint(reply, 1, 0);
    PbPutBytes(reply, 2, "d2dev-" + account);
    // Calling an empty std::function would throw, so an unset gameAddr yields an empty field 3.
    PbPutBytes(reply, 3, a_options.gameAddr ? a_options.gameAddr() : std::string());
    a_answer.body = Base64Encode(reply);
    return true;
}

} // namespace d2dev

// Version data: reading and writing the JSON of "Assets/Version.asset", with every field checked.
#include "assets/asset_version_info.h"

#include "engine/bundle/decode.h"
#include "engine/codec/base64.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace cs
{

// Converts version data between its in-memory form and the JSON stored in a version bundle.
// Writing trusts the entries it is given, while reading checks every field it uses and fills a
// local object that reaches the caller only when the whole text has passed. Modify and New entries
// carry a size and a SHA-256 in both directions; Delete and Invalid entries carry neither. The
// name table serves printing and parsing of update types and plays no part in the JSON, where the
// type is a number.
const std::string AssetVersionInfo::bundlePath = "version.bundle";

namespace
{
// Both lookups below search this one table, so a new update type needs a row here, and the numeric
// range check in Parse must grow with it.
constexpr std::array<std::pair<AssetVersionInfo::EUpdateType, const char*>, 4> kTypeNames{{
    {AssetVersionInfo::EUpdateType::Invalid, "Invalid"},
    {AssetVersionInfo::EUpdateType::Modify, "Modify"},
    {AssetVersionInfo::EUpdateType::New, "New"},
    {AssetVersionInfo::EUpdateType::Delete, "Delete"},
}};

// Reads one required 32-bit integer. On failure a_err names the field and a_out keeps its value.
// Text such as "5" and floating-point 5.0 are refused, as neither is a JSON integer.
bool _Int32(const nlohmann::json& a_doc, const char* a_key, int32_t& a_out, std::string& a_err)
{
    auto it = a_doc.find(a_key);
    if (it == a_doc.end() || !it->is_number_integer())
    {
        a_err = std::string("version data field ") + a_key + " is missing or not an integer";
        return false;
    }
    // Read at 64 bits first so that the range can be tested before narrowing: 2147483648 is
    // reported as out of range instead of turning into -2147483648.
    const auto v = it->get<long long>();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    {
        a_err = std::string("version data field ") + a_key + " is out of range";
        return false;
    }
    a_out = static_cast<int32_t>(v);
    return true;
}

} // namespace

const char* UpdateTypeName(AssetVersionInfo::EUpdateType a_e)
{
    for (const auto& [e, name] : kTypeNames)
        if (e == a_e)
            return name;
    // A value outside the table prints like a real Invalid, so callers never get a null pointer.
    return "Invalid";
}

// The match is exact and case-sensitive: "New" succeeds, "new" returns false and leaves a_out
// alone. "Invalid" is a name like the others and returns true.
bool ParseUpdateType(std::string_view a_str, AssetVersionInfo::EUpdateType& a_out)
{
    for (const auto& [e, name] : kTypeNames)
        if (a_str == name)
        {
            a_out = e;
            return true;
        }
    return false;
}

// Nothing is checked here. A Modify or New entry left at the defaults (-1 and empty) is written
// out by ToJson but refused by Parse, so pass both values for those types.
void AssetVersionInfo::Add(std::string a_strName, EUpdateType a_eType, long long a_nSize,
                           std::string a_strSha256)
{
    arrInfos.push_back({std::move(a_strName), a_eType, a_nSize, std::move(a_strSha256)});
}

std::string AssetVersionInfo::ToJson() const
{
    nlohmann::json infos = nlohmann::json::array();
    for (const auto& i : arrInfos)
    {
        // The type is stored as its number, for example 2 for Delete, so renumbering the enum
        // changes the meaning of existing data.
        nlohmann::json e = {{"name", i.name}, {"eUpdateType", static_cast<int>(i.eUpdateType)}};
        if (i.eUpdateType == EUpdateType::Modify || i.eUpdateType == EUpdateType::New)
        {
            e["size"] = i.size;
            e["sha256"] = i.sha256;
        }
        infos.push_back(std::move(e));
    }
    const nlohmann::json doc = {{"$class", className},
                                {"mainVersion", mainVersion},
                                {"subVersion", subVersion},
                                {"oldMainVersion", oldMainVersion},
                                {"oldSubVersion", oldSubVersion},
                                {"arrInfos", std::move(infos)}};
    // Indents by one space. The signature covers the exact bytes of this text, so a change of
    // layout alone makes an existing signature stop matching.
    return doc.dump(1);
}

bool AssetVersionInfo::Parse(std::string_view a_strJson, AssetVersionInfo& a_out, std::string& a_err)
{
    nlohmann::json doc;
    if (!engine::bundle::ParseJson(a_strJson, doc, a_err))
        return false;
    if (!doc.is_object())
    {
        a_err = "version data is not a JSON object";
        return false;
    }
    // Filled in place of a_out, so that a refusal halfway through the list leaves the caller's
    // object unchanged.
    AssetVersionInfo v;
    if (!_Int32(doc, "mainVersion", v.mainVersion, a_err) || !_Int32(doc, "subVersion", v.subVersion, a_err))
        return false;
    // The old versions are carried only; absent ones read as the current version.
    v.oldMainVersion = v.mainVersion;
    v.oldSubVersion = v.subVersion;
    if (doc.contains("oldMainVersion") && !_Int32(doc, "oldMainVersion", v.oldMainVersion, a_err))
        return false;
    if (doc.contains("oldSubVersion") && !_Int32(doc, "oldSubVersion", v.oldSubVersion, a_err))
        return false;
    // A missing list is accepted and means no changed files; a list of another type is an error.
    auto list = doc.find("arrInfos");
    if (list != doc.end() && !list->is_array())
    {
        a_err = "version data field arrInfos is not a list";
        return false;
    }
    if (list != doc.end())
        for (const auto& e : *list)
        {
            // The order matters: contains must come before the lookup, because reading an absent
            // key of a const JSON object is undefined behaviour.
            if (!e.is_object() || !e.contains("name") || !e["name"].is_string() ||
                !e.contains("eUpdateType") || !e["eUpdateType"].is_number_integer())
            {
                a_err = "a version data entry lacks a string name or an integer eUpdateType";
                return false;
            }
            UpdateInfo info;
            info.name = e["name"].get<std::string>();
            const auto t = e["eUpdateType"].get<long long>();
            // Checked before the cast, since -1 to 2 are the enumerators' values; 3 would become
            // an enum value with no name.
            if (t < -1 || t > 2)
            {
                a_err = "version data entry " + info.name + " has an unknown eUpdateType";
                return false;
            }
            info.eUpdateType = static_cast<EUpdateType>(t);
            // For the other types any size or hash in the text is ignored, and the entry keeps -1
            // and an empty string.
            if (info.eUpdateType == EUpdateType::Modify || info.eUpdateType == EUpdateType::New)
            {
                // Size 0 is valid, an empty file. The hash must be exactly 64 lower-case digits,
                // so upper-case hex is refused.
                if (!e.contains("size") || !e["size"].is_number_integer() || e["size"].get<long long>() < 0 ||
                    !e.contains("sha256") || !e["sha256"].is_string() ||
                    !engine::codec::IsLowerHex(e["sha256"].get<std::string>(), 64))
                {
                    a_err = "version data entry " + info.name + " lacks a size or a SHA-256";
                    return false;
                }
                info.size = e["size"].get<long long>();
                info.sha256 = e["sha256"].get<std::string>();
            }
            v.arrInfos.push_back(std::move(info));
        }
    a_out = std::move(v);
    return true;
}

} // namespace cs

// The version data of one content version: its main and sub version and the bundle files that changed in it,
// each with its size and SHA-256, as stored in "Assets/Version.asset" inside a version bundle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cs
{

class AssetVersionInfo
{
public:
    enum class EUpdateType
    {
        Invalid = -1,
        Modify = 0,
        New = 1,
        Delete = 2,
    };

    struct UpdateInfo
    {
        std::string name;
        EUpdateType eUpdateType = EUpdateType::Invalid;
        // The file's size in bytes and its SHA-256 as 64 lower-case hex digits; -1 and empty for a Delete.
        long long size = -1;
        std::string sha256;
    };

    // "version.bundle": the version bundle's file name.
    static const std::string bundlePath;
    // "Assets/Version.asset": the version data asset inside the version bundle.
    static constexpr std::string_view filePath = "Assets/Version.asset";
    // The Ed25519 signature (128 hex digits) of the exact bytes of filePath, beside it in the bundle.
    static constexpr std::string_view signaturePath = "Assets/Version.asset.sig";
    // The public key (64 hex digits) the updater trusts; only ever read from the shipped version bundle.
    static constexpr std::string_view publicKeyPath = "Assets/UpdateKey.txt";
    // The data asset class name.
    static constexpr std::string_view className = "AssetVersionInfo";

    int32_t mainVersion = 0;
    int32_t subVersion = 0;
    int32_t oldMainVersion = 0;
    int32_t oldSubVersion = 0;
    std::vector<UpdateInfo> arrInfos;

    // Appends one entry.
    void Add(std::string a_strName, EUpdateType a_eType, long long a_nSize = -1,
             std::string a_strSha256 = {});

    // The JSON text of the data asset (with "$class").
    std::string ToJson() const;
    // Reads the JSON text of the data asset. False, with a_err set, when it is not version data: bad JSON,
    // a missing or non-integer version, an entry without a string name or with an unknown update type, a
    // Modify/New entry without a size or a well-formed SHA-256.
    static bool Parse(std::string_view a_strJson, AssetVersionInfo& a_out, std::string& a_err);
};

// Printing and parsing of EUpdateType ("Invalid", "Modify", "New", "Delete").
const char* UpdateTypeName(AssetVersionInfo::EUpdateType a_e);
bool ParseUpdateType(std::string_view a_str, AssetVersionInfo::EUpdateType& a_out);

} // namespace cs

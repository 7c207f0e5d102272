// d2pack's signing and release side: signing keys, the version data with each changed file's size and
// SHA-256, and the content-server layout of one sub version.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace d2pack
{

// Names inside and of the version bundle, as the updater reads them.
inline constexpr const char* kVersionBundleName = "version.bundle";
inline constexpr const char* kVersionAssetName = "Assets/Version.asset";
inline constexpr const char* kSignatureAssetName = "Assets/Version.asset.sig";
inline constexpr const char* kUpdateKeyAssetName = "Assets/UpdateKey.txt";

// One changed file of a sub version. eUpdateType: 0 Modify, 1 New, 2 Delete.
struct VersionEntry
{
    std::string name;
    int eUpdateType = 0;
    long long size = -1;
    std::string sha256;
};

// The JSON text of "Assets/Version.asset".
std::string VersionDataJson(int a_nMain, int a_nSub, int a_nOldMain, int a_nOldSub,
                            const std::vector<VersionEntry>& a_entries);

// Lower-case hex SHA-256 of bytes.
std::string Sha256Hex(const std::string& a_bytes);

// Reads KEY_FILE.pub (64 hex digits) into a_hex (lower case). False, with a_err set, otherwise.
bool ReadPublicKey(const std::filesystem::path& a_path, std::string& a_hex, std::string& a_err);

// Writes a new Ed25519 signing key to a_path (owner-only permissions) and its public half to a_path.pub.
// Refuses to replace an existing key file.
bool Keygen(const std::filesystem::path& a_path, std::ostream& a_log, std::string& a_err);

struct ReleaseOptions
{
    std::filesystem::path fromMedia;
    std::filesystem::path toMedia;
    int nMainVersion = 1;
    int nSubVersion = 1;
    std::filesystem::path outDir;  // the server's base folder
    std::filesystem::path keyFile; // the signing key
    std::filesystem::path rulesFile;
};

// Writes OUT/<platform>/<main>.<sub>/: every bundle that is new or changed between the two media folders,
// and version.bundle listing them (and the removed ones as Delete) with sizes and SHA-256, signed. False,
// with a_err set, on bad input, a bad key or a failed write.
bool Release(const ReleaseOptions& a_options, std::ostream& a_log, std::string& a_err);

} // namespace d2pack

// Signing keys, signed version data and the content-server layout of a release.
#include "release.h"

#include "engine/fs/files.h"
#include "engine/platform.h"
#include "packer.h"

#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <unistd.h>

namespace d2pack
{

namespace fsys = std::filesystem;

namespace
{
// Creates signing keys and writes a release as the difference between two media folders. Release
// builds both sets of bundles in memory, compares their archives, and describes each new, changed
// or deleted bundle in a JSON text. It signs exactly those bytes, stores text and signature
// together in the version bundle, and writes this with the new and changed bundles under platform
// and version. Keys are kept as hex text: Keygen writes them, and _ReadHexKey reads them for both
// Release and ReadPublicKey. libsodium supplies the signatures, hashes and hex conversion.
std::string _Hex(const unsigned char* a_p, size_t a_n)
{
    // sodium_bin2hex also writes a terminating NUL, so 32 bytes need 65 characters; pop_back then
    // leaves the 64 digits.
    std::string out(a_n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), a_p, a_n);
    out.pop_back();
    return out;
}

std::string _Trim(std::string a_s)
{
    while (!a_s.empty() && std::strchr(" \t\r\n", a_s.back()))
        a_s.pop_back();
    size_t i = 0;
    while (i < a_s.size() && std::strchr(" \t\r\n", a_s[i]))
        ++i;
    return a_s.substr(i);
}

// Fills a_out with exactly a_n bytes or fails. Trimming removes the line end that Keygen adds.
bool _ReadHexKey(const fsys::path& a_path, unsigned char* a_out, size_t a_n, std::string& a_err)
{
    std::string text;
    if (!engine::fs::ReadFile(a_path, text, &a_err))
        return false;
    text = _Trim(text);
    size_t bin = 0;
    // The length test tells the key kinds apart: a public key of 32 bytes has 64 digits and a
    // secret key of 64 bytes has 128, so one given in place of the other is refused. No separators
    // between digits are accepted.
    if (text.size() != a_n * 2 ||
        sodium_hex2bin(a_out, a_n, text.data(), text.size(), nullptr, &bin, nullptr) != 0 || bin != a_n)
    {
        a_err = a_path.string() + " is not a key written by d2pack keygen";
        return false;
    }
    return true;
}

bool _Start(std::string& a_err)
{
    // sodium_init returns 1 when the library was started earlier, so only a negative result is a
    // failure and repeated calls are harmless.
    if (sodium_init() < 0)
    {
        a_err = "the crypto library failed to start";
        return false;
    }
    return true;
}
} // namespace

// Returns the exact text that Release signs. The JSON library keeps object keys sorted, so equal
// arguments give equal bytes.
std::string VersionDataJson(int a_nMain, int a_nSub, int a_nOldMain, int a_nOldSub,
                            const std::vector<VersionEntry>& a_entries)
{
    nlohmann::json infos = nlohmann::json::array();
    for (const auto& e : a_entries)
    {
        nlohmann::json j = {{"name", e.name}, {"eUpdateType", e.eUpdateType}};
        // Types 0 (changed) and 1 (new) describe a bundle that has content; a deletion, type 2,
        // carries only its name and type.
        if (e.eUpdateType == 0 || e.eUpdateType == 1)
        {
            j["size"] = e.size;
            j["sha256"] = e.sha256;
        }
        infos.push_back(std::move(j));
    }
    const nlohmann::json doc = {{"$class", "AssetVersionInfo"}, {"mainVersion", a_nMain},
                                {"subVersion", a_nSub},         {"oldMainVersion", a_nOldMain},
                                {"oldSubVersion", a_nOldSub},   {"arrInfos", std::move(infos)}};
    return doc.dump(1);
}

std::string Sha256Hex(const std::string& a_bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size());
    return _Hex(digest, sizeof digest);
}

bool ReadPublicKey(const fsys::path& a_path, std::string& a_hex, std::string& a_err)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    if (!_ReadHexKey(a_path, pk, sizeof pk, a_err))
        return false;
    // Encodes the key again instead of returning the file's text, so the result is in lower case
    // whatever the file used.
    a_hex = _Hex(pk, sizeof pk);
    return true;
}

bool Keygen(const fsys::path& a_path, std::ostream& a_log, std::string& a_err)
{
    if (!_Start(a_err))
        return false;
    const fsys::path pub = fsys::path(a_path.string() + ".pub");
    std::error_code ec;
    // Both names are checked before anything is created, so an existing public key also stops the
    // command.
    if (fsys::exists(a_path, ec) || fsys::exists(pub, ec))
    {
        a_err = a_path.string() + " or its .pub exists already; keys are never replaced";
        return false;
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const std::string secret = _Hex(sk, sizeof sk) + "\n";
    // The raw key is wiped as soon as its hex form exists.
    sodium_memzero(sk, sizeof sk);
    // The secret key is created owner-only from the start, never readable by others even briefly.
    const int fd = ::open(a_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A short write counts as a failure, and fsync must succeed before the key is reported as
    // written.
    bool ok = fd >= 0 && ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
              ::fsync(fd) == 0;
    // close comes first in the expression, so the descriptor is closed even when writing has
    // already failed.
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (!ok)
    {
        a_err = "cannot write " + a_path.string() + ": " + std::strerror(errno);
        ::unlink(a_path.c_str());
        return false;
    }
    // The public key is written only once the secret key is complete on disk.
    if (!engine::fs::AtomicWriteFile(pub, _Hex(pk, sizeof pk) + "\n", &a_err))
        return false;
    a_log << "d2pack: wrote key " << a_path.string() << " and " << pub.string() << "\n";
    return true;
}

bool Release(const ReleaseOptions& a_options, std::ostream& a_log, std::string& a_err)
{
    if (!_Start(a_err))
        return false;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!_ReadHexKey(a_options.keyFile, sk, sizeof sk, a_err))
        return false;
    PackOptions from, to;
    from.mediaDir = a_options.fromMedia;
    to.mediaDir = a_options.toMedia;
    // Both sides use the same rules, so the differences come from the media and not from another
    // grouping.
    from.rulesFile = to.rulesFile = a_options.rulesFile;
    BundleOutputs oldBundles, newBundles;
    if (!BuildBundles(from, oldBundles, a_err) || !BuildBundles(to, newBundles, a_err))
    {
        sodium_memzero(sk, sizeof sk);
        return false;
    }

    // The bundles that differ, by their deterministic archive bytes.
    std::vector<VersionEntry> entries;
    std::vector<std::pair<std::string, std::string>> files;
    // newBundles includes the manifest bundle, so a change in dependencies shows up as a change of
    // that bundle as well.
    for (const auto& [name, content] : newBundles)
    {
        std::string bytes, oldBytes;
        if (!ArchiveBytes(content, bytes, a_err))
            return false;
        auto old = oldBundles.find(name);
        if (old != oldBundles.end())
        {
            if (!ArchiveBytes(old->second, oldBytes, a_err))
                return false;
            // Identical bundles are neither listed nor copied into the release.
            if (oldBytes == bytes)
                continue;
        }
        // Size and hash describe the archive file as written, and must be taken before the bytes
        // are moved into files.
        entries.push_back(
            {name, old == oldBundles.end() ? 1 : 0, static_cast<long long>(bytes.size()), Sha256Hex(bytes)});
        files.emplace_back(name, std::move(bytes));
    }
    // Deleted bundles have an entry but no file; their size of -1 is not written to the JSON.
    for (const auto& [name, content] : oldBundles)
        if (!newBundles.count(name))
            entries.push_back({name, 2, -1, {}});

    // The release updates from the sub version just before it: 1.3 names 1.2 as old. For 1.0 the
    // old version is 1.0 too, so the number does not become negative.
    const int nOldSub = a_options.nSubVersion > 0 ? a_options.nSubVersion - 1 : 0;
    const std::string data = VersionDataJson(a_options.nMainVersion, a_options.nSubVersion,
                                             a_options.nMainVersion, nOldSub, entries);
    unsigned char sig[crypto_sign_BYTES];
    // The signature covers the bytes of data, so a check must use the stored text unchanged;
    // parsing and writing it again could alter the bytes. Its length is fixed, hence no length
    // output.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    sodium_memzero(sk, sizeof sk);
    std::string versionBytes;
    if (!ArchiveBytes({{kVersionAssetName, data}, {kSignatureAssetName, _Hex(sig, sizeof sig) + "\n"}},
                      versionBytes, a_err))
        return false;
    // Added last and therefore written last: if writing one of the bundles fails, the version
    // bundle that lists it is not written.
    files.emplace_back(kVersionBundleName, std::move(versionBytes));

    // Version 1.3 goes to OUT/<platform>/1.3, with the bundle names as paths below it.
    const fsys::path dir =
        a_options.outDir / D2_PLATFORM_NAME /
        (std::to_string(a_options.nMainVersion) + "." + std::to_string(a_options.nSubVersion));
    std::error_code ec;
    for (const auto& [name, bytes] : files)
    {
        const fsys::path out = dir / name;
        fsys::create_directories(out.parent_path(), ec);
        if (!engine::fs::AtomicWriteFile(out, bytes, &a_err))
        {
            a_err = "cannot write " + out.string() + ": " + a_err;
            return false;
        }
    }
    for (const auto& e : entries)
        a_log << "d2pack: "
              << (e.eUpdateType == 0   ? "modify "
                  : e.eUpdateType == 1 ? "new "
                                       : "delete ")
              << e.name << "\n";
    a_log << "d2pack: release " << a_options.nMainVersion << "." << a_options.nSubVersion << " in "
          << dir.string() << ": " << entries.size() << " changes, signed\n";
    return true;
}

} // namespace d2pack

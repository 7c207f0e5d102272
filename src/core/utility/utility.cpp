// Utility: paths, file names, build identity, random numbers, preferences, version text and component
// lookups.
#include "core/utility/utility.h"

#include "core/composite_format.h"
#include "core/logger.h"
#include "core/utility/build_settings.h"
#include "core/utility/utility_texts.h"
#include "engine/fs/files.h"
#include "engine/platform.h"
#include "engine/prefs/prefs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace cs
{
namespace
{
// Converts between media, asset and full paths, splits file names, reports build constants, and
// supplies the version text, random draws, preferences and a component search. The path
// conversions build on each other: full paths are brought to forward slashes before comparison,
// the data folder is fetched anew on each use, and an asset path inside the media folder goes
// through the media conversion. The one object kept between calls here is the random generator,
// which drawing, reseeding and the self-test share.
std::string _Slashed(std::string_view a_str)
{
    std::string s(a_str);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// The data folder with "/" separators and no trailing "/" (a root "/" stays).
std::string _DataFolder()
{
    std::string s = _Slashed(engine::fs::DataPath().string());
    // The size test comes first, so back() is not called on an empty string. "/data/Assets//"
    // becomes "/data/Assets".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The generator is built and seeded from two clocks on the first call. Later draws take no lock,
// which is why callers must stay on the main thread.
std::mt19937& _Rng()
{
    static std::mt19937 rng(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    return rng;
}

// The integer of one version line; 0 for a missing or empty line, and (logged) for one that is not an
// integer.
long long _VersionNumber(std::string_view a_line, int a_nLine)
{
    // The trimmed set includes "\r", so a file with Windows line ends parses too: "12\r" gives 12.
    const auto first = a_line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos)
        return 0;
    const auto last = a_line.find_last_not_of(" \t\r\f\v");
    std::string_view s = a_line.substr(first, last - first + 1);
    // from_chars accepts a leading minus but not a plus, so the plus is removed here. A lone "+"
    // is kept and then fails as a non-integer.
    if (s.size() > 1 && s[0] == '+')
        s.remove_prefix(1);
    int n = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The pointer test rejects trailing text: "12a" parses 12 but stops before the end. A number
    // too large for int fails through ec.
    if (ec != std::errc() || ptr != s.data() + s.size())
    {
        Logger::Error(texts::kBadVersionLine, a_nLine, std::string(s));
        return 0;
    }
    return n;
}
} // namespace

// ---- paths ----

std::string Utility::MediaPathToFullPath(std::string_view a_strMediaPath)
{
    if (a_strMediaPath.empty())
        return {};
    // The data folder text must outlive the format call: keep it in a local.
    const std::string data = _DataFolder();
    const std::array<FormatArg, 3> args{FormatArg(data), FormatArg(kMediaFolder), FormatArg(a_strMediaPath)};
    return FormatOrRaw("{0}/{1}/{2}", args);
}

std::string Utility::MediaFullPath()
{
    return _DataFolder() + "/" + std::string(kMediaFolder);
}

std::string Utility::MediaPathToAssetPath(std::string_view a_strMediaPath)
{
    if (a_strMediaPath.empty())
        return {};
    return "Assets/" + std::string(kMediaFolder) + "/" + std::string(a_strMediaPath);
}

std::string Utility::MediaAssetPath()
{
    return "Assets/" + std::string(kMediaFolder);
}

std::string Utility::MediaUiPrefabAssetPath()
{
    return "Assets/" + std::string(kMediaUiPrefabFolder);
}

std::string Utility::AssetPathToMediaPath(std::string_view a_strAssetPath)
{
    // The prefix ends with "/", so "Assets/MediaOld/x" does not match.
    const std::string prefix = MediaAssetPath() + "/";
    if (!a_strAssetPath.starts_with(prefix))
        return {};
    return std::string(a_strAssetPath.substr(prefix.size()));
}

std::string Utility::FullPathToAssetPath(std::string_view a_strFullPath)
{
    const std::string data = _DataFolder();
    if (data.empty())
    {
        Logger::Error(texts::kNoDataFolder, "FullPathToAssetPath");
        return {};
    }
    const std::string path = _Slashed(a_strFullPath);
    // Both sides use "/" by now. The comparison is case-sensitive and does not resolve ".."
    // segments.
    if (!path.starts_with(data))
        return {};
    const std::string_view rest = std::string_view(path).substr(data.size());
    // The match must end at a folder boundary: "/data/AssetsOld/x" is not inside "/data/Assets".
    if (rest.empty())
        return "Assets";
    // A data folder that is a root keeps its slash, so the rest has none in front: "/a/b" under
    // "/" leaves "a/b" and gives "Assets/a/b".
    if (data.back() == '/')
        return "Assets/" + std::string(rest);
    if (rest.front() != '/')
        return {};
    return "Assets" + std::string(rest);
}

std::string Utility::AssetPathToFullPath(std::string_view a_strAssetPath)
{
    const std::string media = AssetPathToMediaPath(a_strAssetPath);
    // An empty result means the path is outside the media folder or is that folder itself; both go
    // on to the general join below.
    if (!media.empty())
        return MediaPathToFullPath(media);
    constexpr std::string_view kAssets = "Assets/";
    if (!a_strAssetPath.starts_with(kAssets))
    {
        Logger::Error(texts::kNotAnAssetPath, a_strAssetPath);
        return {};
    }
    const std::string_view rest = a_strAssetPath.substr(kAssets.size());
    const std::string data = _DataFolder();
    if (rest.empty())
        return data;
    // The empty test must come first, because back() on an empty string is undefined.
    if (data.empty() || data.back() == '/')
        return data + std::string(rest);
    return data + "/" + std::string(rest);
}

// ---- file names ----

std::string Utility::GetFileName(std::string_view a_strPath, bool a_bWithSuffix)
{
    if (a_strPath.empty())
        return {};
    const std::string path = _Slashed(a_strPath);
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!a_bWithSuffix)
    {
        // The dot is sought in the last segment only, so dots in folder names do not matter.
        // "a.tar.gz" gives "a.tar", and ".meta" gives an empty name.
        const auto dot = name.rfind('.');
        if (dot != std::string::npos)
            name.resize(dot);
    }
    return name;
}

std::string Utility::GetFolderPath(std::string_view a_strPath)
{
    if (a_strPath.empty())
        return {};
    const std::string path = _Slashed(a_strPath);
    const auto slash = path.rfind('/');
    // A trailing slash is cut like any other: "a/b/" gives "a/b". An item directly under the root,
    // such as "/x", gives an empty text.
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string Utility::GetFolderName(std::string_view a_strPath)
{
    const std::string path = _Slashed(a_strPath);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string_view folder = std::string_view(path).substr(0, slash);
    if (folder.empty() || folder.back() == '/')
        return {};
    const auto inner = folder.rfind('/');
    return std::string(inner == std::string_view::npos ? folder : folder.substr(inner + 1));
}

// ---- build and platform ----

const char* Utility::GetPlatformName()
{
#if defined(D2_PLATFORM_NAME)
    return D2_PLATFORM_NAME;
#else
    return nullptr;
#endif
}

std::string Utility::GetChannelName(bool a_bDetail)
{
    return build::kChannelName;
}

std::string Utility::GetGateInfo()
{
    // The ordered type writes the keys as inserted; the plain json type would sort them and put
    // isHttps before port.
    nlohmann::ordered_json j;
    j["ip"] = build::kGateIp;
    j["port"] = build::kGatePort;
    j["isHttps"] = build::kGateIsHttps;
    return j.dump();
}

std::string Utility::GetGateName()
{
    return build::kGateName;
}
std::string Utility::GetAreaName()
{
    return build::kAreaName;
}
bool Utility::IsDevelop()
{
    return build::kIsDevelop;
}

// ---- version ----

std::string Utility::GetVesionData()
{
    long long nMajor = 0, nMinor = 0;
    const std::filesystem::path file = engine::fs::PersistentPath() / kStreamVersionFile;
    std::error_code ec;
    // With the error code this overload does not throw; a path that cannot be queried counts as no
    // file, and both numbers stay 0.
    if (std::filesystem::is_regular_file(file, ec))
    {
        std::string text, err;
        if (!engine::fs::ReadFile(file, text, &err))
            Logger::Error(texts::kVersionUnreadable, err);
        std::string_view view(text);
        // A UTF-8 byte order mark would make the first line fail as a non-integer.
        if (view.starts_with("\xEF\xBB\xBF"))
            view.remove_prefix(3);
        const auto nl = view.find('\n');
        // Without a line feed nl is npos, so substr takes the whole text as the major line and the
        // minor stays 0. Lines after the second are ignored.
        nMajor = _VersionNumber(view.substr(0, nl), 1);
        if (nl != std::string_view::npos)
        {
            const std::string_view second = view.substr(nl + 1);
            nMinor = _VersionNumber(second.substr(0, second.find('\n')), 2);
        }
    }
    const double value = static_cast<double>(nMajor) + static_cast<double>(nMinor) * 0.1;
    const FormatArg arg(value);
    return FormatOrRaw("{0:N1}", std::span<const FormatArg>(&arg, 1));
}

// ---- random numbers ----

int Utility::GetRandomValue(int a_minValue, int a_maxValue)
{
    const int lo = std::min(a_minValue, a_maxValue);
    const int hi = std::max(a_minValue, a_maxValue);
    if (lo == 1 && hi == 1)
        return 1;
    // This must return before the draw: with equal bounds hi - 1 would be below lo, which the
    // distribution does not allow.
    if (lo == hi)
        return lo;
    // The distribution includes both ends, hence hi - 1: bounds 5 and 2 draw from 2 to 4. As lo <
    // hi here, the subtraction cannot overflow.
    return std::uniform_int_distribution<int>(lo, hi - 1)(_Rng());
}

void Utility::SeedRandom(unsigned a_nSeed)
{
    _Rng().seed(a_nSeed);
}

// Draws a million values from the shared generator, so a sequence started with SeedRandom
// continues from a later point afterwards.
void Utility::RandomDistribute()
{
    constexpr int kDraws = 1000000;
    std::array<int, 10> buckets{};
    int nPrev = -1;
    int nRun = 0;
    for (int i = 0; i < kDraws; ++i)
    {
        const int v = GetRandomValue(0, 100);
        nRun = (v == nPrev) ? nRun + 1 : 0;
        nPrev = v;
        // nRun counts the repeats after the first draw, so the message starts at the ninth equal
        // value in a row and comes again with each further one.
        if (nRun > 7)
            Logger::LogEx("common", texts::kRandomRepeat, v);
        // Draws lie in 0 to 99, so the index stays in 0 to 9; 57 counts in bucket 5.
        ++buckets[static_cast<size_t>(v / 10)];
    }
    for (int b = 0; b < 10; ++b)
        Logger::LogEx("common", texts::kRandomBucket, b * 10, b * 10 + 9, buckets[static_cast<size_t>(b)]);
}

// ---- preferences ----

void Utility::SaveData(std::string_view key, std::string_view value)
{
    engine::Prefs::SetString(key, value);
}
std::string Utility::GetData(std::string_view key)
{
    return engine::Prefs::GetString(key, "");
}
void Utility::SaveIntData(std::string_view key, int value)
{
    engine::Prefs::SetInt(key, value);
}
int Utility::GetIntData(std::string_view key)
{
    return engine::Prefs::GetInt(key, 0);
}

// ---- small helpers ----

void Utility::Sleep(int a_nTime)
{
    if (a_nTime < 0)
    {
        Logger::Error(texts::kNegativeSleep, a_nTime);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(a_nTime));
}

// ---- component lookups ----

engine::Component* Utility::FindComponentOwner(const engine::Node* a_node, const std::type_info& a_type)
{
    for (const engine::Node* n = a_node; n; n = n->GetParent())
        for (size_t i = 0; i < n->GetComponentCount(); ++i)
        {
            engine::Component* c = n->GetComponentAt(i);
            // The null test must precede typeid, which throws on a dereferenced null pointer. The
            // match is exact, so a derived class is passed over, unlike in the template overload.
            if (c && c->IsAlive() && !c->IsDestroyPending() && typeid(*c) == a_type)
                return c;
        }
    return nullptr;
}

} // namespace cs

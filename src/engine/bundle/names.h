// Names in the bundle store: bundle names, in-bundle asset names and the checks every outside path passes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::bundle
{

// Longest bundle name, asset name or resource path the store accepts, in bytes.
inline constexpr size_t kMaxNameLength = 1024;
// The suffix of every bundle built from media folders.
inline constexpr std::string_view kBundleSuffix = ".bundle";
// The media root folder; in-bundle asset names are "Assets/Media/<media path>".
inline constexpr std::string_view kMediaFolder = "Media";
// The asset of the manifest bundle that lists bundles and their dependencies.
inline constexpr std::string_view kManifestAssetName = "assetbundlemanifest";

// ASCII lower case; bytes outside A-Z are kept as they are.
std::string LowerAscii(std::string_view a_str);
bool EndsWith(std::string_view a_str, std::string_view a_suffix);
bool EqualsIgnoreCaseAscii(std::string_view a_a, std::string_view a_b);

// True for a relative path of forward-slash separated parts that cannot leave the folder it is joined to:
// not empty, not absolute, no backslash, no drive colon, no empty, "." or ".." part, no control byte, and
// at most kMaxNameLength bytes. With a_strWhy the reason of a refusal is written there.
bool IsSafeRelativePath(std::string_view a_path, std::string* a_strWhy = nullptr);

// The name a bundle is stored and looked up under: names ending ".bundle" (in any case) are lower-cased,
// other names (the platform-named manifest bundle, "Linux") are kept as given.
std::string NormalizeBundleName(std::string_view a_strName);

// "media/<folder lower-cased>.bundle" for a media folder ("" gives "media.bundle").
std::string BundleNameOfMediaFolder(std::string_view a_strFolder);

// "Assets/Media/<media path>": the name of a media file inside its bundle.
std::string MediaPathToAssetName(std::string_view a_strMediaPath);

// The key an in-bundle asset name is looked up by (names match case-insensitively, ASCII rules).
inline std::string AssetNameKey(std::string_view a_strName)
{
    return LowerAscii(a_strName);
}

} // namespace engine::bundle

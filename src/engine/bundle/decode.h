// Turning stored bytes into assets: bounded JSON reading, the manifest format and the per-kind decoders.
#pragma once

#include "engine/bundle/asset.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine::bundle
{

// Bounds on JSON documents (data assets, templates, sheets, the manifest).
inline constexpr size_t kMaxJsonBytes = 16u << 20;
inline constexpr int kMaxJsonDepth = 64;
// Bounds on the manifest.
inline constexpr size_t kMaxBundles = 65536;
inline constexpr size_t kMaxDependencies = 4096;

// True when no array or object in the text nests deeper than a_nMaxDepth (strings are skipped properly).
bool JsonNestingWithin(std::string_view a_text, int a_nMaxDepth);
// Parses a bounded JSON document. False, with a_err set (with the position), on bad or oversized input.
bool ParseJson(std::string_view a_text, nlohmann::json& a_out, std::string& a_err);

// Reads another entry of the same bundle (or resource folder) by name, for assets made of two files.
using SiblingReader = std::function<bool(std::string_view a_strName, std::string& a_out, std::string& a_err)>;

// The kind an asset named a_strName becomes under a type filter; false, with a_err set, when the filter
// does not fit the stored asset (a text filter on a picture, say).
bool ResolveKind(std::string_view a_strName, const AssetType& a_type, AssetKind& a_out, std::string& a_err);

// Decodes stored bytes as a_eKind (already resolved). Null, with a_err set, on malformed content.
// Runs on any thread: it touches no scene state.
std::unique_ptr<Asset> DecodeAsset(const std::string& a_strName, AssetKind a_eKind, std::string a_bytes,
                                   const SiblingReader& a_sibling, std::string& a_err);

// The manifest asset. A name that is not a safe relative path, a dependency on an unlisted bundle, a
// duplicate or an oversized list refuses the whole manifest.
std::unique_ptr<BundleManifest> ParseManifest(const std::string& a_strName, std::string_view a_bytes,
                                              std::string& a_err);
// Writes the manifest asset's bytes (used by the packer and by tests).
std::string WriteManifest(const std::vector<BundleManifest::Entry>& a_entries,
                          const std::map<std::string, std::string>& a_atlases);

} // namespace engine::bundle

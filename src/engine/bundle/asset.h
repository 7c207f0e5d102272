// Assets of the bundle store: the asset type filter, the asset base and the text, data and manifest assets.
#pragma once

#include "engine/object.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace engine
{

// What an asset is. Any is "no filter" in a load; an asset itself is never Any.
enum class AssetKind : uint8_t
{
    Any,
    Text,        // text and bytes assets (.txt, .bytes, .lua, .json, .xml, ... and every unknown suffix)
    Data,        // data assets (.asset): JSON objects whose keys are a class's field names
    Template,    // node templates (.prefab)
    Picture,     // PNG pictures
    Sprite,      // a rectangle of a picture (a whole .png asked for as a sprite, or one entry of an atlas)
    SpriteAtlas, // .spriteatlas: a JSON sheet of named sprites over one PNG
    Manifest,    // the manifest bundle's "assetbundlemanifest"
};

// Printing and parsing of AssetKind ("Any", "Text", ...). Parse gives false for an unknown name.
const char* AssetKindName(AssetKind a_e);
bool ParseAssetKind(std::string_view a_str, AssetKind& a_out);

// The kind a stored asset has by its name's suffix (compared in lower case).
AssetKind AssetKindOfName(std::string_view a_strName);

// The type filter of a load: a kind, and for data assets optionally the class the asset must declare.
struct AssetType
{
    AssetKind eKind = AssetKind::Any;
    std::string strClass; // data assets only; empty accepts any class

    static AssetType Any() { return {}; }
    static AssetType Of(AssetKind a_e) { return {a_e, {}}; }
    static AssetType DataOf(std::string a_strClass) { return {AssetKind::Data, std::move(a_strClass)}; }
    bool IsAny() const { return eKind == AssetKind::Any; }
    bool operator==(const AssetType&) const = default;
};

class Bundle;

// Base of every loaded asset. Assets are owned by the bundle they came from (or by the store's built-in
// resources) and die when it unloads them; hold them by Weak<Asset> beyond the current call. Main thread
// only.
class Asset : public Object
{
public:
    ~Asset() override = default;
    AssetKind GetKind() const { return m_eKind; }
    // The asset's name: in-bundle name, or resource path for built-in resources.
    const std::string& GetName() const { return m_strName; }
    // The bundle it was loaded from; null for built-in resources or once the bundle is gone.
    Bundle* GetBundle() const { return m_bundle.Get(); }
    // True when the asset passes a load's type filter.
    virtual bool Matches(const AssetType& a_type) const { return a_type.IsAny() || a_type.eKind == m_eKind; }

protected:
    Asset(AssetKind a_e, std::string a_strName) : m_eKind(a_e), m_strName(std::move(a_strName)) {}

private:
    friend class Bundle;
    AssetKind m_eKind;
    std::string m_strName;
    Weak<Bundle> m_bundle;
};

// A text or bytes asset: the stored bytes, unchanged.
class TextAsset final : public Asset
{
public:
    TextAsset(std::string a_strName, std::string a_bytes)
        : Asset(AssetKind::Text, std::move(a_strName)), m_bytes(std::move(a_bytes))
    {
    }
    std::string_view GetText() const { return m_bytes; }
    const std::string& GetBytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// A data asset: one JSON object. The key "$class" names the class it serialises (optional); every other key
// is a field of that class under the field's own name.
class DataAsset final : public Asset
{
public:
    DataAsset(std::string a_strName, std::string a_strClass, nlohmann::json a_fields)
        : Asset(AssetKind::Data, std::move(a_strName)), m_strClass(std::move(a_strClass)),
          m_fields(std::move(a_fields))
    {
    }
    const std::string& GetClassName() const { return m_strClass; }
    // The fields, without "$class".
    const nlohmann::json& GetFields() const { return m_fields; }
    // A data asset filter with a class accepts only assets declaring that class.
    bool Matches(const AssetType& a_type) const override
    {
        return Asset::Matches(a_type) && (a_type.strClass.empty() || a_type.strClass == m_strClass);
    }

private:
    std::string m_strClass;
    nlohmann::json m_fields;
};

// The manifest: every bundle name in build order, each bundle's dependencies, and the sprite-atlas tags.
class BundleManifest final : public Asset
{
public:
    struct Entry
    {
        std::string strName;
        std::vector<std::string> arrDirect; // bundles its assets reference
        std::vector<std::string> arrAll;    // direct and indirect, nearest first
    };

    BundleManifest(std::string a_strName, std::vector<Entry> a_entries,
                   std::map<std::string, std::string> a_atlases);

    const std::vector<std::string>& GetAllAssetBundles() const { return m_arrNames; }
    bool HasBundle(std::string_view a_strName) const;
    // All dependencies (direct and indirect) of a bundle; empty for an unknown name.
    const std::vector<std::string>& GetAllDependencies(std::string_view a_strName) const;
    const std::vector<std::string>& GetDirectDependencies(std::string_view a_strName) const;
    // Sprite-atlas tag -> media path of the atlas; empty when the tag is unknown.
    std::string GetSpriteAtlasPath(std::string_view a_strTag) const;
    const std::map<std::string, std::string>& GetSpriteAtlases() const { return m_dictAtlases; }

private:
    const Entry* _Find(std::string_view a_strName) const;
    std::vector<Entry> m_entries;
    std::vector<std::string> m_arrNames;
    std::map<std::string, size_t, std::less<>> m_dictIndex;
    std::map<std::string, std::string> m_dictAtlases;
};

} // namespace engine

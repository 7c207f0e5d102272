// Asset kinds and their names, and the manifest's lookups.
#include "engine/bundle/asset.h"

#include "engine/bundle/names.h"

#include <array>

namespace engine
{

namespace
{
// Indexed by the numeric value of AssetKind, for printing and parsing alike, so the order here
// must follow the enum exactly and a new kind needs its name at the same position.
constexpr std::array<const char*, 8> kKindNames = {"Any",     "Text",   "Data",        "Template",
                                                   "Picture", "Sprite", "SpriteAtlas", "Manifest"};
// Returned by reference for an unknown bundle, so it must outlive the call.
const std::vector<std::string> kNoNames;
} // namespace

const char* AssetKindName(AssetKind a_e)
{
    const auto i = static_cast<size_t>(a_e);
    // The bound covers a value cast from a number with no enumerator, such as 8, which prints as
    // "?".
    return i < kKindNames.size() ? kKindNames[i] : "?";
}

bool ParseAssetKind(std::string_view a_str, AssetKind& a_out)
{
    for (size_t i = 0; i < kKindNames.size(); ++i)
        if (a_str == kKindNames[i])
        {
            a_out = static_cast<AssetKind>(i);
            return true;
        }
    return false;
}

AssetKind AssetKindOfName(std::string_view a_strName)
{
    const std::string lower = bundle::LowerAscii(a_strName);
    // The suffix tests compare against lower-case literals, hence the lowered copy: "Icon.PNG" is
    // a Picture. Sprite is never returned, as a .png counts as a Picture until a load asks
    // otherwise.
    if (lower == bundle::kManifestAssetName)
        return AssetKind::Manifest;
    if (bundle::EndsWith(lower, ".asset"))
        return AssetKind::Data;
    if (bundle::EndsWith(lower, ".prefab"))
        return AssetKind::Template;
    if (bundle::EndsWith(lower, ".png"))
        return AssetKind::Picture;
    if (bundle::EndsWith(lower, ".spriteatlas"))
        return AssetKind::SpriteAtlas;
    return AssetKind::Text;
}

BundleManifest::BundleManifest(std::string a_strName, std::vector<Entry> a_entries,
                               std::map<std::string, std::string> a_atlases)
    : Asset(AssetKind::Manifest, std::move(a_strName)), m_entries(std::move(a_entries)),
      m_dictAtlases(std::move(a_atlases))
{
    m_arrNames.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i)
    {
        m_arrNames.push_back(m_entries[i].strName);
        // The index holds positions, which stay valid because m_entries does not change after
        // construction. If a name occurs twice, emplace keeps the first entry, while m_arrNames
        // lists both.
        m_dictIndex.emplace(m_entries[i].strName, i);
    }
}

const BundleManifest::Entry* BundleManifest::_Find(std::string_view a_strName) const
{
    auto it = m_dictIndex.find(a_strName);
    return it == m_dictIndex.end() ? nullptr : &m_entries[it->second];
}

bool BundleManifest::HasBundle(std::string_view a_strName) const
{
    return _Find(a_strName) != nullptr;
}

const std::vector<std::string>& BundleManifest::GetAllDependencies(std::string_view a_strName) const
{
    const Entry* e = _Find(a_strName);
    return e ? e->arrAll : kNoNames;
}

const std::vector<std::string>& BundleManifest::GetDirectDependencies(std::string_view a_strName) const
{
    const Entry* e = _Find(a_strName);
    return e ? e->arrDirect : kNoNames;
}

std::string BundleManifest::GetSpriteAtlasPath(std::string_view a_strTag) const
{
    // This map has no transparent comparator, unlike m_dictIndex, so the lookup needs a real
    // string.
    auto it = m_dictAtlases.find(std::string(a_strTag));
    return it == m_dictAtlases.end() ? std::string() : it->second;
}

} // namespace engine

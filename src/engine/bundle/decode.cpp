// Stored bytes to assets: JSON bounds, the manifest reader and writer, and the dispatch by kind.
#include "engine/bundle/decode.h"

#include "engine/bundle/names.h"
#include "engine/bundle/picture.h"
#include "engine/bundle/template.h"

#include <set>

namespace engine::bundle
{

// Checks stored bytes and turns them into assets, reporting a refusal as null or false with the
// reason in a_err. ResolveKind picks the kind from the asset's name and the caller's filter, and
// DecodeAsset then switches on that kind. Data assets and the manifest go through ParseJson, which
// bounds the text's size and, by a plain scan over its brackets, its nesting before the parser
// builds a document; their fields are checked after that. WriteManifest produces the keys that
// ParseManifest reads. The functions keep no state between calls.
bool JsonNestingWithin(std::string_view a_text, int a_nMaxDepth)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < a_text.size(); ++i)
    {
        const char c = a_text[i];
        if (inString)
        {
            // The byte after a backslash is skipped, so the escaped quote in "a\"[" does not end
            // the string and the bracket is not counted. A backslash as the last byte just ends
            // the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // The test follows the increment: with a limit of 2, "[[" passes and a third "["
            // returns false. Stray closers can take the depth below zero, but the parser refuses
            // such text anyway.
            if (++depth > a_nMaxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

bool ParseJson(std::string_view a_text, nlohmann::json& a_out, std::string& a_err)
{
    if (a_text.size() > kMaxJsonBytes)
    {
        a_err = "JSON document too large";
        return false;
    }
    if (!JsonNestingWithin(a_text, kMaxJsonDepth))
    {
        a_err = "JSON nested too deeply";
        return false;
    }
    try
    {
        // The assignment happens only once parsing has succeeded, so a_out keeps its old value on
        // failure.
        a_out = nlohmann::json::parse(a_text.begin(), a_text.end());
        return true;
    }
    catch (const nlohmann::json::exception& e)
    {
        a_err = std::string("bad JSON: ") + e.what();
        return false;
    }
}

bool ResolveKind(std::string_view a_strName, const AssetType& a_type, AssetKind& a_out, std::string& a_err)
{
    const AssetKind stored = AssetKindOfName(a_strName);
    if (a_type.IsAny() || a_type.eKind == stored ||
        (a_type.eKind == AssetKind::Sprite && stored == AssetKind::Picture))
    {
        // Without a filter the stored kind stands. With one the filter's kind is used, so a Sprite
        // filter on a picture name gives Sprite, and DecodeAsset then wraps the PNG as a sprite.
        // On a mismatch a_out is not written.
        a_out = a_type.IsAny() ? stored : a_type.eKind;
        return true;
    }
    a_err = "asset " + std::string(a_strName) + " is a " + AssetKindName(stored) + " asset, not " +
            AssetKindName(a_type.eKind);
    return false;
}

namespace
{
std::unique_ptr<Asset> _DecodeData(const std::string& a_strName, std::string_view a_bytes, std::string& a_err)
{
    nlohmann::json doc;
    if (!ParseJson(a_bytes, doc, a_err))
        return nullptr;
    if (!doc.is_object())
    {
        a_err = "a data asset is a JSON object";
        return nullptr;
    }
    std::string cls;
    if (auto it = doc.find("$class"); it != doc.end())
    {
        if (!it->is_string())
        {
            a_err = "\"$class\" of a data asset is a string";
            return nullptr;
        }
        // The class name is copied out before the erase, which invalidates the iterator.
        // {"$class":"Foo","hp":3} gives the class "Foo" and the document {"hp":3}; without the key
        // the class stays empty.
        cls = it->get<std::string>();
        doc.erase(it);
    }
    return std::make_unique<DataAsset>(a_strName, std::move(cls), std::move(doc));
}

// An absent key succeeds and adds nothing. Names are copied as they stand; ParseManifest compares
// them with the listed bundles later.
bool _ReadNameList(const nlohmann::json& a_entry, const char* a_key, std::vector<std::string>& a_out,
                   std::string& a_err)
{
    auto it = a_entry.find(a_key);
    if (it == a_entry.end())
        return true;
    if (!it->is_array() || it->size() > kMaxDependencies)
    {
        a_err = std::string("\"") + a_key + "\" is a list of at most " + std::to_string(kMaxDependencies) +
                " names";
        return false;
    }
    for (const auto& n : *it)
    {
        if (!n.is_string())
        {
            a_err = std::string("\"") + a_key + "\" holds a non-string";
            return false;
        }
        a_out.push_back(n.get<std::string>());
    }
    return true;
}
} // namespace

std::unique_ptr<Asset> DecodeAsset(const std::string& a_strName, AssetKind a_eKind, std::string a_bytes,
                                   const SiblingReader& a_sibling, std::string& a_err)
{
    switch (a_eKind)
    {
    case AssetKind::Text:
        return std::make_unique<TextAsset>(a_strName, std::move(a_bytes));
    case AssetKind::Data:
        return _DecodeData(a_strName, a_bytes, a_err);
    case AssetKind::Manifest:
        return ParseManifest(a_strName, a_bytes, a_err);
    case AssetKind::Template:
        return DecodeTemplate(a_strName, a_bytes, a_err);
    case AssetKind::Picture:
    case AssetKind::Sprite:
        return DecodePicture(a_strName, a_bytes, a_eKind == AssetKind::Sprite, a_err);
    case AssetKind::SpriteAtlas:
        return DecodeSpriteAtlas(a_strName, a_bytes, a_sibling, a_err);
    // Any has no decoder, so callers resolve the kind first; here it ends in the error below. With
    // no default label, a compiler can warn about a kind added without a case.
    case AssetKind::Any:
        break;
    }
    a_err = "no decoder for " + a_strName;
    return nullptr;
}

std::unique_ptr<BundleManifest> ParseManifest(const std::string& a_strName, std::string_view a_bytes,
                                              std::string& a_err)
{
    nlohmann::json doc;
    if (!ParseJson(a_bytes, doc, a_err))
        return nullptr;
    // a_why is a copy, so fail(a_err) can overwrite a_err with a prefix and the old text together.
    auto fail = [&](std::string a_why)
    {
        a_err = "manifest refused: " + std::move(a_why);
        return nullptr;
    };
    if (!doc.is_object() || !doc.contains("bundles") || !doc["bundles"].is_array())
        return fail("it is an object with a \"bundles\" list");
    const auto& list = doc["bundles"];
    if (list.size() > kMaxBundles)
        return fail("too many bundles");
    std::vector<BundleManifest::Entry> entries;
    std::set<std::string, std::less<>> names;
    std::string why;
    for (const auto& item : list)
    {
        // contains has to come before the lookup: item is const, and operator[] on a const JSON
        // object with a missing key is undefined behaviour.
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            return fail("every bundle entry has a \"name\" string");
        BundleManifest::Entry e;
        e.strName = item["name"].get<std::string>();
        if (!IsSafeRelativePath(e.strName, &why))
            return fail("bundle name \"" + e.strName.substr(0, 200) + "\": " + why);
        // The comparison is byte for byte, so names that differ only in case count as two bundles.
        if (!names.insert(e.strName).second)
            return fail("bundle \"" + e.strName + "\" is listed twice");
        if (!_ReadNameList(item, "direct", e.arrDirect, a_err) ||
            !_ReadNameList(item, "dependencies", e.arrAll, a_err))
            return fail(a_err);
        entries.push_back(std::move(e));
    }
    // Dependencies need a second pass, because an entry may name a bundle further down the list
    // that the first loop had not yet collected.
    for (const auto& e : entries)
        for (const auto* deps : {&e.arrDirect, &e.arrAll})
            for (const auto& d : *deps)
                if (!names.count(d))
                    return fail("bundle \"" + e.strName + "\" depends on unlisted \"" + d.substr(0, 200) +
                                "\"");
    std::map<std::string, std::string> atlases;
    // The atlas table is optional; without it the manifest gets an empty map.
    if (auto it = doc.find("spriteAtlases"); it != doc.end())
    {
        if (!it->is_object() || it->size() > kMaxBundles)
            return fail("\"spriteAtlases\" is an object of tag -> media path");
        for (auto a = it->begin(); a != it->end(); ++a)
        {
            if (!a.value().is_string() || a.key().empty() || a.key().size() > kMaxNameLength)
                return fail("sprite atlas tag \"" + a.key().substr(0, 200) + "\" is not a tag -> path pair");
            const std::string path = a.value().get<std::string>();
            if (!IsSafeRelativePath(path, &why))
                return fail("sprite atlas path \"" + path.substr(0, 200) + "\": " + why);
            atlases.emplace(a.key(), path);
        }
    }
    return std::make_unique<BundleManifest>(a_strName, std::move(entries), std::move(atlases));
}

std::string WriteManifest(const std::vector<BundleManifest::Entry>& a_entries,
                          const std::map<std::string, std::string>& a_atlases)
{
    nlohmann::json doc;
    doc["format"] = 1;
    // Both containers are created before they are filled, so empty input still writes [] and {}.
    // Without the "bundles" list ParseManifest would refuse the result.
    doc["bundles"] = nlohmann::json::array();
    for (const auto& e : a_entries)
        doc["bundles"].push_back({{"name", e.strName}, {"direct", e.arrDirect}, {"dependencies", e.arrAll}});
    doc["spriteAtlases"] = nlohmann::json::object();
    for (const auto& [tag, path] : a_atlases)
        doc["spriteAtlases"][tag] = path;
    // An indent of 1 puts each element on its own line. dump throws when a string is not valid
    // UTF-8, so names must be valid text.
    return doc.dump(1);
}

} // namespace engine::bundle

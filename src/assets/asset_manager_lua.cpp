// Script binding of cs.AssetManager and cs.EAssetLoadState. An asset type is given to the manager as nil
// (any type), as a kind name ("Template", "Text", "Data", "Picture", "Sprite", "SpriteAtlas") or as a type
// read from a descriptor or an instance.
#include "assets/asset_manager.h"
#include "assets/asset_update.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

#include <string_view>

namespace cs::bindings
{
namespace
{

// The asset type parameter of the manager's script operations.
struct TypeArg
{
    // Keeps its default for nil or an omitted argument, which is how the manager receives "any
    // type".
    engine::AssetType type;
};

// A kind name scripts may pass; "Any" and "Manifest" are the framework's own.
bool ParseScriptKind(std::string_view a_str, engine::AssetKind& a_out)
{
    return engine::ParseAssetKind(a_str, a_out) && a_out != engine::AssetKind::Manifest;
}

// Returns the type held by an opaque box at stack index i, or null for any other value. The exact
// typeid is checked before the cast because the cast itself checks nothing. Get copies the value
// out instead of keeping the pointer.
const engine::AssetType* TypeHandle(lua_State* L, int i)
{
    const lua::ObjBox* b = lua::ToBox(L, i);
    if (!b || b->kind != lua::EBoxKind::Opaque || *b->type != typeid(engine::AssetType) || !b->p)
        return nullptr;
    return static_cast<const engine::AssetType*>(b->p);
}

} // namespace
} // namespace cs::bindings

namespace cs::lua
{
// Teaches the binder to read a TypeArg from the script stack: Match says whether a value fits and
// Get converts it. Get reports no failure, so it relies on Match having accepted the value. The
// specialisation must be declared before the bindings below first use it.
template <>
struct Arg<bindings::TypeArg>
{
    static int Match(lua_State* L, int i)
    {
        const int t = lua_type(L, i);
        // LUA_TNONE is -1 and LUA_TNIL is 0, so this accepts an omitted argument as well as an
        // explicit nil.
        if (t <= LUA_TNIL)
            return 2;
        if (t == LUA_TSTRING)
        {
            // "Sprite" scores 2, while "Manifest" or an unknown name scores 0, so a misspelt kind
            // is rejected instead of passing as any type.
            engine::AssetKind kind;
            return bindings::ParseScriptKind(ToStringView(L, i), kind) ? 2 : 0;
        }
        return bindings::TypeHandle(L, i) ? 2 : 0;
    }
    static bindings::TypeArg Get(lua_State* L, int i)
    {
        bindings::TypeArg a;
        if (lua_type(L, i) == LUA_TSTRING)
            bindings::ParseScriptKind(ToStringView(L, i), a.type.eKind);
        else if (const engine::AssetType* t = bindings::TypeHandle(L, i))
            a.type = *t;
        return a;
    }
};
template <>
std::string TypeName<bindings::TypeArg>()
{
    return "AssetType";
}
} // namespace cs::lua

namespace cs::bindings
{
namespace
{

// This wrapper and the next unwrap TypeArg, so scripts can pass nil, a kind name or a type handle
// where the C++ method wants an AssetType.
AssetDesc* LoadAsset(AssetManager& a_manager, std::string_view a_strPath, TypeArg a_type, bool a_bAsync)
{
    return a_manager.LoadAsset(a_strPath, a_type.type, a_bAsync);
}
AssetObj* CreateObject(AssetManager& a_manager, std::string_view a_strPath, TypeArg a_type, bool a_bFromPool,
                       bool a_bAsync)
{
    return a_manager.CreateObject(a_strPath, a_type.type, a_bFromPool, a_bAsync);
}
bool IsInited(const AssetManager& a_manager)
{
    return a_manager.IsInited();
}
std::string MediaPath()
{
    return std::string(AssetManager::ms_strMediaPath);
}
std::string MediaUiPrefabPath()
{
    return std::string(AssetManager::ms_strMediaUiPrefabPath);
}

} // namespace

// Binds members directly where their C++ signature suits scripts, and through the functions above
// where an argument or result must be converted first. GetAssetPackage is bound with its second
// parameter, so scripts pass the manifest flag too.
void BindAssetManager(LuaBinder& a_binder)
{
    a_binder.Class<AssetManager>("AssetManager", "media paths to descriptors, packages, instances and pools")
        .Base<Singleton<AssetManager>>()
        .Property<&AssetManager::GetAssetUpdate>("assetUpdate", "the updater (nil in development builds)")
        .Method<&AssetManager::DestroyObject>("DestroyObject",
                                              "disposes an instance, or returns a pooled one to its pool")
        .Method<&AssetManager::DestroyObjectImmediately>("DestroyObjectImmediately",
                                                         "disposes an instance whatever its pool state")
        .Method<&AssetManager::GetPackageNameByMediaPath>("GetPackageNameByMediaPath",
                                                          "the bundle name holding a media path, or \"\"")
        .Method<&AssetManager::GetAssetPackage>("GetAssetPackage", "the package of a bundle name, or nil")
        .Method<&AssetManager::ReInit>("ReInit", "reloads the manifest after a hot update")
        .Method<&AssetManager::Tick>("Tick", "advances asynchronous loads")
        .Field<&AssetManager::hasLoadMainAsset>("hasLoadMainAsset", "a flag for the scripts");
    Method<AssetManager, &LoadAsset>(a_binder, "LoadAsset",
                                     "the descriptor of (path, type), loaded; adds no reference");
    Method<AssetManager, &CreateObject>(
        a_binder, "CreateObject", "a new or pooled instance of (path, type, from pool, async); never nil");
    Property<AssetManager, &IsInited>(a_binder, "isInited", "true once the bundle manifest is loaded");
    StaticProperty<AssetManager, &MediaPath>(a_binder, "mediaPath", "the media folder, \"Media\"");
    StaticProperty<AssetManager, &MediaUiPrefabPath>(a_binder, "mediaUiPrefabPath",
                                                     "the UI template folder, \"Media/Main/UI\"");

    using E = EAssetLoadState;
    // The values are listed by hand, so a state added to EAssetLoadState has to be added here and
    // in EAssetLoadStateName as well.
    a_binder.Enum<E>("EAssetLoadState",
                     {
                         {"Invalid", E::Invalid},
                         {"Loading", E::Loading},
                         {"CancelLoad", E::CancelLoad},
                         {"Done", E::Done},
                         {"Error", E::Error},
                     },
                     "the load state of descriptors, packages and instances");
}

} // namespace cs::bindings

// Script binding of cs.AssetObj, what a caller holds for one use of an asset. Instances are made by
// cs.AssetManager.CreateObject and given back with DestroyObject.
#include "assets/asset_obj.h"

#include "assets/asset_desc.h"
#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

// The type is handed out as a copy, so a held type never outlives its instance's storage.
engine::AssetType TypeOf(const AssetObj& a_obj)
{
    return a_obj.GetType();
}

} // namespace

void BindAssetObj(LuaBinder& a_binder)
{
    a_binder
        .Class<AssetObj>("AssetObj", "an asset instance: its own clone of a template, or the shared asset")
        .Property<&AssetObj::GetDesc>("Desc", "the descriptor this instance uses")
        .Property<&AssetObj::GetPath>("path", "the media path as the caller passed it")
        .Property<&AssetObj::GetLoadState>("LoadState", "the instance's load state (EAssetLoadState)")
        .Property<&AssetObj::GetPooledState>("PooledState", "0 invalid, 1 in its pool, 2 out of its pool")
        .Property<&AssetObj::GetUserData, &AssetObj::SetUserData>("userData", "a free slot for the caller")
        .Property<&AssetObj::GetObj>("Obj", "the object when Done; otherwise nil and an error line")
        .Property<&AssetObj::GetGameObject>("gameObject", "Obj when it is a scene node, else nil")
        .Method<&AssetObj::Initialzie>("Initialzie", "stores the descriptor, media path and type")
        .Method<&AssetObj::Load>("Load", "loads the instance, asynchronously or not")
        .Method<&AssetObj::Tick>("Tick", "continues a load")
        .Method<&AssetObj::Dispose>("Dispose", "gives the instance's asset back")
        .Method<&AssetObj::UnLoad>("UnLoad", "the same as Dispose")
        .Method<&AssetObj::OnGetFromPool>("OnGetFromPool", "called when taken from its pool")
        .Method<&AssetObj::OnReleaseToPool>("OnReleaseToPool", "called when returned to its pool")
        .Method<&AssetObj::OnDestroyInPool>("OnDestroyInPool", "called when destroyed in its pool");
    Property<AssetObj, &TypeOf>(a_binder, "type", "the asset type the caller asked for");
}

} // namespace cs::bindings

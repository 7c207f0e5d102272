// Script binding of cs.AssetDesc, the shared descriptor of one (media path, type): its state, loading,
// unloading and the references it hands out. Descriptors are made by the asset manager.
#include "assets/asset_desc.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{
namespace
{

engine::AssetType TypeOf(const AssetDesc& a_desc)
{
    return a_desc.GetType();
}

} // namespace

void BindAssetDesc(LuaBinder& a_binder)
{
    a_binder.Class<AssetDesc>("AssetDesc", "the shared, reference-counted descriptor of one asset")
        .Property<&AssetDesc::GetPath>("Path", "the normalised media path")
        .Property<&AssetDesc::GetHot>("Hot", "never written; reads 0")
        .Property<&AssetDesc::GetLoadState>("LoadState", "the load state (EAssetLoadState)")
        .Method<&AssetDesc::Load>("Load", "loads the asset, asynchronously or not")
        .Method<&AssetDesc::UnLoad>("UnLoad", "unloads the asset when no references remain")
        .Method<&AssetDesc::Tick>("Tick", "continues a load")
        .Method<&AssetDesc::CreateAssetRef>("CreateAssetRef",
                                            "when Done: one more reference, and a clone or the asset")
        .Method<&AssetDesc::DestroyAssetRef>("DestroyAssetRef", "when Done: one reference less")
        .Method<&AssetDesc::CanUnload>("CanUnload", "true when no references remain")
        .Method<&AssetDesc::RefreshState>("RefreshState", "notices an asset unloaded behind its back");
    Property<AssetDesc, &TypeOf>(a_binder, "Type", "the asset type asked for");
}

} // namespace cs::bindings

// Messages of the asset subsystem, each written once and used by name.
#pragma once

#include <string_view>

namespace cs::texts
{

// descriptors and packages
inline constexpr std::string_view kCreateRefBadState = "创建资源{0}的引用，状态{1}错误";
// Takes the same arguments as the create message: the asset in {0}, the offending state in {1}.
inline constexpr std::string_view kDestroyRefBadState = "删除资源{0}的引用，状态{1}错误";
inline constexpr std::string_view kLoadAssetDetail = "加载资源 {0} ========";
inline constexpr std::string_view kAssetLoadFailed = "资源加载失败：[{0}]";
// Reports an attempt to remove a descriptor that is still referenced.
inline constexpr std::string_view kUnloadDescWithRefs = "尝试删除资源描述{0}，该资源描述依然存在引用！";
inline constexpr std::string_view kPackageLoadStart = "开始加载资源包{0} >>>>>>>>>>>>>>>>>>>>>>>>>>";
inline constexpr std::string_view kPackageLoadDepend = "尝试加载依赖包{1}";
// {0} is the package and {1} the absolute path it is loaded from.
inline constexpr std::string_view kPackageLoadPath = "加载资源包{0} => 绝对路径{1}";
inline constexpr std::string_view kPackageLoadEnd = "结束加载资源包{0} >>>>>>>>>>>>>>>>>>>>>>>>>>";
// Reports a cycle in which bundle {0} takes part.
inline constexpr std::string_view kBundleLoop = "bundle {0} 循环";
inline constexpr std::string_view kPackageLoadFailed = "资源包加载失败：[{0}]";
inline constexpr std::string_view kManifestRefused = "the bundle manifest was refused: {0}";

// instances
inline constexpr std::string_view kObjBadState = "资源[{0}]加载状态异常[{1}]，无法获取该资源!!";
inline constexpr std::string_view kObjNoDesc = "加载资源，资源描述为空！！";
// Cancelling the descriptor's load cancels the instance's load too.
inline constexpr std::string_view kObjDescCancelled = "{0} => Desc取消加载，Obj也取消加载！";
inline constexpr std::string_view kObjGonePath = "资源 {0} 实例已经被销毁，无法回收资源";
// For when no path is known; otherwise the message above names the asset.
inline constexpr std::string_view kObjGone = "资源实例已经被销毁，无法回收资源";
inline constexpr std::string_view kObjDropped = "assetobj {0}";
// This and the next two cover pool misuse: recycling an object twice, recycling one the pool did
// not create, and destroying one that is not in the pool.
inline constexpr std::string_view kObjAlreadyInPool = "AssetObj已经回收到池子里，不能再次回收";
inline constexpr std::string_view kObjNotFromPool = "AssetObj不是从池子里创建的，不能回收到池子里";
inline constexpr std::string_view kObjNotInPool = "AssetObj不在池子中，无法销毁";
inline constexpr std::string_view kAtlasRequested = "请求加载图集，tag：{0}";

// settings
inline constexpr std::string_view kSettingLoadFailed =
    "the settings asset {0} could not be loaded (state {1}); the framework cannot start without it";

} // namespace cs::texts

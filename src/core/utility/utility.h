// Utility: the framework's static helpers — path conversions between media paths, asset paths and full file
// paths; file-name helpers; the build's platform, channel, gate and area; device information and identifier;
// version text; random numbers; preferences; UTF-16 string helpers; Java bridge helpers; component lookups.
//
// Strings are UTF-8. Paths use "/"; where noted a "\\" in the input counts as "/" and the result uses "/".
// Main thread only, except Sleep and the pure string helpers (any thread).
#pragma once

#include "engine/java/java_bridge.h"
#include "engine/scene/node.h"

#include <string>
#include <string_view>
#include <typeinfo>

namespace cs
{

class Utility
{
public:
    // The fixed-point scale of Vector3Int and of millisecond times (units per unit).
    static inline int intRate = 1000;
    static inline float floatRate = 1000.0f;
    // The file-name suffix of every bundle.
    static inline std::string bundleNameSuffix = ".bundle";

    // The media folder under the data folder, and the UI template folder.
    static constexpr std::string_view kMediaFolder = "Media";
    static constexpr std::string_view kMediaUiPrefabFolder = "Media/Main/UI";
    // The persistent file holding the content version (major on the first line, minor on the second).
    static constexpr std::string_view kStreamVersionFile = "streamVersion.txt";
    // The preferences key under which this device's generated identifier is kept.
    static constexpr std::string_view kDeviceIdKey = "d2.deviceUniqueIdentifier";

    // ---- paths ----
    // "<data>/Media/<media path>"; empty for an empty media path.
    static std::string MediaPathToFullPath(std::string_view a_strMediaPath);
    // "<data>/Media".
    static std::string MediaFullPath();
    // "Assets/Media/<media path>"; empty for an empty media path.
    static std::string MediaPathToAssetPath(std::string_view a_strMediaPath);
    // "Assets/Media".
    static std::string MediaAssetPath();
    // "Assets/Media/Main/UI".
    static std::string MediaUiPrefabAssetPath();
    // The media path of "Assets/Media/<media path>"; empty for any other path.
    static std::string AssetPathToMediaPath(std::string_view a_strAssetPath);
    // "Assets/" + the rest of a full path inside the data folder ("\\" counts as "/"), whatever the data
    // folder is named; empty for a path outside it, and (with an error logged) when no data folder is set.
    static std::string FullPathToAssetPath(std::string_view a_strFullPath);
    // The full path of an asset path: through the media folder when it has a media path, otherwise the data
    // folder joined with the rest after "Assets/". Empty, with an error logged, for a path not under
    // "Assets/".
    static std::string AssetPathToFullPath(std::string_view a_strAssetPath);

    // ---- file names ("\\" counts as "/") ----
    // The last segment; without suffix cut at its last ".". Empty for an empty path.
    static std::string GetFileName(std::string_view a_strPath, bool a_bWithSuffix);
    // The part before the last "/"; the path itself when it has none. Empty for an empty path.
    static std::string GetFolderPath(std::string_view a_strPath);
    // The name of the folder holding the item ("a/b/c.txt" gives "b"); empty for an empty path, a bare name,
    // or a folder part that ends with "/".
    static std::string GetFolderName(std::string_view a_strPath);
    // Moves a folder tree: the sub-folders and files are copied under the destination (".meta" files left out
    // when a_bExceptMeta), then the source is deleted. The source is deleted only when everything was copied:
    // on any failure (an existing target file included) the error is logged, the source stays and false is
    // returned. A missing source logs "文件{0}不存在"; a destination equal to or inside the source is
    // refused.
    static bool DirMove(std::string_view sourceFolderName, std::string_view destFolderName,
                        bool a_bExceptMeta);

    // ---- build and platform ----
    // "Android", "iOS", "OSX", "Windows", "WebGL" or "Linux" for the running platform; null for any other.
    static const char* GetPlatformName();
    static std::string GetChannelName(bool a_bDetail = false);
    // {"ip": <gate address>, "port": 10080, "isHttps": true} as JSON text.
    static std::string GetGateInfo();
    static std::string GetGateName();
    static std::string GetAreaName();
    static bool IsDevelop();

    // ---- text ----
    // For each character of a_strShow, its UTF-8 bytes as lower-case hex without leading zeros, put into
    // a_strFormat as {0}; the results concatenated. Empty for an empty a_strShow. A character is a code point
    // (an emoji is one character); an invalid byte counts as U+FFFD.
    static std::string GetSTMAtrLabel(std::string_view a_strFormat, std::string_view a_strShow);
    // The substring of `length` UTF-16 code units from `startIndex`, `length` cut to the end of the string.
    // Only whole characters are taken: a boundary inside a surrogate pair leaves that character out. Empty,
    // with an error logged, when startIndex or length is negative or startIndex is past the end.
    static std::string SubString(std::string_view str, int startIndex, int length);
    // The length in UTF-16 code units (an invalid byte counts as one unit, as U+FFFD).
    static int StringLength(std::string_view str);
    // The version text: major + minor × 0.1 from "streamVersion.txt" in the persistent folder, formatted
    // "{0:N1}"
    // ("1.3"; a minor of 10 or more carries: 1 and 12 give "2.2"); "0.0" without the file. A line that is not
    // an integer reads as 0 with an error logged.
    static std::string GetVesionData();

    // ---- random numbers ----
    // A uniform integer in [min, max) of the two bounds ordered; the bound itself when they are equal; 1 for
    // (1, 1).
    static int GetRandomValue(int a_minValue, int a_maxValue);
    // The generator's self-test: long runs of one value and the count per ten, logged to the module "common".
    static void RandomDistribute();
    // Reseeds the process-wide generator (it is seeded from the clock at start).
    static void SeedRandom(unsigned a_nSeed);

    // ---- preferences ----
    static void SaveData(std::string_view key, std::string_view value);
    // The empty string for a missing key.
    static std::string GetData(std::string_view key);
    static void SaveIntData(std::string_view key, int value);
    // 0 for a missing key.
    static int GetIntData(std::string_view key);

    // ---- small helpers ----
    // The object as a sprite, or null; the script binding instantiates it with the sprite type.
    template <class TSprite>
    static TSprite* TypeConversion(engine::Object* a_obj)
    {
        return dynamic_cast<TSprite*>(a_obj);
    }
    // Blocks the calling thread for a_nTime milliseconds (any thread). A negative time logs an error.
    static void Sleep(int a_nTime);
    static int OROperation(int a_nLeft, int a_nRight) { return a_nLeft | a_nRight; }

    // ---- Java bridge helpers: on failure each logs "<name> {0} error!" and the error, and returns null ----
    // A new Java object built with the arguments before the first null one (0 to 4).
    static engine::java::ObjectRef CreateAndroidJavaObject(std::string_view a_strName,
                                                           const engine::java::Value& a_arg1 = {},
                                                           const engine::java::Value& a_arg2 = {},
                                                           const engine::java::Value& a_arg3 = {},
                                                           const engine::java::Value& a_arg4 = {});
    // The object in a static field of a Java class (null when the field holds null).
    static engine::java::ObjectRef GetAndroidJavaObject(std::string_view a_strClassName,
                                                        std::string_view a_staticMemberName);
    static engine::java::ClassRef CreateAndroidJavaClass(std::string_view a_strClassName);

    // ---- device ----
    // "设备模型：<model>\n设备分辨率：<width>*<height>" with the screen size in pixels.
    static std::string GetDeviceInfo();
    // "<model>/<device id>/" followed by the Android id when the Java bridge gives one. Stable across runs:
    // the device id is generated once and kept in the preferences under kDeviceIdKey.
    static std::string GetDeviceUniqueIdentifier();
    // The device model ("<system> <machine>" on desktop systems).
    static std::string GetDeviceModel();
    // This device's generated identifier (32 lower-case hex digits), created on first use.
    static std::string GetEngineDeviceIdentifier();

    // ---- component lookups (never null-unsafe: a null node gives null) ----
    // The nearest component whose dynamic type is exactly a_type on the node or its ancestors, or null.
    static engine::Component* FindComponentOwner(const engine::Node* a_node, const std::type_info& a_type);
    // The nearest T (or a class derived from T) on the node or its ancestors, or null.
    template <class T>
    static T* FindComponentOwner(const engine::Node* a_node)
    {
        return a_node ? a_node->GetComponentInParent<T>() : nullptr;
    }
    // With an empty path the T on the node itself; otherwise the T on the descendant at that relative path.
    template <class T>
    static T* FindCompoent(const engine::Node* a_node, std::string_view a_strPath)
    {
        if (!a_node)
            return nullptr;
        if (a_strPath.empty())
            return a_node->GetComponent<T>();
        const engine::Node* child = a_node->FindChild(a_strPath);
        return child ? child->GetComponent<T>() : nullptr;
    }
    // The nearest T on the component's node or its ancestors; nodes inactive in the hierarchy count only with
    // a_bInculdeInactive.
    template <class T>
    static T* GetCompoentInParentEx(const engine::Component* a_component, bool a_bInculdeInactive)
    {
        if (!a_component)
            return nullptr;
        for (const engine::Node* n = a_component->GetNode(); n; n = n->GetParent())
        {
            if (!a_bInculdeInactive && !n->IsActiveInHierarchy())
                continue;
            if (T* t = n->GetComponent<T>())
                return t;
        }
        return nullptr;
    }
};

} // namespace cs

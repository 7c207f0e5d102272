// Script binding of cs.Utility, the framework's static helpers. The generic component lookups (FindCompoent,
// GetCompoentInParentEx) are not bound; the component lookup by type is.
#include "core/utility/utility.h"

#include "engine/bundle/picture.h"
#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

#include <string>
#include <string_view>

namespace cs::bindings
{
namespace
{
// A constructor argument of a Java object: nil, a boolean, a number or a string.
struct JavaArg
{
    // Holds a bool, an int, a double or a std::string as chosen by Arg<JavaArg>::Get below, and
    // stays value-initialised for nil or an argument that was not passed.
    engine::java::Value value;
};
} // namespace
} // namespace cs::bindings

namespace cs::lua
{
// Match and Get have to agree on the accepted Lua types: a type let through by Match but without a
// case in Get would silently arrive as an empty value.
template <>
struct Arg<bindings::JavaArg>
{
    static int Match(lua_State* L, int i)
    {
        // lua_type reports the actual type without converting, so the string "12" counts as a
        // string and not as a number.
        const int t = lua_type(L, i);
        // An absent argument has type LUA_TNONE (-1), just below LUA_TNIL (0), so the <= takes
        // both and trailing arguments may be left out. Tables, functions and userdata score 0.
        return (t <= LUA_TNIL || t == LUA_TBOOLEAN || t == LUA_TNUMBER || t == LUA_TSTRING) ? 2 : 0;
    }
    static bindings::JavaArg Get(lua_State* L, int i)
    {
        switch (lua_type(L, i))
        {
        case LUA_TBOOLEAN:
            // lua_toboolean returns a C int; the comparison makes it a bool, so the value is
            // stored as a boolean and not as the number 0 or 1.
            return {lua_toboolean(L, i) != 0};
        case LUA_TNUMBER:
        {
            // Lua integers and floats both come through here as double, so 3 and 3.0 are treated
            // alike, and integers beyond 2^53 may be rounded.
            const double f = lua_tonumber(L, i);
            // A Java constructor distinguishes int from double, so a number is passed as int when
            // it fits one. 3000000000 is past int's range and stays a double.
            if (FitsInteger<int>(f))
                return {static_cast<int>(f)};
            return {f};
        }
        case LUA_TSTRING:
            // Copied into a std::string because the bytes behind the view belong to Lua and may be
            // collected once the value leaves the stack.
            return {std::string(ToStringView(L, i))};
        default:
            // Reached for nil and for an absent argument, the remaining types that Match accepts.
            return {};
        }
    }
};
template <>
std::string TypeName<bindings::JavaArg>()
{
    // Several Lua types are accepted, so no single Lua type name would fit.
    return "any";
}
} // namespace cs::lua

namespace cs::bindings
{
namespace
{

// StaticProperty takes functions as template arguments, so the static fields are wrapped in getter
// and setter pairs. Each call reads or writes the field itself, so scripts and native code see the
// same value.
int GetIntRate()
{
    return Utility::intRate;
}
void SetIntRate(int a_n)
{
    // Changes intRate alone; floatRate is a separate field and keeps its value until it is set
    // too.
    Utility::intRate = a_n;
}
float GetFloatRate()
{
    return Utility::floatRate;
}
void SetFloatRate(float a_f)
{
    Utility::floatRate = a_f;
}
std::string GetBundleNameSuffix()
{
    return Utility::bundleNameSuffix;
}
void SetBundleNameSuffix(std::string a_str)
{
    // The parameter is already a copy of its own, so it is moved into the field and not copied
    // again.
    Utility::bundleNameSuffix = std::move(a_str);
}

// Hands the name out as a std::string; BindUtility names this wrapper beside
// Utility::GetChannelName as the function's second template argument.
std::string ChannelName()
{
    return Utility::GetChannelName();
}

// Gives scripts one fixed signature with four arguments. A shorter call still matches, because
// JavaArg accepts absent arguments and passes them on as empty values.
engine::java::ObjectRef JavaObject4(std::string_view a_strName, JavaArg a_1, JavaArg a_2, JavaArg a_3,
                                    JavaArg a_4)
{
    return Utility::CreateAndroidJavaObject(a_strName, a_1.value, a_2.value, a_3.value, a_4.value);
}

// A script cannot choose a C++ template argument, so the conversion is bound for engine::Sprite
// only.
engine::Sprite* TypeConversion(engine::Object* a_obj)
{
    return Utility::TypeConversion<engine::Sprite>(a_obj);
}

} // namespace

// Registers the functions under their script names first and the three writable fields after them,
// all on the same binder. The string names are what scripts call, so renaming a C++ function
// leaves scripts working as long as its string stays.
void BindUtility(LuaBinder& a_binder)
{
    // Function addresses are template arguments here, so an overloaded function has to be narrowed
    // to one signature with a static_cast, as FindComponentOwner is at the end of the chain.
    a_binder
        .Class<Utility>("Utility", "the framework's static helpers")
        // paths
        .Static<&Utility::MediaPathToFullPath>("MediaPathToFullPath", "<data>/Media/<media path>")
        .Static<&Utility::MediaFullPath>("MediaFullPath", "<data>/Media")
        .Static<&Utility::MediaPathToAssetPath>("MediaPathToAssetPath", "Assets/Media/<media path>")
        .Static<&Utility::MediaAssetPath>("MediaAssetPath", "Assets/Media")
        .Static<&Utility::MediaUiPrefabAssetPath>("MediaUiPrefabAssetPath", "Assets/Media/Main/UI")
        .Static<&Utility::AssetPathToMediaPath>("AssetPathToMediaPath", "the media path of an asset path")
        .Static<&Utility::FullPathToAssetPath>("FullPathToAssetPath", "the asset path of a full path")
        .Static<&Utility::AssetPathToFullPath>("AssetPathToFullPath", "the full path of an asset path")
        // file names
        .Static<&Utility::GetFileName>("GetFileName", "the last segment, with or without its suffix")
        .Static<&Utility::GetFolderPath>("GetFolderPath", "the part before the last slash")
        .Static<&Utility::GetFolderName>("GetFolderName", "the name of the folder holding the item")
        .Static<&Utility::DirMove>("DirMove", "moves a folder tree; false (and a log line) on failure")
        // build and platform
        .Static<&Utility::GetPlatformName>("GetPlatformName", "the running platform's name, or nil")
        .Static<&Utility::GetChannelName, &ChannelName>("GetChannelName", "the build's channel name")
        .Static<&Utility::GetGateInfo>("GetGateInfo", "the default gate as JSON text")
        .Static<&Utility::GetGateName>("GetGateName", "the build's gate name")
        .Static<&Utility::GetAreaName>("GetAreaName", "the build's area name")
        .Static<&Utility::IsDevelop>("IsDevelop", "whether this is a development build")
        // text
        .Static<&Utility::GetSTMAtrLabel>("GetSTMAtrLabel", "each character's UTF-8 hex put into a format")
        .Static<&Utility::SubString>("SubString", "a substring counted in UTF-16 code units")
        .Static<&Utility::StringLength>("StringLength", "the length in UTF-16 code units")
        .Static<&Utility::GetVesionData>("GetVesionData", "the content version text, \"0.0\" without one")
        // random numbers
        .Static<&Utility::GetRandomValue>("GetRandomValue", "a uniform integer in [min, max)")
        .Static<&Utility::RandomDistribute>("RandomDistribute", "the random generator's self-test")
        // preferences
        .Static<&Utility::SaveData>("SaveData", "stores a string preference")
        .Static<&Utility::GetData>("GetData", "a string preference, \"\" when missing")
        .Static<&Utility::SaveIntData>("SaveIntData", "stores an integer preference")
        .Static<&Utility::GetIntData>("GetIntData", "an integer preference, 0 when missing")
        // small helpers
        .Static<&TypeConversion>("TypeConversion", "the object when it is a sprite, otherwise nil")
        .Static<&Utility::Sleep>("Sleep", "blocks the calling thread for milliseconds")
        .Static<&Utility::OROperation>("OROperation", "bitwise or")
        // Java bridge
        .Static<&JavaObject4>("CreateAndroidJavaObject",
                              "a new Java object of a class, built with the arguments before the first nil")
        .Static<&Utility::GetAndroidJavaObject>("GetAndroidJavaObject", "the object in a static Java field")
        .Static<&Utility::CreateAndroidJavaClass>("CreateAndroidJavaClass", "a Java class handle")
        // device
        .Static<&Utility::GetDeviceInfo>("GetDeviceInfo", "the device model and screen size")
        .Static<&Utility::GetDeviceUniqueIdentifier>("GetDeviceUniqueIdentifier",
                                                     "a stable device identifier")
        // component lookups
        .Static<static_cast<engine::Component* (*)(const engine::Node*, const std::type_info&)>(
            &Utility::FindComponentOwner)>("FindComponentOwner",
                                           "the nearest component of a type on a node or its ancestors");
    // The 1000 in the description is plain text; it does not follow the field when a script
    // assigns another value.
    StaticProperty<Utility, &GetIntRate, &SetIntRate>(a_binder, "intRate",
                                                      "units per unit of Vector3Int (1000)");
    StaticProperty<Utility, &GetFloatRate, &SetFloatRate>(a_binder, "floatRate", "intRate as a float (1000)");
    StaticProperty<Utility, &GetBundleNameSuffix, &SetBundleNameSuffix>(a_binder, "bundleNameSuffix",
                                                                        "the suffix of bundle names");
}

} // namespace cs::bindings

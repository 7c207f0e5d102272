// Utility: the Java bridge helpers, device information and the device identifier.
#include "core/composite_format.h"
#include "core/logger.h"
#include "core/utility/utility.h"
#include "core/utility/utility_texts.h"
#include "engine/app/host.h"
#include "engine/codec/base64.h"
#include "engine/platform.h"
#include "engine/prefs/prefs.h"

#include <random>
#include <vector>

#if D2_HAS_POSIX_FILES
#include <sys/utsname.h>
#endif

namespace cs
{
namespace
{
namespace java = engine::java;

// The arguments before the first null one (an empty value or an empty object handle).
std::vector<java::Value> _ArgsUntilNull(std::initializer_list<const java::Value*> a_args)
{
    std::vector<java::Value> out;
    for (const java::Value* v : a_args)
    {
        // get_if gives null for a value of another kind, so the handle is tested only when there
        // is one. With the arguments (a, null, c) only a is passed on.
        const auto* obj = std::get_if<java::ObjectRef>(v);
        if (std::holds_alternative<std::monostate>(*v) || (obj && !*obj))
            break;
        out.push_back(*v);
    }
    return out;
}

// a_what points into the caught exception, so call this from inside the handler.
void _LogJavaFailure(std::string_view a_format, std::string_view a_name, const char* a_what)
{
    Logger::Error(a_format, a_name);
    Logger::Error(a_what);
}

// The class of that name; a bridge that answers with no class counts as a failure.
java::ClassRef _FindClass(std::string_view a_strName)
{
    java::ClassRef cls = java::GetRuntime().FindClass(a_strName);
    if (!cls)
        throw java::JavaError("no Java class " + std::string(a_strName));
    return cls;
}

} // namespace

// ---- Java bridge helpers ----

java::ObjectRef Utility::CreateAndroidJavaObject(std::string_view a_strName, const java::Value& a_arg1,
                                                 const java::Value& a_arg2, const java::Value& a_arg3,
                                                 const java::Value& a_arg4)
{
    try
    {
        const std::vector<java::Value> args = _ArgsUntilNull({&a_arg1, &a_arg2, &a_arg3, &a_arg4});
        java::ObjectRef obj = java::GetRuntime().NewObject(a_strName, args);
        // An empty handle without an exception is raised as an error here, so that this case is
        // logged too.
        if (!obj)
            throw java::JavaError("no Java object built for " + std::string(a_strName));
        return obj;
    }
    catch (const std::exception& e)
    {
        _LogJavaFailure(texts::kCreateJavaObjectError, a_strName, e.what());
        return nullptr;
    }
}

java::ObjectRef Utility::GetAndroidJavaObject(std::string_view a_strClassName,
                                              std::string_view a_staticMemberName)
{
    try
    {
        const java::Value v = _FindClass(a_strClassName)->GetStatic(a_staticMemberName);
        if (const auto* obj = std::get_if<java::ObjectRef>(&v))
            return *obj;
        // A field that holds null is a valid answer, so it returns null without a log entry; a
        // value of another kind, such as a string, counts as a failure.
        if (std::holds_alternative<std::monostate>(v))
            return nullptr;
        throw java::JavaError("the static field " + std::string(a_staticMemberName) +
                              " is not a Java object");
    }
    catch (const std::exception& e)
    {
        _LogJavaFailure(texts::kGetJavaObjectError, a_strClassName, e.what());
        return nullptr;
    }
}

java::ClassRef Utility::CreateAndroidJavaClass(std::string_view a_strClassName)
{
    try
    {
        return _FindClass(a_strClassName);
    }
    catch (const std::exception& e)
    {
        _LogJavaFailure(texts::kCreateJavaClassError, a_strClassName, e.what());
        return nullptr;
    }
}

// ---- device ----

std::string Utility::GetDeviceModel()
{
#if D2_HAS_POSIX_FILES
    struct utsname u
    {
    };
    // Gives for example "Linux x86_64". When the call fails, control falls through to the platform
    // name.
    if (::uname(&u) == 0)
        return std::string(u.sysname) + " " + u.machine;
#endif
    const char* platform = GetPlatformName();
    // GetPlatformName may return null, and a std::string must not be built from a null pointer.
    return platform ? platform : "";
}

std::string Utility::GetEngineDeviceIdentifier()
{
    std::string id = engine::Prefs::GetString(kDeviceIdKey, "");
    // Only a stored text of the expected form is reused; otherwise a new identifier replaces it.
    // Changing this check or the generated format would therefore give existing devices a new
    // identity.
    if (engine::codec::IsLowerHex(id, 32))
        return id;
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    id.clear();
    // Four words of eight hex digits make the 32 characters that the check above demands. Digits
    // are taken from the low end, so the word 0x1234abcd adds "dcba4321".
    for (int i = 0; i < 4; ++i)
    {
        const unsigned word = rd();
        for (int k = 0; k < 8; ++k)
            id += kHex[(word >> (4 * k)) & 0xF];
    }
    // Storing the identifier before returning lets the next call find the same one.
    engine::Prefs::SetString(kDeviceIdKey, id);
    return id;
}

std::string Utility::GetDeviceInfo()
{
    const std::string model = GetDeviceModel();
    const FormatArg args[] = {FormatArg(model), FormatArg(engine::Screen::Width()),
                              FormatArg(engine::Screen::Height())};
    return FormatOrRaw(texts::kDeviceInfo, args);
}

std::string Utility::GetDeviceUniqueIdentifier()
{
    std::string text;
    const std::string model = GetDeviceModel();
    // An empty part is left out together with its slash.
    if (!model.empty())
        text += model + "/";
    const std::string id = GetEngineDeviceIdentifier();
    if (!id.empty())
        text += id + "/";
    // The Java part is optional. Each way out without an Android id returns the text built so far,
    // which still ends with "/", for example "Linux x86_64/<id>/".
    try
    {
        const java::Value activity = _FindClass(java::kPlayerClass)->GetStatic(java::kCurrentActivityField);
        const auto* act = std::get_if<java::ObjectRef>(&activity);
        // Both tests are needed: the field may hold something other than an object, or an object
        // handle that is empty.
        if (!act || !*act)
            return text;
        // The argument order is that of the Java method getString of Settings.Secure: the content
        // resolver first, then the setting's name.
        const java::Value args[] = {(*act)->Call("getContentResolver", {}), std::string("android_id")};
        const java::Value androidId =
            _FindClass("android.provider.Settings$Secure")->CallStatic("getString", args);
        // s points into androidId, so it must be used while that variable is in scope. A null or
        // empty answer adds nothing.
        if (const auto* s = std::get_if<std::string>(&androidId); s && !s->empty())
            return text + *s;
    }
    catch (const std::exception&)
    {
        // No Java, or the query failed: the identifier is the text so far.
    }
    return text;
}

} // namespace cs

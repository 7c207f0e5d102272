// The Java bridge: handles to Java classes and objects with generic calls and field access. On platforms
// without a Java virtual machine the bridge is a stand-in that has no classes and reports every use as an
// error.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace engine::java
{

// A Java exception, a missing class, method or field, or a bridge without Java. Thrown by every operation
// below.
class JavaError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class JavaClass;
class JavaObject;
using ClassRef = std::shared_ptr<JavaClass>;
using ObjectRef = std::shared_ptr<JavaObject>;

// A value crossing the bridge; std::monostate is Java's null (and the result of a void method).
using Value = std::variant<std::monostate, bool, int, long long, float, double, std::string, ObjectRef>;

// A handle to a Java class. Main thread only.
class JavaClass
{
public:
    virtual ~JavaClass() = default;
    virtual const std::string& GetName() const = 0;
    virtual Value CallStatic(std::string_view a_strMethod, std::span<const Value> a_args) = 0;
    virtual Value GetStatic(std::string_view a_strField) = 0;
    virtual void SetStatic(std::string_view a_strField, const Value& a_value) = 0;
};

// A handle to a Java object. Main thread only.
class JavaObject
{
public:
    virtual ~JavaObject() = default;
    virtual ClassRef GetClass() = 0;
    virtual Value Call(std::string_view a_strMethod, std::span<const Value> a_args) = 0;
    virtual Value Get(std::string_view a_strField) = 0;
    virtual void Set(std::string_view a_strField, const Value& a_value) = 0;
};

// The entry points of a bridge: finding classes and constructing objects. Main thread only.
class Runtime
{
public:
    virtual ~Runtime() = default;
    // The class of that fully qualified name ("a.b.C", nested classes as "a.b.C$D"). Never null; throws
    // JavaError.
    virtual ClassRef FindClass(std::string_view a_strName) = 0;
    // A new object of that class built by the constructor that takes a_args. Never null; throws JavaError.
    virtual ObjectRef NewObject(std::string_view a_strClassName, std::span<const Value> a_args) = 0;
};

// The bridge in use: the platform's own, or the one installed by SetRuntime.
Runtime& GetRuntime();
// Installs a bridge (tests use a scripted one); null restores the platform's own. The caller keeps ownership.
void SetRuntime(Runtime* a_runtime);
// True when the platform's own bridge reaches a Java virtual machine.
bool HasJava();

// The Java class of the engine's player activity and its static field holding the current activity.
inline constexpr std::string_view kPlayerClass = "org.d2.engine.D2PlayerActivity";
inline constexpr std::string_view kCurrentActivityField = "currentActivity";

} // namespace engine::java

// The desktop stand-in of the Java bridge: there is no Java virtual machine, so no class can be found and no
// object built; each attempt throws JavaError naming the class.
#include "engine/java/java_bridge.h"

#include "engine/platform.h"

#if D2_HAS_JAVA_BRIDGE
#error "this file is the stand-in for platforms without Java; build the platform's own bridge instead"
#endif

namespace engine::java
{
namespace
{
class NoJavaRuntime final : public Runtime
{
public:
    ClassRef FindClass(std::string_view a_strName) override { throw JavaError(_Message(a_strName)); }
    ObjectRef NewObject(std::string_view a_strClassName, std::span<const Value>) override
    {
        throw JavaError(_Message(a_strClassName));
    }

private:
    static std::string _Message(std::string_view a_strClass)
    {
        return "Java class " + std::string(a_strClass) + " not found: there is no Java on " D2_PLATFORM_NAME;
    }
};

NoJavaRuntime g_noJava;
Runtime* g_runtime = nullptr;
} // namespace

Runtime& GetRuntime()
{
    return g_runtime ? *g_runtime : g_noJava;
}
void SetRuntime(Runtime* a_runtime)
{
    g_runtime = a_runtime;
}
bool HasJava()
{
    return false;
}

} // namespace engine::java

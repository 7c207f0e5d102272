// Utility's build identity, device facts and identifier, Java bridge helpers and component lookups.
#include "core/utility/utility.h"
#include "engine/app/host.h"
#include "engine/prefs/prefs.h"
#include "utility_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <vector>

namespace
{
using cs::Utility;
namespace java = engine::java;

// Pins what this build reports about itself. The gate description is JSON text, so it is parsed
// and checked key by key, which leaves its layout and key order free.
TEST(UtilityBuild, IdentityOfThisBuild)
{
    ASSERT_NE(Utility::GetPlatformName(), nullptr);
    EXPECT_STREQ(Utility::GetPlatformName(), "Linux");
    EXPECT_EQ(Utility::GetChannelName(true), "tessaro_japan");
    EXPECT_EQ(Utility::GetAreaName(), "Japanese");
    EXPECT_EQ(Utility::GetGateName(), "");
    EXPECT_FALSE(Utility::IsDevelop());
    const auto gate = nlohmann::json::parse(Utility::GetGateInfo());
    // This has to be fatal, because the lookups by key below are valid on an object only.
    ASSERT_TRUE(gate.is_object());
    EXPECT_EQ(gate.size(), 3u);
    EXPECT_TRUE(gate["ip"].is_string() && !gate["ip"].get<std::string>().empty());
    EXPECT_EQ(gate["port"], 10080);
    EXPECT_EQ(gate["isHttps"], true);
}

TEST(UtilityDevice, InfoShowsModelAndScreen)
{
    // The resolution in the text comes from the host's configuration, width first: 720 and 1280
    // give 720*1280.
    engine::Host host(engine::HostConfig{engine::Pace::Fast, 720, 1280});
    EXPECT_EQ(Utility::GetDeviceInfo(), "设备模型：" + Utility::GetDeviceModel() + "\n设备分辨率：720*1280");
    EXPECT_FALSE(Utility::GetDeviceModel().empty());
}

TEST(UtilityDevice, IdentifierIsStableAcrossReopeningThePreferences)
{
    d2test::TempDir dir;
    const auto prefs = dir / "prefs.json";
    ASSERT_TRUE(engine::Prefs::Open(prefs));
    const std::string first = Utility::GetDeviceUniqueIdentifier();
    // The identifier is the model, the engine's identifier and the Android id, joined by slashes.
    // With no Java runtime the last part is empty, so the text ends in a slash.
    EXPECT_EQ(first, Utility::GetDeviceModel() + "/" + Utility::GetEngineDeviceIdentifier() + "/");
    EXPECT_EQ(Utility::GetEngineDeviceIdentifier().size(), 32u);
    // Closing and reopening makes the next read depend on the file, so an equal identifier shows
    // that the first one was saved.
    engine::Prefs::Close();

    ASSERT_TRUE(engine::Prefs::Open(prefs));
    EXPECT_EQ(Utility::GetDeviceUniqueIdentifier(), first);
    // A tampered value is replaced by a new identifier, which is kept from then on.
    engine::Prefs::SetString(Utility::kDeviceIdKey, "not an id");
    const std::string fresh = Utility::GetEngineDeviceIdentifier();
    EXPECT_EQ(fresh.size(), 32u);
    // The replacement must be written back. Otherwise the bad value would stay in the preferences
    // and later calls could return yet another identifier.
    EXPECT_EQ(engine::Prefs::GetString(Utility::kDeviceIdKey), fresh);
    // Closed before the file is deleted, so that no value still held in memory can bring the old
    // identifier back.
    engine::Prefs::Close();

    // A device whose preferences were wiped is a new device.
    std::filesystem::remove(prefs);
    ASSERT_TRUE(engine::Prefs::Open(prefs));
    EXPECT_NE(Utility::GetEngineDeviceIdentifier(), fresh);
    engine::Prefs::Close();
}

// ---- Java helpers ----

TEST(UtilityJava, DesktopBridgeFailuresAreLoggedAndNull)
{
    d2test::UtilityLog log;
    // No runtime is installed in this test, so each helper below fails at finding the class. The
    // helpers turn that into nullptr and log output instead of letting an exception out.
    EXPECT_FALSE(java::HasJava());
    EXPECT_EQ(Utility::CreateAndroidJavaObject("com.example.Sdk", 1, std::string("x")), nullptr);
    EXPECT_EQ(Utility::GetAndroidJavaObject("com.example.Player", "currentActivity"), nullptr);
    EXPECT_EQ(Utility::CreateAndroidJavaClass("com.example.Util"), nullptr);
    const std::string text = log.Text();
    // Each failure writes two lines: a heading with the helper and the class, then the cause. The
    // pairs hold the whole heading and a fragment of the cause.
    const std::pair<const char*, const char*> expected[] = {
        {"[error] CreateAndroidJavaObject com.example.Sdk error!\n", "com.example.Sdk not found"},
        {"[error] GetAndroidJavaObject com.example.Player error!\n", "com.example.Player not found"},
        {"[error] CreateAndroidJavaClass com.example.Util error!\n", "com.example.Util not found"},
    };
    for (const auto& [head, message] : expected)
    {
        const auto at = text.find(head);
        ASSERT_NE(at, std::string::npos) << head;
        // The error message is the next line.
        const auto next = at + std::string_view(head).size();
        // The heading includes its newline, so next is the first character of the following line.
        // The cut stops before that line's own newline.
        const std::string line = text.substr(next, text.find('\n', next) - next);
        EXPECT_NE(line.find("[error] "), std::string::npos) << line;
        EXPECT_NE(line.find(message), std::string::npos) << line;
    }
}

// A scripted bridge: records constructions and serves the classes the device identifier reads.
class FakeObject final : public java::JavaObject
{
public:
    explicit FakeObject(std::string a_cls) : m_cls(std::move(a_cls)) {}
    java::ClassRef GetClass() override { throw java::JavaError("no class"); }
    java::Value Call(std::string_view a_m, std::span<const java::Value>) override
    {
        // The returned object is what the identifier code hands on to getString, where FakeClass
        // checks that its first argument is an object.
        if (a_m == "getContentResolver")
            return std::make_shared<FakeObject>("ContentResolver");
        // An unexpected name throws instead of giving null, so a wrong call takes the helpers'
        // failure path and does not pass for an empty result.
        throw java::JavaError("no method " + std::string(a_m));
    }
    java::Value Get(std::string_view) override { return {}; }
    void Set(std::string_view, const java::Value&) override {}
    std::string m_cls;
};

// A class handle with its static fields in a map and a single static method, getString. Other
// methods and absent fields throw JavaError, the error type the helpers have to handle.
class FakeClass final : public java::JavaClass
{
public:
    FakeClass(std::string a_name, std::map<std::string, java::Value> a_fields, std::string a_androidId)
        : m_name(std::move(a_name)), m_fields(std::move(a_fields)), m_androidId(std::move(a_androidId))
    {
    }
    const std::string& GetName() const override { return m_name; }
    java::Value CallStatic(std::string_view a_m, std::span<const java::Value> a_args) override
    {
        // The order of the tests matters: the count is checked before the arguments are indexed.
        // The second argument must be a string, or std::get throws std::bad_variant_access.
        if (a_m == "getString" && a_args.size() == 2 && std::holds_alternative<java::ObjectRef>(a_args[0]) &&
            std::get<std::string>(a_args[1]) == "android_id")
            return m_androidId;
        throw java::JavaError("no static method " + std::string(a_m));
    }
    java::Value GetStatic(std::string_view a_f) override
    {
        auto it = m_fields.find(std::string(a_f));
        if (it == m_fields.end())
            throw java::JavaError("no field " + std::string(a_f));
        return it->second;
    }
    void SetStatic(std::string_view, const java::Value&) override {}

private:
    std::string m_name;
    std::map<std::string, java::Value> m_fields;
    std::string m_androidId;
};

// Stands in for Java by serving two classes by name and recording the arguments of each
// construction. FindClass rejects other names, while NewObject accepts any, so constructor tests
// can use invented class names.
class FakeRuntime final : public java::Runtime
{
public:
    java::ClassRef FindClass(std::string_view a_name) override
    {
        if (a_name == java::kPlayerClass)
            return std::make_shared<FakeClass>(
                std::string(a_name),
                std::map<std::string, java::Value>{
                    {"currentActivity", std::make_shared<FakeObject>("Activity")}, {"count", 3}},
                "");
        // A new FakeClass is made for each lookup and copies androidId at that moment. A test can
        // therefore change the member between two calls and see the effect in the second.
        if (a_name == "android.provider.Settings$Secure")
            return std::make_shared<FakeClass>(std::string(a_name), std::map<std::string, java::Value>{},
                                               androidId);
        throw java::JavaError("no class " + std::string(a_name));
    }
    java::ObjectRef NewObject(std::string_view a_cls, std::span<const java::Value> a_args) override
    {
        // The span only views arguments that belong to the caller, so they are copied into a
        // vector of their own to be compared after the call has returned.
        constructed.emplace_back(a_args.begin(), a_args.end());
        return std::make_shared<FakeObject>(std::string(a_cls));
    }
    std::string androidId = "a1b2c3";
    std::vector<std::vector<java::Value>> constructed;
};

// Installs the scripted runtime for the length of one test. SetRuntime gets a plain pointer to a
// member, so TearDown must take it out again before the fixture and m_rt are destroyed.
class UtilityJavaFake : public ::testing::Test
{
protected:
    void SetUp() override { java::SetRuntime(&m_rt); }
    void TearDown() override { java::SetRuntime(nullptr); }
    FakeRuntime m_rt;
};

TEST_F(UtilityJavaFake, ConstructorGetsTheArgumentsBeforeTheFirstNull)
{
    const java::Value n{};
    struct Case
    {
        std::vector<java::Value> given;
        std::vector<java::Value> passed;
    };
    // The list is cut at the first null, not filtered: {1, null, 3, null} passes {1}, and the 3 is
    // dropped although it holds a value. The last row has no null, so all four arguments arrive
    // with their types kept.
    const Case cases[] = {
        {{n, n, n, n}, {}},
        {{1, n, 3, n}, {1}},
        {{1, 2.5f, n, 4}, {1, 2.5f}},
        {{1, java::ObjectRef{}, 3, 4}, {1}}, // an empty object handle is Java's null too
        {{std::string("a"), true, 3, 4LL}, {std::string("a"), true, 3, 4LL}},
    };
    for (const auto& c : cases)
    {
        // Cleared for each row, so that exactly one recorded construction belongs to it and index
        // 0 is the right one.
        m_rt.constructed.clear();
        EXPECT_NE(
            Utility::CreateAndroidJavaObject("com.example.X", c.given[0], c.given[1], c.given[2], c.given[3]),
            nullptr);
        ASSERT_EQ(m_rt.constructed.size(), 1u);
        EXPECT_EQ(m_rt.constructed[0], c.passed);
    }
}

TEST_F(UtilityJavaFake, StaticObjectFieldAndClassHandle)
{
    d2test::UtilityLog log;
    EXPECT_NE(Utility::GetAndroidJavaObject(std::string(java::kPlayerClass), "currentActivity"), nullptr);
    EXPECT_NE(Utility::CreateAndroidJavaClass(java::kPlayerClass), nullptr);
    // A field that holds no object is a failure of its own kind.
    EXPECT_EQ(Utility::GetAndroidJavaObject(java::kPlayerClass, "count"), nullptr);
    // The field is found, but it holds the int 3. The usual heading is logged, followed by a cause
    // that names the field.
    EXPECT_TRUE(log.Has("GetAndroidJavaObject " + std::string(java::kPlayerClass) + " error!"));
    EXPECT_TRUE(log.Has("the static field count is not a Java object"));
}

TEST_F(UtilityJavaFake, DeviceIdentifierEndsWithTheAndroidId)
{
    d2test::TempDir dir;
    ASSERT_TRUE(engine::Prefs::Open(dir / "prefs.json"));
    const std::string base = Utility::GetDeviceModel() + "/" + Utility::GetEngineDeviceIdentifier() + "/";
    EXPECT_EQ(Utility::GetDeviceUniqueIdentifier(), base + "a1b2c3");
    // An empty Android id leaves the same text as having no Java runtime: the slash stays and
    // nothing follows it.
    m_rt.androidId.clear();
    EXPECT_EQ(Utility::GetDeviceUniqueIdentifier(), base);
    engine::Prefs::Close();
}

// ---- component lookups ----

struct CompA : engine::Component
{
};
struct CompB : engine::Component
{
};
// Derives from CompB to tell the two kinds of lookup apart: the templates accept a subclass,
// whereas a typeid has to match the component's own type.
struct CompB2 : CompB
{
};

TEST(UtilityLookups, OwnersPathsAndInactiveNodes)
{
    engine::Scene scene;
    scene.MakeCurrent();
    engine::Node* root = engine::Node::Create("root");
    engine::Node* mid = engine::Node::Create("mid", root);
    engine::Node* leaf = engine::Node::Create("leaf", mid);
    // The chain is root with a CompA, mid with a CompB2 and leaf with another CompA. The same type
    // at both ends shows where a search starts and which match it takes.
    auto* a = root->AddComponent<CompA>();
    auto* b = mid->AddComponent<CompB2>();
    auto* leafComp = leaf->AddComponent<CompA>();

    // leaf has no CompB, so the search climbs to mid. In the next check it starts at mid, which
    // has no CompA, and ends at root, never looking down at leaf.
    EXPECT_EQ(Utility::FindComponentOwner<CompB>(leaf), b);
    EXPECT_EQ(Utility::FindComponentOwner<CompA>(mid), a);
    EXPECT_EQ(Utility::FindComponentOwner(leaf, typeid(CompB2)), b);
    EXPECT_EQ(Utility::FindComponentOwner(leaf, typeid(CompB)), nullptr); // the typed form is exact
    EXPECT_EQ(Utility::FindComponentOwner<CompB>(nullptr), nullptr);

    // An empty path means the starting node itself. Other paths list child names separated by
    // slashes and leave out the starting node's own name.
    EXPECT_EQ(Utility::FindCompoent<CompA>(root, ""), a);
    EXPECT_EQ(Utility::FindCompoent<CompA>(root, "mid/leaf"), leafComp);
    EXPECT_EQ(Utility::FindCompoent<CompB>(root, "mid"), b);
    EXPECT_EQ(Utility::FindCompoent<CompB>(root, "nope"), nullptr);
    EXPECT_EQ(Utility::FindCompoent<CompB>(nullptr, "mid"), nullptr);

    EXPECT_EQ(Utility::GetCompoentInParentEx<CompB>(leafComp, false), b);
    // Switching mid off hides its component unless inactive nodes are asked for, but it does not
    // end the climb, so root is still reached.
    mid->SetActive(false);
    EXPECT_EQ(Utility::GetCompoentInParentEx<CompB>(leafComp, false), nullptr);
    EXPECT_EQ(Utility::GetCompoentInParentEx<CompB>(leafComp, true), b);
    EXPECT_EQ(Utility::GetCompoentInParentEx<CompA>(leafComp, false), a); // the active root still counts
    EXPECT_EQ(Utility::GetCompoentInParentEx<CompA>(nullptr, true), nullptr);
    scene.DestroyAll();
}

} // namespace

// Configuration tables: caching, cell reads by row and id, content errors, and the command-id asset.
#include "assets/asset_manager.h"
#include "core/logger.h"
#include "core/tables/base_table.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace
{

// Columns: id (int 0), name (string 0), hp (int 1), speed (float 0), drops (int array 0), tags (string array
// 0).
const char* kHeroes = R"({"$class": "BaseTable",
  "m_arrColInfos": [
    {"nIdx": 0, "strName": "id", "type": 0}, {"nIdx": 0, "strName": "name", "type": 2},
    {"nIdx": 1, "strName": "hp", "type": 0}, {"nIdx": 0, "strName": "speed", "type": 1},
    {"nIdx": 0, "strName": "drops", "type": 3}, {"nIdx": 0, "strName": "tags", "type": 5}],
  "m_arrRowData": [
    {"nID": 1, "arrIntValues": [1, 120], "arrFloatValues": [1.5], "arrStringValues": ["Ann"],
     "arrIntArrayValues": [{"arrValues": [7, 8]}], "arrStringArrayValues": [{"arrValues": ["fast"]}]},
    {"nID": 2, "arrIntValues": [2], "arrFloatValues": [], "arrStringValues": ["Bo"]}]})";

// Gives each test its own temporary data directory and log, with the Heroes table already written.
// Tests add further assets through Write and read back what was logged through Log. Tables,
// assets, paths and the started flag are reached through static calls and outlive the fixture
// object, so TearDown has to undo each of them for the next test.
class TablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine::fs::SetDataPath(m_dir / "data");
        cs::Logger::SetRootPath(m_dir.Path());
        cs::WorldFlags::SetStarted(true);
        // Init comes after SetRootPath, so that the log goes into the temporary directory.
        cs::Logger::Init();
        Write("Main/Table/Heroes.asset", kHeroes);
    }
    void TearDown() override
    {
        // Tables and the command-id asset are released before the asset manager is destroyed,
        // because a loaded table holds a reference that the manager's description counts.
        cs::BaseTable::UnLoadAll();
        cs::JsonBase::UnLoad();
        cs::AssetManager::Destroy();
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
        engine::fs::SetDataPath({});
    }
    void Write(const std::string& a_media, const std::string& a_bytes)
    {
        const auto file = m_dir / ("data/Resources/" + a_media);
        // a_media may name folders that do not exist yet, such as Main/Table, and the file cannot
        // be written without them.
        std::filesystem::create_directories(file.parent_path());
        engine::fs::AtomicWriteFile(file, a_bytes);
    }
    std::string Log() const
    {
        std::string s;
        engine::fs::ReadFile(cs::Logger::GetNormalLogFile(), s);
        return s;
    }
    // Declared before the host and so destroyed after it, as members are destroyed in reverse
    // order.
    d2test::TempDir m_dir;
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 1, 1}};
};

TEST_F(TablesTest, LoadIsCachedPerPathUntilUnLoad)
{
    cs::BaseTable* a = cs::BaseTable::Load("Main/Table/Heroes.asset");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), "Main/Table/Heroes.asset");
    // The second Load is answered from the cache: the pointer is the same and the reference count
    // checked below is 1, not 2.
    EXPECT_EQ(cs::BaseTable::Load("Main/Table/Heroes.asset"), a);
    cs::AssetDesc* desc =
        cs::AssetManager::Get()->FindDesc("Main/Table/Heroes.asset", engine::AssetType::DataOf("BaseTable"));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->GetRefCount(), 1) << "loaded once";
    cs::BaseTable::UnLoad("Main/Table/Heroes.asset");
    // The description stays usable at zero references, which lets the same pointer show the count
    // rising to 1 again after the reload.
    EXPECT_EQ(desc->GetRefCount(), 0);
    ASSERT_NE(cs::BaseTable::Load("Main/Table/Heroes.asset"), nullptr);
    EXPECT_EQ(desc->GetRefCount(), 1) << "loaded again";
    EXPECT_EQ(cs::BaseTable::Load("Main/Table/Missing.asset"), nullptr);
}

TEST_F(TablesTest, CellReadsAndTheirDefaults)
{
    cs::BaseTable* t = cs::BaseTable::Load("Main/Table/Heroes.asset");
    ASSERT_NE(t, nullptr);
    cs::RowData* ann = t->GetTableRow(1);
    ASSERT_NE(ann, nullptr);
    // hp has type 0 and nIdx 1, so its cell is arrIntValues[1], the 120 in [1, 120]. nIdx counts
    // within the array of the column's own type, which is why id, name, speed, drops and tags can
    // all have 0.
    EXPECT_EQ(t->GetIntValue(ann, "hp"), 120);
    // String and array reads return a pointer, so a missing cell can be told from an empty one.
    // The number reads have no such signal and give 0.
    EXPECT_EQ(*t->GetStringValue(1, "name"), "Ann");
    EXPECT_FLOAT_EQ(t->GetFloatValue(1, "speed"), 1.5f);
    EXPECT_EQ(*t->GetIntArrayValue(1, "drops"), (std::vector<int>{7, 8}));
    EXPECT_EQ(*t->GetStringArrayValue(1, "tags"), (std::vector<std::string>{"fast"}));
    EXPECT_EQ(t->GetRowData().size(), 2u);
    struct Case
    {
        const char* what;
        int value;
        const char* logged;
    };
    // Building this array performs the four reads, so the log has to be fetched after it. In the
    // last case, row 2 holds the integers [2], and hp's index 1 lies past the end.
    const Case cases[] = {
        {"unknown id", t->GetIntValue(9, "hp"), "表格【Main/Table/Heroes.asset】，不存在ID：9"},
        {"missing column", t->GetIntValue(1, "mana"), "table Main/Table/Heroes.asset has no column mana"},
        {"wrong type", t->GetIntValue(1, "name"), "column name holds String values, not Int"},
        {"short row", t->GetIntValue(2, "hp"), "row 2 has no cell for column hp"},
    };
    const std::string log = Log();
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.value, 0) << c.what;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what;
    }
    EXPECT_EQ(t->GetStringValue(9, "name"), nullptr);
    // Row 2 has an empty float list, so index 0 is already out of range.
    EXPECT_FLOAT_EQ(t->GetFloatValue(2, "speed"), 0.0f);
    // Row 2 leaves out arrIntArrayValues altogether, which reads just like a list that is too
    // short.
    EXPECT_EQ(t->GetIntArrayValue(2, "drops"), nullptr);
}

TEST_F(TablesTest, ContentErrors)
{
    Write("Main/Table/DupRow.asset",
          R"({"$class": "BaseTable", "m_arrColInfos": [{"nIdx": 0, "strName": "id", "type": 0}],
        "m_arrRowData": [{"nID": 1, "arrIntValues": [1]}, {"nID": 1, "arrIntValues": [1]}]})");
    Write("Main/Table/DupCol.asset",
          R"({"$class": "BaseTable", "m_arrColInfos": [{"nIdx": 0, "strName": "a", "type": 0},
        {"nIdx": 1, "strName": "a", "type": 0}], "m_arrRowData": []})");
    Write("Main/Table/Bad.asset", R"({"$class": "BaseTable", "m_arrRowData": [{"nID": "one"}]})");
    for (const char* path : {"Main/Table/DupRow.asset", "Main/Table/DupCol.asset"})
    {
        SCOPED_TRACE(path);
        EXPECT_THROW(cs::BaseTable::Load(path), cs::TableContentError);
        // The failure is remembered for the path: the first Load throws, later ones return nullptr
        // without throwing, and only UnLoad makes the content be read and rejected again.
        EXPECT_EQ(cs::BaseTable::Load(path), nullptr) << "no half-indexed table is cached";
        cs::BaseTable::UnLoad(path);
        EXPECT_THROW(cs::BaseTable::Load(path), cs::TableContentError) << "UnLoad lets it load again";
    }
    // Here nID is text instead of a number. Such a file gives nullptr and a log line, whereas
    // duplicate ids or columns throw.
    EXPECT_EQ(cs::BaseTable::Load("Main/Table/Bad.asset"), nullptr);
    EXPECT_NE(Log().find("table Main/Table/Bad.asset is malformed"), std::string::npos);
}

TEST_F(TablesTest, CommandIds)
{
    // Unlike a table with bad content, a failed load is not remembered here, so the Load after the
    // file is written succeeds without an UnLoad.
    EXPECT_EQ(cs::JsonBase::Load(), nullptr) << "no command-id asset yet";
    EXPECT_EQ(cs::JsonBase::CmdID("LoginReq"), 0);
    EXPECT_NE(Log().find("the command-id asset Main/CustomAsset/Cmd.asset could not be loaded"),
              std::string::npos);
    Write("Main/CustomAsset/Cmd.asset", R"({"$class": "JsonBase", "m_arrJsonInfos": [
        {"name": "LoginReq", "id": 1001}, {"name": "SendFrameDataReq", "id": 2001}]})");
    cs::JsonBase* j = cs::JsonBase::Load();
    ASSERT_NE(j, nullptr) << "a later call tries again";
    EXPECT_EQ(j->GetCmdID("SendFrameDataReq"), 2001);
    // An unknown name gives 0, the same as a missing asset does in CmdID above, so a caller cannot
    // tell the two apart by the value.
    EXPECT_EQ(j->GetCmdID("Unknown"), 0);
    EXPECT_EQ(cs::JsonBase::Load(), j);
}

} // namespace

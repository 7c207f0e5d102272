// d2pack table: CSV and JSON sources read back through the runtime's table and command-id readers, the
// errors on bad input, the command line, and the demo's assets kept equal to their sources.
#include "core/tables/base_table.h"
#include "table_convert.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/wait.h>

namespace
{

namespace fsys = std::filesystem;

// The converted asset as the runtime reads it.
std::unique_ptr<cs::BaseTable> _Table(const std::string& a_text, d2pack::TableSource a_eSource)
{
    // The checks here are EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value. After a failed conversion the helper therefore goes on to the parse, which
    // throws if the text is not JSON.
    d2pack::ConvertResult r;
    std::string err;
    EXPECT_TRUE(d2pack::ConvertTableText(a_text, a_eSource, "t", r, err)) << err;
    const auto doc = nlohmann::json::parse(r.strAsset);
    // A missing $class yields the empty default, so the comparison fails instead of the lookup
    // throwing.
    EXPECT_EQ(doc.value("$class", ""), "BaseTable");
    auto t = std::make_unique<cs::BaseTable>();
    bool bDup = false;
    EXPECT_TRUE(t->FromFields(doc, err, bDup)) << err << "\n" << r.strAsset;
    return t;
}

// Both texts describe the same two rows, so one set of expectations runs over each of them and a
// difference between the two readers shows up as a failure for one source.
TEST(D2PackTable, CsvAndJsonSourcesReadBackCellByCell)
{
    // Packs the CSV corner cases into one text: a byte order mark, CRLF line ends, spaces around a
    // header cell and around -3, a blank line, a quoted cell with a comma, doubled quotes and a
    // line break, and empty array cells. The i of id also ends the \xBF escape; a first column
    // starting with a digit or a to f would be swallowed by it, and the literal would have to be
    // split.
    const std::string csv =
        "\xEF\xBB\xBFid:int, name:string ,hp:int,speed:float,drops:int[],tags:string[],w:float[]\r\n"
        "1,Knight,120,1.5,101|102,melee|armoured,0.25|-2e3\r\n"
        "\r\n"
        "-7,\"Mage, \"\"the\"\" Elder\nof lines\", -3 ,0,,,\r\n";
    // The first row is a list in column order and the second an object keyed by column name, so
    // both row forms are covered. -2000 stands against -2e3 in the CSV, and the integer 0 has to
    // be accepted for the float column speed.
    const std::string json = R"({"columns": ["id:int", "name:string", "hp:int", "speed:float", "drops:int[]",
                                             "tags:string[]", "w:float[]"],
        "rows": [[1, "Knight", 120, 1.5, [101, 102], ["melee", "armoured"], [0.25, -2000]],
                 {"id": -7, "name": "Mage, \"the\" Elder\nof lines", "hp": -3, "speed": 0, "drops": [],
                  "tags": [], "w": []}]})";
    // The pairs hold copies of the texts, and the braced list lives until the loop ends, so the
    // bound references stay valid.
    for (const auto& [text, source] :
         {std::pair{csv, d2pack::TableSource::Csv}, std::pair{json, d2pack::TableSource::Json}})
    {
        auto t = _Table(text, source);
        // Two rows, not three: the blank line in the CSV doesn't count as a row.
        ASSERT_EQ(t->GetRowData().size(), 2u);
        // nIdx counts per type: id and hp are ints 0 and 1.
        const std::vector<std::tuple<std::string, int, cs::ETableValueType>> cols = {
            {"id", 0, cs::ETableValueType::Int},         {"name", 0, cs::ETableValueType::String},
            {"hp", 1, cs::ETableValueType::Int},         {"speed", 0, cs::ETableValueType::Float},
            {"drops", 0, cs::ETableValueType::IntArray}, {"tags", 0, cs::ETableValueType::StringArray},
            {"w", 0, cs::ETableValueType::FloatArray}};
        for (const auto& [name, idx, type] : cols)
        {
            const cs::ColInfo* c = t->GetColInfo(name);
            // ASSERT, because the next lines dereference the pointer.
            ASSERT_NE(c, nullptr) << name;
            EXPECT_EQ(c->nIdx, idx) << name;
            EXPECT_EQ(c->type, type) << name;
        }
        // The first argument is the row's id and not its position: the second row is reached with
        // -7 below.
        EXPECT_EQ(t->GetIntValue(1, "hp"), 120);
        EXPECT_EQ(t->GetIntValue(1, "id"), 1);
        EXPECT_FLOAT_EQ(t->GetFloatValue(1, "speed"), 1.5f);
        EXPECT_EQ(*t->GetStringValue(1, "name"), "Knight");
        EXPECT_EQ(*t->GetIntArrayValue(1, "drops"), (std::vector<int>{101, 102}));
        EXPECT_EQ(*t->GetStringArrayValue(1, "tags"), (std::vector<std::string>{"melee", "armoured"}));
        // The vectors are compared with plain ==, which is fine here because 0.25 and -2000 are
        // exact in binary floating point.
        EXPECT_EQ(*t->GetFloatArrayValue(1, "w"), (std::vector<float>{0.25f, -2000.0f}));
        EXPECT_EQ(t->GetIntValue(-7, "hp"), -3);
        EXPECT_EQ(*t->GetStringValue(-7, "name"), "Mage, \"the\" Elder\nof lines");
        EXPECT_TRUE(t->GetIntArrayValue(-7, "drops")->empty());
        EXPECT_TRUE(t->GetStringArrayValue(-7, "tags")->empty());
    }
}

// A JSON source whose top level is a list is taken as a command list and gives a JsonBase asset
// instead of a BaseTable. The ids 0 and 65535 are the two ends of the accepted range; 65536 is
// refused in the bad input cases below.
TEST(D2PackTable, CommandListBecomesTheCommandIdAsset)
{
    d2pack::ConvertResult r;
    std::string err;
    ASSERT_TRUE(d2pack::ConvertTableText(R"([{"name": "LoginReq", "id": 1001}, {"name": "Zero", "id": 0},
        {"name": "Top", "id": 65535}])",
                                         d2pack::TableSource::Json, "cmd.json", r, err))
        << err;
    const auto doc = nlohmann::json::parse(r.strAsset);
    EXPECT_EQ(doc.value("$class", ""), "JsonBase");
    cs::JsonBase j;
    ASSERT_TRUE(j.FromFields(doc, err)) << err;
    EXPECT_EQ(j.GetCmdID("LoginReq"), 1001);
    EXPECT_EQ(j.GetCmdID("Top"), 65535);
    // Zero has no lookup of its own, so the count of 3 is what shows that the entry with id 0 was
    // kept.
    EXPECT_EQ(j.GetJsonInfos().size(), 3u);
}

// Each case gives a fragment that the error must contain, so the wording around it may change, but
// the line, row or column named in the fragment may not.
TEST(D2PackTable, BadInputGivesAClearError)
{
    struct Case
    {
        d2pack::TableSource source;
        std::string text, error;
    };
    using S = d2pack::TableSource;
    const std::vector<Case> cases = {
        {S::Csv, "", "no header row"},
        {S::Csv, "id:int,id:int\n", "column id is given twice"},
        {S::Csv, "id:int,hp:integer\n", "column hp has the bad type \"integer\""},
        {S::Csv, "id:int,hp\n", "column \"hp\" has no type"},
        {S::Csv, "id:int,h p:int\n", "is not a name"},
        {S::Csv, "name:string\n", "no column id:int"},
        {S::Csv, "id:string\n", "column id must have the type int"},
        {S::Csv, "id:int,hp:int\n1,2\n1,3\n", "line 3: the id 1 is given twice"},
        {S::Csv, "id:int,hp:int\n1,x\n", "line 2: column hp: \"x\" is not an int"},
        {S::Csv, "id:int,hp:int\n1,1.5\n", "column hp: \"1.5\" is not an int"},
        {S::Csv, "id:int,hp:int\n1,\n", "column hp: \"\" is not an int"},
        {S::Csv, "id:int,hp:int\n1,2147483648\n", "is not an int"},
        {S::Csv, "id:int\n\n1\n,\n", "line 4: 2 cells, the header has 1"},
        {S::Csv, "id:int,s:float\n1,nan\n", "column s: \"nan\" is not a float"},
        {S::Csv, "id:int,s:float\n1,1e39\n", "is not a float"},
        {S::Csv, "id:int,d:int[]\n1,1|x\n", "column d: \"1|x\" is not an int[]"},
        {S::Csv, "id:int,d:int[]\n1,1||2\n", "is not an int[]"},
        {S::Csv, "id:int,n:string\n1,\"open\n", "line 2: a quoted cell is not closed"},
        {S::Csv, "id:int,n:string\n1,\"a\"b\n", "line 2: text after a quoted cell"},
        {S::Csv, "id:int,n:string\n1,a\"b\n", "line 2: a quote inside an unquoted cell"},
        {S::Csv, "id:int,n:string\n1,\xff\n", "not UTF-8"},
        {S::Json, "{", "not JSON"},
        {S::Json, "3", "neither a table object nor a list"},
        {S::Json, R"({"rows": []})", "a table needs \"columns\""},
        {S::Json, R"({"columns": ["id:int"], "rows": [[1], [1]]})", "row 2: the id 1 is given twice"},
        {S::Json, R"({"columns": ["id:int", "hp:int"], "rows": [[1, 2.5]]})",
         "row 1: column hp: 2.5 is not an int"},
        {S::Json, R"({"columns": ["id:int", "hp:int"], "rows": [[1]]})",
         "row 1: 1 cells, there are 2 columns"},
        {S::Json, R"({"columns": ["id:int"], "rows": [{"id": 1, "hq": 2}]})", "row 1: there is no column hq"},
        {S::Json, R"({"columns": ["id:int", "hp:int"], "rows": [{"id": 1}]})",
         "row 1: no value for column hp"},
        {S::Json, R"({"columns": ["id:int", "t:string[]"], "rows": [[1, ["a", 2]]]})", "is not a string[]"},
        {S::Json, R"([{"name": "A", "id": 1}, {"name": "A", "id": 2}])",
         "entry 2: the name A is given twice"},
        {S::Json, R"([{"name": "A", "id": 1}, {"name": "B", "id": 1}])", "the id 1 is given to A and B"},
        {S::Json, R"([{"name": "A", "id": 65536}])", "entry 1: needs exactly"},
        {S::Json, R"([{"name": "", "id": 1}])", "needs exactly"},
        {S::Json, R"([{"name": "A", "id": 1, "x": 0}])", "needs exactly"},
    };
    for (const auto& c : cases)
    {
        // The result and the error text are new for each case, so a message left by an earlier
        // case can't satisfy a later one.
        d2pack::ConvertResult r;
        std::string err;
        EXPECT_FALSE(d2pack::ConvertTableText(c.text, c.source, "src", r, err)) << c.text;
        // rfind with start 0 can match only at the very beginning, so this checks that the error
        // opens with the source name passed to the converter.
        EXPECT_EQ(err.rfind("src: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.text << "\n  gave: " << err;
    }
}

// A temporary folder that lives as long as the object. The destructor removes it even when an
// ASSERT leaves the test early. Don't copy one: each copy would remove the same folder.
struct Dir
{
    Dir()
    {
        // The random suffix keeps test programs that run at the same time out of each other's
        // folder.
        std::random_device rd;
        path = fsys::temp_directory_path() / ("d2pack-table-" + std::to_string(rd()));
        fsys::create_directories(path);
    }
    ~Dir() { fsys::remove_all(path); }
    fsys::path path;
};

// Runs the tool through the shell and returns its exit code, or -1 when the command did not exit
// normally. The arguments are pasted in unquoted, so a path with spaces or shell characters would
// be split or interpreted.
int _Run(const std::string& a_args)
{
    const int status = std::system((std::string(D2PACK_EXE) + " " + a_args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the bytes unchanged, without any line end conversion. A file that can't be opened reads
// as an empty string, so a comparison with expected content fails rather than throws.
std::string _Read(const fsys::path& a_p)
{
    std::ifstream in(a_p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(D2PackTable, CommandLineExitCodesAndOutput)
{
    Dir d;
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the tool is started.
    std::ofstream(d.path / "ok.csv") << "id:int,hp:int\n1,5\n";
    std::ofstream(d.path / "bad.csv") << "id:int,hp:int\n1,x\n";
    std::ofstream(d.path / "t.txt") << "id:int\n";
    const std::string p = d.path.string() + "/";
    struct Case
    {
        std::string args;
        int nExit;
    };
    // Exit code 0 is a written asset, 1 a source that can't be converted and 2 a wrong number of
    // arguments. The first case writes into out/Deep, which doesn't exist yet, so the tool has to
    // create the folders. t.txt holds a header like those of the CSV files, so its case turns on
    // the extension.
    const std::vector<Case> cases = {
        {"table " + p + "ok.csv " + p + "out/Deep/Ok.asset", 0},
        {"table " + p + "bad.csv " + p + "Bad.asset", 1},
        {"table " + p + "t.txt " + p + "T.asset", 1},
        {"table " + p + "missing.csv " + p + "M.asset", 1},
        {"table " + p + "ok.csv", 2},
        {"table " + p + "ok.csv " + p + "a " + p + "b", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_Run(c.args), c.nExit) << c.args;
    // Relies on the first case of the loop above having written this file.
    EXPECT_NE(_Read(d.path / "out/Deep/Ok.asset").find("\"BaseTable\""), std::string::npos);
    EXPECT_FALSE(fsys::exists(d.path / "Bad.asset"));
    // A failed run leaves an existing output as it was.
    std::ofstream(d.path / "Keep.asset") << "old";
    // The same bad source as before, but now with an output in place: the old text must survive,
    // so the output can't be opened for writing before the conversion has succeeded.
    EXPECT_EQ(_Run("table " + p + "bad.csv " + p + "Keep.asset"), 1);
    EXPECT_EQ(_Read(d.path / "Keep.asset"), "old");
}

// Guards against editing a demo source without converting it again. The comparison is byte for
// byte, so a change in how the converter formats its output also makes the checked assets stale,
// even if their data stays equal.
TEST(D2PackTable, DemoAssetsAreTheConversionsOfTheirSources)
{
    const fsys::path demo = D2_DEMO_DIR;
    const std::vector<std::pair<fsys::path, fsys::path>> pairs = {
        {"tables/Heroes.csv", "media/Main/Table/Heroes.asset"},
        {"tables/Cmd.json", "media/Main/CustomAsset/Cmd.asset"},
    };
    for (const auto& [source, asset] : pairs)
    {
        d2pack::ConvertResult r;
        std::string err;
        // An extension other than .csv is read as JSON, so a pair with a new kind of source needs
        // a case here.
        const auto kind = source.extension() == ".csv" ? d2pack::TableSource::Csv : d2pack::TableSource::Json;
        // ASSERT ends the test at the first source that doesn't convert, so the pairs after it are
        // not compared in that run.
        ASSERT_TRUE(d2pack::ConvertTableText(_Read(demo / source), kind, source.string(), r, err)) << err;
        EXPECT_EQ(r.strAsset, _Read(demo / asset)) << asset << " is stale: run d2pack table examples/demo/"
                                                   << source.string() << " examples/demo/" << asset.string();
    }
}

} // namespace

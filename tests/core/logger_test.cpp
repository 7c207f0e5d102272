// The logger: start-up reopening and pruning, rotation, the battle log, BOMs, modules, formats, threads,
// upload.
#include "core/file_upload.h"
#include "core/logger.h"
#include "core/texts.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The time that the logger sees. It is a global so that the override, a lambda without captures,
// can read it, and a test moves time by assigning to it.
engine::WallTime g_now;

// Builds a time from local calendar fields; SetUp sets the zone to UTC, so the result is the same
// on every machine.
engine::WallTime At(int y, int mo, int d, int h, int mi, int s)
{
    return engine::WallClock::FromLocal(engine::LocalTime{y, mo, d, h, mi, s, 0});
}

std::string Slurp(const stdfs::path& p)
{
    std::string s;
    engine::fs::ReadFile(p, s);
    return s;
}

// Binary mode keeps the size exact to the byte, which the limit tests depend on. The temporary
// stream closes at the end of the statement, so the file is complete before the next line runs.
void MakeFile(const stdfs::path& p, size_t a_nBytes, char a_c = 'x')
{
    std::ofstream(p, std::ios::binary) << std::string(a_nBytes, a_c);
}

// Sorted, because directory order is unspecified, and without subdirectories, so BattleLog never
// shows up among the logs. A missing directory throws.
std::vector<std::string> Names(const stdfs::path& dir)
{
    std::vector<std::string> out;
    for (auto& e : stdfs::directory_iterator(dir))
        if (e.is_regular_file())
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class LoggerTest : public ::testing::Test
{
protected:
    // File names and line stamps come from the clock, so zone and time are both fixed; tzset makes
    // the C library read the changed TZ. The started flag must be on, since the logger drops lines
    // without it.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        g_now = At(2026, 12, 23, 10, 0, 0);
        engine::WallClock::SetOverride([] { return g_now; });
        cs::Logger::SetRootPath(m_dir.Path());
        cs::Logger::SetFileCreationTimeSource(nullptr);
        cs::WorldFlags::SetStarted(true);
        cs::Logger::SetAllModuleEnable(true);
    }
    // The logger is static, so everything set here would leak into the next test. The open files
    // are closed first, before the root path is taken away and m_dir is destroyed.
    void TearDown() override
    {
        cs::Logger::StopBattleLog();
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
        cs::Logger::SetFileCreationTimeSource(nullptr);
        cs::Logger::SetAllModuleEnable(true);
        engine::WallClock::SetOverride(nullptr);
    }
    std::string NormalLog() { return Slurp(cs::Logger::GetNormalLogFile()); }
    d2test::TempDir m_dir;
};

TEST_F(LoggerTest, StartUpReopensOnlyFilesAtOrBelowTheLimit)
{
    struct Case
    {
        size_t size;
        bool reopened;
    };
    // 4193280 bytes is the largest size that is reopened. One byte more makes Init start a new
    // file, named after the fake time of 10:00:00.
    for (const Case c : {Case{4193280, true}, Case{4193281, false}})
    {
        // A directory for each case, so the file of the first case is no candidate in the second.
        d2test::TempDir dir;
        cs::Logger::SetRootPath(dir.Path());
        const auto existing = dir / "log_2026-12-23_09-00-00.txt";
        MakeFile(existing, c.size);
        cs::Logger::Init();
        EXPECT_EQ(cs::Logger::GetNormalLogFile() == existing, c.reopened) << c.size;
        if (!c.reopened)
        {
            EXPECT_EQ(cs::Logger::GetNormalLogFile(), dir / "log_2026-12-23_10-00-00.txt");
        }
        // Closes the log before dir goes out of scope, and lets the next round call Init afresh.
        cs::Logger::Clear();
    }
}

TEST_F(LoggerTest, StartUpPrunesOlderThanYesterdayAndReopensTheFirstSmallOne)
{
    // The cut follows the calendar day, not a span of 48 hours: this file is only about 34 hours
    // old and still goes, while those of the day before stay.
    MakeFile(m_dir / "log_2026-12-21_23-59-59.txt", 10);      // two days ago
    MakeFile(m_dir / "log_2026-12-22_08-00-00.txt", 5000000); // yesterday, too big
    MakeFile(m_dir / "log_2026-12-22_09-00-00.txt", 10);      // yesterday, first small one
    MakeFile(m_dir / "log_2026-12-23_07-00-00.txt", 10);      // today
    MakeFile(m_dir / "log_1999.txt", 10);                     // old name that parses as nothing: still pruned
    MakeFile(m_dir / "other.txt", 10);
    cs::Logger::Init();
    // Candidates are tried from the oldest name on: 08-00-00 is too big, so 09-00-00 is taken
    // ahead of the newer file of today. "other.txt" lacks the log name pattern and is left alone.
    EXPECT_EQ(cs::Logger::GetNormalLogFile(), m_dir / "log_2026-12-22_09-00-00.txt");
    EXPECT_EQ(Names(m_dir.Path()),
              (std::vector<std::string>{"log_2026-12-22_08-00-00.txt", "log_2026-12-22_09-00-00.txt",
                                        "log_2026-12-23_07-00-00.txt", "other.txt"}));
}

TEST_F(LoggerTest, ByteOrderMarkOnlyOnNewFiles)
{
    cs::Logger::Init();
    cs::Logger::Log("first");
    const auto file = cs::Logger::GetNormalLogFile();
    // Clear and Init stand in for a restart. The file is small enough to be reopened, so the
    // second line is appended and no second mark appears in the middle.
    cs::Logger::Clear();
    cs::Logger::Init();
    EXPECT_EQ(cs::Logger::GetNormalLogFile(), file);
    cs::Logger::Log("second");
    EXPECT_EQ(Slurp(file), "\xEF\xBB\xBF[2026-12-23 10:00:00][normal] 【Temp】first\n"
                           "[2026-12-23 10:00:00][normal] 【Temp】second\n");
}

TEST_F(LoggerTest, RotationAddsSuffixesWithinOneSecond)
{
    // The current file is one line short of the limit; "log_..._1" of this second is taken already.
    const std::string stamp = "2026-12-23_10-00-00";
    const std::string line = "[2026-12-23 10:00:00][normal] 【Temp】x\n";
    // Adding the line brings the file to 4193281 bytes, one over the limit. The size counts UTF-8
    // bytes, not characters.
    MakeFile(m_dir / ("log_" + stamp + ".txt"), 4193280 - line.size() + 1);
    MakeFile(m_dir / ("log_" + stamp + "_1.txt"), 4193281);
    cs::Logger::Init();
    ASSERT_EQ(cs::Logger::GetNormalLogFile(), m_dir / ("log_" + stamp + ".txt"));
    cs::Logger::Log("x");
    // The size is checked after the write: "x" still goes into the old file, and the log changes
    // at once. The plain name and "_1" both exist, so "_2" is the first free one.
    EXPECT_EQ(cs::Logger::GetNormalLogFile(), m_dir / ("log_" + stamp + "_2.txt"));
    cs::Logger::Log("after");
    EXPECT_EQ(NormalLog(), "\xEF\xBB\xBF[2026-12-23 10:00:00][normal] 【Temp】after\n");
}

TEST_F(LoggerTest, FileAtExactlyTheLimitDoesNotRotate)
{
    const std::string line = "[2026-12-23 10:00:00][normal] 【Temp】x\n";
    const auto file = m_dir / "log_2026-12-23_09-00-00.txt";
    // Leaves room for exactly one line: the first "x" ends at the limit and stays, the second goes
    // over it and rotates.
    MakeFile(file, 4193280 - line.size());
    cs::Logger::Init();
    cs::Logger::Log("x");
    EXPECT_EQ(stdfs::file_size(file), 4193280u);
    EXPECT_EQ(cs::Logger::GetNormalLogFile(), file);
    cs::Logger::Log("x");
    EXPECT_NE(cs::Logger::GetNormalLogFile(), file);
}

TEST_F(LoggerTest, BattleLogsOlderThanTheLimitArePrunedAtStartUp)
{
    const auto battle = m_dir / "BattleLog";
    stdfs::create_directories(battle);
    // The limit is two days, 172800 seconds, and the age is compared in whole seconds: 172800999
    // ms still counts as 172800 and is kept, 172801000 ms is pruned.
    const std::map<std::string, long long> ageMs = {
        {"a.txt", 172800000}, {"b.txt", 172800999}, {"c.txt", 172801000}, {"d.txt", 999999999}};
    for (auto& [name, age] : ageMs)
        MakeFile(battle / name, 1);
    // A test cannot set the creation time of a real file, so the ages come from the map. A file
    // name that is not in the map makes at() throw.
    cs::Logger::SetFileCreationTimeSource(
        [&](const stdfs::path& p) -> std::optional<engine::WallTime>
        { return g_now - std::chrono::milliseconds(ageMs.at(p.filename().string())); });
    cs::Logger::Init();
    EXPECT_EQ(Names(battle), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(LoggerTest, BattleLogTakesEveryLineWhileItRuns)
{
    cs::Logger::Init();
    // The file is named by the part of the key before the underscore, so "123_4" writes 123.txt.
    cs::Logger::StartBattleLog("123_4");
    EXPECT_TRUE(cs::Logger::IsBattle());
    cs::Logger::Log("in battle");
    cs::Logger::Warning("warn {0}", 1);
    cs::Logger::StopBattleLog();
    cs::Logger::Error("after");
    EXPECT_EQ(Slurp(m_dir / "BattleLog" / "123.txt"),
              "\xEF\xBB\xBF[2026-12-23 10:00:00][normal] 【Temp】in battle\n"
              "[2026-12-23 10:00:00][warning] warn 1\n");
    // The lines of the battle went to its own file only; the normal log starts with the first line
    // after the stop.
    EXPECT_EQ(NormalLog(), "\xEF\xBB\xBF[2026-12-23 10:00:00][error] after\n");
}

TEST_F(LoggerTest, BattleKeysThatAreNotPlainFileNamesAreRefused)
{
    cs::Logger::Init();
    // The empty key and "_7" leave no name before the underscore; the others would name a
    // directory or lead out of the log folder.
    for (const char* key : {"", "_7", "..", "../x", "a/b_1", "a\\b", "."})
    {
        cs::Logger::StartBattleLog(key);
        EXPECT_FALSE(cs::Logger::IsBattle()) << key;
    }
    // No file was made for any refused key. The listing would throw if BattleLog itself did not
    // exist.
    EXPECT_EQ(Names(m_dir / "BattleLog"), std::vector<std::string>{});
    const std::string log = NormalLog();
    EXPECT_NE(log.find("[error] battle log not started: the battle key \"../x\""), std::string::npos) << log;
}

TEST_F(LoggerTest, ModulesFormatsAndGates)
{
    cs::Logger::Log("dropped before start-up"); // Init has not run: no file yet
    cs::Logger::Init();
    cs::Logger::RegisterModule("net", true, cs::ELogColor::Red);
    cs::Logger::RegisterModule("asset", false);
    cs::Logger::LogEx("net", "sent {0} bytes", 12);
    cs::Logger::LogEx("asset", "hidden {0}", 1);
    cs::Logger::LogEx("nosuch", "x");
    // The single outer brace makes this an invalid format, so the text is written as it stands,
    // with {0} unfilled, instead of raising an error.
    cs::Logger::Log("json {\"a\": {0}}", 1);
    // Without arguments Log does no formatting and the double braces stay. LogArray below formats
    // even an empty argument list, so there they shrink to single ones.
    cs::Logger::Log("{{no args}}");
    // C++ has no arrays of length zero, so one element is declared and the span covers none of it.
    const cs::FormatArg none[1] = {};
    cs::Logger::LogArray("{{script}}", std::span<const cs::FormatArg>(none, 0));
    cs::Logger::DisableAllModulesExcept("Temp");
    cs::Logger::LogEx("net", "off");
    cs::Logger::Log("temp on");
    cs::Logger::SetTempModuleEnable(false);
    cs::Logger::Log("temp off");
    // Passes although every module is switched off by now, and is written at error level.
    cs::Logger::LogToFile("always {0}", "there");
    // With the world not started even an error is dropped, so "world gone" is missing from the
    // expected text.
    cs::WorldFlags::SetStarted(false);
    cs::Logger::Error("world gone");
    cs::WorldFlags::SetStarted(true);
    EXPECT_EQ(NormalLog(), "\xEF\xBB\xBF"
                           "[2026-12-23 10:00:00][normal] 【net】sent 12 bytes\n"
                           "[2026-12-23 10:00:00][error] 打印日志，模块名：nosuch未注册\n"
                           "[2026-12-23 10:00:00][normal] 【Temp】json {\"a\": {0}}\n"
                           "[2026-12-23 10:00:00][normal] 【Temp】{{no args}}\n"
                           "[2026-12-23 10:00:00][normal] 【Temp】{script}\n"
                           "[2026-12-23 10:00:00][normal] 【Temp】temp on\n"
                           "[2026-12-23 10:00:00][error] always there\n");
}

TEST_F(LoggerTest, ThreadsWriteWholeLines)
{
    cs::Logger::Init();
    cs::Logger::RegisterModule("net", true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 500; ++i)
                    cs::Logger::LogEx("net", "thread {0} line {1}", t, i);
            });
    // Changes the module table while the four threads look up "net" in it, so that the lookup is
    // tested against concurrent changes.
    for (int i = 0; i < 50; ++i)
        cs::Logger::RegisterModule("m" + std::to_string(i), i % 2 == 0); // registry changes meanwhile
    for (auto& th : threads)
        th.join();
    const std::string log = NormalLog();
    // Starts at 3 to skip the byte order mark.
    size_t lines = 0, pos = 3;
    while (pos < log.size())
    {
        const size_t end = log.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        // The fixed prefix is 30 bytes long: 21 for the time, 8 for the level and a space. Each
        // line must begin with it, so a line torn or mixed by another thread is caught here or in
        // the count of 4 times 500.
        EXPECT_EQ(log.compare(pos, 30, "[2026-12-23 10:00:00][normal] "), 0);
        ++lines;
        pos = end + 1;
    }
    EXPECT_EQ(lines, 2000u);
}

TEST_F(LoggerTest, WriteFailuresRaiseOnTheMainThreadAndAreDroppedElsewhere)
{
    // Every write to /dev/full fails with "no space left", which gives a real write error without
    // filling a disk. Systems without it skip the test.
    if (!stdfs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    cs::Logger::Init();
    // The link must exist before the battle log starts, so that opening 9.txt for key "9_1" opens
    // the device.
    stdfs::create_symlink("/dev/full", m_dir / "BattleLog" / "9.txt");
    cs::Logger::StartBattleLog("9_1");
    EXPECT_THROW(cs::Logger::Log("main thread"), cs::LogFileError);
    // The counter is a running total, so only its growth is compared.
    const long long before = cs::Logger::GetDroppedLineCount();
    std::thread io(
        []
        {
            for (int i = 0; i < 3; ++i)
                cs::Logger::Log("io thread {0}", i); // never throws here
        });
    io.join();
    EXPECT_EQ(cs::Logger::GetDroppedLineCount() - before, 2) << "the first failure closes the writer";
}

// ---- upload ----

struct Posted
{
    std::string url;
    std::vector<engine::http::FormField> fields;
};

// Records each request and answers it with status 200 without any network. It writes through a
// pointer into the vector of the test, so the back end must be removed before that vector dies.
class FakeHttp : public engine::http::IHttpBackend
{
public:
    explicit FakeHttp(std::vector<Posted>* a_out) : m_out(a_out) {}
    std::unique_ptr<engine::http::Request> Start(engine::http::RequestOptions a_o) override
    {
        m_out->push_back({a_o.url, std::move(a_o.form)});
        struct Done : engine::http::Request
        {
            int polls = 0;
            // The first poll says no and later ones yes, so a request is seen both running and
            // done. The interface makes this const, hence the cast to count.
            bool IsDone() const override { return const_cast<Done*>(this)->polls++ > 0; }
            long Status() const override { return 200; }
            const std::string& Error() const override { return empty; }
            const std::string& Body() const override { return empty; }
            // Error and Body return references, so the string has to live in the request.
            std::string empty;
        };
        return std::make_unique<Done>();
    }

private:
    std::vector<Posted>* m_out;
};

// Runs the logger tests with a fake back end. It is installed after the base set-up and removed
// before the base tear-down, while m_posted still exists.
class LoggerUploadTest : public LoggerTest
{
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        engine::http::SetHttpBackend(std::make_unique<FakeHttp>(&m_posted));
    }
    void TearDown() override
    {
        engine::http::SetHttpBackend(nullptr);
        LoggerTest::TearDown();
    }
    // Uploads move on with the frames of the host, and the fake needs a second poll to finish, so
    // tests run a few frames before they look at the result.
    void RunFrames(int n)
    {
        for (int i = 0; i < n; ++i)
            m_host.RunFrame();
    }
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 1, 1}};
    std::vector<Posted> m_posted;
};

TEST_F(LoggerUploadTest, UploadsACopyOfTheLogRunningAtTheTime)
{
    MakeFile(m_dir / "log_2026-12-23_10-00-00.txt", 4193281, 'a'); // too big to reopen, still a candidate
    MakeFile(m_dir / "log_2026-12-23_12-00-00.txt", 4193281, 'b');
    MakeFile(m_dir / "log_2026-12-23_99-00-00.txt", 10); // not a time: skipped
    MakeFile(m_dir / "log_2026-12-x_10-00-00.txt", 10);  // not a number: skipped
    MakeFile(m_dir / "copy_old_1.txt", 3);
    // Moves the clock past both big logs, so that they lie in the past when Init runs.
    g_now = At(2026, 12, 23, 13, 0, 0);
    cs::Logger::Init();
    const long long eleven = engine::WallClock::ToUnixSeconds(At(2026, 12, 23, 11, 0, 0));
    const long long ten = eleven - 3600;

    // One second before the earliest valid log, so no file was running at that time.
    cs::Logger::UploadLogFile(ten - 1, "http://127.0.0.1:1/up", "42");
    // The third argument becomes part of the name of the copy, so one with a path in it is
    // refused.
    cs::Logger::UploadLogFile(eleven, "http://127.0.0.1:1/up", "../42");
    EXPECT_TRUE(stdfs::exists(m_dir / "copy_old_1.txt")) << "nothing chosen, nothing deleted";
    // 11:00 lies between the logs of 10:00 and 12:00, so the one started last before it is chosen,
    // the file full of 'a'. The copy is named with the start time of that log, not with the time
    // asked for. Older copies are deleted only now that a log was found.
    cs::Logger::UploadLogFile(eleven, "http://127.0.0.1:1/up", "42");
    RunFrames(3);
    ASSERT_EQ(m_posted.size(), 1u);
    ASSERT_EQ(m_posted[0].fields.size(), 1u);
    const auto& f = m_posted[0].fields[0];
    EXPECT_EQ(f.name, "file");
    EXPECT_EQ(f.fileName, "copy_42_" + std::to_string(ten) + ".txt");
    EXPECT_EQ(f.bytes, std::string(4193281, 'a'));
    EXPECT_FALSE(stdfs::exists(m_dir / "copy_old_1.txt"));
    EXPECT_EQ(cs::Logger::GetFileUpload()->GetSucceededCount(), 1);
}

TEST_F(LoggerUploadTest, UploadsTheBattleLogOfAKey)
{
    cs::Logger::Init();
    cs::Logger::StartBattleLog("77_3");
    cs::Logger::Log("battle line");
    cs::Logger::StopBattleLog();
    // Only the part before the underscore counts, so "77_9" finds the log written under "77_3".
    // The battle log is sent under its own name.
    cs::Logger::UploadLogFile("77_9", "http://127.0.0.1:1/up");
    cs::Logger::UploadLogFile("78", "http://127.0.0.1:1/up"); // no such log
    RunFrames(3);
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0].fields[0].fileName, "77.txt");
    EXPECT_NE(m_posted[0].fields[0].bytes.find("battle line"), std::string::npos);
}

TEST_F(LoggerUploadTest, AFailedUploadIsLogged)
{
    // Takes away the fake that SetUp installed, so the upload has nothing to send with.
    engine::http::SetHttpBackend(nullptr);
    cs::Logger::Init();
    // The failure is reported under the module "asset"; unregistered, it would give the error
    // about an unknown module instead.
    cs::Logger::RegisterModule("asset", true);
    cs::Logger::StartBattleLog("5");
    cs::Logger::StopBattleLog();
    cs::Logger::UploadLogFile("5", "http://127.0.0.1:1/up");
    RunFrames(2);
    EXPECT_NE(NormalLog().find("【asset】no HTTP back end in this build"), std::string::npos);
    // A failed upload counts as finished too.
    EXPECT_EQ(cs::Logger::GetFileUpload()->GetFinishedCount(), 1);
}

} // namespace

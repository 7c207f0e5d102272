// The log upload end to end: Logger::UploadLogFile picks the log that was running at a time, copies it to
// "copy_<role>_<stamp>.txt" and FileUpload posts it through the libcurl back end to d2devserver's upload
// route, which stores the form field "file". The time zone is fixed per case; logs whose name or date does
// not parse are skipped.
#include "content_server.h"
#include "core/file_upload.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/http/http.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <thread>

namespace
{

namespace fsys = std::filesystem;

// Seconds of a wall-clock reading counted as if it were UTC.
long long _AsUtc(int a_y, int a_mo, int a_d, int a_h, int a_mi, int a_s)
{
    std::tm tm{};
    tm.tm_year = a_y - 1900;
    tm.tm_mon = a_mo - 1;
    tm.tm_mday = a_d;
    tm.tm_hour = a_h;
    tm.tm_min = a_mi;
    tm.tm_sec = a_s;
    return static_cast<long long>(timegm(&tm));
}

// Bytes that a text-only path would damage: CR LF, NUL, high bytes, a line that looks like a boundary.
std::string _Log(char a_c, size_t a_n)
{
    std::string s = "\xEF\xBB\xBF[line]\r\n--boundary\r\n";
    s += std::string("\0\x01\xFF", 3);
    s += std::string(a_n, a_c);
    return s;
}

struct Case
{
    const char* what;
    const char* tz;
    std::map<std::string, std::string> logs; // file name -> bytes
    long long nTime;                         // the time asked for (in the stamps' reckoning)
    std::string expectName;                  // the stored file; empty: nothing is uploaded
    std::string expectBytes;
};

class UploadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_oldTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        cs::Logger::SetRootPath(m_dir / "logs");
        fsys::create_directories(m_dir / "logs");
        cs::WorldFlags::SetStarted(true);
        cs::Logger::Init();
        cs::Logger::RegisterModule("asset", true);
        engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());
    }
    void TearDown() override
    {
        engine::http::SetHttpBackend(nullptr);
        cs::Logger::Clear();
        cs::WorldFlags::SetStarted(false);
        cs::Logger::SetRootPath({});
        if (m_oldTz)
            setenv("TZ", m_oldTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    d2test::TempDir m_dir;
    engine::Host m_host{engine::HostConfig{engine::Pace::Fast, 1, 1}};
    std::optional<std::string> m_oldTz;
};

TEST_F(UploadEndToEnd, UploadsTheLogRunningAtTheTimeToTheServer)
{
    const std::string early = _Log('a', 200000), late = _Log('b', 10), junk = _Log('c', 10);
    // Central European time: the stamps count from the local reading of the epoch (01:00), so a summer
    // log is one hour off its true Unix time.
    const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    const std::vector<Case> cases = {
        {"10:00 and 12:00, asked at 11:00",
         "UTC",
         {{"log_2026-12-23_10-00-00.txt", early},
          {"log_2026-12-23_12-00-00.txt", late},
          {"log_2026-12-23_10-30-61.txt", junk},    // second 61
          {"log_2026-12-23_10-3x-00.txt", junk},    // not a number
          {"log_2026-12-23_10-30.txt", junk},       // too few parts
          {"log_2026-12-23_10-45-00-x.txt", late}}, // parts after the time are allowed
         _AsUtc(2026, 12, 23, 11, 0, 0),
         "copy_42_" + std::to_string(_AsUtc(2026, 12, 23, 10, 45, 0)) + ".txt",
         late},
        {"a time before every log",
         "UTC",
         {{"log_2026-12-23_10-00-00.txt", early}},
         _AsUtc(2026, 12, 23, 9, 0, 0),
         "",
         ""},
        {"a day that does not exist is no date",
         "UTC",
         {{"log_2027-02-28_10-00-00.txt", early}, {"log_2027-02-29_10-30-00.txt", junk}},
         _AsUtc(2027, 3, 1, 11, 0, 0),
         "copy_42_" + std::to_string(_AsUtc(2027, 2, 28, 10, 0, 0)) + ".txt",
         early},
        {"nine hours east",
         "JST-9",
         {{"log_2026-12-23_10-00-00.txt", early}, {"log_2026-12-23_12-00-00.txt", late}},
         _AsUtc(2026, 12, 23, 11, 0, 0) - 9 * 3600,
         "copy_42_" + std::to_string(_AsUtc(2026, 12, 23, 10, 0, 0) - 9 * 3600) + ".txt",
         early},
        {"summer time",
         cet,
         {{"log_2026-07-01_10-00-00.txt", early}, {"log_2026-07-01_12-00-00.txt", late}},
         _AsUtc(2026, 7, 1, 11, 0, 0) - 3600,
         "copy_42_" + std::to_string(_AsUtc(2026, 7, 1, 10, 0, 0) - 3600) + ".txt",
         early},
    };
    cs::FileUpload* up = cs::Logger::GetFileUpload();
    ASSERT_NE(up, nullptr);
    int nCase = 0;
    for (const auto& c : cases)
    {
        setenv("TZ", c.tz, 1);
        tzset();
        const fsys::path root = m_dir / ("case" + std::to_string(nCase++));
        for (const auto& [name, bytes] : c.logs)
            d2test::WriteFile(root / name, bytes);
        d2test::WriteFile(root / "copy_7_1.txt", "an older copy");
        d2dev::ContentOptions o;
        o.contentDir = root;
        o.uploadDir = root / "uploads";
        o.bLogRequests = false;
        d2dev::ContentServer server(o);
        std::string err;
        ASSERT_TRUE(server.Start(err)) << err;

        cs::Logger::SetRootPath(root);
        const int nStarted = up->GetStartedCount();
        cs::Logger::UploadLogFile(c.nTime, "http://127.0.0.1:" + std::to_string(server.Port()) + "/upload",
                                  "42");
        cs::Logger::SetRootPath(m_dir / "logs");
        for (int i = 0; i < 20000 && up->GetFinishedCount() < up->GetStartedCount(); ++i)
        {
            m_host.RunFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (c.expectName.empty())
        {
            EXPECT_EQ(up->GetStartedCount(), nStarted) << c.what;
            EXPECT_FALSE(fsys::exists(root / "uploads")) << c.what;
            EXPECT_TRUE(fsys::exists(root / "copy_7_1.txt")) << c.what << ": nothing chosen, nothing deleted";
            continue;
        }
        EXPECT_EQ(up->GetStartedCount(), nStarted + 1) << c.what;
        EXPECT_EQ(up->GetSucceededCount(), up->GetFinishedCount()) << c.what;
        std::vector<std::string> stored;
        if (fsys::exists(root / "uploads"))
            for (const auto& e : fsys::directory_iterator(root / "uploads"))
                stored.push_back(e.path().filename().string());
        EXPECT_EQ(stored, std::vector<std::string>{c.expectName}) << c.what;
        EXPECT_TRUE(d2test::ReadFile(root / "uploads" / c.expectName) == c.expectBytes) << c.what;
        EXPECT_FALSE(fsys::exists(root / "copy_7_1.txt")) << c.what;
        const auto seen = server.Seen();
        EXPECT_EQ(seen, std::vector<std::string>{"POST /upload"}) << c.what;
    }
}

} // namespace

// The updater killed with SIGKILL at random points of an update against a rate-limited content server,
// restarted until it is done: the writable folder must end byte for byte like an uninterrupted run's (the
// cached bundles, the manifest, version.bundle, streamVersion.txt), with no download folder and no temp
// file left. The kill points come from a seed printed by the test (D2_KILL_SEED replays one).
#include "content_server.h"
#include "engine/platform.h"
#include "packer.h"
#include "release.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fsys = std::filesystem;

// Every file and folder under a_root except the logger's files, as relative path -> bytes ("<dir>" for a
// folder).
std::map<std::string, std::string> _Tree(const fsys::path& a_root)
{
    std::map<std::string, std::string> out;
    for (auto it = fsys::recursive_directory_iterator(a_root); it != fsys::recursive_directory_iterator();
         ++it)
    {
        // Paths relative to the root let trees from different folders be compared with each other.
        const std::string rel = fsys::relative(it->path(), a_root).generic_string();
        const std::string leaf = it->path().filename().string();
        // Log files differ from run to run and would spoil the comparison. The depth check limits
        // the exception to the top level, so a file named log_x in a subfolder is still compared.
        if (it.depth() == 0 && (leaf.starts_with("log_") || leaf == "BattleLog"))
        {
            // Skipping the folder entry alone is not enough: its children sit at depth 1, where
            // the name filter no longer applies.
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        out[rel] = it->is_directory() ? "<dir>" : d2test::ReadFile(it->path());
    }
    return out;
}

// A shipped data folder at 1.0 with the update key, and the server layout of 1.1 and 1.2 made by d2pack.
class KillFixture
{
public:
    KillFixture()
    {
        std::ostringstream log;
        std::string err;
        // Fatal ASSERT macros cannot be used in a constructor, so a failed step is recorded and
        // the ones after it still run.
        EXPECT_TRUE(d2pack::Keygen(m_dir / "key", log, err)) << err;
        // The index is the sub version. From 0 to 1 file a changes, b stays, c goes and d is new;
        // from 1 to 2 a and b change and d stays. Equal Noise arguments stand for an unchanged
        // file.
        const std::vector<std::map<std::string, std::string>> media = {
            {{"Main/A/a.txt", d2test::Noise(40000, 1)},
             {"Main/B/b.txt", d2test::Noise(30000, 2)},
             {"Main/C/c.txt", d2test::Noise(20000, 3)}},
            {{"Main/A/a.txt", d2test::Noise(90000, 4)},
             {"Main/B/b.txt", d2test::Noise(30000, 2)},
             {"Main/D/d.txt", d2test::Noise(110000, 5)}},
            {{"Main/A/a.txt", d2test::Noise(120000, 6)},
             {"Main/B/b.txt", d2test::Noise(70000, 7)},
             {"Main/D/d.txt", d2test::Noise(110000, 5)}},
        };
        for (size_t v = 0; v < media.size(); ++v)
            for (const auto& [path, bytes] : media[v])
                d2test::WriteFile(m_dir / ("media" + std::to_string(v)) / path, bytes);
        d2pack::PackOptions pack;
        pack.mediaDir = m_dir / "media0";
        pack.outDir = Data();
        pack.nMainVersion = 1;
        pack.nSubVersion = 0;
        // The shipped data carries the public half of the key that signs the releases below.
        pack.pubkeyFile = m_dir / "key.pub";
        d2pack::PackResult result;
        EXPECT_TRUE(d2pack::Pack(pack, log, result, err)) << err;
        // Each release is built from a pair of neighbours: v = 1 compares media0 with media1 for
        // 1.1, and v = 2 compares media1 with media2 for 1.2.
        for (int v = 1; v < static_cast<int>(media.size()); ++v)
        {
            d2pack::ReleaseOptions o;
            o.fromMedia = m_dir / ("media" + std::to_string(v - 1));
            o.toMedia = m_dir / ("media" + std::to_string(v));
            o.nMainVersion = 1;
            o.nSubVersion = v;
            o.outDir = Server();
            o.keyFile = m_dir / "key";
            EXPECT_TRUE(d2pack::Release(o, log, err)) << err;
        }
    }
    fsys::path Data() const { return m_dir / "data"; }
    fsys::path Server() const { return m_dir / "server"; }
    fsys::path Dir() const { return m_dir.Path(); }

private:
    // Holds the key, the media trees, the shipped data, the server folder and the folders the
    // clients write to, so the fixture must outlive the server and every client.
    d2test::TempDir m_dir;
};

// The end of the newest log in a_w (log names sort by their start time), for a failing run's message.
std::string _LogTail(const fsys::path& a_w)
{
    fsys::path newest;
    // With an error code a missing folder yields an empty range instead of an exception, and the
    // result is then "(no log)".
    std::error_code ec;
    for (const auto& e : fsys::directory_iterator(a_w, ec))
    {
        const std::string leaf = e.path().filename().string();
        if (leaf.starts_with("log_") && e.path().extension() == ".txt" && e.path() > newest)
            newest = e.path();
    }
    if (newest.empty())
        return "(no log)";
    const std::string text = d2test::ReadFile(newest);
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// What the killed runs left behind.
struct KillStates
{
    int nDownload = 0;  // a download area
    int nTemp = 0;      // a temp file of a copy or a commit
    int nCommitted = 0; // a committed sub version
};

void _Observe(const fsys::path& a_w, KillStates& a_seen)
{
    // A client killed very early may not have created its folder yet, and the recursive iterator
    // would throw on it.
    if (!fsys::exists(a_w))
        return;
    a_seen.nDownload += fsys::exists(a_w / "download");
    a_seen.nCommitted += fsys::exists(a_w / "version.bundle");
    for (const auto& e : fsys::recursive_directory_iterator(a_w))
        if (e.path().extension() == ".d2tmp")
        {
            ++a_seen.nTemp;
            // Stops at the first temp file, so nTemp counts kills that left one, not files.
            break;
        }
}

// Starts the client; its pid.
pid_t _Spawn(const fsys::path& a_data, const fsys::path& a_w, const std::string& a_base)
{
    // The parent returns at once with the pid and must reap it. In the child execl does not return
    // on success; if it fails, _exit(127) ends the child without running the test program's own
    // cleanup, and the parent sees a nonzero status.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        const std::string data = a_data.string(), w = a_w.string();
        ::execl(D2_UPDATE_CLIENT_EXE, D2_UPDATE_CLIENT_EXE, data.c_str(), w.c_str(), a_base.c_str(), "1", "2",
                "4096", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for the client; its exit status (-signal when killed), or -1000 after a_nMs.
int _Wait(pid_t a_pid, int a_nMs)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMs);
    for (;;)
    {
        int status = 0;
        // Exit statuses are 0 to 255 and signals come back as small negative numbers, so -1000
        // cannot be mistaken for either. After -1000 the client is still running and unreaped; the
        // caller has to kill it and wait for it.
        if (::waitpid(a_pid, &status, WNOHANG) == a_pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= due)
            return -1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int _RunToEnd(const fsys::path& a_data, const fsys::path& a_w, const std::string& a_base)
{
    const pid_t pid = _Spawn(a_data, a_w, a_base);
    const int rc = _Wait(pid, 60000);
    if (rc == -1000)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return rc;
}

TEST(AssetUpdateKill, KilledAtRandomPointsEndsLikeAnUninterruptedRun)
{
    KillFixture fx;
    d2dev::ContentOptions o;
    o.contentDir = fx.Server();
    o.uploadDir = fx.Dir() / "uploads";
    o.bLogRequests = false;
    // The limit keeps the client downloading when the kills arrive. The 1.2 files hold 120000 +
    // 70000 + 110000 = 300000 bytes, about 2 s at this rate if sent whole, against a longest delay
    // of 350 ms.
    o.faults.nRateBytesPerSecond = 150000;
    d2dev::ContentServer server(o);
    std::string err;
    ASSERT_TRUE(server.Start(err)) << err;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    const fsys::path ref = fx.Dir() / "reference";
    ASSERT_EQ(_RunToEnd(fx.Data(), ref, base), 0) << _LogTail(ref);
    const auto expected = _Tree(ref);
    // These checks keep the comparison from passing on two empty trees, and the version.bundle
    // check shows that the reference run reached 1.2 and did not stop at 1.1.
    ASSERT_TRUE(expected.count("version.bundle"));
    ASSERT_TRUE(expected.count("streamVersion.txt"));
    ASSERT_TRUE(expected.count("media/main/a.bundle"));
    ASSERT_EQ(expected.at("version.bundle"),
              d2test::ReadFile(fx.Server() / D2_PLATFORM_NAME / "1.2/version.bundle"));

    uint32_t seed = std::random_device{}();
    if (const char* env = std::getenv("D2_KILL_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
    // Printed before the first kill, so the seed is known even if the test crashes. It replays the
    // delays; where the client stands at each of them still depends on timing.
    std::printf("kill seed %u (D2_KILL_SEED=%u replays it)\n", seed, seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delayMs(20, 350);

    // Rounds from an empty writable folder until at least kMinKills kills hit a running client.
    constexpr int kMinKills = 20;
    int nKills = 0;
    KillStates seen;
    for (int round = 0; nKills < kMinKills && round < 10; ++round)
    {
        // Each round has its own folder, while the runs inside a round share it, so each restart
        // continues from what the killed run left.
        const fsys::path w = fx.Dir() / ("killed" + std::to_string(round));
        bool bDone = false;
        for (int nRun = 0; !bDone && nRun < 200; ++nRun)
        {
            const pid_t pid = _Spawn(fx.Data(), w, base);
            int rc = -1000;
            // When the last of the 20 kills falls in the middle of a round, the following runs get
            // up to 60 s, so that round still finishes and is compared.
            if (nKills < kMinKills)
            {
                const int nDelay = delayMs(rng);
                rc = _Wait(pid, nDelay);
                if (rc == -1000)
                {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                    ++nKills;
                    _Observe(w, seen);
                    // A kill leaves bDone false, so the next pass starts the client again on the
                    // same folder.
                    continue;
                }
            }
            else
            {
                rc = _Wait(pid, 60000);
                if (rc == -1000)
                {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
            // Killed runs never get here. What does is a client that ended by itself or one that
            // hung for 60 s, and both must show 0.
            ASSERT_EQ(rc, 0) << "round " << round << " run " << nRun << " seed " << seed << "\n"
                             << _LogTail(w);
            bDone = true;
        }
        ASSERT_TRUE(bDone) << "round " << round << " seed " << seed;
        const auto got = _Tree(w);
        // Leftovers are named one by one first. Equal sizes plus a match for every expected name
        // then prove that both trees are the same.
        for (const auto& [name, bytes] : got)
        {
            EXPECT_FALSE(name.ends_with(".d2tmp")) << name << " seed " << seed;
            EXPECT_FALSE(name == "download" || name.starts_with("download/")) << name << " seed " << seed;
        }
        EXPECT_EQ(got.size(), expected.size()) << "round " << round << " seed " << seed;
        for (const auto& [name, bytes] : expected)
        {
            ASSERT_TRUE(got.count(name)) << name << " missing, round " << round << " seed " << seed;
            // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
            EXPECT_TRUE(got.at(name) == bytes) << name << " differs, round " << round << " seed " << seed;
        }
    }
    EXPECT_GE(nKills, kMinKills) << "seed " << seed;
    std::printf("kills: %d; left a download area: %d, a temp file: %d, a committed version: %d\n", nKills,
                seen.nDownload, seen.nTemp, seen.nCommitted);
    // Without a kill during a download the test would say nothing about resuming. The other two
    // counters are only printed.
    EXPECT_GT(seen.nDownload, 0) << "no kill hit a running download, seed " << seed;
}

} // namespace

// Hot-update downloads against one curl command, both from the same local content server (d2devserver, a
// separate process) in the same run:
//   - one 200 MiB bundle: the updater's timed span runs from StartUpdate to Finished on back-to-back
//     fast-paced frames, so it holds the version bundle, the HEAD, the download with hashing on arrival, the
//     verified copy into the cache (hashed again) and the commit; curl only writes the file;
//   - 1,000 small bundles (4 KiB) against one curl command given all their URLs;
//   - the main thread's time per frame while the updater downloads (mean, 99th percentile, maximum, and the
//     number of frames longer than 1/60 s).
// The ratios (curl time / updater time; 1 means as fast as curl) are printed after the run.
//
//   bench_update [--d2devserver PATH] [benchmark flags]
#include "assets/asset_update.h"
#include "assets/asset_version_info.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/bundle/archive.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"
#include "engine/platform.h"
#include "engine/scene/node.h"
#include "support/test_files.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sodium.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;
using EType = cs::AssetVersionInfo::EUpdateType;

// Set in main before the benchmarks run, and read when a Scenario starts its server.
std::string g_serverExe;

// sodium_bin2hex writes two digits per byte and a terminating NUL, so the buffer has one extra
// character that is dropped again: a 32-byte digest needs 65 characters and returns 64.
std::string _Hex(const unsigned char* a_p, size_t a_n)
{
    std::string out(a_n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), a_p, a_n);
    out.pop_back();
    return out;
}

std::string _Sha(const std::string& a_bytes)
{
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(a_bytes.data()), a_bytes.size());
    return _Hex(d, sizeof d);
}

// A failed archive ends the whole program, since no scenario can be built without its bundles.
std::string _Zip(const std::map<std::string, std::string>& a_entries)
{
    engine::bundle::ArchiveWriter w;
    for (const auto& [name, bytes] : a_entries)
        w.Add(name, bytes);
    std::string out, err;
    if (!w.Finish(out, err))
    {
        std::fprintf(stderr, "bench_update: %s\n", err.c_str());
        std::exit(1);
    }
    return out;
}

// The temporary stream is closed at the end of its statement, so the file is complete before the
// caller goes on to sign its list or start the server.
void _Write(const fsys::path& a_path, const std::string& a_bytes)
{
    fsys::create_directories(a_path.parent_path());
    std::ofstream(a_path, std::ios::binary) << a_bytes;
}

// A shipped 1.0 and a server with one sub version 1.1 of the given files, signed; and a running d2devserver.
class Scenario
{
public:
    // Everything the server will offer is on disk before StartServer runs. The key pair is made
    // afresh for each scenario: the public half goes into the shipped version bundle, and the
    // secret half signs the server's version list.
    explicit Scenario(const std::map<std::string, std::string>& a_files)
    {
        // The process id keeps simultaneous runs apart, and the counter keeps the scenarios of one
        // process apart, the first ending in -0 and the second in -1.
        m_dir = fsys::temp_directory_path() /
                ("d2bench-update-" + std::to_string(::getpid()) + "-" + std::to_string(s_nCount++));
        fsys::remove_all(m_dir);
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        cs::AssetVersionInfo shipped;
        shipped.mainVersion = 1;
        shipped.subVersion = 0;
        _Write(Data() / "version.bundle",
               _Zip({{std::string(cs::AssetVersionInfo::filePath), shipped.ToJson()},
                     {std::string(cs::AssetVersionInfo::publicKeyPath), _Hex(pk, sizeof pk)}}));
        cs::AssetVersionInfo info;
        info.mainVersion = 1;
        info.subVersion = 1;
        // This layout below the content folder has to match the path built by Url: platform name,
        // then 1.1, then the file name.
        const fsys::path dir = m_dir / "server" / D2_PLATFORM_NAME / "1.1";
        for (const auto& [name, bytes] : a_files)
        {
            _Write(dir / name, bytes);
            // Size and hash are taken from the same bytes that were just written, so the list
            // agrees with what the server sends.
            info.Add(name, EType::New, static_cast<long long>(bytes.size()), _Sha(bytes));
            m_urls.push_back(name);
        }
        // The string is kept because the signature covers these exact bytes; the same string goes
        // into the bundle beside it.
        const std::string data = info.ToJson();
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             sk);
        _Write(dir / "version.bundle",
               _Zip({{std::string(cs::AssetVersionInfo::filePath), data},
                     {std::string(cs::AssetVersionInfo::signaturePath), _Hex(sig, sizeof sig)}}));
        StartServer();
    }
    ~Scenario()
    {
        // The check matters when fork failed: m_pid is then -1, and kill with -1 would signal
        // every process this user may signal. The server is reaped before its content folder is
        // deleted.
        if (m_pid > 0)
        {
            ::close(m_stdin);
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fsys::remove_all(m_dir, ec);
    }
    fsys::path Data() const { return m_dir / "data"; }
    fsys::path W() const { return m_dir / "persistent"; }
    fsys::path CurlOut() const { return m_dir / "curl"; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }
    std::string Url(const std::string& a_name) const
    {
        return Base() + "/" + D2_PLATFORM_NAME + "/1.1/" + a_name;
    }
    const std::vector<std::string>& Names() const { return m_urls; }
    // The port stays 0 unless the server announced one, so this also covers a failed pipe, fork or
    // exec.
    bool Ok() const { return m_nPort > 0; }
    fsys::path Dir() const { return m_dir; }

    // Empties the writable folder, keeping the record of the shipped version so nothing is wiped at start.
    void ResetW() const
    {
        fsys::remove_all(W());
        // The text is a byte order mark followed by the shipped version, 1 and 0, on separate
        // lines. The literal is split because a hex escape takes in all the hex digits after it,
        // so \xBF followed directly by 1 would be read as one escape.
        _Write(W() / "streamVersion.txt", "\xEF\xBB\xBF"
                                          "1\n0\n");
    }

private:
    // The child gets one pipe as its input and another as its output, then becomes the server. The
    // parent learns the port from the first output line. If exec fails, the child exits with 127,
    // the line stays empty and Ok returns false.
    void StartServer()
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            const std::string content = (m_dir / "server").string(), uploads = (m_dir / "uploads").string();
            ::execl(g_serverExe.c_str(), g_serverExe.c_str(), "--content", content.c_str(), "--http-port",
                    "0", "--uploads", uploads.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Held open until the destructor, so the server does not see end of input while the
        // scenario lives.
        m_stdin = in[1];
        std::string line;
        char c;
        // Reads up to the first newline, or to end of file if the child dies. That end of file can
        // only arrive because the parent has closed its own copy of the write end above.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("http 127.0.0.1:", 0) == 0)
            m_nPort = std::stoi(line.substr(15));
    }

    static inline int s_nCount = 0;
    fsys::path m_dir;
    std::vector<std::string> m_urls;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_nPort = 0;
};

// Built on first use and then shared, so the updater and curl fetch the same 209,715,200 bytes,
// and a run that filters both out never generates them.
Scenario& _Big()
{
    static Scenario s({{"media/big.bundle", d2test::Noise(200u << 20, 1)}});
    return s;
}

Scenario& _Small()
{
    static Scenario s(
        []
        {
            std::map<std::string, std::string> files;
            // Seeds run from 10 to 1009, so no two files share one.
            for (int i = 0; i < 1000; ++i)
                files["media/small/f" + std::to_string(i) + ".bundle"] =
                    d2test::Noise(4096, static_cast<uint32_t>(i + 10));
            return files;
        }());
    return s;
}

// Mean seconds per iteration of each side, for the ratios printed at the end.
std::map<std::string, double> g_meanSeconds;

// Without iterations no entry is made, and _PrintRatio then leaves that pair out. A total of 6 s
// over 3 iterations is stored as 2.0.
void _Record(const std::string& a_key, double a_fTotal, benchmark::State& a_state)
{
    if (a_state.iterations() > 0)
        g_meanSeconds[a_key] = a_fTotal / static_cast<double>(a_state.iterations());
}

// Drives the updater by running host frames by hand and reports the time itself. Paths, logger,
// started flag and HTTP backend are process-wide settings, made before the loop and undone after
// it.
void _Updater(benchmark::State& a_state, Scenario& a_s, const std::string& a_key)
{
    if (!a_s.Ok())
    {
        a_state.SkipWithError("d2devserver did not start (use --d2devserver PATH)");
        return;
    }
    engine::Host host{engine::HostConfig{engine::Pace::Fast, 100, 100}};
    engine::fs::SetDataPath(a_s.Data());
    engine::fs::SetPersistentPath(a_s.W());
    cs::Logger::SetRootPath(a_s.Dir() / "logs");
    fsys::create_directories(a_s.Dir() / "logs");
    cs::WorldFlags::SetStarted(true);
    cs::Logger::Init();
    cs::Logger::RegisterModule("asset", true);
    cs::Logger::RegisterModule("common", true);
    engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());
    std::vector<double> frames;
    double fTotal = 0;
    for (auto _ : a_state)
    {
        // Done before the clock starts, so each iteration downloads everything again and the
        // clearing is not timed.
        a_s.ResetW();
        engine::Node* node = engine::Node::Create("AssetUpdate");
        auto* u = node->AddComponent<cs::AssetUpdate>();
        u->Initialize();
        const auto start = Clock::now();
        u->StartUpdate(1, 1, a_s.Base());
        while (u->IsUpdating())
        {
            // Each frame is timed on its own as well as within the whole span; the samples of all
            // iterations gather in one list for the counters below.
            const auto t0 = Clock::now();
            host.RunFrame();
            frames.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        const double f = std::chrono::duration<double>(Clock::now() - start).count();
        a_state.SetIterationTime(f);
        fTotal += f;
        // Read before the node is destroyed, because u points to a component of that node.
        const bool bOk = u->GetState() == cs::EAssetUpdateState::Finished;
        engine::Node::DestroyImmediate(node);
        host.RunFrame();
        if (!bOk)
        {
            a_state.SkipWithError("the update did not finish");
            break;
        }
    }
    // Puts the process-wide settings back for the next benchmark while the local host still
    // exists.
    engine::http::SetHttpBackend(nullptr);
    cs::Logger::Clear();
    cs::WorldFlags::SetStarted(false);
    cs::Logger::SetRootPath({});
    engine::fs::SetDataPath({});
    engine::fs::SetPersistentPath({});
    _Record(a_key, fTotal, a_state);
    if (!frames.empty())
    {
        // The percentile, the maximum and the upper_bound search below all need ascending order.
        std::sort(frames.begin(), frames.end());
        double sum = 0;
        for (double f : frames)
            sum += f;
        // Frame counts are averaged per iteration, while mean, percentile and maximum are taken
        // over the frames of all iterations together.
        a_state.counters["frames"] =
            static_cast<double>(frames.size()) / static_cast<double>(a_state.iterations());
        a_state.counters["frame_mean_us"] = sum / static_cast<double>(frames.size()) * 1e6;
        // With 1,000 frames this is index 990; for a list that is not empty the index stays below
        // its size.
        a_state.counters["frame_p99_us"] = frames[frames.size() * 99 / 100] * 1e6;
        a_state.counters["frame_max_us"] = frames.back() * 1e6;
        // Frames longer than one 60 Hz frame: hashing and copying slices, the flush before the rename.
        a_state.counters["frames_over_16ms"] =
            static_cast<double>(frames.end() - std::upper_bound(frames.begin(), frames.end(), 1.0 / 60)) /
            static_cast<double>(a_state.iterations());
    }
}

void _Curl(benchmark::State& a_state, Scenario& a_s, const std::string& a_key)
{
    if (!a_s.Ok())
    {
        a_state.SkipWithError("d2devserver did not start (use --d2devserver PATH)");
        return;
    }
    // One command: a config file lists every URL with its output file.
    const fsys::path config = a_s.Dir() / "curl.cfg";
    {
        // The inner block closes the stream, so the whole config is written out before curl reads
        // it.
        std::ofstream cfg(config);
        for (const auto& name : a_s.Names())
            cfg << "url = \"" << a_s.Url(name) << "\"\noutput = \"" << (a_s.CurlOut() / name).string()
                << "\"\n";
    }
    // With -f an HTTP error counts as a failure instead of being saved as a page; --create-dirs is
    // needed because the output folder is removed before every iteration.
    const std::string cmd = "curl -s -f --create-dirs -K '" + config.string() + "'";
    double fTotal = 0;
    for (auto _ : a_state)
    {
        fsys::remove_all(a_s.CurlOut());
        const auto start = Clock::now();
        // Waits for the command to end, so the measured time includes starting the shell and curl.
        const int rc = std::system(cmd.c_str());
        const double f = std::chrono::duration<double>(Clock::now() - start).count();
        a_state.SetIterationTime(f);
        fTotal += f;
        if (rc != 0)
        {
            a_state.SkipWithError("curl failed");
            break;
        }
    }
    _Record(a_key, fTotal, a_state);
}

void BM_Updater_200MiB(benchmark::State& a_state)
{
    _Updater(a_state, _Big(), "big updater");
    // Three iterations give 629,145,600 bytes, from which the library derives the throughput.
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * (200LL << 20));
}
void BM_Curl_200MiB(benchmark::State& a_state)
{
    _Curl(a_state, _Big(), "big curl");
    a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations()) * (200LL << 20));
}
void BM_Updater_1000Files(benchmark::State& a_state)
{
    _Updater(a_state, _Small(), "small updater");
}
void BM_Curl_1000Files(benchmark::State& a_state)
{
    _Curl(a_state, _Small(), "small curl");
}

// Manual time makes the library use the values from SetIterationTime, which leaves out setup and
// clearing. The fixed count replaces its search for a suitable number of iterations.
BENCHMARK(BM_Updater_200MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Curl_200MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Updater_1000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Curl_1000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The keys must match those passed to _Record: "big" looks up "big updater" and "big curl".
// Nothing is printed if either side did not run. An updater time of 2.0 s against 1.8 s for curl
// gives 0.90.
void _PrintRatio(const char* a_what, const std::string& a_key, const char* a_target)
{
    const auto u = g_meanSeconds.find(a_key + " updater"), c = g_meanSeconds.find(a_key + " curl");
    if (u == g_meanSeconds.end() || c == g_meanSeconds.end() || u->second <= 0)
        return;
    std::printf("%s: updater %.3f s, curl %.3f s, ratio curl/updater %.2f%s\n", a_what, u->second, c->second,
                c->second / u->second, a_target);
}

} // namespace

int main(int a_argc, char** a_argv)
{
    // The server next to this program in the build tree unless given.
    std::error_code ec;
    const fsys::path self = fsys::read_symlink("/proc/self/exe", ec);
    // Going up twice from build/bench/bench_update gives build, and from there
    // build/apps/d2devserver/d2devserver. If the link cannot be read, self is empty and the path
    // is relative to the working folder.
    g_serverExe = (self.parent_path().parent_path() / "apps/d2devserver/d2devserver").string();
    std::vector<char*> args;
    for (int i = 0; i < a_argc; ++i)
    {
        const std::string a = a_argv[i];
        // The option and its value are taken out here, since the library would report them as
        // unrecognized. Given last without a value, the option stays in the list and is reported.
        if (a == "--d2devserver" && i + 1 < a_argc)
            g_serverExe = a_argv[++i];
        else
            args.push_back(a_argv[i]);
    }
    int argc = static_cast<int>(args.size());
    // Has to come before the first scenario makes keys and hashes. A repeated call returns 1, so
    // only a negative result is a failure.
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    _PrintRatio("200 MiB file", "big", " (target >= 0.9)");
    _PrintRatio("1,000 small files", "small", "");
    return 0;
}

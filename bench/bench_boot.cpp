// Boot time of the demo, headless, to its first frame, with a warm cache: the content is packed once per
// process into a temporary folder (no preferences, so no content server: the boot script goes straight to the
// main city) and every file stays in the page cache (written by the packer, then read by every trial run
// Google Benchmark makes before the reported one). Each part of the boot is timed alone, then the boot script
// inside a real boot, then the whole boot as d2run does it, in this process and in a fresh one. The baseline
// is the bare LuaJIT interpreter starting an empty script in a fresh process; x_luajit is how many of those
// starts a boot costs.
#include "assets/asset_manager.h"
#include "assets/setting.h"
#include "core/events/event_system.h"
#include "core/game_state_manager.h"
#include "core/logger.h"
#include "core/world_flags.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"
#include "engine/prefs/prefs.h"
#include "packer.h"
#include "proto/descriptor_set.h"
#include "script/lua_api.h"
#include "script/lua_manager.h"
#include "script/lua_state.h"
#include "world/bindings/bindings.h"
#include "world/d2_game_states.h"
#include "world/d2_game_world.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a_from, Clock::time_point a_to)
{
    return std::chrono::duration<double>(a_to - a_from).count();
}

// The repository's root, from this file's own path (the build passes sources by absolute path); the
// variable D2_SOURCE_DIR overrides it for a build that does not.
stdfs::path SourceRoot()
{
    if (const char* s = std::getenv("D2_SOURCE_DIR"); s && *s)
        return s;
    return stdfs::path(__FILE__).parent_path().parent_path();
}

// The demo's content packed once for the whole process, and the process-wide set-up d2run makes before its
// host: data and persistent folders, the preferences (an empty store: no content server), the HTTP backend
// and the framework's binder.
class Demo
{
public:
    static Demo& Get()
    {
        static Demo demo;
        return demo;
    }

    bool IsReady() const { return m_strError.empty(); }
    const std::string& GetError() const { return m_strError; }
    const stdfs::path& GetContent() const { return m_content; }
    const stdfs::path& GetRoot() const { return m_root; }

    ~Demo()
    {
        engine::Prefs::Close();
        engine::http::SetHttpBackend(nullptr);
        std::error_code ec;
        stdfs::remove_all(m_root, ec);
    }

private:
    Demo()
    {
        std::error_code ec;
        m_root = stdfs::temp_directory_path() / ("d2bench-boot-" + std::to_string(::getpid()));
        stdfs::remove_all(m_root, ec);
        m_content = m_root / "content";
        const stdfs::path persistent = m_root / "persistent";
        stdfs::create_directories(persistent, ec);

        d2pack::PackOptions o;
        o.mediaDir = SourceRoot() / "examples" / "demo" / "media";
        o.outDir = m_content;
        o.nMainVersion = 1;
        o.nSubVersion = 0;
        d2pack::PackResult r;
        std::ostringstream log;
        if (!stdfs::is_directory(o.mediaDir, ec))
            m_strError = "no demo media at " + o.mediaDir.string() + " (set D2_SOURCE_DIR)";
        else if (!d2pack::Pack(o, log, r, m_strError) && m_strError.empty())
            m_strError = "packing the demo failed";
        if (!m_strError.empty())
            return;

        engine::fs::SetDataPath(m_content);
        engine::fs::SetPersistentPath(persistent);
        std::string err;
        if (!engine::Prefs::Open(persistent / "prefs.json", &err))
            m_strError = "preferences: " + err;
        engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());
        cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
    }

    stdfs::path m_root;
    stdfs::path m_content;
    std::string m_strError;
};

// Runs a_argv in a fresh process with its output discarded and waits for it; false when it could not start
// or did not exit with 0.
bool SpawnAndWait(const std::vector<std::string>& a_argv)
{
    std::vector<char*> argv;
    for (const std::string& a : a_argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<std::string> kBareLuajit = {"/usr/bin/luajit", "-e", ""};

// The baseline's mean, kept by its benchmark for the ratios of the later ones (measured on the spot when the
// baseline was filtered out of the run).
double g_fLuajitSeconds = 0;

double LuajitSeconds()
{
    if (g_fLuajitSeconds > 0)
        return g_fLuajitSeconds;
    constexpr int kRuns = 50;
    SpawnAndWait(kBareLuajit); // the interpreter's pages into the cache first
    const auto t0 = Clock::now();
    for (int i = 0; i < kRuns; ++i)
        SpawnAndWait(kBareLuajit);
    g_fLuajitSeconds = Seconds(t0, Clock::now()) / kRuns;
    return g_fLuajitSeconds;
}

void ReportRatio(benchmark::State& a_state, double a_fTotalSeconds)
{
    if (a_state.iterations() == 0)
        return;
    const double mean = a_fTotalSeconds / static_cast<double>(a_state.iterations());
    a_state.counters["x_luajit"] = mean / LuajitSeconds();
}

// Reports the mean of per-iteration seconds in microseconds: most steps take tens to hundreds of them, so the
// console shows them without an SI prefix.
void ReportUs(benchmark::State& a_state, const char* a_name, double a_fTotalSeconds)
{
    a_state.counters[a_name] = benchmark::Counter(a_fTotalSeconds * 1e6, benchmark::Counter::kAvgIterations);
}

// True when the last boot reached the main city and its teardown left no manager and no script reference
// behind; otherwise a_why says what was left, so a repeated boot is known to start from the same state.
bool CheckBootAndTeardown(bool a_bAfterTeardown, std::string& a_why)
{
    if (!a_bAfterTeardown)
    {
        if (!cs::GameWorld::GetBootError().empty())
            a_why = "boot failed: " + cs::GameWorld::GetBootError();
        else if (cs::WorldFlags::IsStopped())
            a_why = "the world stopped on a script error";
        else if (!cs::AssetManager::TryGet() || !cs::AssetManager::TryGet()->IsInited())
            a_why = "the asset manager did not read the manifest";
        else if (cs::GameStateManager* s = cs::GameStateManager::TryGet();
                 !s || s->GetCurrentState() != "MainCity")
            a_why = "the boot script did not reach the main city";
        return a_why.empty();
    }
    if (cs::LuaManager::TryGet() || cs::AssetManager::TryGet() || cs::EventSystem::TryGet() ||
        cs::GameStateManager::TryGet() || cs::Setting::TryGet())
        a_why = "a manager outlived the host's shutdown";
    else if (cs::LuaState::GetTotalLiveRefs() != 0)
        a_why = std::to_string(cs::LuaState::GetTotalLiveRefs()) + " script references outlived the shutdown";
    else if (cs::WorldFlags::IsStarted())
        a_why = "the world still counts as started";
    return a_why.empty();
}

// ---- the baseline ----

// The bare interpreter: a fresh process running an empty script, spawned and waited for.
void BM_LuajitEmptyScript(benchmark::State& state)
{
    SpawnAndWait(kBareLuajit);
    double total = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        if (!SpawnAndWait(kBareLuajit))
        {
            state.SkipWithError("/usr/bin/luajit -e '' did not run");
            break;
        }
        const double s = Seconds(t0, Clock::now());
        state.SetIterationTime(s);
        total += s;
    }
    if (state.iterations() > 0)
        g_fLuajitSeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LuajitEmptyScript)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the parts, each alone ----

// VM start: a LuaState (LuaJIT with its standard libraries, require confined to the bundles, the preloads)
// with cjson and pb opened, as the first require of each opens them.
void BM_VmStart(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        auto vm = std::make_unique<cs::LuaState>();
        vm->DoString("require('cjson'); require('pb')", "bench.VmStart");
        state.SetIterationTime(Seconds(t0, Clock::now()));
        benchmark::DoNotOptimize(vm->GetState());
    }
}
BENCHMARK(BM_VmStart)->UseManualTime()->Unit(benchmark::kMillisecond);

// The framework's message contracts loaded into pb, the step the script host runs between the VM start and
// the bindings (on an opened VM, so it is not counted twice with the VM start).
void BM_FrameworkMessages(benchmark::State& state)
{
    const std::string_view set = cs::proto::FrameworkDescriptorSet();
    for (auto _ : state)
    {
        auto vm = std::make_unique<cs::LuaState>();
        vm->DoString("require('pb')", "bench.FrameworkMessages");
        lua_State* L = vm->GetState();
        const auto t0 = Clock::now();
        lua_pushlstring(L, set.data(), set.size());
        lua_setglobal(L, "__d2_framework_descriptors");
        const cs::LuaValue ok =
            vm->DoStringValue("local bytes = __d2_framework_descriptors; __d2_framework_descriptors = nil\n"
                              "local ok, err = require('pb').load(bytes)\n"
                              "return ok and '' or tostring(err)",
                              "bench.FrameworkMessages");
        state.SetIterationTime(Seconds(t0, Clock::now()));
        if (!ok.ToString().empty())
        {
            state.SkipWithError(("pb refused the framework's messages: " + ok.ToString()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_FrameworkMessages)->UseManualTime()->Unit(benchmark::kMillisecond);

// Binding registration: cs::BindFramework into a fresh VM (the VM's start is not counted).
void BM_BindFramework(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto vm = std::make_unique<cs::LuaState>();
        const auto t0 = Clock::now();
        cs::BindFrameworkTo(*vm);
        state.SetIterationTime(Seconds(t0, Clock::now()));
    }
}
BENCHMARK(BM_BindFramework)->UseManualTime()->Unit(benchmark::kMillisecond);

// Manifest load: the asset manager's start-up over the packed content (the updater's check of the shipped
// version, then the manifest bundle read). Its updater lives on a node, so each start-up has a host of its
// own, made and shut down outside the timing. reread_us is the manifest read alone (ReInit).
void BM_ManifestLoad(benchmark::State& state)
{
    Demo& demo = Demo::Get();
    if (!demo.IsReady())
    {
        state.SkipWithError(demo.GetError().c_str());
        return;
    }
    double reread = 0;
    for (auto _ : state)
    {
        std::optional<engine::Host> host;
        host.emplace(engine::HostConfig{engine::Pace::Fast, 1080, 1920});
        const auto t0 = Clock::now();
        cs::AssetManager* am = cs::AssetManager::Get();
        const auto t1 = Clock::now();
        am->ReInit();
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        reread += Seconds(t1, t2);
        const bool bInited = am->IsInited();
        cs::AssetManager::Destroy();
        host->Shutdown();
        host.reset();
        if (!bInited)
        {
            state.SkipWithError("the asset manager did not read the manifest");
            break;
        }
    }
    ReportUs(state, "reread_us", reread);
}
BENCHMARK(BM_ManifestLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the boot script inside a real boot ----

// Seconds of each step of the world's start, filled by TimedD2GameWorld and the timing binder.
struct BootSteps
{
    double logger = 0; // the log files
    double events = 0; // the event system, with the settings and the asset manager it creates (manifest)
    double states = 0; // the state machine
    double lua = 0;    // the script host: VM, framework messages, bindings
    double bind = 0;   // of which the bindings
    double setup = 0;  // the settings check, the battle state, the screen
    double script = 0; // Engine/Preload/Scripts/InitializeGame.lua
    Clock::time_point scriptStart; // of the last boot; left at the epoch when the boot failed before it
};
BootSteps g_steps;

// D2GameWorld with its start timed step by step. Initialize repeats D2GameWorld::Initialize and
// cs::GameWorld::Initialize step for step, in their order, so that each step can be read from outside the
// framework; when either changes, this has to follow it (the boot's checks catch a boot that no longer
// reaches the main city).
class TimedD2GameWorld : public D2GameWorld
{
public:
    void Initialize() override
    {
        auto t = Clock::now();
        auto lap = [&t](double& a_out)
        {
            const auto now = Clock::now();
            a_out += Seconds(t, now);
            t = now;
        };
        cs::Logger::Init();
        cs::GameStateManager::SetStateChangedSink(
            [](const std::string& a_strOld, const std::string& a_strNew)
            {
                if (cs::EventSystem* events = cs::Singleton<cs::EventSystem>::TryGet())
                    events->SendEvent(static_cast<int>(cs::EEventID::GameStateChanged),
                                      cs::EventVar(a_strOld), cs::EventVar(a_strNew), cs::EventVar(),
                                      cs::EventVar());
            });
        lap(g_steps.logger);
        cs::Singleton<cs::EventSystem>::Get();
        cs::Singleton<cs::AssetManager>::Get();
        lap(g_steps.events);
        cs::Singleton<cs::GameStateManager>::Get();
        lap(g_steps.states);
        cs::Singleton<cs::LuaManager>::Get();
        lap(g_steps.lua);
        if (!cs::Setting::Get())
            throw std::runtime_error("the settings asset could not be loaded");
        cs::Singleton<cs::GameStateManager>::Get()->RegisterState(std::make_unique<D2GameStateBattle>());
        engine::Screen::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
        lap(g_steps.setup);
        g_steps.scriptStart = t;
        cs::Singleton<cs::LuaManager>::Get()->DoFile(kBootScript);
        lap(g_steps.script);
    }
};

// The binder d2run installs, with its call timed.
void TimedBindFrameworkTo(cs::LuaState& a_state)
{
    const auto t0 = Clock::now();
    cs::BindFrameworkTo(a_state);
    g_steps.bind += Seconds(t0, Clock::now());
}

// The boot script: from the start of InitializeGame.lua until the end of the first frame (the script's run,
// then the rest of that frame: the first tick, which enters the main city). The boot's other steps are
// counters, in microseconds; boot_us is the whole boot of this world.
void BM_BootScript(benchmark::State& state)
{
    Demo& demo = Demo::Get();
    if (!demo.IsReady())
    {
        state.SkipWithError(demo.GetError().c_str());
        return;
    }
    cs::LuaManager::SetBinder(&TimedBindFrameworkTo);
    g_steps = {};
    double firstTick = 0, boot = 0;
    std::string why;
    for (auto _ : state)
    {
        g_steps.scriptStart = {};
        const double scriptBefore = g_steps.script;
        const auto t0 = Clock::now();
        std::optional<engine::Host> host;
        host.emplace(engine::HostConfig{engine::Pace::Fast, 1080, 1920});
        engine::Node::Create("GameWorld")->AddComponent<TimedD2GameWorld>();
        host->RunFrame();
        const auto t1 = Clock::now();
        // The script's run is timed by the world; the rest of the frame after it is the first tick.
        const bool bRan = g_steps.scriptStart > t0;
        const double script = g_steps.script - scriptBefore;
        const double rest = bRan ? Seconds(g_steps.scriptStart, t1) - script : 0;
        state.SetIterationTime(bRan ? Seconds(g_steps.scriptStart, t1) : Seconds(t0, t1));
        firstTick += rest;
        boot += Seconds(t0, t1);
        const bool bBooted = CheckBootAndTeardown(false, why);
        host->Shutdown();
        host.reset();
        if (!bBooted || !CheckBootAndTeardown(true, why))
        {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    cs::LuaManager::SetBinder(&cs::BindFrameworkTo);
    ReportUs(state, "run_us", g_steps.script);
    ReportUs(state, "first_tick_us", firstTick);
    ReportUs(state, "logger_us", g_steps.logger);
    ReportUs(state, "events_assets_us", g_steps.events);
    ReportUs(state, "states_us", g_steps.states);
    ReportUs(state, "lua_host_us", g_steps.lua);
    ReportUs(state, "bind_us", g_steps.bind);
    ReportUs(state, "setup_us", g_steps.setup);
    ReportUs(state, "boot_us", boot);
    ReportRatio(state, boot);
}
BENCHMARK(BM_BootScript)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the whole boot ----

// As d2run: the host, the D2GameWorld component on a node, the first frame. The shutdown that follows is
// not part of the boot (shutdown_us); it has to leave nothing behind for the next boot.
void BM_Boot(benchmark::State& state)
{
    Demo& demo = Demo::Get();
    if (!demo.IsReady())
    {
        state.SkipWithError(demo.GetError().c_str());
        return;
    }
    double total = 0, shutdown = 0;
    std::string why;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        std::optional<engine::Host> host;
        host.emplace(engine::HostConfig{engine::Pace::Fast, 1080, 1920});
        engine::Node::Create("GameWorld")->AddComponent<D2GameWorld>();
        host->RunFrame();
        const auto t1 = Clock::now();
        const bool bBooted = CheckBootAndTeardown(false, why);
        host->Shutdown();
        host.reset();
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        total += Seconds(t0, t1);
        shutdown += Seconds(t1, t2);
        if (!bBooted || !CheckBootAndTeardown(true, why))
        {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    ReportUs(state, "shutdown_us", shutdown);
    ReportRatio(state, total);
}
BENCHMARK(BM_Boot)->UseManualTime()->Unit(benchmark::kMillisecond);

// d2run next to this benchmark in the build folder, or an empty path when it is not built.
stdfs::path D2runPath()
{
    std::error_code ec;
    const stdfs::path exe =
        stdfs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "apps" / "d2run" / "d2run";
    return !ec && access(exe.c_str(), X_OK) == 0 ? exe : stdfs::path();
}

// Spawns a_argv once per iteration, timed as the baseline is, and reports the ratio to it.
void RunProcessPerIteration(benchmark::State& a_state, const std::vector<std::string>& a_argv)
{
    SpawnAndWait(a_argv); // the executable's pages into the cache first
    double total = 0;
    for (auto _ : a_state)
    {
        const auto t0 = Clock::now();
        if (!SpawnAndWait(a_argv))
        {
            a_state.SkipWithError((a_argv[0] + " did not exit with 0").c_str());
            break;
        }
        const double s = Seconds(t0, Clock::now());
        a_state.SetIterationTime(s);
        total += s;
    }
    ReportRatio(a_state, total);
}

// The whole boot in a fresh process, timed as the baseline is: d2run --frames 1 over the same content with a
// persistent folder of its own (no preferences). It includes the process start (the loading of d2run's shared
// libraries), the first boot of a process, the shutdown and the exit.
void BM_D2runProcess(benchmark::State& state)
{
    Demo& demo = Demo::Get();
    const stdfs::path exe = D2runPath();
    if (!demo.IsReady() || exe.empty())
    {
        state.SkipWithError(demo.IsReady() ? "d2run is not built beside this benchmark"
                                           : demo.GetError().c_str());
        return;
    }
    const stdfs::path persistent = demo.GetRoot() / "persistent-d2run";
    std::error_code ec;
    stdfs::create_directories(persistent, ec);
    RunProcessPerIteration(state, {exe.string(), "--content", demo.GetContent().string(), "--persistent",
                                   persistent.string(), "--frames", "1", "--pace", "fast"});
}
BENCHMARK(BM_D2runProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same process with no boot (d2run --help): what of the process figure is the start and exit alone.
void BM_D2runProcessNoBoot(benchmark::State& state)
{
    const stdfs::path exe = D2runPath();
    if (exe.empty())
    {
        state.SkipWithError("d2run is not built beside this benchmark");
        return;
    }
    RunProcessPerIteration(state, {exe.string(), "--help"});
}
BENCHMARK(BM_D2runProcessNoBoot)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

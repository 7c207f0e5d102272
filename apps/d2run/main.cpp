// d2run: the engine host. Creates the main scene with the world component and runs frames, headless.
//   d2run --content DIR [--persistent DIR] [--frames N | --seconds S] [--screen WxH]
//         [--world game|generic|skill] [--pace real|fast] [--require-quit]
// Its last line on stdout is the summary, starting "d2run:". With --require-quit a run that reaches its
// frame or time bound before the content asks the host to quit fails (exit code 3): the bound is then only
// a safety net, as in the demo's own test.
#include "assets/asset_manager.h"
#include "assets/setting.h"
#include "core/logger.h"
#include "engine/app/host.h"
#include "engine/fs/files.h"
#include "engine/http/http.h"
#include "engine/prefs/prefs.h"
#include "net/socket.h"
#include "script/lua_manager.h"
#include "world/bindings/bindings.h"
#include "world/d2_game_world.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
namespace stdfs = std::filesystem;

// Parses the command line into Options, prepares the folders and global services, and then steps
// an engine host frame by frame until the content quits, the first frame shows a boot error, or
// the frame or time bound is reached. The paths, preferences, HTTP backend and script binder are
// set before the host exists, and the preferences and backend are released after it is destroyed.
// The run's figures are gathered before the host shuts down, except the count of live Lua
// references, which is taken afterwards. The summary is printed last, and the exit code tells how
// the run ended.
struct Options
{
    std::string content;
    std::string persistent;
    // Negative means the option was not given, for seconds as well. The parser accepts only
    // positive values, so the two cases cannot be confused.
    long long frames = -1;
    double seconds = -1;
    int width = 1080, height = 1920;
    std::string world = "game";
    engine::Pace pace = engine::Pace::Real;
    bool bRequireQuit = false;
};

int Usage(const char* a_msg)
{
    std::fprintf(stderr,
                 "d2run: %s\n"
                 "usage: d2run --content DIR [--persistent DIR] [--frames N | --seconds S] [--screen WxH]\n"
                 "             [--world game|generic|skill] [--pace real|fast] [--require-quit]\n",
                 a_msg);
    // Returned so that main can report and leave in one statement. The help option prints the same
    // text but exits with 0.
    return 2;
}

// Accepts a complete decimal number only. Empty text, trailing characters and overflow fail and
// leave a_out unchanged.
bool ParseInt(const char* a_s, long long& a_out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(a_s, &end, 10);
    if (errno || !end || *end || end == a_s)
        return false;
    a_out = v;
    return true;
}

// Follows the XDG convention: XDG_DATA_HOME, then ~/.local/share. A variable that is set but empty
// counts as missing, and with neither the folder is d2-data under the working directory.
stdfs::path DefaultPersistent()
{
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return stdfs::path(x) / "d2";
    if (const char* h = std::getenv("HOME"); h && *h)
        return stdfs::path(h) / ".local" / "share" / "d2";
    return stdfs::path("d2-data");
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it. At the end of the line it gives null,
        // so the option's condition fails and control drops to the last branch, which reports an
        // incomplete option.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--content" && (v = next()))
            o.content = v;
        else if (a == "--persistent" && (v = next()))
            o.persistent = v;
        else if (a == "--frames" && (v = next()))
        {
            if (!ParseInt(v, o.frames) || o.frames <= 0)
                return Usage("--frames needs a positive count");
        }
        else if (a == "--seconds" && (v = next()))
        {
            char* end = nullptr;
            o.seconds = std::strtod(v, &end);
            // Written as a negation so that "nan", which strtod accepts, is refused too.
            if (!end || *end || !(o.seconds > 0))
                return Usage("--seconds needs a positive number");
        }
        else if (a == "--screen" && (v = next()))
        {
            if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0)
                return Usage("--screen needs WIDTHxHEIGHT");
        }
        else if (a == "--world" && (v = next()))
        {
            o.world = v;
            if (o.world != "game" && o.world != "generic" && o.world != "skill")
                return Usage("--world is game, generic or skill");
        }
        else if (a == "--pace" && (v = next()))
        {
            if (std::strcmp(v, "real") == 0)
                o.pace = engine::Pace::Real;
            else if (std::strcmp(v, "fast") == 0)
                o.pace = engine::Pace::Fast;
            else
                return Usage("--pace is real or fast");
        }
        else if (a == "--require-quit")
            o.bRequireQuit = true;
        else if (a == "--help" || a == "-h")
        {
            Usage("runs d2 content");
            return 0;
        }
        else
            return Usage(("unknown or incomplete option " + a).c_str());
    }
    if (o.frames > 0 && o.seconds > 0)
        return Usage("give --frames or --seconds, not both");
    // With no bound given the run still ends, after 300 frames.
    if (o.frames < 0 && o.seconds < 0)
        o.frames = 300;

    std::error_code ec;
    // The generic world can run without a content folder, so the check applies to the other two.
    if (o.world != "generic")
    {
        if (o.content.empty())
            return Usage("--content DIR is needed for this world");
        if (!stdfs::is_directory(o.content, ec))
        {
            std::fprintf(stderr, "d2run: content folder %s does not exist\n", o.content.c_str());
            return 1;
        }
    }
    const stdfs::path persistent = o.persistent.empty() ? DefaultPersistent() : stdfs::path(o.persistent);
    stdfs::create_directories(persistent, ec);
    // The outcome is judged by whether the folder exists now, not by ec, which the second call
    // overwrites.
    if (!stdfs::is_directory(persistent, ec))
    {
        std::fprintf(stderr, "d2run: cannot create the persistent folder %s\n", persistent.c_str());
        return 1;
    }
    if (!o.content.empty())
        engine::fs::SetDataPath(stdfs::absolute(o.content, ec));
    // Has to come before the preferences are opened, since their file is located through
    // PersistentPath.
    engine::fs::SetPersistentPath(stdfs::absolute(persistent, ec));
    std::string err;
    // A failure here is only reported and the run goes on.
    if (!engine::Prefs::Open(engine::fs::PersistentPath() / "prefs.json", &err))
        std::fprintf(stderr, "d2run: preferences reset: %s\n", err.c_str());

    engine::http::SetHttpBackend(engine::http::CreateDefaultHttpBackend());
    cs::LuaManager::SetBinder(&cs::BindFrameworkTo); // every script VM gets the framework's classes
    engine::HostConfig cfg;
    cfg.pace = o.pace;
    cfg.screenWidth = o.width;
    cfg.screenHeight = o.height;
    // Wall time starts before the host is built, so it covers the boot and the later shutdown.
    const auto wallStart = std::chrono::steady_clock::now();
    int exitCode = 0;
    std::string summary;
    {
        // The surrounding block destroys the host before the preferences are closed and the HTTP
        // backend is removed.
        engine::Host host(cfg);
        engine::Scene::SetErrorReporter(
            [](const char* a_where, const char* a_what)
            { cs::Logger::ReportShutdownError(std::string(a_where) + " raised: " + a_what); });
        engine::Node* node = engine::Node::Create("GameWorld");
        cs::GameWorld* world = nullptr;
        if (o.world == "game")
            world = node->AddComponent<D2GameWorld>();
        else if (o.world == "skill")
            world = node->AddComponent<D2SkillGameWorld>();
        else
            world = node->AddComponent<cs::GameWorld>();

        bool bBootFailed = false;
        // Stays "quit" unless a bound ends the loop, so a failed boot prints it too. The boot
        // field tells the two apart.
        const char* endedBy = "quit";
        while (!host.IsQuitRequested())
        {
            host.RunFrame();
            // The boot error is looked at once, after the first frame. Errors from later frames do
            // not end the loop here.
            if (host.GetFrameCount() == 1 && !cs::GameWorld::GetBootError().empty())
            {
                bBootFailed = true;
                break;
            }
            // The quit test gives the content priority: if it asks to quit in the very frame that
            // reaches the bound, the run counts as ended by the content.
            if (o.frames > 0 && host.GetFrameCount() >= o.frames && !host.IsQuitRequested())
            {
                endedBy = "frames";
                break;
            }
            if (o.seconds > 0 && host.GetTime() >= o.seconds && !host.IsQuitRequested())
            {
                endedBy = "seconds";
                break;
            }
        }
        // This and the figures below are read while the world and its managers are still up, ahead
        // of Shutdown.
        const long long frames = host.GetFrameCount();
        const bool bStopped = cs::WorldFlags::IsStopped();
        const float vx = world->GetCameraViewportX();
        const float vw = world->GetCameraViewportW();
        const std::string logFile = cs::Logger::GetNormalLogFile().string();
        const double meanMs =
            frames ? host.GetTotalFrameSeconds() * 1000.0 / static_cast<double>(frames) : 0.0;
        const double worstMs = host.GetWorstFrameSeconds() * 1000.0;
        std::string assets = "assets=none";
        if (cs::AssetManager* am = cs::AssetManager::TryGet())
            assets = std::string("assets=") + (am->IsInited() ? "inited" : "uninitialised") +
                     " bundles=" + std::to_string(am->GetAllBundles().size());
        if (cs::Setting* st = cs::Setting::TryGet())
            assets += " settings(MaxEventCount=" + std::to_string(st->GetMaxEventCount()) +
                      " tablePath=" + st->GetTablePath() + " cmdFilePath=" + st->GetCmdFilePath() + ")";
        assets += " net(sent=" + std::to_string(cs::Socket::GetTotalSentFrames()) +
                  " received=" + std::to_string(cs::Socket::GetTotalDispatchedMessages()) + ")";
        // Content may add its own figures: the text returned by its global function D2RunSummary().
        std::string content;
        // Skipped after a failed boot, or when no script state exists.
        if (cs::LuaManager* lua = cs::LuaManager::TryGet(); lua && lua->GetState() && !bBootFailed)
        {
            try
            {
                content = lua->InvokeLuaFunc<std::string>("D2RunSummary", 0, 0);
            }
            catch (const std::exception& e)
            {
                // An error in the content's function goes into the summary and does not change the
                // exit code.
                content = std::string("D2RunSummary failed: ") + e.what();
            }
        }
        host.Shutdown();
        // Read after Shutdown, so the number shows the references that survived the teardown.
        const long long luaRefs = cs::LuaState::GetTotalLiveRefs();
        for (char& c : content)
            if (c == '\n' || c == '\r')
                c = ' '; // the summary stays one line
        if (!content.empty())
            assets += " " + content;
        assets += " lua_refs_after_teardown=" + std::to_string(luaRefs);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // The order sets the priority: a failed boot gives 1, then a quit gives the content's own
        // code, and only a run stopped by its bound can give 3. Without --require-quit such a run
        // keeps 0.
        if (bBootFailed)
        {
            std::fprintf(stderr, "d2run: boot failed: %s\n", cs::GameWorld::GetBootError().c_str());
            exitCode = 1;
        }
        else if (host.IsQuitRequested())
            exitCode = host.GetExitCode();
        else if (o.bRequireQuit)
        {
            std::fprintf(stderr, "d2run: the content did not ask to quit within the bound (%s)\n", endedBy);
            exitCode = 3;
        }
        char buf[4096];
        // snprintf cuts the line at 4095 characters, so long content figures can push out the log
        // path at its end.
        std::snprintf(buf, sizeof buf,
                      "d2run: world=%s frames=%lld game_time=%.3fs wall=%.3fs ended_by=%s stopped=%s boot=%s "
                      "viewport x=%.7g width=%.7g frame_ms mean=%.3f worst=%.3f %s log=%s",
                      o.world.c_str(), frames, host.GetTime(), wall, endedBy, bStopped ? "yes" : "no",
                      bBootFailed ? "failed" : "ok", static_cast<double>(vx), static_cast<double>(vw), meanMs,
                      worstMs, assets.c_str(), logFile.empty() ? "-" : logFile.c_str());
        // Copied out of the block so that the line can be printed after the host is gone.
        summary = buf;
    }
    engine::Prefs::Close();
    engine::http::SetHttpBackend(nullptr);
    std::printf("%s\n", summary.c_str());
    return exitCode;
}

// The engine host: the frame loop that drives the scene, its clock and pacing, and the facts scripts and the
// framework ask of "the engine": frame delta, real time since start-up, target frame rate, screen size,
// screen-sleep setting, pause and quit.
#pragma once

#include "engine/scene/scene.h"
#include "engine/time/clock.h"

#include <memory>

namespace engine
{

enum class Pace
{
    Real, // frames due at the target frame rate on the real clock; the frame delta is the time measured
    Fast, // a fixed frame delta of 1 / target frame rate, as fast as the CPU allows, on a headless clock
};

enum class SleepTimeout
{
    SystemSetting = -2,
    NeverSleep = -1,
};

struct HostConfig
{
    Pace pace = Pace::Real;
    int screenWidth = 1080;
    int screenHeight = 1920;
};

// One running application. Exactly one host is current at a time; the framework reaches it through the
// static facades below. Main thread only.
class Host
{
public:
    explicit Host(HostConfig a_config = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* Current();

    Scene& GetScene() { return m_scene; }
    const HostConfig& GetConfig() const { return m_config; }

    // Runs one frame: waits until it is due (real pace), advances time, runs the scene's lifecycle pass.
    void RunFrame();
    // Sends the pause (true) or resume (false) notification to every component.
    void Pause(bool a_bPaused);
    // Destroys the scene's nodes (the world's destroy notification happens here).
    void Shutdown();

    // Asks the run loop to end after the current frame.
    void RequestQuit(int a_nExitCode = 0);
    bool IsQuitRequested() const { return m_bQuit; }
    int GetExitCode() const { return m_nExitCode; }

    // --- time ---
    double GetRealtimeSinceStartup() const { return m_clock->Now(); }
    float GetDeltaTime() const { return m_fDeltaTime; }
    double GetTime() const { return m_fTime; }
    long long GetFrameCount() const { return m_nFrameCount; }
    int GetTargetFrameRate() const { return m_nTargetFrameRate; }
    void SetTargetFrameRate(int a_nFps) { m_nTargetFrameRate = a_nFps; }
    // Per-frame durations of the frame work itself (without pacing waits), for reports.
    double GetWorstFrameSeconds() const { return m_fWorstFrame; }
    double GetTotalFrameSeconds() const { return m_fTotalFrame; }

    // --- screen ---
    int GetScreenWidth() const { return m_config.screenWidth; }
    int GetScreenHeight() const { return m_config.screenHeight; }
    SleepTimeout GetSleepTimeout() const { return m_eSleep; }
    void SetSleepTimeout(SleepTimeout a_e) { m_eSleep = a_e; }

private:
    HostConfig m_config;
    std::unique_ptr<IClock> m_clock;
    Scene m_scene;
    int m_nTargetFrameRate = -1;
    float m_fDeltaTime = 0;
    double m_fTime = 0;
    double m_fLastFrameAt = 0;
    double m_fNextDue = 0;
    long long m_nFrameCount = 0;
    double m_fWorstFrame = 0;
    double m_fTotalFrame = 0;
    SleepTimeout m_eSleep = SleepTimeout::SystemSetting;
    bool m_bQuit = false;
    int m_nExitCode = 0;
};

// Static facades over the current host, as the framework uses them. Harmless defaults when no host exists.
struct Time
{
    static float DeltaTime();
    static double RealtimeSinceStartup();
    static long long FrameCount();
};

struct Application
{
    static int TargetFrameRate();
    static void SetTargetFrameRate(int a_nFps);
    static void Quit(int a_nExitCode = 0);
};

struct Screen
{
    static int Width();
    static int Height();
    static SleepTimeout GetSleepTimeout();
    static void SetSleepTimeout(SleepTimeout a_e);
};

} // namespace engine

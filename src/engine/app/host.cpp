// The engine host and its frame loop.
#include "engine/app/host.h"

#include "engine/http/http.h"

#include <algorithm>
#include <chrono>

namespace engine
{
namespace
{
Host* g_host = nullptr;
constexpr int kDefaultFrameRate = 60; // what a frame rate of -1 (platform default) means here
} // namespace

Host::Host(HostConfig a_config)
    : m_config(a_config), m_clock(a_config.pace == Pace::Fast ? CreateHeadlessClock() : CreateRealClock())
{
    m_scene.MakeCurrent();
    g_host = this;
}

Host::~Host()
{
    Shutdown();
    if (g_host == this)
        g_host = nullptr;
}

Host* Host::Current()
{
    return g_host;
}

void Host::RunFrame()
{
    const int nFps = m_nTargetFrameRate > 0 ? m_nTargetFrameRate : kDefaultFrameRate;
    const double fStep = 1.0 / nFps;
    if (m_nFrameCount > 0)
    {
        // The first frame runs at once; later frames are due one step after the previous one was due, so a
        // slow frame is caught up rather than lost (the same as a device's vsync-paced loop).
        m_fNextDue += fStep;
        const double now = m_clock->Now();
        if (m_fNextDue < now - fStep)
            m_fNextDue = now; // far behind: do not sprint to catch up
        m_clock->WaitUntil(m_fNextDue);
    }
    const double now = m_clock->Now();
    if (m_config.pace == Pace::Fast)
        m_fDeltaTime = m_nFrameCount == 0 ? 0.0f : static_cast<float>(fStep);
    else
        m_fDeltaTime = static_cast<float>(m_nFrameCount == 0 ? 0.0 : now - m_fLastFrameAt);
    m_fLastFrameAt = now;
    m_fTime += m_fDeltaTime;
    ++m_nFrameCount;

    const auto start = std::chrono::steady_clock::now();
    http::Poll(); // transfers advance before the frame's behaviours look at them
    m_scene.RunFrame(m_fDeltaTime);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m_fWorstFrame = std::max(m_fWorstFrame, spent);
    m_fTotalFrame += spent;
}

void Host::Pause(bool a_bPaused)
{
    m_scene.SendPause(a_bPaused);
}

void Host::Shutdown()
{
    m_scene.DestroyAll();
}

void Host::RequestQuit(int a_nExitCode)
{
    m_bQuit = true;
    m_nExitCode = a_nExitCode;
}

float Time::DeltaTime()
{
    return g_host ? g_host->GetDeltaTime() : 0.0f;
}
double Time::RealtimeSinceStartup()
{
    return g_host ? g_host->GetRealtimeSinceStartup() : 0.0;
}
long long Time::FrameCount()
{
    return g_host ? g_host->GetFrameCount() : 0;
}

int Application::TargetFrameRate()
{
    return g_host ? g_host->GetTargetFrameRate() : -1;
}
void Application::SetTargetFrameRate(int a_nFps)
{
    if (g_host)
        g_host->SetTargetFrameRate(a_nFps);
}
void Application::Quit(int a_nExitCode)
{
    if (g_host)
        g_host->RequestQuit(a_nExitCode);
}

int Screen::Width()
{
    return g_host ? g_host->GetScreenWidth() : 0;
}
int Screen::Height()
{
    return g_host ? g_host->GetScreenHeight() : 0;
}
SleepTimeout Screen::GetSleepTimeout()
{
    return g_host ? g_host->GetSleepTimeout() : SleepTimeout::SystemSetting;
}
void Screen::SetSleepTimeout(SleepTimeout a_e)
{
    if (g_host)
        g_host->SetSleepTimeout(a_e);
}

} // namespace engine

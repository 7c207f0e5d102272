#include "framesync/frame_local_manager.h"

#include "core/containers/list_pool.h"
#include "core/containers/object_pool.h"
#include "framesync/frame_sync_manager.h"

#include <utility>

namespace cs
{

// ---- FrameData ----

namespace
{
ObjectPool<FrameData>* g_frameDataPool = nullptr;
}

FrameData* FrameData::Get()
{
    if (!g_frameDataPool)
        g_frameDataPool = new ObjectPool<FrameData>();
    FrameData* d = g_frameDataPool->Get();
    d->frameID = 0;
    d->commands = ListPool<FrameCommandData>::Get();
    d->m_life = std::make_shared<engine::Life>();
    return d;
}

void FrameData::Release(FrameData* a_data)
{
    if (!a_data || !g_frameDataPool)
        return;
    if (!a_data->m_life || !a_data->m_life->alive)
    {
        // Already given back: the pool would report it too, but the list must not go back twice.
        g_frameDataPool->Release(a_data);
        return;
    }
    a_data->m_life->alive = false;
    a_data->m_life.reset();
    if (a_data->commands)
        ListPool<FrameCommandData>::Release(a_data->commands);
    a_data->commands = nullptr;
    a_data->frameID = 0;
    g_frameDataPool->Release(a_data);
}

void FrameData::ClearPool()
{
    if (!g_frameDataPool)
        return;
    g_frameDataPool->Clear();
    // Records still held by a driver keep the pool alive until they come back.
    if (g_frameDataPool->CountAll() == 0)
    {
        delete g_frameDataPool;
        g_frameDataPool = nullptr;
    }
}

int FrameData::GetPoolInactiveCount()
{
    return g_frameDataPool ? g_frameDataPool->CountInactive() : 0;
}

// ---- FrameLocalManager ----

FrameLocalManager::FrameLocalManager()
{
    RegisterFrameSyncLogModules();
}

FrameLocalManager::~FrameLocalManager()
{
    Abandon();
}

void FrameLocalManager::SetFrameUpdateCallback(const LuaFunction& a_func, const LuaTable& a_table)
{
    m_onFrameUpdate.Release();
    m_onUpdateParam.Release();
    m_onFrameUpdate = a_func;
    m_onUpdateParam = a_table;
}

void FrameLocalManager::_DropRecord()
{
    if (!m_arrFramesData)
        return;
    for (FrameData* d : *m_arrFramesData)
        FrameData::Release(d);
    ListPool<FrameData*>::Release(m_arrFramesData);
    m_arrFramesData = nullptr;
}

void FrameLocalManager::_DropCommands(bool a_bCallScripts)
{
    for (auto* list : {&m_listRunning, &m_frameCommandQueue})
    {
        // Swapped out first: a release may queue again.
        std::vector<FrameCommand*> cmds;
        cmds.swap(*list);
        for (FrameCommand* cmd : cmds)
        {
            if (a_bCallScripts)
                ReleaseFrameCommandLogged(cmd, m_nCurrFrameIndex);
            else
                FreeFrameCommand(cmd);
        }
    }
}

void FrameLocalManager::StartFrame(FrameData*)
{
    _DropRecord();
    m_arrFramesData = ListPool<FrameData*>::Get();
    m_state = EState::Update;
    m_nCurrFrameIndex = 0;
    m_bFramePending = false;
}

void FrameLocalManager::StopFrame()
{
    m_state = EState::Stop;
    m_bFramePending = false;
    _DropRecord();
    _DropCommands(true);
}

void FrameLocalManager::Abandon()
{
    m_state = EState::Stop;
    m_bFramePending = false;
    _DropRecord();
    _DropCommands(false);
}

void FrameLocalManager::PauseFrame()
{
    if (m_state == EState::Update)
        m_state = EState::Pause;
}

void FrameLocalManager::RecoveryFrame()
{
    if (m_state == EState::Pause)
        m_state = EState::Update;
}

void FrameLocalManager::SendFrameCommand(FrameCommand* a_command)
{
    if (a_command)
        m_frameCommandQueue.push_back(a_command);
}

void FrameLocalManager::UpdateFrame(int a_nElapsedMs)
{
    if (m_state != EState::Update)
        return;
    if (a_nElapsedMs > 0)
        m_nCacheTimeElapsed += a_nElapsedMs;
    if (m_bFramePending)
    {
        // The frame whose command raised last time: its remaining commands were given back; its callback
        // is still due.
        m_bFramePending = false;
        if (m_onFrameUpdate.IsSet())
            m_onFrameUpdate.Call(m_onUpdateParam, kFrameMs);
    }
    // Each frame takes its 16 ms before it runs: a script error keeps the time of the frames not yet run.
    while (m_nCacheTimeElapsed >= kFrameMs && m_state == EState::Update)
    {
        m_nCacheTimeElapsed -= kFrameMs;
        ++m_nCurrFrameIndex;
        _RunFrame();
    }
}

void FrameLocalManager::_RunFrame()
{
    if (!m_frameCommandQueue.empty())
    {
        // Commands queued while this frame runs wait for the next one.
        m_listRunning.swap(m_frameCommandQueue);
        // The record owns the entry from the start; a command that stops the battle gives it back with it.
        FrameData* data = FrameData::Get();
        const std::shared_ptr<engine::Life> life = data->GetLife();
        data->frameID = m_nCurrFrameIndex;
        m_arrFramesData->push_back(data);
        m_bFramePending = true;
        size_t i = 0;
        try
        {
            for (; i < m_listRunning.size(); ++i)
            {
                FrameCommand* cmd = m_listRunning[i];
                cmd->ExecCommand();
                // Stopped from the command: the running commands and the record were given back.
                if (m_listRunning.empty() || !life->alive)
                    break;
                data->commands->push_back(cmd->Serialization());
                m_listRunning[i] = nullptr;
                ReleaseFrameCommand(cmd);
            }
        }
        catch (...)
        {
            // The raising command and the ones after it go back unrun.
            for (; i < m_listRunning.size(); ++i)
                ReleaseFrameCommandLogged(m_listRunning[i], m_nCurrFrameIndex);
            m_listRunning.clear();
            throw;
        }
        m_listRunning.clear();
        m_bFramePending = false;
        if (m_state == EState::Stop)
            return;
    }
    if (m_onFrameUpdate.IsSet())
        m_onFrameUpdate.Call(m_onUpdateParam, kFrameMs);
}

} // namespace cs

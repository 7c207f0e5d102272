// Loading contexts and task groups.
#include "assets/loading_context.h"

#include "core/logger.h"

#include <algorithm>

namespace cs
{

// ---- LoadingTaskGroup ----

void LoadingTaskGroup::AddTask(std::unique_ptr<LoadingTask> a_task)
{
    if (!a_task)
        return;
    for (auto& t : m_LoadingTaskQueue)
        if (t.get() == a_task.get())
            return;
    // The weight is added once, at listing time, while GetProgress asks the task again later. A
    // task whose weight changes in between skews the ratio.
    m_fGuessSize += a_task->GuessSizeFactor();
    m_LoadingTaskQueue.push_back(std::move(a_task));
}

LoadingTask* LoadingTaskGroup::GetCurrentTask()
{
    // Null before the first and after the last sub-task; Update relies on the latter to notice the
    // end.
    if (m_nCurrentTaskID < 0 || m_nCurrentTaskID >= static_cast<int>(m_LoadingTaskQueue.size()))
        return nullptr;
    return m_LoadingTaskQueue[static_cast<size_t>(m_nCurrentTaskID)].get();
}

void LoadingTaskGroup::StartTask()
{
    // A second start is ignored, even after the group is done; Discard is what makes it startable
    // again.
    if (m_bStarted)
        return;
    m_bStarted = true;
    m_bDone = false;
    m_nCurrentTaskID = 0;
    if (LoadingTask* t = GetCurrentTask())
        t->StartTask();
}

void LoadingTaskGroup::_StartCurrentTask()
{
    if (LoadingTask* t = GetCurrentTask())
    {
        t->StartTask();
        _OnSubTaskStarted(t);
    }
}

// Advances at most one sub-task per call: when the current one finishes, the next is started but
// gets its first Update on the following call.
void LoadingTaskGroup::Update()
{
    if (!m_bStarted || m_bDone)
        return;
    if (m_LoadingTaskQueue.empty())
    {
        m_bDone = true;
        return;
    }
    LoadingTask* t = GetCurrentTask();
    if (!t)
    {
        m_bDone = true;
        return;
    }
    t->Update();
    // Only IsDone moves the group on. A sub-task that fails must still report done, or the group
    // waits on it.
    if (!t->IsDone())
        return;
    _OnSubTaskDone(t);
    ++m_nCurrentTaskID;
    if (!GetCurrentTask())
    {
        m_bDone = true;
        return;
    }
    _StartCurrentTask();
}

float LoadingTaskGroup::GetProgress()
{
    if (m_bDone || m_LoadingTaskQueue.empty())
        return 1.0f;
    LoadingTask* cur = GetCurrentTask();
    if (!cur)
        return 1.0f;
    if (m_fGuessSize <= 0)
        return 0.0f;
    // Finished sub-tasks count in full, the current one by its share. With weights 2 and 3 the
    // guess size is 1 + 2 + 3 = 6; the first done and the second half way gives (0.5 * 3 + 2) / 6,
    // about 0.58.
    float done = 0;
    for (int i = 0; i < m_nCurrentTaskID; ++i)
        done += m_LoadingTaskQueue[static_cast<size_t>(i)]->GuessSizeFactor();
    return (cur->GetProgress() * cur->GuessSizeFactor() + done) / m_fGuessSize;
}

int LoadingTaskGroup::GetError()
{
    // Adds up the whole list, finished sub-tasks included, so an early failure stays visible to
    // the owner.
    int sum = 0;
    for (auto& t : m_LoadingTaskQueue)
        sum += t->GetError();
    return sum;
}

std::string LoadingTaskGroup::GetDesc()
{
    if (m_bDone)
        return {};
    LoadingTask* t = GetCurrentTask();
    return t ? t->GetDesc() : std::string();
}

void LoadingTaskGroup::Discard()
{
    // Starts at the current sub-task: finished ones are not abandoned, and a group that never ran
    // or is already done discards none.
    if (m_bStarted && !m_bDone)
        for (size_t i = static_cast<size_t>(std::max(m_nCurrentTaskID, 0)); i < m_LoadingTaskQueue.size();
             ++i)
            m_LoadingTaskQueue[i]->Discard();
    m_LoadingTaskQueue.clear();
    m_fGuessSize = 0;
    m_bStarted = false;
    m_bDone = false;
}

void LoadingTaskGroup::_DisposeImpl(bool a_bDisposing)
{
    if (!a_bDisposing)
        return;
    for (auto& t : m_LoadingTaskQueue)
        t->Dispose();
    m_LoadingTaskQueue.clear();
}

// ---- LoadingContext ----

void LoadingContext::SetLoadState(EState a_e)
{
    if (a_e == m_state)
        return;
    // The new state is stored before the callback runs, so a callback that asks GetLoadState sees
    // the new value.
    const EState old = m_state;
    m_state = a_e;
    if (!onStateChanged)
        return;
    try
    {
        onStateChanged(old, a_e);
    }
    catch (const std::exception& e)
    {
        Logger::Error("loading: the state callback raised: {0}", e.what());
    }
}

void LoadingContext::AddTask(std::unique_ptr<LoadingTask> a_task)
{
    if (!a_task)
        return;
    for (auto& t : m_arrLoadingTasks)
        if (t.get() == a_task.get())
            return;
    m_fGuessSize += a_task->GuessSizeFactor();
    m_arrLoadingTasks.push_back(std::move(a_task));
}

void LoadingContext::StartLoading()
{
    if (m_state != EState::NotStart)
        return;
    // With no tasks the context still passes through Loading to Done, so listeners see both
    // changes within this one call.
    SetLoadState(EState::Loading);
    if (!_TryStartNextTask())
    {
        SetLoadState(EState::Done);
        _OnContextDone();
    }
}

bool LoadingContext::_TryStartNextTask()
{
    // The index starts at -1, so the first call selects task 0. After the last task it equals the
    // list size, which yields null and ends the run.
    ++m_nCurrentLoadingIndex;
    LoadingTask* t = GetCurrentLoading();
    if (!t)
        return false;
    t->StartTask();
    _OnTaskStarted(t);
    return true;
}

void LoadingContext::Update()
{
    if (m_state != EState::Loading)
        return;
    if (LoadingTask* t = GetCurrentLoading())
    {
        t->Update();
        if (!t->IsDone())
        {
            // A failed, unfinished task stops the context but leaves the list and the index in
            // place, unlike StopLoading. CleanupTask has to run before StartLoading will act
            // again.
            if (t->GetError() > 0)
                SetLoadState(EState::Stopped);
            return;
        }
        _OnTaskDone(t);
        if (_TryStartNextTask())
            return;
    }
    // Reached when no task is left. The state changes first, so _OnContextDone already sees Done.
    SetLoadState(EState::Done);
    _OnContextDone();
}

void LoadingContext::PauseLoading()
{
    // Pausing only makes Update return early; the current task is not told and keeps its progress.
    if (m_state == EState::Loading)
        SetLoadState(EState::Pause);
}

void LoadingContext::ResumeLoading()
{
    if (m_state == EState::Pause)
        SetLoadState(EState::Loading);
}

void LoadingContext::StopLoading()
{
    if (m_state != EState::Loading)
        return;
    // Listeners see Stopped and then NotStart, because the cleanup that follows resets the context
    // and drops its tasks.
    SetLoadState(EState::Stopped);
    CleanupTask();
}

void LoadingContext::CleanupTask()
{
    // After Done every task has finished, so there is nothing to abandon and the list is simply
    // emptied.
    if (m_state != EState::Done)
    {
        // From NotStart the index is -1: discard from the first task, never before it.
        const size_t from = static_cast<size_t>(std::max(m_nCurrentLoadingIndex, 0));
        for (size_t i = from; i < m_arrLoadingTasks.size(); ++i)
            m_arrLoadingTasks[i]->Discard();
    }
    m_arrLoadingTasks.clear();
    m_fGuessSize = 0;
    SetLoadState(EState::NotStart);
    m_nCurrentLoadingIndex = -1;
}

float LoadingContext::GetProgress()
{
    if (m_state == EState::Done)
        return 1.0f;
    LoadingTask* cur = GetCurrentLoading();
    if (!cur || m_fGuessSize <= 0)
        return 0.0f;
    // The guess size is the plain sum of the weights here. Weights 1 and 3, the first done and the
    // second half way: (0.5 * 3 + 1) / 4 = 0.625.
    float done = 0;
    for (int i = 0; i < m_nCurrentLoadingIndex; ++i)
        done += m_arrLoadingTasks[static_cast<size_t>(i)]->GuessSizeFactor();
    return (cur->GetProgress() * cur->GuessSizeFactor() + done) / m_fGuessSize;
}

LoadingTask* LoadingContext::GetCurrentLoading()
{
    if (m_nCurrentLoadingIndex < 0 || m_nCurrentLoadingIndex >= static_cast<int>(m_arrLoadingTasks.size()))
        return nullptr;
    return m_arrLoadingTasks[static_cast<size_t>(m_nCurrentLoadingIndex)].get();
}

void LoadingContext::Dispose()
{
    if (m_bDisposed)
        return;
    // Set before the work, so a nested call during disposal returns at once.
    m_bDisposed = true;
    for (auto& t : m_arrLoadingTasks)
        t->Dispose();
    m_arrLoadingTasks.clear();
    _DisposeImpl(true);
}

} // namespace cs

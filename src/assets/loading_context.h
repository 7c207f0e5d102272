// The machinery of a loading screen: a context runs weighted tasks one after the other, reports progress and
// the current task, and can be paused, resumed and stopped; a group is a task made of sub-tasks in sequence.
// Concrete tasks and contexts are subclasses written by their users. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cs
{

class LoadingTask
{
public:
    virtual ~LoadingTask() = default;
    // The task's weight in progress.
    virtual float GuessSizeFactor() { return 1.0f; }
    virtual void StartTask() = 0;
    virtual float GetProgress() = 0;
    virtual bool IsDone() = 0;
    virtual void Update() = 0;
    // Abandons an unfinished task.
    virtual void Discard() = 0;
    // Above 0: the task failed.
    virtual int GetError() = 0;
    virtual std::string GetDesc() = 0;
    // Releases the task's resources (once).
    void Dispose()
    {
        if (m_bDisposed)
            return;
        m_bDisposed = true;
        _DisposeImpl(true);
    }

protected:
    // a_bDisposing: owned resources are released too. Derived destructors release their own resources; the
    // base destructor never calls into a derived class.
    virtual void _DisposeImpl(bool a_bDisposing) = 0;
    bool m_bDisposed = false;
};

// A task of sub-tasks run in sequence. It owns its sub-tasks. Its guess size starts at 1, so its progress
// stays below 1 until it is done. A sub-task error does not stop the group; the owner sees it through
// GetError.
class LoadingTaskGroup : public LoadingTask
{
public:
    // Null or already listed: nothing.
    virtual void AddTask(std::unique_ptr<LoadingTask> a_task);
    virtual LoadingTask* GetCurrentTask();
    float GuessSizeFactor() override { return m_fGuessSize; }
    void StartTask() override;
    float GetProgress() override;
    bool IsDone() override { return m_bDone; }
    void Update() override;
    void Discard() override;
    int GetError() override;
    std::string GetDesc() override;
    size_t GetTaskCount() const { return m_LoadingTaskQueue.size(); }

protected:
    virtual void _StartCurrentTask();
    virtual void _OnSubTaskStarted(LoadingTask* a_task) {}
    virtual void _OnSubTaskDone(LoadingTask* a_task) {}
    void _DisposeImpl(bool a_bDisposing) override;

    bool m_bStarted = false;
    bool m_bDone = false;
    int m_nCurrentTaskID = 0;
    float m_fGuessSize = 1.0f;
    std::vector<std::unique_ptr<LoadingTask>> m_LoadingTaskQueue;
};

class LoadingContext
{
public:
    enum class EState
    {
        NotStart = 0,
        Loading = 1,
        Pause = 2,
        Stopped = 3,
        Done = 4,
    };
    using StateChanged = std::function<void(EState a_eOld, EState a_eNew)>;

    virtual ~LoadingContext() = default;

    StateChanged onStateChanged;
    EState GetLoadState() const { return m_state; }
    // Stores a different state, then tells onStateChanged; a callback that throws is logged and the change
    // stands.
    void SetLoadState(EState a_e);

    virtual void StartLoading();
    virtual void StopLoading();
    virtual void PauseLoading();
    virtual void ResumeLoading();
    virtual bool IsLoading() { return m_state == EState::Loading; }
    virtual bool IsDone() { return m_state == EState::Done; }
    virtual void CleanupTask();
    // Null or already listed: nothing. The context owns its tasks.
    virtual void AddTask(std::unique_ptr<LoadingTask> a_task);
    virtual float GetProgress();
    virtual int GetTaskCount() { return static_cast<int>(m_arrLoadingTasks.size()); }
    virtual int GetCompleteCount() { return m_nCurrentLoadingIndex > 0 ? m_nCurrentLoadingIndex : 0; }
    virtual int GetUncompleteCount() { return GetTaskCount() - GetCompleteCount(); }
    virtual void Update();
    virtual LoadingTask* GetCurrentLoading();
    // Once: disposes every task, empties the list and releases the context's own resources.
    void Dispose();

protected:
    virtual void _OnTaskStarted(LoadingTask* a_task) {}
    virtual void _OnTaskDone(LoadingTask* a_task) {}
    virtual void _OnContextDone() {}
    virtual bool _TryStartNextTask();
    // a_bDisposing: owned resources are released too. Derived destructors release their own resources.
    virtual void _DisposeImpl(bool a_bDisposing) = 0;

    bool m_bDisposed = false;
    EState m_state = EState::NotStart;
    float m_fGuessSize = 0;
    int m_nCurrentLoadingIndex = -1;
    std::vector<std::unique_ptr<LoadingTask>> m_arrLoadingTasks;
};

} // namespace cs

// Stepwise routines: C++20 coroutines resumed once a frame by the scene, for long work such as transfers.
//
//   engine::Routine Upload(...) {
//       auto req = Start(...);
//       while (!req->IsDone()) co_await engine::NextFrame{};
//       ...
//   }
//   component->StartRoutine(Upload(...));
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine
{

struct Life;

// The coroutine type of a routine. Move-only; destroying it destroys the coroutine frame.
class Routine
{
public:
    struct promise_type
    {
        std::exception_ptr error;
        Routine get_return_object()
        {
            return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };

    Routine() = default;
    Routine(Routine&& a_o) noexcept : m_h(std::exchange(a_o.m_h, {})) {}
    Routine& operator=(Routine&& a_o) noexcept
    {
        if (this != &a_o)
        {
            _Destroy();
            m_h = std::exchange(a_o.m_h, {});
        }
        return *this;
    }
    ~Routine() { _Destroy(); }

    bool IsValid() const { return static_cast<bool>(m_h); }
    bool IsDone() const { return !m_h || m_h.done(); }
    // Runs the routine up to its next suspension. Rethrows what the routine threw.
    void Resume();

private:
    explicit Routine(std::coroutine_handle<promise_type> a_h) : m_h(a_h) {}
    void _Destroy()
    {
        if (m_h)
            m_h.destroy();
        m_h = {};
    }
    std::coroutine_handle<promise_type> m_h;
};

// co_await NextFrame{} suspends the routine until the next frame.
struct NextFrame
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

// The routines of one scene. Each is resumed once per Step; it is dropped when it finishes or its owner dies.
class RoutineScheduler
{
public:
    void Start(Routine a_routine, std::shared_ptr<Life> a_owner);
    // Resumes every live routine once. Routines started during the step first run in the next step.
    void Step();
    void Clear() { m_list.clear(); }
    size_t Count() const { return m_list.size(); }

private:
    struct Entry
    {
        Routine routine;
        std::shared_ptr<Life> owner;
    };
    std::vector<Entry> m_list;
};

} // namespace engine

// Stepwise routines resumed once a frame.
#include "engine/routine/routine.h"

#include "engine/object.h"
#include "engine/scene/scene.h"

namespace engine
{

void Routine::Resume()
{
    if (!m_h || m_h.done())
        return;
    m_h.resume();
    if (m_h.promise().error)
        std::rethrow_exception(std::exchange(m_h.promise().error, nullptr));
}

void RoutineScheduler::Start(Routine a_routine, std::shared_ptr<Life> a_owner)
{
    if (a_routine.IsValid())
        m_list.push_back(Entry{std::move(a_routine), std::move(a_owner)});
}

void RoutineScheduler::Step()
{
    // A routine may start others while it runs: only the ones present now are resumed, by index.
    const size_t nCount = m_list.size();
    for (size_t i = 0; i < nCount && i < m_list.size(); ++i)
    {
        auto& e = m_list[i];
        if (e.owner && !e.owner->alive)
            continue;
        try
        {
            // Move out first: resuming may push to m_list and reallocate it.
            Routine r = std::move(e.routine);
            r.Resume();
            m_list[i].routine = std::move(r);
        }
        catch (const std::exception& ex)
        {
            m_list[i].routine = Routine();
            Scene::ReportError("routine", ex.what());
        }
        catch (...)
        {
            m_list[i].routine = Routine();
            Scene::ReportError("routine", "unknown exception");
        }
    }
    std::erase_if(m_list,
                  [](const Entry& a_e) { return a_e.routine.IsDone() || (a_e.owner && !a_e.owner->alive); });
}

} // namespace engine

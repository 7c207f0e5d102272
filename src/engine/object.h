// Engine objects (scene nodes and components) and the weak handles that tell whether one is still alive.
#pragma once

#include <memory>

namespace engine
{

// Shared life record of one engine object. It outlives the object so that weak handles can ask about it.
struct Life
{
    bool alive = true;
    bool destroyPending = false;
};

// Base of every engine object. Main thread only.
class Object
{
public:
    Object() : m_life(std::make_shared<Life>()) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() { m_life->alive = false; }

    // True until the object has really been destroyed (a deferred destroy counts once the frame ends).
    bool IsAlive() const { return m_life->alive; }
    // True once a destroy was requested, even before the end of the frame carries it out.
    bool IsDestroyPending() const { return m_life->destroyPending || !m_life->alive; }
    const std::shared_ptr<Life>& GetLife() const { return m_life; }

private:
    std::shared_ptr<Life> m_life;
};

// A handle that never dangles: Get() gives null once the object is destroyed.
template <class T>
class Weak
{
public:
    Weak() = default;
    Weak(T* a_p) : m_p(a_p), m_life(a_p ? a_p->GetLife() : nullptr) {} // NOLINT: implicit on purpose

    T* Get() const { return (m_life && m_life->alive) ? m_p : nullptr; }
    bool IsAlive() const { return m_life && m_life->alive; }
    explicit operator bool() const { return IsAlive(); }
    T* operator->() const { return Get(); }
    void Reset()
    {
        m_p = nullptr;
        m_life.reset();
    }
    bool operator==(const Weak& a_other) const { return Get() == a_other.Get(); }

private:
    T* m_p = nullptr;
    std::shared_ptr<Life> m_life;
};

} // namespace engine

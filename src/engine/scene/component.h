// A behaviour attached to a scene node: awake, enable, start, per-frame update, pause, disable, destroy.
#pragma once

#include "engine/object.h"
#include "engine/routine/routine.h"

namespace engine
{

class Node;

// Lifecycle, in the order the scene calls it:
//   Awake      once, when the component is added to an active node (or when its node first becomes active)
//   OnEnable   each time it becomes enabled on an active node
//   Start      once, before its first Update
//   Update     every frame while enabled and its node is active
//   OnApplicationPause(bool)  when the application goes to (true) or returns from (false) the background
//   OnDisable  each time it stops being enabled or its node is deactivated
//   OnDestroy  once, before it is freed
// All calls happen on the main thread.
class Component : public Object
{
public:
    ~Component() override = default;

    Node* GetNode() const { return m_node; }
    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool a_bEnabled);
    // Enabled and its node active in the hierarchy.
    bool IsActiveAndEnabled() const;

    // Starts a stepwise routine owned by this component: it is resumed once a frame and dropped with it.
    void StartRoutine(Routine a_routine);

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update(float a_fDeltaTime) {}
    virtual void OnApplicationPause(bool a_bPaused) {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

private:
    friend class Node;
    friend class Scene;
    Node* m_node = nullptr;
    bool m_bEnabled = true;
    bool m_bAwoken = false;
    bool m_bStarted = false;
    bool m_bEnableCalled = false;
};

} // namespace engine

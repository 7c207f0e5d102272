// The scene: the roots of the node tree, the per-frame lifecycle pass and the end-of-frame destruction.
#pragma once

#include "engine/routine/routine.h"
#include "engine/scene/node.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine
{

// One scene of nodes. The host owns it; Scene::Current() is the one Node::Create uses. Main thread only.
class Scene
{
public:
    explicit Scene(std::string a_strName = "Main");
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    static Scene* Current();
    // Makes this scene the one Node::Create and Node::Find use.
    void MakeCurrent();

    const std::string& GetName() const { return m_strName; }
    size_t GetRootCount() const { return m_roots.size(); }
    Node* GetRoot(size_t a_nIndex) const
    {
        return a_nIndex < m_roots.size() ? m_roots[a_nIndex].get() : nullptr;
    }

    // One frame's behaviour pass: Start for components not yet started, then Update, then routines,
    // then the destructions requested during the frame.
    void RunFrame(float a_fDeltaTime);
    // Tells every live component that the application paused (true) or resumed (false).
    void SendPause(bool a_bPaused);
    // Destroys every root that does not survive scene changes (a scene switch), at once.
    void UnloadNonSurviving();
    // Destroys every node at once (shutdown).
    void DestroyAll();
    // Carries out the destructions requested so far.
    void FlushDestroys();

    RoutineScheduler& GetRoutines() { return m_routines; }

    // A lifecycle call that throws is caught and handed to this reporter; the frame carries on.
    using ErrorReporter = std::function<void(const char* a_where, const char* a_what)>;
    static void SetErrorReporter(ErrorReporter a_reporter);
    static void ReportError(const char* a_where, const char* a_what);

private:
    friend class Node;
    friend class Component;
    void _AddRoot(std::unique_ptr<Node> a_node);
    std::unique_ptr<Node> _DetachRoot(Node* a_node);
    void _Register(Component* a_component);
    void _QueueDestroy(Node* a_node);
    void _QueueDestroy(Component* a_component);
    void _DestroyNodeNow(Node* a_node);
    void _DestroyComponentNow(Component* a_component);

    std::string m_strName;
    std::vector<std::unique_ptr<Node>> m_roots;
    // Every component in registration order, for the update pass; dead entries are compacted after a frame.
    std::vector<Weak<Component>> m_components;
    std::vector<Weak<Node>> m_pendingNodes;
    std::vector<Weak<Component>> m_pendingComponents;
    RoutineScheduler m_routines;
    bool m_bInFrame = false;
};

} // namespace engine

// Scene nodes, components and the per-frame lifecycle pass.
#include "engine/scene/scene.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace engine
{

namespace
{
Scene* g_current = nullptr;
Scene::ErrorReporter g_reporter;

// Runs one lifecycle call; an exception is reported, never passed on to the caller.
template <class F>
void _Guarded(const char* a_where, F&& a_f)
{
    try
    {
        a_f();
    }
    catch (const std::exception& e)
    {
        Scene::ReportError(a_where, e.what());
    }
    catch (...)
    {
        Scene::ReportError(a_where, "unknown exception");
    }
}
} // namespace

// ---- Component ----

void Component::SetEnabled(bool a_bEnabled)
{
    if (m_bEnabled == a_bEnabled)
        return;
    m_bEnabled = a_bEnabled;
    // Outside an active hierarchy or before Awake only the flag is stored; _PropagateActive or
    // _Attach reads it when the component becomes active.
    if (!m_node || !m_node->IsActiveInHierarchy() || !m_bAwoken)
        return;
    if (a_bEnabled && !m_bEnableCalled)
    {
        // Set before the call: if OnEnable itself calls SetEnabled(false), the nested call sees
        // true and runs OnDisable, so the two calls stay paired.
        m_bEnableCalled = true;
        _Guarded("OnEnable", [&] { OnEnable(); });
    }
    else if (!a_bEnabled && m_bEnableCalled)
    {
        m_bEnableCalled = false;
        _Guarded("OnDisable", [&] { OnDisable(); });
    }
}

bool Component::IsActiveAndEnabled() const
{
    return m_bEnabled && m_node && m_node->IsActiveInHierarchy() && !IsDestroyPending();
}

void Component::StartRoutine(Routine a_routine)
{
    if (m_node && m_node->GetScene())
        m_node->GetScene()->GetRoutines().Start(std::move(a_routine), GetLife());
}

// ---- Node ----

Node::Node(std::string a_strName, Scene* a_scene) : m_strName(std::move(a_strName)), m_scene(a_scene) {}

Node::~Node()
{
    // Children and components are freed by their owners' vectors; mark them dead first so that a weak
    // handle looked at from a destructor never sees a half-freed object.
    m_components.clear();
    m_children.clear();
}

// A child takes its parent's scene even when another scene is current; without a parent the node
// becomes a root of the current scene, or null is returned if there is none. The parent's child
// list or the scene's root list owns the node, so the returned pointer must not be deleted.
Node* Node::Create(std::string a_strName, Node* a_parent)
{
    Scene* scene = a_parent ? a_parent->m_scene : Scene::Current();
    if (!scene)
        return nullptr;
    auto node = std::unique_ptr<Node>(new Node(std::move(a_strName), scene));
    Node* raw = node.get();
    if (a_parent)
    {
        raw->m_parent = a_parent;
        a_parent->m_children.push_back(std::move(node));
    }
    else
    {
        scene->_AddRoot(std::move(node));
    }
    return raw;
}

namespace
{
// Depth-first search, each node before its children. An inactive or pending node ends the search
// of its whole subtree, so when the walk starts at a root, checking each node's own flag is enough
// to find only nodes active in the hierarchy.
Node* _FindByName(Node* a_node, std::string_view a_strName)
{
    if (!a_node->IsActiveSelf() || a_node->IsDestroyPending())
        return nullptr;
    if (a_node->GetName() == a_strName)
        return a_node;
    for (size_t i = 0; i < a_node->GetChildCount(); ++i)
        if (Node* n = _FindByName(a_node->GetChild(i), a_strName))
            return n;
    return nullptr;
}

void _FindByTag(Node* a_node, std::string_view a_strTag, std::vector<Node*>& a_out)
{
    if (!a_node->IsActiveSelf() || a_node->IsDestroyPending())
        return;
    if (a_node->GetTag() == a_strTag)
        a_out.push_back(a_node);
    for (size_t i = 0; i < a_node->GetChildCount(); ++i)
        _FindByTag(a_node->GetChild(i), a_strTag, a_out);
}
} // namespace

// A name without a slash is searched for in all the trees; with a slash the text is a path from a
// root. "Sword" finds a node at any depth, "/Sword" only a root, and "/World/Unit" gives the root
// name "World" and the rest "Unit" for FindChild.
Node* Node::Find(std::string_view a_strNameOrPath)
{
    Scene* scene = Scene::Current();
    if (!scene || a_strNameOrPath.empty())
        return nullptr;
    std::string_view path = a_strNameOrPath;
    if (path.front() == '/')
        path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos && a_strNameOrPath.front() != '/')
    {
        for (size_t i = 0; i < scene->GetRootCount(); ++i)
            if (Node* n = _FindByName(scene->GetRoot(i), path))
                return n;
        return nullptr;
    }
    const std::string_view rootName = path.substr(0, slash);
    for (size_t i = 0; i < scene->GetRootCount(); ++i)
    {
        Node* root = scene->GetRoot(i);
        if (root->GetName() != rootName || root->IsDestroyPending())
            continue;
        Node* n = slash == std::string_view::npos ? root : root->FindChild(path.substr(slash + 1));
        // FindChild also returns inactive nodes, so the result's whole ancestry is checked here;
        // on a miss the next root of the same name is tried.
        if (n && n->IsActiveInHierarchy())
            return n;
    }
    return nullptr;
}

std::vector<Node*> Node::FindWithTag(std::string_view a_strTag)
{
    std::vector<Node*> out;
    if (Scene* scene = Scene::Current())
        for (size_t i = 0; i < scene->GetRootCount(); ++i)
            _FindByTag(scene->GetRoot(i), a_strTag, out);
    return out;
}

// Goes down one path part at a time: "Body/Arm" first matches "Body", then looks for "Arm" among
// its children. The first child with a matching name is taken and no other of that name is tried;
// inactive children count, pending ones don't. An empty path returns this node.
Node* Node::FindChild(std::string_view a_strPath) const
{
    const Node* cur = this;
    while (!a_strPath.empty() && cur)
    {
        const auto slash = a_strPath.find('/');
        const std::string_view part = a_strPath.substr(0, slash);
        const Node* next = nullptr;
        for (auto& c : cur->m_children)
            if (c->m_strName == part && !c->IsDestroyPending())
            {
                next = c.get();
                break;
            }
        cur = next;
        a_strPath = slash == std::string_view::npos ? std::string_view() : a_strPath.substr(slash + 1);
    }
    return const_cast<Node*>(cur);
}

std::string Node::GetPath() const
{
    std::string path = m_strName;
    for (const Node* n = m_parent; n; n = n->m_parent)
        path = n->m_strName + "/" + path;
    return path;
}

bool Node::IsActiveInHierarchy() const
{
    for (const Node* n = this; n; n = n->m_parent)
        if (!n->m_bActive)
            return false;
    return true;
}

void Node::SetActive(bool a_bActive)
{
    if (m_bActive == a_bActive)
        return;
    // Under an inactive parent the subtree's effective state stays off, so only the flag changes;
    // _PropagateActive picks it up when the ancestors become active.
    const bool bParentActive = !m_parent || m_parent->IsActiveInHierarchy();
    m_bActive = a_bActive;
    if (bParentActive)
        _PropagateActive(a_bActive);
}

// Brings a subtree's lifecycle calls in line with its new effective state, this node's components
// before its children. Switching on runs Awake once in a component's life, even if it is disabled,
// then OnEnable if it is enabled; switching off runs OnDisable only where OnEnable was called.
void Node::_PropagateActive(bool a_bNowActive)
{
    // Components may be added by these calls: walk by index.
    for (size_t i = 0; i < m_components.size(); ++i)
    {
        Component* c = m_components[i].get();
        if (c->IsDestroyPending())
            continue;
        if (a_bNowActive)
        {
            if (!c->m_bAwoken)
            {
                c->m_bAwoken = true;
                _Guarded("Awake", [&] { c->Awake(); });
            }
            if (c->m_bEnabled && !c->m_bEnableCalled)
            {
                c->m_bEnableCalled = true;
                _Guarded("OnEnable", [&] { c->OnEnable(); });
            }
        }
        else if (c->m_bEnableCalled)
        {
            c->m_bEnableCalled = false;
            _Guarded("OnDisable", [&] { c->OnDisable(); });
        }
    }
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i]->m_bActive)
            m_children[i]->_PropagateActive(a_bNowActive);
}

// Returns false and changes nothing if the new parent is this node, lies below it, or belongs to
// another scene. A moved node goes to the end of its new sibling or root list.
bool Node::SetParent(Node* a_parent)
{
    if (a_parent == m_parent)
        return true;
    for (Node* n = a_parent; n; n = n->m_parent)
        if (n == this)
            return false;
    if (a_parent && a_parent->m_scene != m_scene)
        return false;
    // Taken before the move: going from an active parent to an inactive one turns true into false,
    // and the subtree gets its OnDisable calls afterwards.
    const bool bWasActive = IsActiveInHierarchy();
    std::unique_ptr<Node> self;
    if (m_parent)
    {
        auto& sib = m_parent->m_children;
        auto it = std::find_if(sib.begin(), sib.end(), [&](auto& p) { return p.get() == this; });
        // Ownership is taken out before the erase; erasing the slot while it still held the node
        // would free it.
        self = std::move(*it);
        sib.erase(it);
    }
    else
    {
        self = m_scene->_DetachRoot(this);
    }
    m_parent = a_parent;
    if (a_parent)
        a_parent->m_children.push_back(std::move(self));
    else
        m_scene->_AddRoot(std::move(self));
    const bool bNowActive = IsActiveInHierarchy();
    if (bWasActive != bNowActive && m_bActive)
        _PropagateActive(bNowActive);
    return true;
}

// The mark goes on the root, so the whole tree around this node survives UnloadNonSurviving, not
// just this branch. A node moved later to another tree follows that root's mark.
void Node::DontDestroyOnLoad()
{
    Node* root = this;
    while (root->m_parent)
        root = root->m_parent;
    root->m_bSurvive = true;
}

bool Node::SurvivesSceneChange() const
{
    const Node* root = this;
    while (root->m_parent)
        root = root->m_parent;
    return root->m_bSurvive;
}

// The node link and the registration come before Awake so that the callback can already use them.
// Under an inactive node neither Awake nor OnEnable runs here; _PropagateActive makes them up on
// activation.
void Node::_Attach(std::unique_ptr<Component> a_component)
{
    Component* c = a_component.get();
    c->m_node = this;
    m_components.push_back(std::move(a_component));
    if (m_scene)
        m_scene->_Register(c);
    if (IsActiveInHierarchy())
    {
        c->m_bAwoken = true;
        _Guarded("Awake", [&] { c->Awake(); });
        if (c->IsAlive() && c->m_bEnabled && !c->IsDestroyPending())
        {
            c->m_bEnableCalled = true;
            _Guarded("OnEnable", [&] { c->OnEnable(); });
        }
    }
}

// Marks the nodes and components of the whole subtree in one go, so that searches, activation and
// the update pass skip them while they still exist.
void Node::_MarkDestroyPending()
{
    GetLife()->destroyPending = true;
    for (auto& c : m_components)
        c->GetLife()->destroyPending = true;
    for (auto& ch : m_children)
        ch->_MarkDestroyPending();
}

// Calls OnDisable and OnDestroy of the subtree, children first.
void Node::_CallDestroy()
{
    for (size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->_CallDestroy();
    for (size_t i = 0; i < m_components.size(); ++i)
    {
        Component* c = m_components[i].get();
        if (!c->IsAlive())
            continue;
        if (c->m_bEnableCalled)
        {
            c->m_bEnableCalled = false;
            _Guarded("OnDisable", [&] { c->OnDisable(); });
        }
        if (c->m_bAwoken)
            _Guarded("OnDestroy", [&] { c->OnDestroy(); });
    }
}

void Node::Destroy(Node* a_node)
{
    if (a_node && a_node->m_scene && !a_node->IsDestroyPending())
        a_node->m_scene->_QueueDestroy(a_node);
}

void Node::Destroy(Component* a_component)
{
    if (a_component && a_component->m_node && a_component->m_node->m_scene &&
        !a_component->IsDestroyPending())
        a_component->m_node->m_scene->_QueueDestroy(a_component);
}

// Accepts a node already queued by Destroy; the weak handle left in the queue then resolves to
// null and FlushDestroys passes over it.
void Node::DestroyImmediate(Node* a_node)
{
    if (a_node && a_node->IsAlive() && a_node->m_scene)
        a_node->m_scene->_DestroyNodeNow(a_node);
}

// ---- Scene ----

Scene::Scene(std::string a_strName) : m_strName(std::move(a_strName))
{
    if (!g_current)
        g_current = this;
}

Scene::~Scene()
{
    DestroyAll();
    if (g_current == this)
        g_current = nullptr;
}

Scene* Scene::Current()
{
    return g_current;
}
void Scene::MakeCurrent()
{
    g_current = this;
}

void Scene::SetErrorReporter(ErrorReporter a_reporter)
{
    g_reporter = std::move(a_reporter);
}

void Scene::ReportError(const char* a_where, const char* a_what)
{
    // The fallback is stderr, also when the reporter itself throws: _Guarded calls this from its
    // catch blocks, and an exception leaving here would break off the lifecycle pass.
    if (g_reporter)
    {
        try
        {
            g_reporter(a_where, a_what);
            return;
        }
        catch (...)
        {
        }
    }
    std::fprintf(stderr, "d2: %s raised: %s\n", a_where, a_what);
}

void Scene::_AddRoot(std::unique_ptr<Node> a_node)
{
    m_roots.push_back(std::move(a_node));
}

std::unique_ptr<Node> Scene::_DetachRoot(Node* a_node)
{
    auto it = std::find_if(m_roots.begin(), m_roots.end(), [&](auto& p) { return p.get() == a_node; });
    if (it == m_roots.end())
        return nullptr;
    auto p = std::move(*it);
    m_roots.erase(it);
    return p;
}

void Scene::_Register(Component* a_component)
{
    m_components.emplace_back(a_component);
}

void Scene::_QueueDestroy(Node* a_node)
{
    a_node->_MarkDestroyPending();
    m_pendingNodes.emplace_back(a_node);
    if (!m_bInFrame)
        return;
}

void Scene::_QueueDestroy(Component* a_component)
{
    a_component->GetLife()->destroyPending = true;
    m_pendingComponents.emplace_back(a_component);
}

void Scene::_DestroyNodeNow(Node* a_node)
{
    a_node->_MarkDestroyPending();
    a_node->_CallDestroy();
    if (!a_node->IsAlive())
        return;
    // Free it through its owner.
    if (Node* parent = a_node->m_parent)
    {
        auto& sib = parent->m_children;
        auto it = std::find_if(sib.begin(), sib.end(), [&](auto& p) { return p.get() == a_node; });
        if (it != sib.end())
        {
            // Moved out first so that the node's destructor runs at the end of this block, after
            // the erase, when the sibling list is consistent again.
            auto p = std::move(*it);
            sib.erase(it);
        }
    }
    else
    {
        auto p = _DetachRoot(a_node);
    }
}

void Scene::_DestroyComponentNow(Component* a_component)
{
    Node* node = a_component->m_node;
    if (a_component->m_bEnableCalled)
    {
        a_component->m_bEnableCalled = false;
        _Guarded("OnDisable", [&] { a_component->OnDisable(); });
    }
    if (a_component->m_bAwoken)
        _Guarded("OnDestroy", [&] { a_component->OnDestroy(); });
    if (!node || !a_component->IsAlive())
        return;
    auto& list = node->m_components;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == a_component; });
    if (it != list.end())
    {
        auto p = std::move(*it);
        list.erase(it);
    }
}

void Scene::FlushDestroys()
{
    // A destroy call may request more destructions: loop until none is left.
    while (!m_pendingNodes.empty() || !m_pendingComponents.empty())
    {
        // The lists are moved to locals because callbacks in the loops can queue more, which would
        // grow a vector being walked. The new requests land in the emptied members and are handled
        // by the next round.
        auto comps = std::move(m_pendingComponents);
        m_pendingComponents.clear();
        // Components go before nodes: one whose node is also queued is already out of the node's
        // list when _CallDestroy walks it, so its OnDestroy runs once.
        for (auto& w : comps)
            if (Component* c = w.Get())
                _DestroyComponentNow(c);
        auto nodes = std::move(m_pendingNodes);
        m_pendingNodes.clear();
        for (auto& w : nodes)
            if (Node* n = w.Get())
                _DestroyNodeNow(n);
    }
}

void Scene::RunFrame(float a_fDeltaTime)
{
    m_bInFrame = true;
    // Components added during this pass are first started and updated in the next frame.
    const size_t nCount = m_components.size();
    for (size_t i = 0; i < nCount; ++i)
    {
        Component* c = m_components[i].Get();
        // A component inactive now stays unstarted and is tried again each frame, so Start waits
        // for the first frame in which it is active and enabled.
        if (!c || c->m_bStarted || !c->IsActiveAndEnabled())
            continue;
        c->m_bStarted = true;
        _Guarded("Start", [&] { c->Start(); });
    }
    for (size_t i = 0; i < nCount; ++i)
    {
        Component* c = m_components[i].Get();
        // Checked again because a Start or an earlier Update may have disabled, deactivated or
        // destroyed the component. One activated by a later Start but not itself started waits for
        // the next frame.
        if (!c || !c->m_bStarted || !c->IsActiveAndEnabled())
            continue;
        _Guarded("Update", [&] { c->Update(a_fDeltaTime); });
    }
    m_routines.Step();
    FlushDestroys();
    std::erase_if(m_components, [](const Weak<Component>& w) { return !w.IsAlive(); });
    m_bInFrame = false;
}

void Scene::SendPause(bool a_bPaused)
{
    // Inactive and disabled components are told too, even before their Awake; those added by a
    // callback are not reached by this call.
    const size_t nCount = m_components.size();
    for (size_t i = 0; i < nCount; ++i)
        if (Component* c = m_components[i].Get())
            if (!c->IsDestroyPending())
                _Guarded("OnApplicationPause", [&] { c->OnApplicationPause(a_bPaused); });
}

void Scene::UnloadNonSurviving()
{
    // Weak handles are collected first, since destroying a root changes m_roots and a callback may
    // destroy another doomed root.
    std::vector<Weak<Node>> doomed;
    for (auto& r : m_roots)
        if (!r->m_bSurvive)
            doomed.emplace_back(r.get());
    for (auto& w : doomed)
        if (Node* n = w.Get())
            _DestroyNodeNow(n);
    std::erase_if(m_components, [](const Weak<Component>& w) { return !w.IsAlive(); });
}

void Scene::DestroyAll()
{
    // Roots are destroyed last-created first, so that the world (created first) goes last.
    while (!m_roots.empty())
    {
        Node* n = m_roots.back().get();
        _DestroyNodeNow(n);
        if (!m_roots.empty() && m_roots.back().get() == n)
            m_roots.pop_back();
    }
    m_pendingNodes.clear();
    m_pendingComponents.clear();
    m_components.clear();
    m_routines.Clear();
}

} // namespace engine

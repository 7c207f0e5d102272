// Scene nodes: a named tree with active flags, tags, components and deferred destruction.
#pragma once

#include "engine/object.h"
#include "engine/scene/component.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine
{

class Scene;

struct Vec3
{
    float x = 0, y = 0, z = 0;
    bool operator==(const Vec3&) const = default;
};

// A node of the scene tree. Nodes are owned by their parent (roots by the scene); framework code holds them
// by raw pointer for the current call and by Weak<Node> beyond it. Main thread only.
class Node final : public Object
{
public:
    // Creates a node in the current scene, under a_parent when given, else as a root.
    static Node* Create(std::string a_strName, Node* a_parent = nullptr);
    // Finds an active node: a name without '/' matches any active node of that name (first in tree order);
    // a path "a/b/c" starts at a root named "a". Null when none.
    static Node* Find(std::string_view a_strNameOrPath);
    // Finds every active node with the tag.
    static std::vector<Node*> FindWithTag(std::string_view a_strTag);
    // Requests destruction at the end of the frame (the node and its subtree, or just a component).
    static void Destroy(Node* a_node);
    static void Destroy(Component* a_component);
    // Destroys at once; never call it from inside the node's own lifecycle calls.
    static void DestroyImmediate(Node* a_node);

    ~Node() override;

    const std::string& GetName() const { return m_strName; }
    void SetName(std::string a_strName) { m_strName = std::move(a_strName); }
    const std::string& GetTag() const { return m_strTag; }
    void SetTag(std::string a_strTag) { m_strTag = std::move(a_strTag); }

    bool IsActiveSelf() const { return m_bActive; }
    bool IsActiveInHierarchy() const;
    void SetActive(bool a_bActive);

    Node* GetParent() const { return m_parent; }
    // Moves the node under a new parent (null: a root of its scene). Refuses to create a cycle.
    bool SetParent(Node* a_parent);
    size_t GetChildCount() const { return m_children.size(); }
    Node* GetChild(size_t a_nIndex) const
    {
        return a_nIndex < m_children.size() ? m_children[a_nIndex].get() : nullptr;
    }
    // Finds a descendant by a relative path "a/b/c" of child names (active or not). Null when none.
    Node* FindChild(std::string_view a_strPath) const;
    // The path from the root, "root/child/grandchild".
    std::string GetPath() const;

    // Marks a root node (or the root above this node) to survive scene changes.
    void DontDestroyOnLoad();
    bool SurvivesSceneChange() const;

    Vec3 localPosition;
    Vec3 localScale{1, 1, 1};
    Vec3 localEulerAngles;

    template <class T, class... A>
    T* AddComponent(A&&... a_args)
    {
        static_assert(std::is_base_of_v<Component, T>);
        auto p = std::make_unique<T>(std::forward<A>(a_args)...);
        T* raw = p.get();
        _Attach(std::move(p));
        return raw;
    }
    template <class T>
    T* GetComponent() const
    {
        for (auto& c : m_components)
            if (c->IsAlive() && !c->IsDestroyPending())
                if (auto* t = dynamic_cast<T*>(c.get()))
                    return t;
        return nullptr;
    }
    template <class T>
    T* GetComponentInParent() const
    {
        for (const Node* n = this; n; n = n->m_parent)
            if (auto* t = n->GetComponent<T>())
                return t;
        return nullptr;
    }
    size_t GetComponentCount() const { return m_components.size(); }
    Component* GetComponentAt(size_t a_nIndex) const
    {
        return a_nIndex < m_components.size() ? m_components[a_nIndex].get() : nullptr;
    }

    Scene* GetScene() const { return m_scene; }

private:
    friend class Scene;
    friend class Component;
    explicit Node(std::string a_strName, Scene* a_scene);
    void _Attach(std::unique_ptr<Component> a_component);
    void _PropagateActive(bool a_bNowActive);
    void _MarkDestroyPending();
    void _CallDestroy();

    std::string m_strName;
    std::string m_strTag = "Untagged";
    bool m_bActive = true;
    bool m_bSurvive = false;
    Node* m_parent = nullptr;
    Scene* m_scene = nullptr;
    std::vector<std::unique_ptr<Node>> m_children;
    std::vector<std::unique_ptr<Component>> m_components;
};

} // namespace engine

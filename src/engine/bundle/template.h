// Node templates (.prefab): a stored node tree with its components' fields, instantiated through a registry
// of component types that later code extends.
#pragma once

#include "engine/bundle/asset.h"
#include "engine/scene/node.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine
{

// Bounds on a template.
inline constexpr size_t kMaxTemplateNodes = 65536;
inline constexpr size_t kMaxTemplateComponents = 256; // per node

struct TemplateComponent
{
    std::string strType;
    nlohmann::json fields; // an object: the component's serialised fields by their own names
};

struct TemplateNode
{
    std::string strName;
    std::string strTag = "Untagged";
    bool bActive = true;
    Vec3 localPosition;
    Vec3 localEulerAngles;
    Vec3 localScale{1, 1, 1};
    std::vector<TemplateComponent> arrComponents;
    std::vector<TemplateNode> arrChildren;
};

// Makes components by type name. A factory adds its component to the node and applies the fields; it
// returns null, with a_err set, when the fields do not fit. Register before instantiating. Main thread only.
class ComponentRegistry
{
public:
    using Factory =
        std::function<Component*(Node& a_node, const nlohmann::json& a_fields, std::string& a_err)>;

    // Registers (or replaces) the factory of a type name.
    static void Register(std::string a_strType, Factory a_factory);
    static void Unregister(std::string_view a_strType);
    static bool IsRegistered(std::string_view a_strType);
    // Null, with a_err set, for an unknown type or a factory that refuses the fields.
    static Component* Create(std::string_view a_strType, Node& a_node, const nlohmann::json& a_fields,
                             std::string& a_err);

    // Registers a default-constructible component type whose fields are applied by a_apply (may be empty).
    template <class T>
    static void RegisterType(std::string a_strType,
                             std::function<bool(T&, const nlohmann::json&, std::string&)> a_apply = {})
    {
        Register(std::move(a_strType),
                 [a_apply](Node& a_node, const nlohmann::json& a_fields, std::string& a_err) -> Component*
                 {
                     T* c = a_node.AddComponent<T>();
                     if (a_apply && !a_apply(*c, a_fields, a_err))
                         return nullptr;
                     return c;
                 });
    }
};

// A template asset. Instantiating builds a fresh node tree each time: the root is kept inactive while
// components are made and their fields applied, then takes the template's active flag, so Awake and OnEnable
// see the fields already set.
class Template final : public Asset
{
public:
    Template(std::string a_strName, TemplateNode a_root, size_t a_nNodes)
        : Asset(AssetKind::Template, std::move(a_strName)), m_root(std::move(a_root)), m_nNodes(a_nNodes)
    {
    }
    const TemplateNode& GetRoot() const { return m_root; }
    size_t GetNodeCount() const { return m_nNodes; }

    // A new node tree under a_parent (a root of the current scene when null). Null, with a_err set, when a
    // component type is unknown or refuses its fields; nothing of the tree is left behind then.
    Node* Instantiate(Node* a_parent = nullptr, std::string* a_err = nullptr) const;

private:
    TemplateNode m_root;
    size_t m_nNodes;
};

namespace bundle
{
// Parses a template document. Null, with a_err set, on malformed or oversized content.
std::unique_ptr<Template> DecodeTemplate(const std::string& a_strName, std::string_view a_bytes,
                                         std::string& a_err);

// Media paths a document references: every object {"$asset": "<media path>", ...} anywhere in it.
void CollectAssetReferences(const nlohmann::json& a_doc, std::vector<std::string>& a_out);
} // namespace bundle

} // namespace engine

// Template reading, the component-type registry and template instantiation.
#include "engine/bundle/template.h"

#include "engine/bundle/decode.h"

#include <algorithm>
#include <map>

namespace engine
{

namespace
{
// Turns a JSON template document into a tree of TemplateNode descriptions, and such a tree into
// live nodes with components. Decoding checks shape and size limits but not whether a component
// type is known; type names are looked up only when Instantiate runs _Build, which calls
// ComponentRegistry::Create for each component. The factory map behind the registry is shared by
// its methods without a lock. Errors travel up as one string, to which some callers add the node
// or template name.
std::map<std::string, ComponentRegistry::Factory, std::less<>>& _Factories()
{
    // Built on first use, so a Register call made while other static objects are being set up
    // still finds a constructed map. The std::less<> comparator lets find and count take a
    // string_view without making a std::string.
    static std::map<std::string, ComponentRegistry::Factory, std::less<>> s_factories;
    return s_factories;
}
} // namespace

void ComponentRegistry::Register(std::string a_strType, Factory a_factory)
{
    _Factories()[std::move(a_strType)] = std::move(a_factory);
}

void ComponentRegistry::Unregister(std::string_view a_strType)
{
    auto it = _Factories().find(a_strType);
    if (it != _Factories().end())
        _Factories().erase(it);
}

bool ComponentRegistry::IsRegistered(std::string_view a_strType)
{
    return _Factories().count(a_strType) > 0;
}

Component* ComponentRegistry::Create(std::string_view a_strType, Node& a_node, const nlohmann::json& a_fields,
                                     std::string& a_err)
{
    auto it = _Factories().find(a_strType);
    if (it == _Factories().end())
    {
        a_err = "unknown component type \"" + std::string(a_strType) + "\"";
        return nullptr;
    }
    Component* c = it->second(a_node, a_fields, a_err);
    // Covers a factory that returns null without a message, such as an a_apply that just returns
    // false. It relies on a_err arriving empty, since text already in it would be kept as the
    // reason.
    if (!c && a_err.empty())
        a_err = "component \"" + std::string(a_strType) + "\" refused its fields";
    return c;
}

namespace
{
// Fills a node that already exists, then creates and fills its children depth first. On failure it
// stops at once and leaves the partial tree standing; Instantiate removes it through the root.
bool _Build(const TemplateNode& a_desc, Node& a_node, std::string& a_err)
{
    a_node.SetTag(a_desc.strTag);
    a_node.localPosition = a_desc.localPosition;
    a_node.localEulerAngles = a_desc.localEulerAngles;
    a_node.localScale = a_desc.localScale;
    for (const auto& c : a_desc.arrComponents)
        if (!ComponentRegistry::Create(c.strType, a_node, c.fields, a_err))
        {
            // Only the node whose component failed adds its name. The enclosing calls pass the
            // text on unchanged, giving for example: Lamp: unknown component type "Glow".
            a_err = a_node.GetName() + ": " + a_err;
            return false;
        }
    for (const auto& child : a_desc.arrChildren)
    {
        Node* n = Node::Create(child.strName, &a_node);
        // Set before the child's own components are made, so they are created on a node that
        // already carries its final flag.
        if (!child.bActive)
            n->SetActive(false);
        if (!_Build(child, *n, a_err))
            return false;
    }
    return true;
}
} // namespace

Node* Template::Instantiate(Node* a_parent, std::string* a_err) const
{
    Node* root = Node::Create(m_root.strName, a_parent);
    if (!root)
    {
        if (a_err)
            *a_err = "no current scene to instantiate " + GetName() + " in";
        return nullptr;
    }
    root->SetActive(false);
    // Collected locally because a_err may be null, while _Build needs a string to write to.
    std::string err;
    if (!_Build(m_root, *root, err))
    {
        Node::DestroyImmediate(root);
        if (a_err)
            *a_err = "cannot instantiate " + GetName() + ": " + err;
        return nullptr;
    }
    root->SetActive(m_root.bActive);
    return root;
}

namespace bundle
{

namespace
{
// A missing key is success and leaves a_out alone, so the defaults of TemplateNode stand, such as
// a scale of 1, 1, 1.
bool _ReadVec3(const nlohmann::json& a_obj, const char* a_key, Vec3& a_out, std::string& a_err)
{
    auto it = a_obj.find(a_key);
    if (it == a_obj.end())
        return true;
    // The array and size tests must come first: indexing a const JSON array past its end is
    // undefined.
    if (!it->is_array() || it->size() != 3 || !(*it)[0].is_number() || !(*it)[1].is_number() ||
        !(*it)[2].is_number())
    {
        a_err = std::string("\"") + a_key + "\" is a list of three numbers";
        return false;
    }
    // Out-of-range values are clamped: a double beyond float range has no float value.
    auto f = [](const nlohmann::json& a_v)
    { return static_cast<float>(std::clamp(a_v.get<double>(), -3.0e38, 3.0e38)); };
    // For example, 1e39 is stored as 3.0e38, while 2.5 passes through unchanged.
    a_out = {f((*it)[0]), f((*it)[1]), f((*it)[2])};
    return true;
}

// Reads one node and recurses into its children. a_nCount is shared by the whole recursion, so the
// limit applies to the tree in total, not to one level or branch.
bool _ReadNode(const nlohmann::json& a_obj, TemplateNode& a_out, size_t& a_nCount, std::string& a_err)
{
    if (!a_obj.is_object())
    {
        a_err = "a node is a JSON object";
        return false;
    }
    // Counts before comparing: node number 65536 is still accepted and number 65537 stops the
    // decoding.
    if (++a_nCount > kMaxTemplateNodes)
    {
        a_err = "too many nodes";
        return false;
    }
    auto name = a_obj.find("name");
    if (name == a_obj.end() || !name->is_string())
    {
        a_err = "a node has a \"name\" string";
        return false;
    }
    a_out.strName = name->get<std::string>();
    if (auto tag = a_obj.find("tag"); tag != a_obj.end())
    {
        if (!tag->is_string())
        {
            a_err = "\"tag\" of " + a_out.strName + " is a string";
            return false;
        }
        a_out.strTag = tag->get<std::string>();
    }
    if (auto active = a_obj.find("active"); active != a_obj.end())
    {
        if (!active->is_boolean())
        {
            a_err = "\"active\" of " + a_out.strName + " is a boolean";
            return false;
        }
        a_out.bActive = active->get<bool>();
    }
    if (!_ReadVec3(a_obj, "position", a_out.localPosition, a_err) ||
        !_ReadVec3(a_obj, "rotation", a_out.localEulerAngles, a_err) ||
        !_ReadVec3(a_obj, "scale", a_out.localScale, a_err))
    {
        a_err = a_out.strName + ": " + a_err;
        return false;
    }
    if (auto comps = a_obj.find("components"); comps != a_obj.end())
    {
        if (!comps->is_array() || comps->size() > kMaxTemplateComponents)
        {
            a_err = "\"components\" of " + a_out.strName + " is a list of at most " +
                    std::to_string(kMaxTemplateComponents);
            return false;
        }
        for (const auto& c : *comps)
        {
            // The order matters, because operator[] on a const JSON object requires the key to
            // exist.
            if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
            {
                a_err = "a component of " + a_out.strName + " has a \"type\" string";
                return false;
            }
            TemplateComponent tc;
            tc.strType = c["type"].get<std::string>();
            // Without "fields" the factory still receives an empty object, so it can look up keys
            // without first testing for null.
            tc.fields = nlohmann::json::object();
            if (auto f = c.find("fields"); f != c.end())
            {
                if (!f->is_object())
                {
                    a_err = "\"fields\" of component " + tc.strType + " is an object";
                    return false;
                }
                tc.fields = *f;
            }
            a_out.arrComponents.push_back(std::move(tc));
        }
    }
    if (auto children = a_obj.find("children"); children != a_obj.end())
    {
        if (!children->is_array())
        {
            a_err = "\"children\" of " + a_out.strName + " is a list";
            return false;
        }
        // Reserving once keeps subtrees already read from being moved as the list grows. The
        // reference to back() stays valid during the recursion, which adds only to the child's own
        // lists.
        a_out.arrChildren.reserve(children->size());
        for (const auto& c : *children)
        {
            a_out.arrChildren.emplace_back();
            if (!_ReadNode(c, a_out.arrChildren.back(), a_nCount, a_err))
                return false;
        }
    }
    return true;
}
} // namespace

std::unique_ptr<Template> DecodeTemplate(const std::string& a_strName, std::string_view a_bytes,
                                         std::string& a_err)
{
    nlohmann::json doc;
    if (!ParseJson(a_bytes, doc, a_err))
        return nullptr;
    if (!doc.is_object() || !doc.contains("root"))
    {
        a_err = "a template is an object with a \"root\" node";
        return nullptr;
    }
    TemplateNode root;
    size_t count = 0;
    // On success count holds the number of nodes including the root, which becomes the template's
    // node count.
    if (!_ReadNode(doc["root"], root, count, a_err))
        return nullptr;
    return std::make_unique<Template>(a_strName, std::move(root), count);
}

// Appends to a_out without clearing it or dropping duplicates. An object's own reference comes
// before those nested inside it.
void CollectAssetReferences(const nlohmann::json& a_doc, std::vector<std::string>& a_out)
{
    if (a_doc.is_object())
    {
        if (auto it = a_doc.find("$asset"); it != a_doc.end() && it->is_string())
            a_out.push_back(it->get<std::string>());
        // The search goes on below an object that has "$asset", so references among its other
        // values are found too. Strings and numbers end the recursion.
        for (const auto& v : a_doc)
            CollectAssetReferences(v, a_out);
    }
    else if (a_doc.is_array())
        for (const auto& v : a_doc)
            CollectAssetReferences(v, a_out);
}

} // namespace bundle
} // namespace engine

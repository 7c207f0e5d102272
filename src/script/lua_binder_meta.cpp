// The API listing built from the binder's own metadata: JSON of every class, member and signature, and Lua
// annotation stubs generated from it.
#include "script/lua_binder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace cs::lua
{

namespace
{

nlohmann::json Signatures(const MethodInfo* a_m)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Overload& o : a_m->overloads)
        list.push_back(o.describe ? o.describe() : "(integer) -> integer");
    return list;
}

nlohmann::json Function(const MethodInfo* a_m)
{
    return {{"name", a_m->name}, {"doc", a_m->doc}, {"signatures", Signatures(a_m)}};
}

nlohmann::json Listing(const std::vector<ClassInfo*>& a_classes, const std::vector<MethodInfo*>& a_functions)
{
    nlohmann::json classes = nlohmann::json::array();
    for (const ClassInfo* cls : a_classes)
    {
        nlohmann::json c = {{"name", cls->fullName}, {"doc", cls->doc}};
        c["kind"] = cls->isEnum ? "enum" : (cls->isValue ? "value" : "class");
        nlohmann::json bases = nlohmann::json::array();
        for (const ClassInfo::Base& b : cls->bases)
            if (b.cls)
                bases.push_back(b.cls->fullName);
        c["bases"] = bases;
        nlohmann::json methods = nlohmann::json::array();
        for (const MethodInfo* m : cls->methods)
            methods.push_back(Function(m));
        c["methods"] = methods;
        nlohmann::json statics = nlohmann::json::array();
        for (const MethodInfo* m : cls->statics)
            statics.push_back(Function(m));
        c["statics"] = statics;
        nlohmann::json fields = nlohmann::json::array();
        for (const AccessorInfo* a : cls->accessors)
            fields.push_back({{"name", a->name},
                              {"doc", a->doc},
                              {"type", a->describe ? a->describe() : "any"},
                              {"writable", a->set != nullptr}});
        c["fields"] = fields;
        nlohmann::json values = nlohmann::json::object();
        for (const auto& [name, value] : cls->enumValues)
            values[name] = value;
        if (cls->isEnum)
            c["values"] = values;
        classes.push_back(c);
    }
    nlohmann::json functions = nlohmann::json::array();
    for (const MethodInfo* m : a_functions)
        functions.push_back({{"name", m->fullName}, {"doc", m->doc}, {"signatures", Signatures(m)}});
    return {{"classes", classes}, {"functions", functions}};
}

// "(integer, number) -> string" as the parameter list and result of an annotation.
void SplitSignature(const std::string& a_sig, std::vector<std::string>& a_params, std::string& a_result)
{
    const size_t close = a_sig.find(')');
    const std::string inner = a_sig.substr(1, close - 1);
    size_t start = 0;
    while (start < inner.size())
    {
        size_t comma = inner.find(", ", start);
        if (comma == std::string::npos)
            comma = inner.size();
        a_params.push_back(inner.substr(start, comma - start));
        start = comma + 2;
    }
    const size_t arrow = a_sig.find("-> ");
    a_result = arrow == std::string::npos ? "nil" : a_sig.substr(arrow + 3);
}

void AppendFunctionStub(std::string& a_out, const std::string& a_owner, const nlohmann::json& a_f,
                        bool a_bMethod)
{
    for (const auto& sig : a_f["signatures"])
    {
        std::vector<std::string> params;
        std::string result;
        SplitSignature(sig.get<std::string>(), params, result);
        if (!a_f["doc"].get<std::string>().empty())
            a_out += "--- " + a_f["doc"].get<std::string>() + "\n";
        std::string names;
        for (size_t i = 0; i < params.size(); ++i)
        {
            const std::string name = "a" + std::to_string(i + 1);
            a_out += "---@param " + name + " " + (params[i] == "bytes" ? "string" : params[i]) + "\n";
            names += (i ? ", " : "") + name;
        }
        if (result != "nil")
            a_out += "---@return " + (result == "bytes" ? std::string("string") : result) + "\n";
        a_out += "function " + a_owner + (a_bMethod ? ":" : ".") + a_f["name"].get<std::string>() + "(" +
                 names + ") end\n";
    }
}

} // namespace

std::string LuaBinder::GetApiListingJson() const
{
    return Listing(m_classes, m_functions).dump(2);
}

std::string LuaBinder::GetApiStubs() const
{
    const nlohmann::json listing = Listing(m_classes, m_functions);
    std::string out = "---@meta\n";
    for (const auto& c : listing["classes"])
    {
        const std::string name = c["name"];
        out += "\n";
        if (!c["doc"].get<std::string>().empty())
            out += "--- " + c["doc"].get<std::string>() + "\n";
        std::string bases;
        for (const auto& b : c["bases"])
            bases += (bases.empty() ? " : " : ", ") + b.get<std::string>();
        out += "---@class " + name + bases + "\n";
        for (const auto& f : c["fields"])
            out += "---@field " + f["name"].get<std::string>() + " " + f["type"].get<std::string>() +
                   (f["writable"].get<bool>() ? "" : " (read-only)") + "\n";
        if (c.contains("values"))
            for (const auto& [k, v] : c["values"].items())
                out += "---@field " + k + " integer " + std::to_string(v.get<long long>()) + "\n";
        out += name + " = {}\n";
        for (const auto& m : c["statics"])
            AppendFunctionStub(out, name, m, false);
        for (const auto& m : c["methods"])
            AppendFunctionStub(out, name, m, true);
    }
    for (const auto& f : listing["functions"])
    {
        nlohmann::json g = f;
        const std::string full = f["name"];
        const size_t dot = full.rfind('.');
        g["name"] = dot == std::string::npos ? full : full.substr(dot + 1);
        out += "\n";
        if (dot == std::string::npos)
        {
            std::string tmp;
            AppendFunctionStub(tmp, "_", g, false);
            for (size_t at = tmp.find("function _."); at != std::string::npos;
                 at = tmp.find("function _.", at))
                tmp.replace(at, 11, "function ");
            out += tmp;
        }
        else
            AppendFunctionStub(out, full.substr(0, dot), g, false);
    }
    return out;
}

namespace
{
// A Markdown table cell: pipes escaped, never empty.
std::string Cell(const std::string& a_s)
{
    std::string out;
    for (char c : a_s)
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out.empty() ? "-" : out;
}
// The anchor a Markdown renderer gives a class heading: lower case, punctuation other than "-" and "_"
// dropped ("cs.Foo_Bar" -> "csfoo_bar").
std::string Anchor(const std::string& a_s)
{
    std::string out;
    for (char c : a_s)
    {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            out += '-';
    }
    return out;
}
void AppendFunctions(std::string& a_out, const char* a_title, const nlohmann::json& a_list,
                     const std::string& a_call)
{
    if (a_list.empty())
        return;
    a_out += std::string("\n| ") + a_title + " | Signature | |\n|---|---|---|\n";
    for (const auto& m : a_list)
    {
        const std::string name = m["name"];
        const std::string doc = m["doc"];
        bool first = true;
        for (const auto& sig : m["signatures"])
        {
            a_out += "| `" + a_call + name + "` | `" + Cell(sig.get<std::string>()) + "` | " +
                     (first ? Cell(doc) : std::string("") + "(overload)") + " |\n";
            first = false;
        }
        if (m["signatures"].empty())
            a_out += "| `" + a_call + name + "` | - | " + Cell(doc) + " |\n";
    }
}
} // namespace

std::string LuaBinder::GetApiReference() const
{
    const nlohmann::json listing = Listing(m_classes, m_functions);
    std::string out =
        "# Script API reference\n\n"
        "Generated by `d2stubs --reference` from the binder's listing (docs/lua_api.json); do not edit.\n"
        "Methods are called with `:` on an instance, static functions with `.` on the class table.\n"
        "Signatures read `(parameter types) -> result type`.\n\n## Classes\n\n";
    std::string module = "\x01";
    for (const auto& c : listing["classes"])
    {
        const std::string name = c["name"];
        const size_t dot = name.find('.');
        const std::string m = dot == std::string::npos ? "(global)" : name.substr(0, dot);
        if (m != module)
        {
            module = m;
            out += "\n\n**" + module + "**: ";
        }
        else
            out += ", ";
        out += "[" + name + "](#" + Anchor(name) + ")";
    }
    out += "\n";
    for (const auto& c : listing["classes"])
    {
        const std::string name = c["name"];
        const std::string kind = c["kind"];
        out += "\n### " + name + "\n\n";
        out += "*" + kind + "*";
        std::string bases;
        for (const auto& b : c["bases"])
            bases += (bases.empty() ? "" : ", ") + std::string("[") + b.get<std::string>() + "](#" +
                     Anchor(b.get<std::string>()) + ")";
        if (!bases.empty())
            out += ", based on " + bases;
        if (!c["doc"].get<std::string>().empty())
            out += ": " + c["doc"].get<std::string>();
        out += "\n";
        if (!c["fields"].empty())
        {
            out += "\n| Field | Type | |\n|---|---|---|\n";
            for (const auto& f : c["fields"])
                out += "| `" + f["name"].get<std::string>() + "` | " + f["type"].get<std::string>() +
                       (f["writable"].get<bool>() ? "" : " (read-only)") + " | " + Cell(f["doc"]) + " |\n";
        }
        if (c.contains("values"))
        {
            std::vector<std::pair<long long, std::string>> values;
            for (const auto& [k, v] : c["values"].items())
                values.emplace_back(v.get<long long>(), k);
            std::sort(values.begin(), values.end());
            out += "\n| Value | Number |\n|---|---|\n";
            for (const auto& [v, k] : values)
                out += "| `" + k + "` | " + std::to_string(v) + " |\n";
        }
        AppendFunctions(out, "Static", c["statics"], name + ".");
        AppendFunctions(out, "Method", c["methods"], ":");
    }
    if (!listing["functions"].empty())
    {
        out += "\n## Functions\n";
        AppendFunctions(out, "Function", listing["functions"], "");
    }
    return out;
}

} // namespace cs::lua

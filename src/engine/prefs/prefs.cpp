// Preferences store on one JSON file, written atomically.
#include "engine/prefs/prefs.h"

#include "engine/fs/files.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

namespace engine
{
namespace
{
using Value = std::variant<std::string, int>;
// The transparent comparator lets find take a string_view without building a std::string.
std::map<std::string, Value, std::less<>> g_values;
// Empty means no store is open; _WriteThrough and Save both test for that.
std::filesystem::path g_path;

void _WriteThrough()
{
    // Without an open store, setters change memory only and report nothing.
    if (g_path.empty())
        return;
    std::string err;
    if (!Prefs::Save(&err))
        std::fprintf(stderr, "d2: preferences not saved: %s\n", err.c_str());
}
} // namespace

bool Prefs::Open(const std::filesystem::path& a_path, std::string* a_err)
{
    g_values.clear();
    // Set before anything can fail, so later changes are written to this path even after a missing
    // or malformed file.
    g_path = a_path;
    std::error_code ec;
    if (!std::filesystem::exists(a_path, ec))
        return true;
    std::string text;
    bool bOk = fs::ReadFile(a_path, text, a_err);
    if (bOk)
    {
        // With exceptions off, bad syntax yields a discarded value. That is not an object, so it
        // fails the test below just as a valid array would.
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_object())
        {
            for (auto it = j.begin(); it != j.end(); ++it)
            {
                if (it->is_string())
                    g_values[it.key()] = it->get<std::string>();
                else if (it->is_number_integer())
                {
                    // Read wide first so the range can be checked: 2147483647 is kept, 3000000000
                    // is skipped. Skipped entries are absent from the next save.
                    const auto v = it->get<long long>();
                    if (v >= INT32_MIN && v <= INT32_MAX)
                        g_values[it.key()] = static_cast<int>(v);
                }
            }
        }
        else
        {
            bOk = false;
            if (a_err)
                *a_err = "malformed preferences file " + a_path.string();
        }
    }
    if (!bOk)
    {
        g_values.clear();
        // Appending turns prefs.json into prefs.json.bad. Without the rename, the next
        // write-through would replace the bad file's contents.
        std::filesystem::path bad = a_path;
        bad += ".bad";
        std::filesystem::rename(a_path, bad, ec);
    }
    return bOk;
}

void Prefs::Close()
{
    g_values.clear();
    g_path.clear();
}

bool Prefs::HasKey(std::string_view a_key)
{
    return g_values.find(a_key) != g_values.end();
}

// No conversion between kinds: a key holding the int 5 gives a_default here.
std::string Prefs::GetString(std::string_view a_key, std::string_view a_default)
{
    auto it = g_values.find(a_key);
    if (it == g_values.end() || !std::holds_alternative<std::string>(it->second))
        return std::string(a_default);
    return std::get<std::string>(it->second);
}

int Prefs::GetInt(std::string_view a_key, int a_default)
{
    auto it = g_values.find(a_key);
    if (it == g_values.end() || !std::holds_alternative<int>(it->second))
        return a_default;
    return std::get<int>(it->second);
}

void Prefs::SetString(std::string_view a_key, std::string_view a_value)
{
    g_values.insert_or_assign(std::string(a_key), Value(std::string(a_value)));
    _WriteThrough();
}

void Prefs::SetInt(std::string_view a_key, int a_value)
{
    g_values.insert_or_assign(std::string(a_key), Value(a_value));
    _WriteThrough();
}

void Prefs::DeleteKey(std::string_view a_key)
{
    auto it = g_values.find(a_key);
    // An absent key changes nothing, so the file is not rewritten.
    if (it == g_values.end())
        return;
    g_values.erase(it);
    _WriteThrough();
}

void Prefs::DeleteAll()
{
    // The path stays set, so the file is rewritten as an empty object, not removed.
    g_values.clear();
    _WriteThrough();
}

bool Prefs::Save(std::string* a_err)
{
    if (g_path.empty())
    {
        if (a_err)
            *a_err = "preferences store not opened";
        return false;
    }
    // A default json value is null, which Open would reject as malformed; starting from an object
    // keeps an empty store loadable.
    nlohmann::json j = nlohmann::json::object();
    for (auto& [k, v] : g_values)
    {
        if (std::holds_alternative<std::string>(v))
            j[k] = std::get<std::string>(v);
        else
            j[k] = std::get<int>(v);
    }
    // Strings must be valid UTF-8, since dump throws on other bytes.
    return fs::AtomicWriteFile(g_path, j.dump(1), a_err);
}

} // namespace engine

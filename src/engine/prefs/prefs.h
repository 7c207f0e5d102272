// The preferences store: string and int values by key, kept in one file in the persistent folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine
{

// Every change is written through at once (atomically), so nothing set is lost on a crash. A string key and
// an int key of the same name are one key: setting one kind replaces the other. Main thread only.
class Prefs
{
public:
    // Loads the store from a_path (normally PersistentPath()/"prefs.json"). A missing file is an empty store;
    // an unreadable or malformed one is kept aside as "<name>.bad" and the store starts empty. Returns false
    // with a_err set in that case.
    static bool Open(const std::filesystem::path& a_path, std::string* a_err = nullptr);
    // Forgets the loaded values (the file stays).
    static void Close();

    static bool HasKey(std::string_view a_key);
    static std::string GetString(std::string_view a_key, std::string_view a_default = "");
    static int GetInt(std::string_view a_key, int a_default = 0);
    static void SetString(std::string_view a_key, std::string_view a_value);
    static void SetInt(std::string_view a_key, int a_value);
    static void DeleteKey(std::string_view a_key);
    static void DeleteAll();
    // Writes the store now. False (with a_err) when the file cannot be written; values stay in memory.
    static bool Save(std::string* a_err = nullptr);
};

} // namespace engine

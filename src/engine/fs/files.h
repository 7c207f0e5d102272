// Files: the read-only data folder and the persistent folder given by the host, and safe file replacement.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine::fs
{

// The shipped content (read-only). Empty until the host sets it.
const std::filesystem::path& DataPath();
void SetDataPath(std::filesystem::path a_path);
// The app's writable folder (downloads, records, logs, preferences). Empty until the host sets it.
const std::filesystem::path& PersistentPath();
void SetPersistentPath(std::filesystem::path a_path);

// Reads a whole file. False, with a_err set, when it cannot be read.
bool ReadFile(const std::filesystem::path& a_path, std::string& a_out, std::string* a_err = nullptr);

// Replaces a file so that a crash at any point leaves either the old or the new content, never a mix:
// writes a temp file in the same folder, flushes it to disk, renames it over the target and flushes the
// folder. False, with a_err set, on failure (the old file stays as it was and the temp file is removed).
bool AtomicWriteFile(const std::filesystem::path& a_path, std::string_view a_bytes,
                     std::string* a_err = nullptr);

// The temp-file suffix AtomicWriteFile uses; leftovers of a killed run end with it.
inline constexpr std::string_view kTempSuffix = ".d2tmp";

} // namespace engine::fs

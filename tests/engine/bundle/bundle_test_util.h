// Helpers of the bundle store tests: a scratch folder, bundles written by the tests, small PNG pictures.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bundle_test
{

using Entries = std::vector<std::pair<std::string, std::string>>;

// A fresh folder under the system temp folder, removed when the test ends.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Zip bytes holding the entries (names stored exactly as given).
std::string ZipBytes(const Entries& a_entries);
// Writes a file, creating its folders.
void WriteFile(const std::filesystem::path& a_path, const std::string& a_bytes);
// A PNG of a_w x a_h pixels, every pixel the given RGBA colour.
std::string PngBytes(int a_w, int a_h, unsigned a_rgba = 0xff0000ffu);

} // namespace bundle_test

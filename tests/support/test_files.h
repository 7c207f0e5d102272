// Small file helpers of the tests: whole files written and read back, and incompressible bytes. Standard
// library only, so tests of the tools (which do not link the framework) can use them too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace d2test
{

// Writes the bytes, creating the parent folders.
inline void WriteFile(const std::filesystem::path& a_path, const std::string& a_bytes)
{
    std::filesystem::create_directories(a_path.parent_path());
    std::ofstream(a_path, std::ios::binary) << a_bytes;
}

// The whole file; "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Incompressible bytes (a bundle holding them stays as large as they are), the same for the same seed.
inline std::string Noise(size_t a_n, uint32_t a_seed)
{
    std::mt19937 rng(a_seed);
    std::string s(a_n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace d2test

// Helpers of the bundle store tests.
#include "bundle_test_util.h"

#include "engine/bundle/archive.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace bundle_test
{

namespace
{
// Builds the inputs of the bundle tests: scratch folders, zip archives made with the engine's own
// ArchiveWriter, and single-colour PNGs. ZipBytes and PngBytes return strings, which WriteFile can
// put under a ScratchDir's path for a store to open. This counter, together with the process id,
// keeps folder names apart between instances and between test processes running at once.
std::atomic<int> g_nSerial{0};
}

ScratchDir::ScratchDir()
{
    m_path = std::filesystem::temp_directory_path() /
             ("d2_bundle_test_" + std::to_string(::getpid()) + "_" + std::to_string(g_nSerial++));
    // An earlier process with the same id may have left this folder behind, so the test starts by
    // emptying it.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code overload does not throw on a filesystem error; an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(m_path, ec);
}

std::string ZipBytes(const Entries& a_entries)
{
    engine::bundle::ArchiveWriter writer;
    for (const auto& [name, bytes] : a_entries)
        writer.Add(name, bytes);
    std::string out, err;
    if (!writer.Finish(out, err))
        throw std::runtime_error(err);
    return out;
}

void WriteFile(const std::filesystem::path& a_path, const std::string& a_bytes)
{
    std::filesystem::create_directories(a_path.parent_path());
    std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
    out.write(a_bytes.data(), static_cast<std::streamsize>(a_bytes.size()));
}

std::string PngBytes(int a_w, int a_h, unsigned a_rgba)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(a_w * a_h) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        // Channels are taken from the top byte down, so 0x11223344 gives 0x11, 0x22, 0x33, 0x44 on
        // a machine of either byte order.
        pixels[i] = static_cast<unsigned char>(a_rgba >> 24);
        pixels[i + 1] = static_cast<unsigned char>(a_rgba >> 16);
        pixels[i + 2] = static_cast<unsigned char>(a_rgba >> 8);
        pixels[i + 3] = static_cast<unsigned char>(a_rgba);
    }
    std::string out;
    stbi_write_png_to_func(
        [](void* a_ctx, void* a_data, int a_size) {
            static_cast<std::string*>(a_ctx)->append(static_cast<const char*>(a_data),
                                                     static_cast<size_t>(a_size));
        },
        &out, a_w, a_h, 4, pixels.data(), a_w * 4);
    return out;
}

} // namespace bundle_test

// Replays corpus folders through a fuzz target with the ordinary compiler, so the corpus runs under ctest
// (and under the sanitizers in a sanitizer build) without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_data, size_t a_size);

int main(int a_argc, char** a_argv)
{
    if (a_argc < 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", a_argv[0]);
        return 2;
    }
    size_t count = 0;
    for (int i = 1; i < a_argc; ++i)
    {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(a_argv[i]))
            if (e.is_regular_file())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
        {
            std::ifstream in(f, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count > 0 ? 0 : 1;
}

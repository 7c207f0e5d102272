// d2pack: packing a media folder from scratch against repacking it unchanged (the incremental path).
#include "packer.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
namespace stdfs = std::filesystem;

// A media folder of 20 bundles with 30 scripts, a data asset and a template each.
struct Media
{
    // The path is the same on every run, so leftovers of an interrupted one are deleted first.
    // Writes 20 * (30 + 2) = 640 files; a script's text depends only on f, so Script3.lua
    // multiplies by 3 in all 20 modules.
    Media()
    {
        root = stdfs::temp_directory_path() / "d2bench-pack";
        stdfs::remove_all(root);
        for (int b = 0; b < 20; ++b)
        {
            const stdfs::path dir = root / "media" / "Game" / ("Module" + std::to_string(b));
            stdfs::create_directories(dir);
            for (int f = 0; f < 30; ++f)
                std::ofstream(dir / ("Script" + std::to_string(f) + ".lua"))
                    << "local M = {}\nfunction M.f(x) return x * " << f << " end\nreturn M\n";
            std::ofstream(dir / "Config.asset") << R"({"$class": "Config", "m_nValue": )" << b << "}";
            std::ofstream(dir / "Panel.prefab")
                << R"({"root": {"name": "Panel)" << b << R"(", "children": []}})";
        }
    }
    ~Media()
    {
        // With an error_code remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    // The log goes to a string stream, so console output does not enter the timing. Callers pass a
    // folder under root but beside media, so the output is not among the input and goes away with
    // root.
    bool Pack(const stdfs::path& a_out)
    {
        d2pack::PackOptions o;
        o.mediaDir = root / "media";
        o.outDir = a_out;
        d2pack::PackResult r;
        std::ostringstream log;
        std::string err;
        return d2pack::Pack(o, log, r, err);
    }
    stdfs::path root;
};

void BM_PackCold(benchmark::State& state)
{
    Media m;
    for (auto _ : state)
    {
        // Deleting the previous output is left out of the time, yet has to happen on each pass, or
        // the pack would find earlier results to reuse.
        state.PauseTiming();
        stdfs::remove_all(m.root / "out");
        state.ResumeTiming();
        if (!m.Pack(m.root / "out"))
            state.SkipWithError("pack failed");
    }
}
BENCHMARK(BM_PackCold)->Unit(benchmark::kMillisecond);

void BM_PackIncrementalUnchanged(benchmark::State& state)
{
    Media m;
    // This untimed pack fills the output folder, so even the first timed pass is a repack. If it
    // fails, SkipWithError keeps the loop below from running.
    if (!m.Pack(m.root / "out"))
        state.SkipWithError("pack failed");
    for (auto _ : state)
        if (!m.Pack(m.root / "out"))
            state.SkipWithError("pack failed");
}
BENCHMARK(BM_PackIncrementalUnchanged)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

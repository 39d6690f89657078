// Extracting a WIM (LZX and XPRESS) beside "wimlib-imagex apply" of the same
// file, both to tmpfs (/dev/shm) in one run: a 75 MB file of mixed program
// and text bytes, and a tree of 5,000 small files. Ours is the extraction
// job over the opened document, as the user gets it, decoding on one thread
// (the calling thread decodes every chunk) and with its chunks decoded on
// every core. wimlib-imagex apply has no thread option (it takes no
// --threads) and decodes on the one thread it runs on, so it is the peer of
// both rows. Each figure is the median of five runs, ours and wimlib's taken
// in turn; goal for both rows: at most 0.8 of wimlib's time.
// Then the decoders alone, on one thread: the same 75 MB cut into 32 KB
// chunks, each compressed by libwim (wimlib_compress), decoded by ours and by
// libwim's wimlib_decompress from memory (s/GB of output; goal 1.0).
// QV_BENCH_MB changes the big file's size.

#include "bench/bench_support.h"
#include "bench/extract_job_run.h"
#include <benchmark/benchmark.h>
#ifdef QV_HAVE_LIBWIM
#include <wimlib.h>
#endif
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/lzx_decoder.h"
#include "codecs/xpress_decoder.h"
#include "app/other_openers.h"
#include "filesystems/wim/wim_archive.h"

extern "C" char** environ;

namespace {

using qvbench::RunQuiet;
using qvbench::Seconds;

namespace fs = std::filesystem;

// Runs of each side per row, taken in turn; the rows hold their medians. The
// small rows last a tenth of a second, where a shared machine's noise needs
// more than three.
constexpr int kRuns = 5;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Fixture {
    fs::path dir;
    fs::path out;
    Fixture() {
        dir = qvbench::MakeBenchFolder();
        // Written to memory (bench/run names a folder of /dev/shm of its own).
        const char* shm = std::getenv("QV_BENCH_SHM");
        const std::string made = qvbench::MakeBenchFolder(shm && *shm ? shm : "/dev/shm");
        out = made.empty() ? dir / "out" : fs::path(made);
        const char* mb = std::getenv("QV_BENCH_MB");
        const long megabytes = mb && *mb ? std::atol(mb) : 75;
        const std::string d = "'" + dir.string() + "'";
        // Program bytes and text, as an installation image holds them.
        RunQuiet("mkdir -p " + d + "/big " + d + "/small && cd " + d +
                 " && { for f in /usr/bin/* /usr/lib/x86_64-linux-gnu/*.so*; do cat \"$f\"; seq 1 3000; done; }"
                 " 2>/dev/null | head -c " + std::to_string(megabytes) + "M > big/file" +
                 " && for i in $(seq 1 50); do mkdir -p small/d$i; for j in $(seq 1 100); do" +
                 " seq $i $j 4000 > small/d$i/f$j; done; done");
        for (const char* kind : {"LZX", "XPRESS"})
            for (const char* tree : {"big", "small"})
                RunQuiet("cd " + d + " && wimlib-imagex capture " + tree + " " + tree + "_" + kind +
                         ".wim x --compress=" + kind + " >/dev/null");
        sync();
    }
    ~Fixture() {
        fs::remove_all(dir);
        fs::remove_all(out);
    }
};

Fixture& TheFixture() {
    static const bool installed = (app::InstallReaders(), true);
    (void)installed;
    static Fixture f;
    return f;
}

// The WIM opened as the program opens it and every file extracted by the
// extraction job, as the user gets it.
double Ours(const std::string& wim, const fs::path& dest, uint32_t threads) {
    return Seconds([&] {
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(wim), false, true, false));
        if (!doc || !doc->wimState) std::abort();
        doc->wimState->decodeThreads = threads;
        if (!qvbench::ExtractRootWithTheJob(*doc, dest)) std::abort();
    });
}

void Compare(benchmark::State& state, const char* tree, const char* kind) {
    Fixture& f = TheFixture();
    const std::string wim = (f.dir / (std::string(tree) + "_" + kind + ".wim")).string();
    std::vector<double> wimlib, single, every;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            fs::remove_all(f.out / "w");
            wimlib.push_back(Seconds([&] {
                RunQuiet("wimlib-imagex apply '" + wim + "' 1 '" + (f.out / "w").string() + "' >/dev/null");
            }));
            fs::remove_all(f.out / "w");
            fs::remove_all(f.out / "o1");
            single.push_back(Ours(wim, f.out / "o1", 1));
            fs::remove_all(f.out / "o1");
            fs::remove_all(f.out / "on");
            every.push_back(Ours(wim, f.out / "on", 0));
            fs::remove_all(f.out / "on");
        }
    }
    state.counters["wimlib_s"] = Median(wimlib);
    state.counters["ours_1thread_s"] = Median(single);
    state.counters["ours_cores_s"] = Median(every);
    state.counters["ratio_1thread"] = Median(single) / Median(wimlib);
    state.counters["ratio_cores"] = Median(every) / Median(wimlib);
    const std::string row = std::string("WIM apply ") + tree + " " + kind;
    qvbench::TableRow(row + " one thread", Median(single), "wimlib-imagex apply", Median(wimlib), 0.8);
    qvbench::TableRow(row + " every core", Median(every), "wimlib-imagex apply", Median(wimlib), 0.8);
}

// The big file's chunks as libwim compressed them (those it could not make
// smaller are left out: WIM stores them as they are, no decoder sees them).
struct CompressedChunks {
    std::vector<std::vector<uint8_t>> stored;
    std::vector<std::vector<uint8_t>> original;
    size_t bytes = 0;
};

#ifdef QV_HAVE_LIBWIM
CompressedChunks Compress(const fs::path& file, wimlib_compression_type kind) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CompressedChunks c;
    wimlib_compressor* compressor = nullptr;
    if (wimlib_create_compressor(kind, 32768, 0, &compressor) != 0) std::abort();
    std::vector<uint8_t> buffer(32768);
    for (size_t at = 0; at < all.size(); at += 32768) {
        const size_t n = std::min<size_t>(32768, all.size() - at);
        const size_t made = wimlib_compress(all.data() + at, n, buffer.data(), n - 1, compressor);
        if (made == 0) continue;
        c.stored.emplace_back(buffer.begin(), buffer.begin() + long(made));
        c.original.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
        c.bytes += n;
    }
    wimlib_free_compressor(compressor);
    return c;
}
#endif

void DecoderAlone(benchmark::State& state, const char* kind) {
    Fixture& f = TheFixture();
    const bool lzx = std::string(kind) == "LZX";
    double ours = 0, theirs = 0;
#ifdef QV_HAVE_LIBWIM
    const wimlib_compression_type type = lzx ? WIMLIB_COMPRESSION_TYPE_LZX : WIMLIB_COMPRESSION_TYPE_XPRESS;
    const CompressedChunks c = Compress(f.dir / "big/file", type);
    wimlib_decompressor* decompressor = nullptr;
    if (c.stored.empty() || wimlib_create_decompressor(type, 32768, &decompressor) != 0) std::abort();
    auto lzxDecoder = std::make_unique<codecs::LzxDecoder>();
    auto xpressDecoder = std::make_unique<codecs::XpressDecoder>();
    std::vector<uint8_t> out(32768);
    std::vector<double> oursRuns, theirRuns;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            oursRuns.push_back(Seconds([&] {
                for (size_t i = 0; i < c.stored.size(); ++i) {
                    std::span<uint8_t> to(out.data(), c.original[i].size());
                    if (!(lzx ? lzxDecoder->DecodeChunk(c.stored[i], to) : xpressDecoder->DecodeChunk(c.stored[i], to)))
                        std::abort();
                }
            }));
            theirRuns.push_back(Seconds([&] {
                for (size_t i = 0; i < c.stored.size(); ++i)
                    if (wimlib_decompress(c.stored[i].data(), c.stored[i].size(), out.data(), c.original[i].size(),
                                          decompressor) != 0)
                        std::abort();
            }));
        }
    }
    // Both decode every chunk to its source.
    for (size_t i = 0; i < c.stored.size(); ++i) {
        std::span<uint8_t> to(out.data(), c.original[i].size());
        if (!(lzx ? lzxDecoder->DecodeChunk(c.stored[i], to) : xpressDecoder->DecodeChunk(c.stored[i], to)) ||
            !std::equal(to.begin(), to.end(), c.original[i].begin()))
            std::abort();
    }
    wimlib_free_decompressor(decompressor);
    const double gigabytes = double(c.bytes) / 1e9;
    ours = Median(oursRuns) / gigabytes;
    theirs = Median(theirRuns) / gigabytes;
#else
    (void)f;
    for (auto _ : state) {
    }
#endif
    state.counters["ours_s_per_GB"] = ours;
    state.counters["libwim_s_per_GB"] = theirs;
    qvbench::TableRow(std::string(lzx ? "LZX" : "XPRESS") + " decode alone one thread", ours,
                      "libwim wimlib_decompress", theirs, 1.0, "s/GB");
}

BENCHMARK_CAPTURE(Compare, big_lzx, "big", "LZX")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compare, big_xpress, "big", "XPRESS")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compare, small_lzx, "small", "LZX")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compare, small_xpress, "small", "XPRESS")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecoderAlone, lzx, "LZX")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecoderAlone, xpress, "XPRESS")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The deflate variant and CRC-32 side by side with zlib and libdeflate in one
// run, then the ratios: CRC-32 and decoder throughput (ours / zlib), encoder
// throughput and output size against zlib level 6; for the table, decoding
// against libdeflate's decompressor and encoding against its level 6 (the
// size held to within 0.5 % of zlib -6's).
//
// Corpus: the project's sources, the head of a tar of /usr/share/doc, random
// bytes, zeros and 1-byte inputs.

#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef QV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "codecs/crc32.h"
#include "codecs/deflate_decoder.h"
#include "codecs/deflate_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file into memory. A path that cannot be opened gives an empty buffer rather than
// an error, so a missing corpus file just adds nothing.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A non-empty QV_SOURCE_DIR wins outright. Otherwise it walks up from the running executable's
// folder to the first CMakeCache.txt that names CMAKE_HOME_DIRECTORY and returns that value. If
// canonical fails or nothing is found, it falls back to "." (the current directory); the
// filesystem root itself is never checked.
std::string SourceRoot() {
    if (const char* root = std::getenv("QV_SOURCE_DIR"); root && *root) return root;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe", ec).parent_path();
    for (; !ec && !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        const Bytes cache = ReadFile((dir / "CMakeCache.txt").string());
        const std::string text(cache.begin(), cache.end());
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        const size_t at = text.find(key);
        if (at == std::string::npos) continue;
        // Takes the text between the key and the end of its line. For example,
        // "CMAKE_HOME_DIRECTORY:INTERNAL=/src\n" yields "/src". With no newline, find returns
        // npos, the length becomes huge, and substr clamps it to the end of the text.
        return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    }
    return ".";
}

// Concatenates every .cpp, .h, .txt and .md file under the source root. Any path containing
// "/.git" or "/build" as a substring is skipped, so "/buildx" is dropped too. An iteration error
// ends the walk early and keeps what was gathered so far.
Bytes Sources() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(SourceRoot(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().string();
        if (name.find("/.git") != std::string::npos || name.find("/build") != std::string::npos) continue;
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".txt" || ext == ".md"))
            files.push_back(it->path());
    }
    // Sorting makes the corpus the same byte sequence on every run, whatever order the directory
    // walk happened to return.
    std::sort(files.begin(), files.end());
    Bytes all;
    for (const auto& f : files) {
        const Bytes b = ReadFile(f.string());
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// Returns the first `cap` bytes of a tar of /usr/share/doc, or an empty buffer on failure. mkstemp
// reserves a unique name; the descriptor is closed so the shell redirect can write that file.
Bytes DocTar(size_t cap) {
    char name[] = "/tmp/qv-deflate-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    const std::string cmd = "tar -cf - -C /usr/share doc 2>/dev/null | head -c " + std::to_string(cap) + " > " + name;
    // A pipeline's exit status is that of head. A failing tar is therefore not caught here and may
    // just yield fewer bytes.
    if (std::system(cmd.c_str()) != 0) return {};
    Bytes b = ReadFile(name);
    std::remove(name);
    return b;
}

// Built once and shared by all benchmarks. `inputs` holds the raw data, `ours` holds each input
// compressed at level 0 for the decoder benchmarks, and `total` is the input byte count used for
// throughput.
struct Corpus {
    std::vector<Bytes> inputs;
    std::vector<Bytes> ours;   // variant-0 streams of the inputs
    size_t total = 0;
    Corpus() {
        inputs.push_back(Sources());
        inputs.push_back(DocTar(8 << 20));
        Bytes random(1 << 20);
        std::mt19937 rng(1);
        for (auto& x : random) x = static_cast<uint8_t>(rng());
        inputs.push_back(std::move(random));
        inputs.push_back(Bytes(1 << 20, 0));
        // Sixty-four one-byte inputs, with values 0 through 63, exercise the per-call overhead of
        // tiny streams.
        for (int i = 0; i < 64; ++i) inputs.push_back(Bytes{static_cast<uint8_t>(i)});
        for (const Bytes& in : inputs) {
            total += in.size();
            // The 64 KiB of slack leaves room for inputs that do not shrink, such as the random
            // block or a single byte.
            Bytes out(in.size() + 65536);
            const int64_t n = codecs::DeflateCompressBlock(in.data(), out.data(), in.size(), 0, out.size());
            // A zero or negative result leaves an empty stream. Decoding that stream then fails
            // the size check in the decoder benchmarks unless the input was empty too.
            out.resize(n > 0 ? static_cast<size_t>(n) : 0);
            ours.push_back(std::move(out));
        }
    }
};

// Each benchmark calls this before its timing loop, so building the corpus, including the tar and
// the directory walk, is never timed.
const Corpus& TheCorpus() {
    static const Corpus corpus;
    return corpus;
}

// Filled by RatioReporter and by the encoder benchmarks during the runs, then read by main
// afterwards. They are keyed by benchmark function name and by encoder label respectively.
std::map<std::string, double> g_bytesPerSecond;
std::map<std::string, double> g_outputBytes;

// Uses the same seed-2 bytes as Crc32Zlib, so both checksums run over identical data.
void Crc32Ours(benchmark::State& state) {
    Bytes b(65536);
    std::mt19937 rng(2);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(codecs::Crc32(b.data(), b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void Crc32Zlib(benchmark::State& state) {
    Bytes b(65536);
    std::mt19937 rng(2);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void InflateOurs(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    auto decoder = std::make_unique<codecs::DeflateDecoder>();
    Bytes out(16 << 20);
    for (auto _ : state) {
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            // Every decode must return exactly the original input size. Any other count marks the
            // benchmark as failed.
            const int64_t n = codecs::DeflateDecompressSized(*decoder, c.ours[i].data(), out.data(),
                                                                 c.ours[i].size(), static_cast<int64_t>(out.size()));
            if (n != static_cast<int64_t>(c.inputs[i].size())) state.SkipWithError("decode failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.total));
}

void InflateZlib(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(16 << 20);
    z_stream s{};
    // A windowBits of -15 makes zlib read raw deflate streams with no zlib header or trailer. This
    // is how it decodes the variant's streams directly.
    inflateInit2(&s, -15);
    for (auto _ : state) {
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            // Resetting instead of re-initialising keeps zlib's setup and allocation cost out of
            // the timed loop, to match how our reusable decoder is timed.
            inflateReset(&s);
            s.next_in = const_cast<uint8_t*>(c.ours[i].data());
            s.avail_in = static_cast<uInt>(c.ours[i].size());
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            // One Z_FINISH call must consume the whole stream. Anything short of Z_STREAM_END
            // counts as failure.
            if (inflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib decode failed");
        }
    }
    inflateEnd(&s);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.total));
}

void DeflateOurs(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(16 << 20);
    double size = 0;
    for (auto _ : state) {
        // The size is reset on each iteration, so the counter reports one pass over the corpus,
        // not a running total.
        size = 0;
        for (const Bytes& in : c.inputs)
            size += static_cast<double>(codecs::DeflateCompressBlock(in.data(), out.data(), in.size(), 0, out.size()));
    }
    state.counters["out_bytes"] = size;
    g_outputBytes["ours"] = size;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.total));
}

void DeflateZlib6(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(16 << 20);
    z_stream s{};
    // Level 6, raw deflate, memLevel 8, default strategy: the same settings as "gzip -6", minus
    // the container framing.
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    double size = 0;
    for (auto _ : state) {
        size = 0;
        for (const Bytes& in : c.inputs) {
            deflateReset(&s);
            s.next_in = const_cast<uint8_t*>(in.data());
            s.avail_in = static_cast<uInt>(in.size());
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            deflate(&s, Z_FINISH);
            // deflateReset sets total_out back to zero, so this is the size of this input alone.
            size += static_cast<double>(s.total_out);
        }
    }
    deflateEnd(&s);
    state.counters["out_bytes"] = size;
    g_outputBytes["zlib6"] = size;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.total));
}

#ifdef QV_HAVE_LIBDEFLATE
void InflateLibdeflate(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(16 << 20);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            size_t n = 0;
            // Fails if libdeflate rejects the stream or decodes to a different length than the
            // original.
            if (libdeflate_deflate_decompress(d, c.ours[i].data(), c.ours[i].size(), out.data(), out.size(), &n) !=
                    LIBDEFLATE_SUCCESS ||
                n != c.inputs[i].size())
                state.SkipWithError("libdeflate decode failed");
        }
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.total));
}

void DeflateLibdeflate6(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(16 << 20);
    libdeflate_compressor* e = libdeflate_alloc_compressor(6);
    double size = 0;
    for (auto _ : state) {
        size = 0;
        for (const Bytes& in : c.inputs)
            size += double(libdeflate_deflate_compress(e, in.data(), in.size(), out.data(), out.size()));
    }
    libdeflate_free_compressor(e);
    state.counters["out_bytes"] = size;
    g_outputBytes["libdeflate6"] = size;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.total));
}
// These are registered only when libdeflate is available. Without them, secondsPerGb returns 0 for
// their table rows.
BENCHMARK(InflateLibdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(DeflateLibdeflate6)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(Crc32Ours);
BENCHMARK(Crc32Zlib);
BENCHMARK(InflateOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(DeflateOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DeflateZlib6)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's median throughput (its only run's when it is run
// once) for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records bytes_per_second from the median aggregate, or from the lone iteration run when
    // there is only one repetition. It then hands all runs to the ordinary console output.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            auto it = r.counters.find("bytes_per_second");
            if ((median || single) && it != r.counters.end()) g_bytesPerSecond[r.run_name.function_name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Prints nothing if either benchmark did not run, for example when it was filtered out. Because
// both sides are throughputs, a value above 1 means ours is faster.
void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) {
    if (!g_bytesPerSecond.count(ours) || !g_bytesPerSecond.count(theirs)) return;
    std::printf("%-36s %.2fx\n", what, g_bytesPerSecond[ours] / g_bytesPerSecond[theirs]);
}

}  // namespace

int main(int argc, char** argv) {
    // Five runs of each, in shuffled order so that a change of the machine's
    // load falls on every side alike; the table takes the medians. Flags on
    // the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    // Mutable char arrays are used because benchmark::Initialize takes non-const char* arguments.
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    int count = static_cast<int>(args.size());
    // The trailing null keeps the argv convention, while count covers only the real arguments.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    PrintRatio("Crc32 / zlib crc32 (64 KB)", "Crc32Ours", "Crc32Zlib");
    PrintRatio("decoder / zlib inflate", "InflateOurs", "InflateZlib");
    PrintRatio("encoder / zlib level 6 (speed)", "DeflateOurs", "DeflateZlib6");
    // A value below 1 means our encoder's output is smaller than zlib's at level 6.
    if (g_outputBytes.count("ours") && g_outputBytes.count("zlib6"))
        std::printf("%-36s %.4f\n", "encoder / zlib level 6 (size)", g_outputBytes["ours"] / g_outputBytes["zlib6"]);
    // The table compares times per GB of input (lower is better).
    auto secondsPerGb = [](const std::string& name) {
        const auto it = g_bytesPerSecond.find(name);
        // Converts throughput to seconds per GB. For example, 500e6 bytes per second gives 1e9 /
        // 500e6 = 2 s/GB. A missing or zero throughput gives 0.
        return it != g_bytesPerSecond.end() && it->second > 0 ? 1e9 / it->second : 0.0;
    };
    qvbench::TableRow("deflate variant decode", secondsPerGb("InflateOurs"), "libdeflate", secondsPerGb("InflateLibdeflate"),
                      1.0, "s/GB");
    qvbench::TableRow("deflate variant encode", secondsPerGb("DeflateOurs"), "libdeflate -6",
                      secondsPerGb("DeflateLibdeflate6"), 1.0, "s/GB");
    // operator[] yields 0 when an encoder benchmark did not run. The 1.005 limit is the 0.5 % size
    // allowance.
    qvbench::TableRow("deflate variant encoded size", g_outputBytes["ours"], "zlib -6", g_outputBytes["zlib6"], 1.005,
                      "B");
    benchmark::Shutdown();
    return 0;
}

// Extracting every file of an ext2 volume holding 1 GiB of files (made by
// mke2fs -d, 4 KiB blocks) into a folder through the extraction job (which
// has the kernel copy each file's block runs), timed in the same run as
// "debugfs -R 'rdump / DIR'" on the same volume. The counters give each time
// and our ratio to debugfs, each the median of the runs (goal: at most 1.0).
// QV_BENCH_EXT2_MB shrinks the volume's data.

#include "bench/bench_support.h"
#include "bench/extract_job_run.h"
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/other_openers.h"
#include "foundation/file_io.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"

extern "C" char** environ;

namespace {

using qvbench::RunQuiet;
using qvbench::Seconds;
using qvbench::Median;


uint64_t DataBytes() {
    const char* mb = std::getenv("QV_BENCH_EXT2_MB");
    return (mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
}

struct BenchVolume {
    std::filesystem::path dir;
    std::string image;
    BenchVolume() {
        dir = qvbench::MakeBenchFolder();
        const std::filesystem::path tree = dir / "tree";
        qvbench::MakeMixedTree(tree, DataBytes());
        image = (dir / "volume.img").string();
        const std::string size = std::to_string(DataBytes() / (1 << 20) * 11 / 10 + 64) + "M";
        if (std::system(("mke2fs -q -F -t ext2 -b 4096 -d '" + tree.string() + "' '" + image + "' " + size).c_str()) != 0) {
            image.clear();
        }
        std::filesystem::remove_all(tree);
        sync();
    }
    ~BenchVolume() { std::filesystem::remove_all(dir); }
};

void BM_ExtractExt2Volume(benchmark::State& state) {
    static BenchVolume volume;
    if (volume.image.empty()) {
        state.SkipWithError("mke2fs failed");
        return;
    }
    app::InstallReaders();
    std::vector<double> ours, debugfs;
    int peerFailed = 0;   // a peer that failed leaves its figure out: the row then fails
    uint64_t bytes = 0;
    const std::filesystem::path out = volume.dir / "out";
    int round = 0;
    for (auto _ : state) {
        // Each side starts on an empty, synced folder; the two take turns to
        // go first, so neither is always billed for the other's clean-up.
        const auto runOurs = [&] {
            std::filesystem::remove_all(out);
            sync();
            bool done = false;
            const double t = Seconds([&] {
                done = qvbench::ExtractWithTheJob(volume.image, out, [](const image::ImageContext& doc) {
                    return bool(doc.ext2State);
                });
            });
            bytes = done ? qvbench::FolderBytes(out) : 0;
            state.SetIterationTime(t);
            ours.push_back(t);
        };
        const auto runPeer = [&] {
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            sync();
            debugfs.push_back(Seconds([&] {
                if (RunQuiet("debugfs -R 'rdump / " + out.string() + "' '" + volume.image + "' >/dev/null 2>&1") != 0)
                    ++peerFailed;
            }));
        };
        qvbench::InTurn(round, runOurs, runPeer);
    }
    std::filesystem::remove_all(out);
    app::UninstallReaders();
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["ours_s"] = Median(ours);
    state.counters["debugfs_s"] = Median(debugfs);
    state.counters["ratio"] = Median(ours) / Median(debugfs);
    qvbench::TableRow("ext2 extract 1 GiB", bytes == DataBytes() ? Median(ours) : 0, "debugfs rdump",
                      peerFailed ? 0 : Median(debugfs), 1.0);
}
BENCHMARK(BM_ExtractExt2Volume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

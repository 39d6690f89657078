// Extracting every file of an HFS+ volume holding 1 GiB of files (xorriso's
// HFS+ side of a hybrid disc, cut out at its partition) into a folder through
// the extraction job (which has the kernel copy each fork's runs), timed in
// the same run as "7z x -thfs" on the same volume. The counters give each
// time and our ratio to 7z, each the median of the runs (goal: at most 1.0).
// QV_BENCH_HFS_MB shrinks the volume's data.

#include "bench/bench_support.h"
#include "bench/extract_job_run.h"
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/other_openers.h"
#include "filesystems/hfs/hfs_volume.h"
#include "foundation/file_io.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"

namespace {

using qvbench::Median;
using qvbench::RunQuiet;
using qvbench::Seconds;


uint64_t DataBytes() {
    const char* mb = std::getenv("QV_BENCH_HFS_MB");
    return (mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024) << 20;
}

struct BenchVolume {
    std::filesystem::path dir;
    std::string image;
    BenchVolume() {
        dir = qvbench::MakeBenchFolder();
        const std::filesystem::path tree = dir / "tree";
        qvbench::MakeMixedTree(tree, DataBytes());
        // The HFS+ partition of the hybrid, from its start to the image's end.
        const std::string hybrid = (dir / "hybrid.iso").string();
        image = (dir / "volume.hfs").string();
        const std::string make = "xorriso -as mkisofs -quiet -hfsplus -o '" + hybrid + "' '" + tree.string() +
                                 "' >/dev/null 2>&1 && start=$(mmls '" + hybrid +
                                 "' | awk '/Apple_HFS/ {print $3+0}') && dd if='" + hybrid + "' of='" + image +
                                 "' bs=512 skip=$start status=none && rm '" + hybrid + "'";
        if (std::system(make.c_str()) != 0) image.clear();
        std::filesystem::remove_all(tree);
        sync();
    }
    ~BenchVolume() { std::filesystem::remove_all(dir); }
};

void BM_ExtractHfsPlusVolume(benchmark::State& state) {
    static BenchVolume volume;
    if (volume.image.empty()) {
        state.SkipWithError("xorriso failed");
        return;
    }
    app::InstallReaders();
    std::vector<double> ours, sevenZip;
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
                    return bool(doc.hfsPlusVolume);
                });
            });
            bytes = done ? qvbench::FolderBytes(out) : 0;
            state.SetIterationTime(t);
            ours.push_back(t);
        };
        const auto runPeer = [&] {
            std::filesystem::remove_all(out);
            sync();
            sevenZip.push_back(Seconds([&] {
                if (RunQuiet("7z x -thfs -y -o'" + out.string() + "' '" + volume.image + "' >/dev/null 2>&1") != 0)
                    ++peerFailed;
            }));
        };
        qvbench::InTurn(round, runOurs, runPeer);
    }
    std::filesystem::remove_all(out);
    app::UninstallReaders();
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["ours_s"] = Median(ours);
    state.counters["7z_s"] = Median(sevenZip);
    state.counters["ratio"] = Median(ours) / Median(sevenZip);
    qvbench::TableRow("HFS+ extract 1 GiB", bytes == DataBytes() ? Median(ours) : 0, "7z x",
                      peerFailed ? 0 : Median(sevenZip), 1.0);
}
BENCHMARK(BM_ExtractHfsPlusVolume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

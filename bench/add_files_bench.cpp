// Adding a folder tree of 100,000 files to a new ISO document, as the adding
// dialog's worker does it (the disk walk with its per-item count and cancel
// check), against genisoimage -print-size over the same tree, which walks and
// lays out the same entries without writing. Ours and the peer run in turn in
// each iteration so that both see the same load; the figures are medians.
//
// Run by bench/run; QV_BENCH_ADD_FILES shrinks the tree (files, 1,000 to a
// folder).

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/disk_add_run.h"
#include "foundation/services.h"
#include "image/build/disk_add_services.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"

namespace {

size_t TreeFiles() {
    const char* v = std::getenv("QV_BENCH_ADD_FILES");
    return v && *v ? size_t(std::strtoull(v, nullptr, 10)) : 100000;
}

// 100 folders of 1,000 files (fewer with QV_BENCH_ADD_FILES), a few bytes each.
const std::string& Tree() {
    static const std::string tree = [] {
        const std::string base = qvbench::MakeBenchFolder();
        const size_t folders = (TreeFiles() + 999) / 1000;
        qvbench::RunQuiet("cd '" + base + "' && mkdir tree && cd tree && for d in $(seq 1 " + std::to_string(folders) +
                          "); do mkdir d$d && (cd d$d && seq 1 1000 | xargs -n 1000 sh -c 'for f; do echo $f > $f; "
                          "done' sh); done");
        return base + "/tree";
    }();
    return tree;
}

void BM_AddFolderTreeAgainstGenisoimagePrintSize(benchmark::State& state) {
    const std::string tree = Tree();
    std::vector<double> ours, peer;
    int64_t added = 0;
    for (auto _ : state) {
        image::DocumentPtr doc(image::NewIsoDocument());
        image::g_CurrentDocument = doc.get();
        app::DiskAddRun run(doc->rootFolder, {platform::Utf8ToUtf16(tree)}, nullptr, 0);
        const double seconds = qvbench::Seconds([&] {
            foundation::ScopedServices<image::SetDiskAddServices> installed(&run);
            run.Run();
        });
        added = run.FinalCounts().files;
        image::g_CurrentDocument = nullptr;
        doc.reset();
        ours.push_back(seconds);
        peer.push_back(qvbench::Seconds(
            [&] { qvbench::RunQuiet("genisoimage -quiet -J -R -print-size '" + tree + "' >/dev/null 2>&1"); }));
        state.SetIterationTime(seconds);
    }
    if (added != int64_t(((TreeFiles() + 999) / 1000) * 1000)) state.SkipWithError("not every file was added");
    state.counters["files"] = double(added);
    state.counters["genisoimage_s"] = qvbench::Median(peer);
    qvbench::TableRow("Add " + std::to_string(added) + " files of a folder tree", qvbench::Median(ours),
                      "genisoimage -print-size", qvbench::Median(peer), 1.2);
}

BENCHMARK(BM_AddFolderTreeAgainstGenisoimagePrintSize)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

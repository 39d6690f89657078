// The window program's hot paths beside the plain Qt way of doing the same:
// - desktop type names of 10^5 file names, cached by extension against asking
//   the MIME database for each name (goal: the cached run under 50 ms);
// - filling and sorting the file list's model for a folder of 100,000 items
//   against filling a QStandardItemModel with the same rows and sorting it
//   (goal: at least 5 times faster).
// Runs offscreen; no display needed.

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStandardItemModel>

#include <cstdlib>
#include <string>
#include <vector>

#include "window/panes/item_list_model.h"
#include "window/faces/file_type_cache.h"
#include "window/faces/qt_text.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/open_reader_services.h"
#include "window/faces/program_application.h"

namespace {

// Count of names made by Names and of rows in the model benchmarks; SetItemsProcessed multiplies
// the iterations by it, so items per second assume each run went through all of them.
constexpr int kNames = 100000;
// Twenty extensions picked by i % 20 in Names, one of them upper case, so the 10^5 names carry
// only twenty distinct extensions.
const char* const kExtensions[] = {"iso", "txt", "zip", "png", "mp3", "c", "h", "pdf", "bin", "cue",
                                   "JPG", "doc", "html", "xml", "dat", "exe", "7z", "wav", "ogg", "nrg"};

// Makes the program's application object once per process, on the offscreen platform unless
// QT_QPA_PLATFORM is already set (setenv with overwrite 0); each benchmark calls it first so Qt
// objects have an application.
QApplication& Application() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static window::ProgramApplication* made = new window::ProgramApplication("window_ui_bench");
    (void)made;
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Builds names of the form file<n>.<ext>. Because 7919 shares no factor with 100000, i * 7919 %
// kNames takes each n from 0 to 99999 once, in scattered order: i = 1 gives file7919.txt and i =
// 20 gives file58380.iso. The largest product, about 7.9 * 10^8, fits in int.
std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    names.reserve(kNames);
    for (int i = 0; i < kNames; ++i) {
        const std::string text = "file" + std::to_string(i * 7919 % kNames) + "." + kExtensions[i % 20];
        names.emplace_back(text.begin(), text.end());
    }
    return names;
}

// One MIME database lookup by extension per name, with the type's comment taken as its name; a
// single iteration is timed.
void BM_TypeNamesUncached(benchmark::State& state) {
    Application();
    const std::vector<std::u16string> names = Names();
    QMimeDatabase database;
    for (auto _ : state) {
        for (const std::u16string& name : names)
            benchmark::DoNotOptimize(
                database.mimeTypeForFile(window::ToQString(name), QMimeDatabase::MatchExtension).comment());
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_TypeNamesUncached)->Unit(benchmark::kMillisecond)->Iterations(1);

// A fresh cache each iteration, so every timed run pays for filling it as well as for its hits;
// the seconds per iteration go to the table against the 0.050 s goal.
void BM_TypeNamesCached(benchmark::State& state) {
    Application();
    const std::vector<std::u16string> names = Names();
    const double seconds = qvbench::SecondsPerIteration(state, [&] {
        for (auto _ : state) {
            window::FileTypeCache cache;
            for (const std::u16string& name : names) benchmark::DoNotOptimize(cache.TypeName(name));
        }
    });
    qvbench::TableRow("type names of 100,000 files, cached", seconds, "50 ms budget", 0.050, 1.0);
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_TypeNamesCached)->Unit(benchmark::kMillisecond);

// Answers every open-reader query with zero and leaves new image fields untouched.
class BareDocumentSettings final : public image::OpenReaderStandIn {
public:
    int32_t CompressionLevel() override { return 0; }
    int64_t FixedTime() override { return 0; }
    void InitNewImageFields(image::ImageContext&, int32_t) override {}
};

// Builds a document whose root folder holds one item per name, with sizes i * 131 % 100000. The
// settings object is static so it outlives this call, since only its address is handed to
// SetOpenReaderServices.
image::DocumentPtr FolderOfNames(const std::vector<std::u16string>& names) {
    static BareDocumentSettings settings;
    image::SetOpenReaderServices(&settings);
    image::DocumentPtr doc(image::NewIsoDocument());
    for (size_t i = 0; i < names.size(); ++i) {
        image::ImageItem* item = image::NewItem();
        item->name = names[i];
        item->size = static_cast<int64_t>(i * 131 % 100000);
        image::LinkItemAtHead(doc->rootFolder, item);
    }
    return doc;
}

// Times filling, sorting by column 1 and clearing the program's model; Clear makes each fill start
// from empty. The time per iteration is stored under "list model", which the QStandardItemModel
// benchmark reads for its table row, so this one must be registered, and so run, before it.
void BM_FillAndSortListModel(benchmark::State& state) {
    Application();
    image::DocumentPtr doc = FolderOfNames(Names());
    window::ItemListModel model;
    qvbench::Recorded()["list model"] = qvbench::SecondsPerIteration(state, [&] {
        for (auto _ : state) {
            model.ShowFolder(doc.get(), doc->rootFolder);
            model.SetSort(1, true);
            benchmark::DoNotOptimize(model.rowCount());
            model.Clear();
        }
    });
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_FillAndSortListModel)->Unit(benchmark::kMillisecond);

void BM_FillAndSortStandardItemModel(benchmark::State& state) {
    Application();
    image::DocumentPtr doc = FolderOfNames(Names());
    // Cell texts come from the program's model, so both sides sort the same strings; this fill is
    // done before the clock starts.
    window::ItemListModel texts;   // the same cell texts, made once
    texts.ShowFolder(doc.get(), doc->rootFolder);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new model each iteration, so its construction, the appended rows and its destruction
        // at the end of the loop body are all timed.
        QStandardItemModel model(0, window::kListColumns);
        for (int row = 0; row < texts.rowCount(); ++row) {
            QList<QStandardItem*> items;
            for (int column = 0; column < window::kListColumns; ++column)
                items << new QStandardItem(texts.index(row, column).data().toString());
            model.appendRow(items);
        }
        model.sort(1);
        benchmark::DoNotOptimize(model.rowCount());
    }
    // Seconds per iteration over the whole loop; the max with 1 keeps the division defined when no
    // iteration ran.
    qvbench::Recorded()["standard model"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                                            double(std::max<int64_t>(1, int64_t(state.iterations())));
    qvbench::RowOfRecorded("list of 100,000 items filled and sorted", "list model", "QStandardItemModel",
                           "standard model", 0.2);
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_FillAndSortStandardItemModel)->Unit(benchmark::kMillisecond);

}  // namespace

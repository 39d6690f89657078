// The window's editing commands on large inputs, run through the commands
// themselves on a real frame (offscreen):
// - Paste of a folder tree of 10,000 small files (100 folders of 100 files of
//   1 KiB) offered on the clipboard as a file manager offers it, into a new
//   document, against `cp -r` of the same tree into a folder (goal: 1.2 times
//   cp's time at most);
// - Delete of 100,000 selected items of one folder (goal: under 0.5 s).

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/document_lifecycle.h"
#include "foundation/messages.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "window/faces/program_application.h"
#include "window/frame/clipboard_commands.h"
#include "window/frame/edit_commands.h"
#include "window/frame/main_frame.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace {

// kFileBytes sets the size of every file Tree writes; kDeletedItems is how many items
// BM_DeleteSelectedItems builds in one folder before deleting them all.
constexpr int kTreeFolders = 100, kFilesPerFolder = 100, kFileBytes = 1024;
constexpr int kDeletedItems = 100000;

// Window holds the state all three benchmarks share: the bench root folder, the scripted UI
// services installed globally, the frame, and its panes. panes stays null if findChild finds no
// FramePanes.
struct Window {
    std::string root;
    std::unique_ptr<foundation::ScriptedUiServices> ui;
    std::unique_ptr<window::CMainFrame> frame;
    window::FramePanes* panes = nullptr;
};

// Made once and never torn down, as the application it lives in: Qt's own
// statics go first at exit, and a frame destroyed after them crashed.
Window& TheWindow() {
    // The lambda runs once, on the first call. Order matters inside it: the environment is set
    // before the application object exists, and the UI services are installed before the frame is
    // built.
    static Window& window = *new Window([] {
        static int argc = 1;
        static char name[] = "edit_commands_ui_bench";
        static char* argv[] = {name, nullptr};
        // An overwrite flag of 0 keeps a QT_QPA_PLATFORM the caller already set; the two setenv
        // calls below do overwrite.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        Window made;
        made.root = qvbench::MakeBenchFolder();
        // Both directories point into the bench folder made just above, not the user's own.
        setenv("QV_CONFIG_DIR", made.root.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", made.root.c_str(), 1);
        new window::ProgramApplication("edit_commands_ui_bench");
        // No question may wait for a person: the delete's is answered Yes.
        made.ui = std::make_unique<foundation::ScriptedUiServices>();
        foundation::SetUiServices(made.ui.get());
        made.frame = std::make_unique<window::CMainFrame>(argc, argv);
        made.frame->Create();
        made.frame->resize(1000, 700);
        made.frame->show();
        // BM_DeleteSelectedItems dereferences panes without a null check, so the frame must have a
        // FramePanes child by this point.
        made.panes = made.frame->findChild<window::FramePanes*>();
        // Lets the pending show and layout events run before any benchmark starts.
        QApplication::processEvents();
        return made;
    }());
    return window;
}

// Closes the document the previous iteration left and opens an empty one. It then drains events so
// the panes show the new document before timing resumes.
void NewDocument() {
    app::CloseDocument();
    app::NewImageDocument({}, 0);
    QApplication::processEvents();
}

// The tree pasted and copied: made once per run.
const std::string& Tree() {
    // The tree is written once under the bench root. Each file is kFileBytes of 'x' with its first
    // byte cycling through a..z by file number; for example, file 27 starts with 'b' (27 % 26 =
    // 1).
    static const std::string tree = [] {
        const std::string top = TheWindow().root + "/tree";
        std::string block(kFileBytes, 'x');
        for (int f = 0; f < kTreeFolders; ++f) {
            const std::string folder = top + "/folder " + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int n = 0; n < kFilesPerFolder; ++n) {
                block[0] = static_cast<char>('a' + n % 26);
                std::ofstream(folder + "/file " + std::to_string(n) + ".txt", std::ios::binary) << block;
            }
        }
        return top;
    }();
    return tree;
}

// Walks depth-first with an explicit stack and skips dot entries. A subfolder counts as one item,
// and its own contents are counted too.
size_t CountItems(const image::ImageFolder* folder) {
    size_t count = 0;
    std::vector<const image::ImageFolder*> stack{folder};
    while (!stack.empty()) {
        const image::ImageFolder* f = stack.back();
        stack.pop_back();
        for (const image::ImageItem* item = f->firstItem; item; item = item->next) {
            if (image::IsDotOrDotDot(item)) continue;
            ++count;
            if (item->ownFolder) stack.push_back(item->ownFolder);
        }
    }
    return count;
}

void BM_PasteTreeIntoDocument(benchmark::State& state) {
    Window& window = TheWindow();
    const std::string& tree = Tree();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NewDocument();
        // The clipboard takes ownership of the QMimeData. The list offers one URL, the tree's top
        // folder, ending in CRLF as text/uri-list lines do.
        auto* offered = new QMimeData;
        offered->setData(QStringLiteral("text/uri-list"),
                         QUrl::fromLocalFile(QString::fromStdString(tree)).toEncoded() + "\r\n");
        QGuiApplication::clipboard()->setMimeData(offered);
        state.ResumeTiming();
        total += qvbench::Seconds([&] {
            window.frame->ExecuteCommand(window::kCmdPasteItems);
            QApplication::processEvents();
        });
        state.PauseTiming();
        // Each of the 100 folders plus its 100 files makes 101 items, and the top folder adds one:
        // 100 * 101 + 1 = 10,101.
        const size_t expected = kTreeFolders * (kFilesPerFolder + 1) + 1;
        if (CountItems(image::g_CurrentDocument->rootFolder) != expected) state.SkipWithError("the tree was not pasted whole");
        state.ResumeTiming();
    }
    // Stores the mean seconds per iteration for the row BM_CopyTreeWithCp prints; the value is 0
    // when no iteration ran.
    qvbench::Recorded()["paste"] = state.iterations() > 0 ? total / double(state.iterations()) : 0;
}
BENCHMARK(BM_PasteTreeIntoDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopyTreeWithCp(benchmark::State& state) {
    const std::string& tree = Tree();
    const std::string into = TheWindow().root + "/copies";
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Gives each iteration a fresh empty target, outside the timing, so every cp -r starts
        // from the same state.
        qvbench::RunQuiet("rm -rf '" + into + "' && mkdir '" + into + "'");
        state.ResumeTiming();
        total += qvbench::Seconds([&] { qvbench::RunQuiet("cp -r '" + tree + "' '" + into + "/'"); });
    }
    qvbench::Recorded()["cp"] = state.iterations() > 0 ? total / double(state.iterations()) : 0;
    // This row reads "paste", which exists only if BM_PasteTreeIntoDocument, registered above, has
    // already run.
    qvbench::RowOfRecorded("window paste of 10,000 small files", "paste", "cp -r", "cp", 1.2);
}
BENCHMARK(BM_CopyTreeWithCp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeleteSelectedItems(benchmark::State& state) {
    Window& window = TheWindow();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NewDocument();
        image::ImageContext* doc = image::g_CurrentDocument;
        // The items exist only in the document's tree with no files on disk; their sizes cycle
        // from 0 to 4999.
        image::ImageFolder* folder = image::CreateFolderPath(doc, u"many");
        for (int i = 0; i < kDeletedItems; ++i) {
            image::ImageItem* item = image::NewItem();
            const std::string name = "file" + std::to_string(i) + ".txt";
            item->name = std::u16string(name.begin(), name.end());
            item->size = i % 5000;
            image::LinkItemAtHead(folder, item);
        }
        window.frame->FillFileListWithFolder(folder);
        // Every row is selected and the details view has focus before the delete command runs.
        window.panes->DetailsView()->selectAll();
        window.panes->DetailsView()->setFocus();
        QApplication::processEvents();
        // Queues one Yes for each iteration, so exactly one question is answered.
        window.ui->QueueBoxAnswer(foundation::kIdYes);
        state.ResumeTiming();
        total += qvbench::Seconds([&] {
            window.frame->ExecuteCommand(window::kCmdDeleteItems);
            QApplication::processEvents();
        });
        state.PauseTiming();
        // The delete counts as done only when nothing at all is left below the folder.
        if (CountItems(folder) != 0) state.SkipWithError("the selection was not deleted");
        state.ResumeTiming();
    }
    // Mean seconds per iteration, compared in the row with the 0.5 s budget.
    const double seconds = state.iterations() > 0 ? total / double(state.iterations()) : 0;
    qvbench::TableRow("window delete of 100,000 selected items", seconds, "0.5 s budget", 0.5, 1.0);
}
BENCHMARK(BM_DeleteSelectedItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Moving between two folders of 100,000 items in the window, beside the
// first fill of the same folder (goal: showing a folder again costs at most
// 1.2 times its first fill), and the refresh of every command's state after
// all 100,000 rows were selected (goal: under 20 ms). Runs offscreen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/document_lifecycle.h"
#include "bench/bench_support.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "window/faces/program_application.h"
#include "window/frame/main_frame.h"
#include "window/panes/folder_navigation.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/pane_layout.h"

namespace {

constexpr int kItems = 100000;

struct Window {
    std::unique_ptr<window::CMainFrame> frame;
    window::FramePanes* panes = nullptr;
    image::ImageFolder* first = nullptr;
    image::ImageFolder* second = nullptr;
};

// Made once and never torn down, as the application it lives in: Qt's own
// statics go first at exit, and a frame destroyed after them can crash.
Window& TheWindow() {
    static Window& window = *new Window([] {
        static int argc = 1;
        static char name[] = "view_switch_ui_bench";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static const std::string root = qvbench::MakeBenchFolder();
        setenv("QV_CONFIG_DIR", root.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        new window::ProgramApplication("view_switch_ui_bench");
        Window made;
        made.frame = std::make_unique<window::CMainFrame>(argc, argv);
        made.frame->Create();
        made.frame->resize(1000, 700);
        made.frame->show();
        app::CloseDocument();
        app::NewImageDocument({}, 0);
        image::ImageContext* doc = image::g_CurrentDocument;
        made.first = image::CreateFolderPath(doc, u"first");
        made.second = image::CreateFolderPath(doc, u"second");
        for (image::ImageFolder* folder : {made.first, made.second}) {
            for (int i = 0; i < kItems; ++i) {
                image::ImageItem* item = image::NewItem();
                item->name = u"file" + std::u16string(1, u'a' + i % 26) + std::u16string(std::to_string(i).begin(),
                                                                                        std::to_string(i).end()) + u".txt";
                item->size = i * 131 % 100000;
                image::LinkItemAtHead(folder, item);
            }
        }
        made.frame->ShowDocument(doc);
        made.panes = made.frame->findChild<window::FramePanes*>();
        QApplication::processEvents();
        return made;
    }());
    return window;
}

void Show(Window& window, image::ImageFolder* folder) {
    window.panes->Navigation()->GoToPath(folder == window.first ? QStringLiteral("/first") : QStringLiteral("/second"));
    QApplication::processEvents();
}

// The peer: a folder filled for the first time after the list was empty.
void BM_FirstFill(benchmark::State& state) {
    Window& window = TheWindow();
    for (auto _ : state) {
        state.PauseTiming();
        window.panes->ClearViews();
        window.frame->ShowDocument(image::g_CurrentDocument);
        QApplication::processEvents();
        state.ResumeTiming();
        Show(window, window.first);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ours: from one large folder to the other and back (two folders shown per
// iteration: half the time is one switch).
void BM_SwitchFolders(benchmark::State& state) {
    Window& window = TheWindow();
    Show(window, window.first);
    for (auto _ : state) {
        Show(window, window.second);
        Show(window, window.first);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kItems);
}
BENCHMARK(BM_SwitchFolders)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CommandStatesAfterSelectingAll(benchmark::State& state) {
    Window& window = TheWindow();
    Show(window, window.first);
    window.panes->DetailsView()->selectAll();
    QApplication::processEvents();
    for (auto _ : state) window.frame->UpdateCommandStates();
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_CommandStatesAfterSelectingAll)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

/*
 * Gives each libFuzzer target a private temporary folder, writes each input into it, and drives
 * the input either straight through one file-system reader (MountAndWalk) or through the
 * application's open entry, then walks the resulting tree and reads the files' data. WorkFolder is
 * made once per process and removed at exit, and StayInWorkFolder points HOME and the XDG
 * variables inside it and moves into its "cwd" folder. Reader installation and the password
 * service are set up once per process through function-local statics. The password counter and the
 * operation status are reset before each input. Trees are walked with an explicit work list of
 * folders rather than by recursion.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/open_document.h"
#include "app/other_openers.h"
#include "foundation/file_io.h"
#include "foundation/operation_status.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_bytes.h"
#include "image/document/item_tree.h"
#include "image/document/password_services.h"
#include "image/iso/iso_files_on_demand.h"
#include "platform/text.h"

namespace qvfuzz {

namespace fs = std::filesystem;

const std::string& WorkFolder() {
    // The lambda runs once per process under static initialisation, so every later call returns
    // the same folder without touching the environment again.
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "qvfuzz-XXXXXX").string();
        // mkdtemp replaces the trailing six X's of the writable buffer in place and creates the
        // folder owner-only; without a folder no target can run, so failure aborts.
        if (!mkdtemp(pattern.data())) {
            std::perror("qvfuzz: mkdtemp");
            std::abort();
        }
        fs::create_directory(fs::path(pattern) / "settings");
        // Overwrite is 1, so a value already in the environment is replaced and settings written
        // during runs land inside the private folder.
        setenv("QV_CONFIG_DIR", (fs::path(pattern) / "settings").c_str(), 1);
        // Companions are copied only when the variable names an existing directory;
        // overwrite_existing lets a companion replace a same-named file already there.
        if (const char* companions = std::getenv("QV_FUZZ_COMPANIONS"); companions && fs::is_directory(companions))
            fs::copy(companions, pattern, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The folder goes with the process; libFuzzer ends it with exit().
        static const std::string removeAtExit = pattern;
        // atexit takes a plain function pointer, so the lambda cannot capture; it reads the path
        // from the second static instead, and the error_code overload keeps a failed removal from
        // throwing during exit.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removeAtExit, ignored);
        });
        return pattern;
    }();
    return folder;
}

const std::string& StayInWorkFolder() {
    static const std::string cwd = [] {
        const fs::path work = WorkFolder();
        // create_directory leaves an existing folder alone; the permissions call still makes each
        // one owner-only.
        for (const char* name : {"home", "home/config", "home/data", "home/cache", "run", "cwd"}) {
            fs::create_directory(work / name);
            fs::permissions(work / name, fs::perms::owner_all);
        }
        setenv("HOME", (work / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (work / "home/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (work / "home/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (work / "home/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
        return (work / "cwd").string();
    }();
    // This chdir runs on every call, not only the first, so a directory change left by the
    // previous input is undone; failing to return aborts the process.
    if (::chdir(cwd.c_str()) != 0) std::abort();
    return cwd;
}

std::string WriteInput(std::string_view name, const uint8_t* data, size_t size) {
    const std::string path = (fs::path(WorkFolder()) / name).string();
    // trunc makes each input replace the previous file of the same name completely, so no tail of
    // a longer earlier input survives.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream state is checked after the write, so a short write aborts instead of fuzzing a
    // partial file.
    if (!out) std::abort();
    return path;
}

namespace {

// What one input may have read of its files' data: enough for every file of
// a seed, little enough that a run stays fast. A reader that would give more
// than its input can hold is found by the reader tests' bounds, not here.
constexpr uint64_t kReadBudgetBytes = 16u << 20;

// Reads every file's data through the one item reader, as an extraction
// would, within the budget.
void ReadEveryFile(image::ImageContext& ctx, const std::vector<image::ImageItem*>& items) {
    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t budget = kReadBudgetBytes;
    for (image::ImageItem* item : items) {
        image::ItemByteReader reader(ctx, *item);
        // Each file is read from offset 0 until the reader answers 0 or less or the shared budget
        // is spent; with 16 MiB (16777216 bytes) and a 20 MiB file, 256 reads of 65536 bytes use
        // it all up.
        for (uint64_t offset = 0; budget > 0;) {
            // The request is clamped to the remaining budget, so the budget never goes below zero:
            // with 1000 bytes left only 1000 are asked for.
            const int64_t got = reader.Read(offset, buffer.data(), std::min<uint64_t>(buffer.size(), budget));
            if (got <= 0) break;
            offset += uint64_t(got);
            budget -= uint64_t(got);
        }
        // Once the budget is spent, the remaining items are not read at all.
        if (budget == 0) return;
    }
}

// Visits every folder once through a work list, as a view would, then reads
// the files.
void WalkTree(image::ImageContext& ctx) {
    // A mount that reported success but left no root folder has nothing to walk.
    if (!ctx.rootFolder) return;
    std::vector<image::ImageFolder*> work{ctx.rootFolder};
    std::vector<image::ImageItem*> items;
    while (!work.empty()) {
        image::ImageFolder* folder = work.back();
        work.pop_back();
        // Entries with their own folder are folder entries; only the others are collected as files
        // to read.
        for (image::ImageItem* item = folder->firstItem; item; item = item->next)
            if (!item->ownFolder) items.push_back(item);
        // Subfolders are pushed and later popped from the back, so the walk goes depth first.
        for (image::ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) work.push_back(sub);
    }
    image::TreeStatistics stats;
    image::GetTreeStatistics(&ctx, ctx.rootFolder, &stats, true);
    ReadEveryFile(ctx, items);
}

}  // namespace

void MountAndWalk(const uint8_t* data, size_t size, int (*mount)(image::ImageContext&)) {
    static const bool installed = [] {
        app::InstallReaders();
        return true;
    }();
    (void)installed;
    const std::string path = WriteInput("input.img", data, size);
    // Reset before each input so that a status left by the previous input does not carry over into
    // this one.
    foundation::ResetOperationStatus();
    image::DocumentPtr doc(new image::ImageContext);
    doc->imagePath = platform::Utf8ToUtf16(path);
    doc->imageHandle.reset(foundation::OpenFileForRead(doc->imagePath));
    if (!doc->imageHandle) return;
    doc->imageSize = int64_t(size);
    doc->formatCode = image::format_code::kDisk;
    // Only whole 512-byte sectors count: a 1300-byte input gives 2 sectors, and its last 276 bytes
    // lie outside the partition.
    doc->partitionSectors = uint64_t(size / 512);
    doc->ownsTree = 1;
    // The root folder must exist before mount is called, which fills the tree under it.
    if (image::CreateRootFolder(doc.get()) != 0) return;
    // Only a return of exactly 1 counts as mounted; any other value skips the walk.
    if (mount(*doc) == 1) WalkTree(*doc);
}

namespace {

// Answers the password question once per input with the password the seed
// recipes protect their images with, so that the decryption paths see the
// fuzzed bytes too.
class SeedPassword final : public image::IPasswordServices {
public:
    bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
        // The post-increment lets the first call see 0 and answer; every later call for the same
        // input returns false, so a wrong password cannot be asked for in a loop.
        if (asked_++ > 0) return false;
        // The whole buffer is cleared first, so no bytes of an earlier password remain after the
        // six copied characters.
        std::fill(ctx->outputPassword.begin(), ctx->outputPassword.end(), '\0');
        std::copy(kPassword.begin(), kPassword.end(), ctx->outputPassword.begin());
        return true;
    }
    void NextInput() { asked_ = 0; }

private:
    static constexpr std::string_view kPassword = "fuzzpw";
    int asked_ = 0;
};

// Every reader installed, and the seed password answering, once a process.
SeedPassword& InstallForOpenEntry() {
    // Static storage keeps the object alive for the whole process, so the pointer handed to
    // SetPasswordServices never dangles.
    static SeedPassword password;
    static const bool installed = [] {
        app::InstallReaders();
        image::SetPasswordServices(&password);
        return true;
    }();
    (void)installed;
    return password;
}

}  // namespace

void OpenThroughOpenEntry(std::string_view extension, const uint8_t* data, size_t size) {
    // Called before each input so that its one password answer is available again.
    InstallForOpenEntry().NextInput();
    const std::string path = WriteInput("input." + std::string(extension), data, size);
    foundation::ResetOperationStatus();
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(path), false, true, false));
    if (doc) WalkTree(*doc);
}

void OpenForListingThroughOpenEntry(std::string_view extension, const uint8_t* data, size_t size) {
    InstallForOpenEntry().NextInput();
    const std::string path = WriteInput("input." + std::string(extension), data, size);
    foundation::ResetOperationStatus();
    image::DocumentPtr doc;
    {
        // The scope object lives only during the open and is destroyed at the closing brace,
        // before the folders are listed.
        const image::IsoFilesOnDemandScope filesOnDemand;
        doc.reset(app::OpenImageByPath(platform::Utf8ToUtf16(path), false, true, false));
    }
    if (!doc || !doc->rootFolder) return;
    image::NameArena names;
    image::TreeStatistics total;
    std::vector<image::ImageFolder*> work{doc->rootFolder};
    while (!work.empty()) {
        image::ImageFolder* folder = work.back();
        work.pop_back();
        // For each folder in turn, its files are loaded for the lifetime of this object and
        // released at the end of the iteration; the names are kept in the one arena shared by all
        // folders.
        const image::FolderFilesLoaded files(*doc, folder, names);
        image::TreeStatistics stats;
        image::GetTreeStatistics(doc.get(), folder, &stats, false);
        // Each folder's own counts, taken with false, are added into the running total.
        image::AddFolderCounts(total, stats);
        for (image::ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) work.push_back(sub);
    }
    // Runs once after every folder has been listed, on the completed total.
    image::AddFilesLeftOut(*doc, total);
}

}  // namespace qvfuzz

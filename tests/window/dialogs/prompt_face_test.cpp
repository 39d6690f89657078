// The window's prompt face: each question shown as its dialog on the window
// thread, whether the window thread or a worker without a progress dialog
// asks, and the answers that come back: every file-exists button, Escape and
// the close box; a typed password; a volume that must be a regular file
// (a folder and a FIFO made by mkfifo are refused, the dialog stays open);
// the next volume of a pausing split save.
// With QV_SHOT_DIR set, each dialog is saved there as a PNG to be looked at.

#include "window/dialogs/prompt_face.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "app/dialog_services.h"
#include "app/extract_job.h"
#include "app/open_document.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "app/startup_state.h"
#include "foundation/missing_volumes_question.h"
#include "foundation/operation_status.h"
#include "foundation/prompts.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "foundation/services.h"
#include "foundation/volume_set_services.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/app_dialog.h"
#include "window/faces/message_box.h"
#include "window/panes/item_list_model.h"

namespace {

using window::dialogs::CAppDialog;

// Acts on the first modal dialog that appears, once.
void WhenDialogShows(std::function<void(CAppDialog&)> act, const char* shotName) {
    // The timer has no parent and polls every 10 ms. It must be started before the question is
    // asked, because the asking call returns only once the dialog is answered, so its ticks run
    // inside that dialog's event loop. It stops and deletes itself on the first visible
    // CAppDialog, so it acts once.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, shotName] {
        auto* dialog = qobject_cast<CAppDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        // The picture is taken before acting, so it shows the dialog as it opened.
        if (const char* dir = std::getenv("QV_SHOT_DIR"))
            dialog->grab().save(QString::fromUtf8(dir) + "/" + shotName + ".png");
        act(*dialog);
    });
    timer->start();
}

// Runs the request on a worker thread (no progress dialog open) or on this,
// the window thread, and returns it answered.
std::shared_ptr<foundation::UserPromptRequest> Ask(std::shared_ptr<foundation::UserPromptRequest> request,
                                                   bool fromWorker) {
    // On the window thread, the call blocks until the dialog is answered; the armed timer answers
    // it.
    if (!fromWorker) {
        foundation::RunUserPromptRequest(request);
        return request;
    }
    std::atomic<bool> done{false};
    // On a worker, this thread keeps handling events through qWait, so the question passed to the
    // window thread can be shown. It waits for at most 1000 × 10 ms before join.
    std::thread worker([&] {
        foundation::RunUserPromptRequest(request);
        done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i) QTest::qWait(10);
    worker.join();
    return request;
}

// The window program's readers and dialog services over a configuration
// folder of the test's own, for the test's length.
class WindowProgramServices {
public:
    // The configuration folder is set before the readers and dialog services are installed. The
    // destructor removes them in reverse order, then unsets it. Copying is deleted so this
    // teardown runs once.
    explicit WindowProgramServices(const std::string& configFolder) {
        setenv("QV_CONFIG_DIR", configFolder.c_str(), 1);
        app::InstallReaders();
        app::InstallDialogServices();
    }
    ~WindowProgramServices() {
        app::RemoveDialogServices();
        app::UninstallReaders();
        unsetenv("QV_CONFIG_DIR");
    }
    WindowProgramServices(const WindowProgramServices&) = delete;
    WindowProgramServices& operator=(const WindowProgramServices&) = delete;
};

class PromptFace : public ::testing::Test {
protected:
    void SetUp() override { qvtest::EnsureApplication(); }
    // face is declared before installed, so it is built before being installed as the prompt
    // services and destroyed after they are removed.
    window::dialogs::WindowPrompts face;
    foundation::ScopedServices<foundation::SetPromptServices> installed{&face};
};

TEST_F(PromptFace, FileExistsAnswersEachButtonFromEitherThread) {
    qvtest::TempDir dir;
    // truncate makes a file of exactly 2352044 bytes, the same 1000 × 2352 + 44 the request
    // reports as the item's size.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && truncate -s 2352044 Track01.wav");
    struct Row {
        const char* name;
        std::function<void(CAppDialog&)> act;
        int32_t answer;
    };
    // Each click row yields its answer: buttons 1, 7, 1146, 1433 and 2 give 0 to 4. Escape and the
    // close box give 4, the same as Cancel.
    auto click = [](int id) { return [id](CAppDialog& d) { d.ControlAs<QPushButton>(id)->click(); }; };
    const Row rows[] = {
        {"Yes", click(1), 0},
        {"No", click(7), 1},
        {"Yes to All", click(1146), 2},
        {"No to All", click(1433), 3},
        {"Cancel", click(2), 4},
        {"Escape", [](CAppDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 4},
        {"the close box", [](CAppDialog& d) { d.close(); }, 4},
    };
    for (bool fromWorker : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (fromWorker ? " from a worker" : " from the window thread"));
            auto request = std::make_shared<foundation::UserPromptRequest>();
            request->kind = foundation::prompt_kind::kFileExists;
            request->text = u"The file already exists. Do you want to replace it?";
            request->fileExists.direction = 2;
            request->fileExists.diskPath = platform::Utf8ToUtf16(dir / "Track01.wav");
            request->fileExists.itemName = u"Track01.wav";
            request->fileExists.itemSize = 1000 * 2352 + 44;
            request->fileExists.trackIndex = 0;
            // Armed before Ask, because Ask does not return until the dialog has been answered.
            WhenDialogShows(row.act, "file_exists");
            EXPECT_EQ(Ask(request, fromWorker)->answer, row.answer);
        }
    }
}

TEST_F(PromptFace, PasswordIsTypedOnceAndOkWaitsForIt) {
    for (bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "from a worker" : "from the window thread");
        auto request = std::make_shared<foundation::UserPromptRequest>();
        request->kind = foundation::prompt_kind::kPassword;
        request->text = u"Please input the password:";
        request->path = u"/data/backup.daa";
        bool okWasDisabled = false;
        WhenDialogShows(
            [&okWasDisabled](CAppDialog& d) {
                auto* ok = d.ControlAs<QPushButton>(1);
                // OK is read before anything is typed; it must start disabled and is enabled by
                // the typed text.
                okWasDisabled = !ok->isEnabled();
                // The space inside the password is kept and comes back unchanged in outText.
                QTest::keyClicks(d.ControlAs<QLineEdit>(1133), QStringLiteral("Se cret"));
                // The second field shows only the file name of the request's path.
                EXPECT_EQ(d.ControlAs<QLineEdit>(1078)->text(), QStringLiteral("backup.daa"));
                ok->click();
            },
            "enter_password");
        Ask(request, fromWorker);
        EXPECT_TRUE(okWasDisabled);
        EXPECT_EQ(request->answer, foundation::kIdOk);
        EXPECT_EQ(request->outText, u"Se cret");
    }
}

TEST_F(PromptFace, AVolumeMustBeARegularFile) {
    qvtest::TempDir dir;
    // A folder, a FIFO and a one-byte regular file "v" in sub. The requested path names x.d01 in
    // the top folder, where it does not exist.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && mkdir sub && mkfifo pipe && printf v > sub/x.d01");
    auto request = std::make_shared<foundation::UserPromptRequest>();
    request->kind = foundation::prompt_kind::kVolumeRequiredByFormat;
    request->path = platform::Utf8ToUtf16(dir / "x.d01");
    std::vector<bool> stayedOpen;
    WhenDialogShows(
        [&](CAppDialog& d) {
            auto* folder = d.ControlAs<QComboBox>(1136);
            auto* name = d.ControlAs<QLineEdit>(1123);
            EXPECT_EQ(folder->currentText().toStdString(), dir.path());
            EXPECT_EQ(name->text(), QStringLiteral("x.d01"));
            // Each refusal says why in a box; the box is closed and the
            // dialog is still there.
            for (const char* tried : {"sub", "pipe"}) {
                name->setText(QString::fromUtf8(tried));
                // The refusal box blocks the click until it is closed, so the close is scheduled
                // before clicking.
                QTimer::singleShot(50, [] {
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->close();
                });
                d.ControlAs<QPushButton>(1)->click();
                // Recorded after each click returns. Both refusals must leave the dialog open.
                stayedOpen.push_back(d.isVisible());
            }
            // The accepted choice is sub/x.d01. The face opens it and hands back both the path and
            // an open handle.
            folder->setEditText(QString::fromStdString(dir / "sub"));
            name->setText(QStringLiteral("x.d01"));
            d.ControlAs<QPushButton>(1)->click();
        },
        "volume_required");
    Ask(request, true);
    EXPECT_EQ(stayedOpen, std::vector<bool>({true, true}));
    EXPECT_EQ(request->answer, foundation::kIdOk);
    EXPECT_EQ(request->outText, platform::Utf8ToUtf16(dir / "sub/x.d01"));
    ASSERT_NE(request->outHandle, nullptr);
    char byte = 0;
    // Reading the first byte proves the handle is open on the chosen file. The test closes it.
    EXPECT_EQ(platform::FileReadAt(request->outHandle, 0, &byte, 1), 1);
    EXPECT_EQ(byte, 'v');
    platform::FileClose(request->outHandle);
}

TEST_F(PromptFace, MissingVolumesAreListedAndTheFolderComesBack) {
    struct Row {
        const char* name;
        bool maySkip;
        std::function<void(CAppDialog&)> act;
        int32_t answer;
        std::u16string folder;
        int32_t skip;
    };
    auto typeFolderAndOk = [](CAppDialog& d) {
        d.ControlAs<QLineEdit>(1128)->setText(QStringLiteral("/data/moved/"));
        d.ControlAs<QPushButton>(1)->click();
    };
    auto checkSkipAndOk = [](CAppDialog& d) {
        // The check is set even where skipping is not offered. The "skip not offered" row then
        // expects outFlag 0, so the face ignores a check it did not allow.
        d.ControlAs<QCheckBox>(1139)->setChecked(true);
        d.ControlAs<QPushButton>(1)->click();
    };
    const Row rows[] = {
        {"a folder typed", false, typeFolderAndOk, foundation::kIdOk, u"/data/moved/", 0},
        {"skipped", true, checkSkipAndOk, foundation::kIdOk, u"/data/sets", 1},
        {"skip not offered", false, checkSkipAndOk, foundation::kIdOk, u"/data/sets", 0},
        {"Cancel", true, [](CAppDialog& d) { d.ControlAs<QPushButton>(2)->click(); }, foundation::kIdCancel, u"", 0},
        {"Escape", true, [](CAppDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, foundation::kIdCancel, u"", 0},
    };
    foundation::MissingVolumesQuestion question;
    question.folder = u"/data/sets";
    question.missing = {u"v.part02.daa", u"v.part03.daa"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = std::make_shared<foundation::UserPromptRequest>();
        request->kind = foundation::prompt_kind::kMissingVolumes;
        // data carries whether skipping is allowed; the dialog's skip box must be enabled exactly
        // then.
        request->data = row.maySkip ? 1 : 0;
        request->value = 2;
        request->path = question.folder;
        // The names listed in the dialog come from this question, through context.
        request->context = &question;
        QStringList listed;
        bool skipEnabled = false;
        WhenDialogShows(
            [&](CAppDialog& d) {
                auto* list = d.ControlAs<QListWidget>(1138);
                for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
                skipEnabled = d.ControlAs<QCheckBox>(1139)->isEnabled();
                EXPECT_EQ(d.ControlAs<QLineEdit>(1128)->text(), QStringLiteral("/data/sets"));
                row.act(d);
            },
            "missing_volumes");
        // Cancel and Escape leave outText empty. An OK without a typed folder returns the
        // question's own folder.
        Ask(request, true);
        EXPECT_EQ(listed, QStringList({QStringLiteral("v.part02.daa"), QStringLiteral("v.part03.daa")}));
        EXPECT_EQ(skipEnabled, row.maySkip);
        EXPECT_EQ(request->answer, row.answer);
        EXPECT_EQ(request->outText, row.folder);
        EXPECT_EQ(request->outFlag, row.skip);
    }
}

}  // namespace

// The window program's whole road: an encrypted 7z archive (7z -mhe=on) and a
// DAA image written with a password by our convert, opened with the dialog
// services installed; the password dialog comes up and its answer opens them.
TEST_F(PromptFace, EncryptedArchivesOpenWithTheTypedPassword) {
    qvtest::TempDir dir;
    // The configuration folder is set before the readers and dialog services are installed; the
    // end of the test undoes both in reverse.
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    // 7z with -mhe=on also encrypts the headers, so the archive cannot even be listed without the
    // password. The DAA image gets its password from the program's own convert.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir config src && printf secret-data > src/f.txt && cd src && 7z a -pSecret -mhe=on ../e.7z "
                  "f.txt >/dev/null && cd .. && genisoimage -quiet -o s.iso src && " +
                  qvtest::ShellQuote(std::string(QV_PROGRAM_DIR) + "/zarn") +
                  " convert s.iso -o p.daa -setpassword Secret >/dev/null");
    app::InstallReaders();
    app::InstallDialogServices();
    for (const char* name : {"e.7z", "p.daa"}) {
        SCOPED_TRACE(name);
        // Clearing the cache makes each archive ask again, so the dialog must show exactly once
        // per archive.
        app::ClearPasswordCache();
        int asked = 0;
        WhenDialogShows(
            [&asked](CAppDialog& d) {
                ++asked;
                QTest::keyClicks(d.ControlAs<QLineEdit>(1133), QStringLiteral("Secret"));
                d.ControlAs<QPushButton>(1)->click();
            },
            "enter_password_open");
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / name), false, true, false));
        ASSERT_TRUE(doc);
        EXPECT_EQ(asked, 1);
        // The password typed in the dialog is kept on the document as its output password.
        EXPECT_EQ(std::string(doc->outputPassword.data()), "Secret");
        const std::string out = dir / (std::string("out-") + name);
        app::ExtractRequest request;
        request.destination = platform::Utf8ToUtf16(out);
        request.allFiles = true;
        // ExtractItems returning 1 and the decrypted text found under out show that the typed
        // password really opened the content.
        ASSERT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, nullptr), 1);
        qvtest::RunOk("grep -rqx secret-data " + qvtest::ShellQuote(out));
    }
    app::RemoveDialogServices();
    app::UninstallReaders();
    unsetenv("QV_CONFIG_DIR");
}

// Started with "-auto", the password question answers itself with the
// automation's password: an archive 7z encrypted with it opens and extracts
// with nobody typing.
TEST_F(PromptFace, InAutoModeThePasswordQuestionAnswersItself) {
    qvtest::TempDir dir;
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir config src && printf auto-data > src/f.txt && cd src && 7z a -p" +
                  app::kAutomationPassword + " -mhe=on ../e.7z f.txt >/dev/null");
    app::InstallReaders();
    app::InstallDialogServices();
    app::ClearPasswordCache();
    // Auto mode is on only around the open, which is where the password is asked. It is reset
    // before any assertion so later tests do not run in it.
    app::g_AutoMode = 1;
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "e.7z"), false, true, false));
    app::g_AutoMode = 0;
    ASSERT_TRUE(doc);
    // No dialog is armed: the automation's password alone opened the archive.
    EXPECT_EQ(std::string(doc->outputPassword.data()), app::kAutomationPassword);
    app::ExtractRequest request;
    request.destination = platform::Utf8ToUtf16(dir / "out");
    request.allFiles = true;
    ASSERT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, nullptr), 1);
    qvtest::RunOk("grep -rqx auto-data " + qvtest::ShellQuote(dir / "out"));
    app::RemoveDialogServices();
    app::UninstallReaders();
    unsetenv("QV_CONFIG_DIR");
}

// In the file list, an entry stored encrypted shows the " *" mark after its
// name; a plain entry and a folder of the same zip (made by zip, one entry
// with -P) do not, and the name edited is the entry's own.
TEST_F(PromptFace, EncryptedEntriesCarryTheirMarkInTheList) {
    qvtest::TempDir dir;
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    // One zip holds a plain file, a folder with a file, and secret.txt added with -P, so only that
    // entry is stored encrypted.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir config sub && echo p > plain.txt && echo s > secret.txt && echo c > sub/c.txt"
                  " && zip -q mix.zip plain.txt sub sub/c.txt && zip -q -P " + app::kAutomationPassword +
                  " mix.zip secret.txt");
    app::InstallReaders();
    app::InstallDialogServices();
    app::ClearPasswordCache();
    app::g_AutoMode = 1;
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "mix.zip"), false, true, false));
    app::g_AutoMode = 0;
    ASSERT_TRUE(doc);
    window::ItemListModel list;
    list.ShowFolder(doc.get(), doc->rootFolder);
    QStringList shown;
    // Display text may carry the " *" mark, but the edit role must give the entry's own name.
    for (int row = 0; row < list.rowCount(); ++row) {
        shown << list.index(row, 0).data().toString();
        const QString edited = list.index(row, 0).data(Qt::EditRole).toString();
        EXPECT_FALSE(edited.endsWith(QStringLiteral(" *"))) << edited.toStdString();
    }
    // Sorted, because the test does not rely on the order of the rows.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"plain.txt", "secret.txt *", "sub"}));
    // The model was given the document's raw pointer, so it is cleared before the document is
    // released.
    list.Clear();
    doc.reset();
    app::RemoveDialogServices();
    app::UninstallReaders();
    unsetenv("QV_CONFIG_DIR");
}

// The window program's road for a split archive with a volume moved away
// (7z -v, and zip -s opened from its last file): the missing-volumes dialog
// names it; the folder typed there opens the set whole, and Cancel fails the
// open with a box naming the volume and the library's reason.
TEST_F(PromptFace, AMissingVolumeIsAskedForInTheWindow) {
    qvtest::TempDir dir;
    // 300000 random bytes split by 7z into 110k volumes (at least three) and by zip into 100k
    // parts. The test checks that the third and the z02 part exist, then moves w.7z.002 and z.z02
    // aside.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir config moved src && head -c 300000 /dev/urandom > src/b.bin && cd src"
                  " && 7z a -bd -v110k ../w.7z b.bin >/dev/null && zip -q -s 100k ../z.zip b.bin && cd .."
                  " && test -e w.7z.003 && test -e z.z02 && mv w.7z.002 z.z02 moved/");
    const WindowProgramServices services(dir / "config");
    // Real Qt message boxes are installed, so a failed open shows a QMessageBox the test can read
    // and close.
    window::QtUiServices boxes;
    foundation::ScopedServices<foundation::SetUiServices> boxesScope{&boxes};
    struct Set {
        const char* archive;
        const char* missing;
        const char* reason;
    };
    struct Row {
        const char* name;
        bool typeFolder;
    };
    // Two sets times two rows makes four opens. Each set carries the reason its library gives when
    // the volume is missing.
    for (const Set set : {Set{"w.7z.001", "w.7z.002", "Cannot open the file as archive"},
                          Set{"z.zip", "z.z02", "Unexpected end of archive"}})
    for (const Row row : {Row{"the folder typed", true}, Row{"Cancel", false}}) {
        SCOPED_TRACE(std::string(set.archive) + ", " + row.name);
        QStringList listed;
        QString box;
        WhenDialogShows(
            [&](CAppDialog& d) {
                auto* list = d.ControlAs<QListWidget>(1138);
                for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
                if (!row.typeFolder) {
                    // The failure's box comes next: its text is kept and it is closed.
                    auto* timer = new QTimer;
                    timer->setInterval(10);
                    QObject::connect(timer, &QTimer::timeout, [timer, &box] {
                        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        if (!shown || !shown->isVisible()) return;
                        timer->stop();
                        timer->deleteLater();
                        box = shown->text();
                        shown->close();
                    });
                    timer->start();
                    d.ControlAs<QPushButton>(2)->click();
                    return;
                }
                d.ControlAs<QLineEdit>(1128)->setText(QString::fromStdString(dir / "moved/"));
                d.ControlAs<QPushButton>(1)->click();
            },
            "missing_volumes_open");
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / set.archive), false, true, false));
        // Only the moved volume is listed, in both rows.
        EXPECT_EQ(listed, QStringList({QString::fromUtf8(set.missing)}));
        if (!row.typeFolder) {
            EXPECT_FALSE(doc);
            EXPECT_TRUE(box.contains(QStringLiteral("Missing volume: ") + QString::fromUtf8(set.missing)))
                << box.toStdString();
            EXPECT_TRUE(box.contains(QString::fromUtf8(set.reason))) << box.toStdString();
            continue;
        }
        ASSERT_TRUE(doc);
        const std::string out = dir / "out";
        // Earlier rows may have extracted into out, so it is removed before each extraction.
        qvtest::RunOk("rm -rf " + qvtest::ShellQuote(out));
        app::ExtractRequest request;
        request.destination = platform::Utf8ToUtf16(out);
        request.allFiles = true;
        ASSERT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, nullptr), 1);
        qvtest::RunOk("cmp " + qvtest::ShellQuote(dir / "src/b.bin") + " " + qvtest::ShellQuote(out + "/b.bin"));
    }
}

// An extraction in the window program over two files already there, each
// answer given with the file-exists dialog's own buttons.
TEST_F(PromptFace, ExtractionOverExistingFilesTakesEachButton) {
    qvtest::TempDir dir;
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir config src && printf new > src/a.txt && printf new > src/b.txt"
                  " && genisoimage -quiet -o s.iso src");
    app::InstallReaders();
    // The image is opened once and reused for every row. Only the output folder is rebuilt each
    // time.
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "s.iso"), false, true, false));
    ASSERT_TRUE(doc);
    struct Row {
        const char* name;
        std::vector<int> buttons;   // clicked in the dialogs, in order
        bool replaced;
        int result;                 // the job's
    };
    const Row rows[] = {
        {"Yes, Yes", {1, 1}, true, 1},        {"No, No", {7, 7}, false, 1}, {"Yes to All", {1146}, true, 1},
        {"No to All", {1433}, false, 1},      {"Cancel", {2}, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Process state is cleared between rows, so each row starts as the first one did.
        foundation::ResetProcessStateForTests();
        const std::string out = dir / "out";
        // out is rebuilt with the two names the image extracts to, A.TXT and B.TXT, both holding
        // "old".
        qvtest::RunOk("rm -rf " + qvtest::ShellQuote(out) + " && mkdir " + qvtest::ShellQuote(out) + " && cd " +
                      qvtest::ShellQuote(out) + " && printf old > A.TXT && printf old > B.TXT");
        size_t next = 0;
        // Each click re-arms the watcher for the next dialog until the row's buttons run out. The
        // check on next then proves that every listed button was used.
        std::function<void()> arm = [&] {
            if (next >= row.buttons.size()) return;
            WhenDialogShows(
                [&](CAppDialog& d) {
                    d.ControlAs<QPushButton>(row.buttons[next++])->click();
                    arm();
                },
                "file_exists_extract");
        };
        arm();
        app::ExtractRequest request;
        request.destination = platform::Utf8ToUtf16(out);
        request.allFiles = true;
        // Only success is compared: Cancel must make the job fail, and every other row must
        // succeed.
        EXPECT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, nullptr) == 1, row.result == 1);
        EXPECT_EQ(next, row.buttons.size());
        for (const char* name : {"A.TXT", "B.TXT"}) {
            // cmp exits 0 when the file now holds "new", that is, when it was replaced.
            const bool replaced = qvtest::Run("printf new | cmp -s - " + qvtest::ShellQuote(out + "/" + name)).exitCode == 0;
            EXPECT_EQ(replaced, row.replaced) << name;
        }
    }
    doc.reset();
    app::UninstallReaders();
    unsetenv("QV_CONFIG_DIR");
}

// A DAA set written by our convert with one volume moved elsewhere: opened in
// the window program from its last volume, the volume dialog is shown for
// the missing one and the folder chosen there completes the set.
TEST_F(PromptFace, AMovedVolumeIsFoundThroughTheDialog) {
    qvtest::TempDir dir;
    setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    // 2.5 MB of random data converted in 1M volumes gives at least three parts; part02 is moved
    // into moved/.
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir config src moved && head -c 2500000 /dev/urandom > src/b.bin"
                  " && genisoimage -quiet -o s.iso src && " +
                  qvtest::ShellQuote(std::string(QV_PROGRAM_DIR) + "/zarn") +
                  " convert s.iso -o v.daa -volsize 1M >/dev/null && mv v.part02.daa moved/");
    app::InstallReaders();
    app::InstallDialogServices();
    int asked = 0;
    WhenDialogShows(
        [&](CAppDialog& d) {
            ++asked;
            d.ControlAs<QComboBox>(1136)->setEditText(QString::fromStdString(dir / "moved"));
            d.ControlAs<QPushButton>(1)->click();
        },
        "volume_required_open");
    {
        std::u16string named = platform::Utf8ToUtf16(dir / "v.part03.daa");
        // Opening from the last volume is redirected to part01 first, so the set is read from its
        // start.
        foundation::RedirectToFirstVolume(named);
        EXPECT_EQ(named, platform::Utf8ToUtf16(dir / "v.part01.daa"));
        image::DocumentPtr doc(app::OpenImageByPath(named, false, true, false));
        ASSERT_TRUE(doc);
        app::ExtractRequest request;
        request.destination = platform::Utf8ToUtf16(dir / "out");
        request.allFiles = true;
        EXPECT_EQ(app::ExtractItems(doc.get(), doc->rootFolder, {}, request, nullptr), 1);
    }
    // The dialog came up once, for the single missing part. The extracted B.BIN must match the
    // source.
    EXPECT_EQ(asked, 1);
    qvtest::RunOk("cmp " + qvtest::ShellQuote(dir / "src/b.bin") + " " + qvtest::ShellQuote(dir / "out/B.BIN"));
    app::RemoveDialogServices();
    app::UninstallReaders();
    unsetenv("QV_CONFIG_DIR");
}

// A DAA save in 1 MiB volumes with the pause after each, run on a worker as
// the window program runs it: each next volume is asked with the
// create-volumes dialog and made by its OK; Escape there stops the save and
// leaves no volume behind. The set written is read back by our reader.
TEST_F(PromptFace, APausedSplitSaveAsksForEachVolumeWithTheDialog) {
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && mkdir src out && head -c 2600000 /dev/urandom > src/big.bin && genisoimage -quiet -J -R -o s.iso src");
    app::InstallReaders();
    struct Row {
        const char* name;
        bool escapeAtSecond;
        int result;
    };
    for (const Row& row : {Row{"OK each time", false, 0}, Row{"Escape at the second pause", true, -1}}) {
        SCOPED_TRACE(row.name);
        image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "s.iso"), false, true, false));
        ASSERT_TRUE(doc);
        // modified, split output, a 1 MiB volume size and a pause after each volume make the save
        // stop after each volume to ask for the next.
        doc->modified = 2;
        doc->splitOutput = 1;
        doc->volumeSize = int64_t(1) << 20;
        doc->pauseAfterVolume = true;
        int shown = 0;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CAppDialog*>(QApplication::activeModalWidget());
            // Only dialogs with template 253 are answered, so any other dialog is left alone.
            if (!dialog || !dialog->isVisible() || dialog->TemplateId() != 253) return;
            // 2.6 MB in 1 MiB volumes makes three volumes and two pauses, so shown ends at 2 in
            // both rows. Escape at the second pause must stop the save.
            if (++shown == 2 && row.escapeAtSecond) QTest::keyClick(dialog, Qt::Key_Escape);
            else dialog->ControlAs<QPushButton>(1)->click();
        });
        answer.start();
        // 1 is a value the save is never expected to return. The loop keeps handling events while
        // result is still 1, for at most 3000 × 10 ms.
        std::atomic<int> result{1};
        std::thread worker([&] { result = app::SaveDocument(*doc, platform::Utf8ToUtf16(dir / "out/v.daa"), -1, nullptr); });
        for (int i = 0; i < 3000 && result == 1; ++i) QTest::qWait(10);
        worker.join();
        answer.stop();
        EXPECT_EQ(result.load(), row.result);
        EXPECT_EQ(shown, 2);
        const std::string listing = qvtest::RunOk("ls " + qvtest::ShellQuote(dir / "out"));
        if (row.escapeAtSecond) {
            // An escaped save leaves out empty, removing the volume already written.
            EXPECT_EQ(listing, "");
            continue;
        }
        EXPECT_EQ(listing, "v.part01.daa\nv.part02.daa\nv.part03.daa\n");
        image::DocumentPtr back(app::OpenImageByPath(platform::Utf8ToUtf16(dir / "out/v.part01.daa"), false, true, false));
        ASSERT_TRUE(back);
        app::ExtractRequest request;
        request.destination = platform::Utf8ToUtf16(dir / "back");
        request.allFiles = true;
        ASSERT_EQ(app::ExtractItems(back.get(), back->rootFolder, {}, request, nullptr), 1);
        qvtest::RunOk("cmp " + qvtest::ShellQuote(dir / "back/big.bin") + " " + qvtest::ShellQuote(dir / "src/big.bin"));
        // out is emptied for the next row, which writes the same names.
        qvtest::RunOk("rm -rf " + qvtest::ShellQuote(dir / "out") + "/*");
    }
    app::UninstallReaders();
}

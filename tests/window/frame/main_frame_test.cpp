/*
 * Tests for the main frame and the program around it. They cover automation requests made both
 * in-process and over the frame's local socket, decoding of handed paths, command routing and the
 * window title, and how the document follows the file it was saved as. They also cover title
 * escaping, refusal to close, opening the help, menu translation, startup argument parsing and the
 * order of startup steps. The fixture points the program folders at temporary folders and resets
 * the automation and startup globals before each test; teardown closes the document and resets the
 * language state. Several tests run external tools such as genisoimage, 7z, isoinfo and cmp, and
 * they observe message boxes through `ScriptedUiServices`.
 */
#include "window/frame/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenuBar>
#include <QTest>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <sys/types.h>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "app/startup_state.h"
#include "window/frame/automation.h"
#include "window/frame/command_routes.h"
#include "window/frame/image_tool_commands.h"
#include "window/frame/main_menu.h"
#include "window/frame/window_program.h"
#include "foundation/language.h"
#include "foundation/language_texts.h"
#include "window/faces/language_ui.h"
#include "foundation/messages_scripted.h"
#include "foundation/programs.h"
#include "foundation/registry.h"
#include "foundation/settings.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "window/models/command_ids.h"
#include "foundation/window_faces.h"
#include "foundation/work_folder.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/foundation/language_file_builder.h"
#include "tests/support/scripted_save_dialog.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

using namespace app;
using namespace window;

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // Configuration, runtime and install folders all point at this test's own temporary
        // folders.
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        // Other tests set these globals. A leftover `g_StartupFile` in particular would give the
        // next frame a startup action.
        g_AutomationDone = 0;
        g_ReadyCounter = 0;
        g_ExitAfterStartup = 0;
        g_StartupFile.clear();
    }
    void TearDown() override {
        CloseDocument();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }
    qvtest::TempDir config;
    qvtest::TempDir install;
    qvtest::TempDir runtime;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
};

TEST_F(Frame, AutomationRequestsFollowTheirTable) {
    // No document yet (before the start-up action): the document requests
    // change nothing and say so.
    ASSERT_EQ(image::g_CurrentDocument, nullptr);
    // Types 3 to 7 are the ones that would change a document, so with none open each is answered
    // with `kAutomationRefused`.
    for (uint32_t type : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(OnAutomation(type, 1), kAutomationRefused) << type;

    ASSERT_EQ(NewDefaultDocument(), 1);
    image::ImageContext& doc = *image::g_CurrentDocument;
    struct Row {
        uint32_t type, value, result;
    };
    // The answer to type 1 follows the last type 2 value: it ends in 1 after type 2 was sent 3,
    // and in 0 after it was sent 0. Unknown types 8 and 99 answer 0.
    const Row rows[] = {{2, 3, 0}, {1, 0, 0x5A5A0001}, {2, 0, 0}, {1, 0, 0x5A5A0000}, {8, 0, 0}, {99, 1, 0}};
    for (const Row& row : rows) EXPECT_EQ(OnAutomation(row.type, row.value), row.result) << row.type;

    struct Change {
        uint32_t type, value;
        std::function<int32_t()> field;
        int32_t expected;
    };
    // Starting values are set so that every accepted change and every ignored value shows in the
    // field.
    doc.compressionLevel = 1;
    doc.udfFlag = false;
    doc.jolietLevel = 2;
    const auto udf = [&] { return int32_t(doc.udfFlag); };
    const auto level = [&] { return doc.compressionLevel; };
    const auto joliet = [&] { return doc.jolietLevel; };
    // Worked through: type 6 ignores 2 and takes 1, type 5 ignores 3 and takes 2, and type 7
    // ignores 4 and 0xFFFFFFFF and takes 3. Every one of these answers 0, so an ignored value is
    // not reported as a refusal.
    const Change changes[] = {
        {6, 2, udf, 0},    {6, 1, udf, 1},
        {5, 3, level, 1},  {5, 2, level, 2},
        {7, 4, joliet, 2}, {7, 0xFFFFFFFF, joliet, 2}, {7, 3, joliet, 3},
    };
    for (const Change& change : changes) {
        EXPECT_EQ(OnAutomation(change.type, change.value), 0u);
        EXPECT_EQ(change.field(), change.expected) << change.type << " " << change.value;
    }
    // Type 3 sets both the output password and the write password and turns the password on.
    EXPECT_EQ(OnAutomation(3, 0), 0u);
    EXPECT_STREQ(doc.outputPassword.data(), "708315");
    EXPECT_EQ(doc.passwordEnabled, 1);
    EXPECT_STREQ(doc.writePassword.data(), "708315");   // what the image writers encrypt with
    // Type 4 turns on split output. For an empty archive the volume size becomes the smallest one.
    EXPECT_EQ(OnAutomation(4, 0), 0u);
    EXPECT_EQ(doc.volumeSize, 0x100000);   // an empty archive: the smallest volume
    EXPECT_EQ(doc.splitOutput, 1);
}

// A writer that sends the document-changing requests while it writes and
// keeps what the document then holds.
struct InFlight {
    // Each field starts at -1, so a writer that never ran is told apart from one that recorded
    // values.
    int32_t level = -1, udf = -1, joliet = -1, split = -1;
    bool password = false;
};
InFlight g_inFlight;
// While the writer runs, every document-changing request is refused, even value 2, which type 5
// accepts after the save. The writer then records what the document in `request.ctx` holds and
// returns 1.
int AskingWriter(app::SaveJob& request) {
    for (uint32_t type : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(OnAutomation(type, 2), kAutomationRefused) << type;
    const image::ImageContext& doc = request.ctx;
    g_inFlight = {doc.compressionLevel, int32_t(doc.udfFlag), doc.jolietLevel, int32_t(doc.splitOutput),
                  bool(doc.passwordEnabled)};
    return 1;
}

// While a save runs, the automation requests that would change the document
// are refused with the refusal answer and change nothing; after the save they
// are taken again.
TEST_F(Frame, AutomationRequestsAreRefusedDuringASave) {
    ASSERT_EQ(NewDefaultDocument(), 1);
    image::ImageContext& doc = *image::g_CurrentDocument;
    doc.compressionLevel = 1;
    doc.udfFlag = 0;
    doc.jolietLevel = 1;
    // `SetDocumentWriter` returns the writer it replaces, and that writer is put back right after
    // the save so later tests use it.
    const app::DocumentWriter before = app::SetDocumentWriter(image::format_code::kMzp, AskingWriter);
    EXPECT_EQ(app::SaveDocument(doc, platform::Utf8ToUtf16(runtime / "x.mzp"), -1, nullptr), 0);
    app::SetDocumentWriter(image::format_code::kMzp, before);
    // The recorded fields equal the values set before the save, which shows the refused requests
    // changed nothing.
    EXPECT_EQ(g_inFlight.level, 1);
    EXPECT_EQ(g_inFlight.udf, 0);
    EXPECT_EQ(g_inFlight.joliet, 1);
    EXPECT_EQ(g_inFlight.split, 0);
    EXPECT_FALSE(g_inFlight.password);
    EXPECT_FALSE(app::SaveInProgress());
    // Once `SaveInProgress` is false, the same kind of request is taken again.
    EXPECT_EQ(OnAutomation(5, 2), 0u);
    EXPECT_EQ(doc.compressionLevel, 2);
}

TEST_F(Frame, HandedPathsAreBoundedAndChecked) {
    // Each UTF-16 unit is emitted as its low byte and then its high byte.
    auto units = [](std::u16string_view text) {
        std::vector<uint8_t> bytes;
        for (char16_t c : text) {
            bytes.push_back(static_cast<uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        return bytes;
    };
    struct Row {
        std::vector<uint8_t> bytes;
        std::optional<std::u16string> path;
    };
    std::vector<uint8_t> odd = units(u"/a");
    odd.push_back('x');
    // Worked through the rows: a NUL ends the path at "/x", and an odd byte count is rejected. A
    // lone high or low surrogate becomes U+FFFD, while a proper pair is kept. 32768 units pass but
    // 32769 are rejected, and no bytes at all give an empty path rather than nothing.
    const Row rows[] = {
        {units(u"/tmp/a b.iso"), u"/tmp/a b.iso"},
        {units(std::u16string(u"/x\0tail", 7)), u"/x"},
        {odd, std::nullopt},
        {units(u"/\xD800z"), u"/\xFFFDz"},
        {units(u"/\xDC00"), u"/\xFFFD"},
        {units(u"/\U0001F600"), u"/\U0001F600"},
        {units(std::u16string(32768, u'a')), std::u16string(32768, u'a')},
        {units(std::u16string(32769, u'a')), std::nullopt},
        {{}, u""},
    };
    for (const Row& row : rows) EXPECT_EQ(DecodeHandedPath(row.bytes), row.path);
    // Only the `kCopyDataPath` kind stores the path. Kind 2 returns false and leaves the stored
    // path as it was.
    EXPECT_TRUE(OnCopyData(kCopyDataPath, units(u"/in/here")));
    EXPECT_EQ(g_AutomationPath, u"/in/here");
    EXPECT_FALSE(OnCopyData(2, units(u"/other")));
    EXPECT_EQ(g_AutomationPath, u"/in/here");
}

// One request over the frame's socket, as another process sends it.
QByteArray Ask(const QString& path, const QByteArray& request, int replyBytes) {
    // The frame's server runs on this same thread, so the loop has to process events for the
    // server to read and answer. Polling stops after 100 rounds of about 10 ms, once `replyBytes`
    // have arrived, or when the server drops the connection. "no connection" never equals a real
    // reply, so a failed connect fails the comparison.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) return "no connection";
    socket.write(request);
    socket.flush();
    QByteArray reply;
    for (int i = 0; i < 100 && reply.size() < replyBytes && socket.state() == QLocalSocket::ConnectedState; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        socket.waitForReadyRead(10);
        reply += socket.readAll();
    }
    return reply;
}

// Each value is written as four little-endian bytes, so `Le32({1})` gives the bytes 01 00 00 00.
QByteArray Le32(std::initializer_list<uint32_t> values) {
    QByteArray out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.append(static_cast<char>(v >> (8 * i) & 0xFF));
    return out;
}

TEST_F(Frame, TheFrameAnswersOverItsPrivateSocket) {
    CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    ASSERT_NE(frame.Automation(), nullptr);
    const QString path = frame.Automation()->Path();
    ASSERT_FALSE(path.isEmpty());
    struct stat status {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &status), 0);
    // No permission bits for group or others may be set on the socket file.
    EXPECT_EQ(status.st_mode & 0077, 0u) << "the socket is the user's own";
    EXPECT_EQ(Ask(path, Le32({0x467, 8, 0}), 4), Le32({0x5A5A0000}));
    // Two requests in one write are answered in order, giving eight bytes.
    EXPECT_EQ(Ask(path, Le32({0x467, 2, 1}) + Le32({0x467, 1, 0}), 8), Le32({0, 0x5A5A0001}));
    // The third word, 4, matches the four bytes that follow: "/x" in UTF-16LE.
    QByteArray handOver = Le32({0x4A, 1, 4});
    handOver += QByteArray("/\0x\0", 4);
    EXPECT_EQ(Ask(path, handOver, 4), Le32({1}));
    EXPECT_EQ(g_AutomationPath, u"/x");
    // A malformed message: the connection is dropped, the frame goes on.
    EXPECT_EQ(Ask(path, Le32({0xDEAD, 0, 0}), 4), QByteArray());
    // A declared length far beyond what is sent also drops the connection. The next connection is
    // still answered, so the server keeps running.
    EXPECT_EQ(Ask(path, Le32({0x4A, 1, 0x7FFFFFFF}), 4), QByteArray());
    EXPECT_EQ(Ask(path, Le32({0x467, 8, 0}), 4), Le32({0x5A5A0000}));
}

TEST_F(Frame, EveryCommandIsRoutedAndNewDocumentsShowInTheTitle) {
    CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quendravine - New Archive.zip"));
    // Every id the frame lists belongs to some command group. An unknown id has no group and
    // `ExecuteCommand` returns false for it.
    for (uint32_t id : FrameCommandIds()) EXPECT_NE(GroupOfCommand(id), CommandGroup::None) << id;
    EXPECT_EQ(GroupOfCommand(12345), CommandGroup::None);
    EXPECT_FALSE(frame.ExecuteCommand(12345));

    struct Row {
        uint32_t id;
        QString title;
    };
    // Each New command replaces the document and the title names the new one. Close leaves the
    // window holding a new zip archive again.
    const Row rows[] = {{kCmdNew7z, QStringLiteral("Quendravine - New Archive.7z")},
                        {kCmdNewIso, QStringLiteral("Quendravine - New Archive.iso")},
                        {kCmdNewMzp, QStringLiteral("Quendravine - New Archive.mzp")},
                        {kCmdNewXdi, QStringLiteral("Quendravine - New Archive.xdi")},
                        {kCmdNewVideoCd, QStringLiteral("Quendravine - New Video CD.bin")},
                        {kCmdNewSuperVideoCd, QStringLiteral("Quendravine - New Super Video CD.bin")},
                        {kCmdClose, QStringLiteral("Quendravine - New Archive.zip")}};
    for (const Row& row : rows) {
        EXPECT_TRUE(frame.ExecuteCommand(row.id));
        EXPECT_EQ(frame.windowTitle(), row.title) << row.id;
    }
    // A changed document adds "*" to the title. `UpdateTitle` is called explicitly because the
    // title is rebuilt only there.
    image::g_CurrentDocument->modified = 1;
    frame.UpdateTitle();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quendravine - New Archive.zip*"));

    // An entry whose handlers all refuse it is shown disabled; a handler
    // registered for it later is asked first and runs it, until it goes.
    frame.UpdateCommandStates();
    ASSERT_FALSE(frame.ActionsOf(kCmdExtractItems).isEmpty());
    EXPECT_FALSE(frame.ActionsOf(kCmdExtractItems).front()->isEnabled());
    std::vector<uint32_t> ran;
    // The handlers are registered under the key `&ran` and take only Extraction commands. Both the
    // menu action and `ExecuteCommand` reach the handler, and after `UnregisterCommands` with the
    // same key the command no longer reaches it.
    RegisterCommands(&ran, [](uint32_t id) { return GroupOfCommand(id) == CommandGroup::Extraction; },
                     {[&](uint32_t id) { ran.push_back(id); }, nullptr, nullptr});
    frame.UpdateCommandStates();
    EXPECT_TRUE(frame.ActionsOf(kCmdExtractItems).front()->isEnabled());
    frame.ActionsOf(kCmdExtractItems).front()->trigger();
    EXPECT_TRUE(frame.ExecuteCommand(kCmdExtractTracks));
    UnregisterCommands(&ran);
    EXPECT_EQ(ran, (std::vector<uint32_t>{kCmdExtractItems, kCmdExtractTracks}));
    frame.ExecuteCommand(kCmdExtractTracks);
    EXPECT_EQ(ran.size(), 2u);
    frame.UpdateCommandStates();
    EXPECT_FALSE(frame.ActionsOf(kCmdExtractItems).front()->isEnabled());
    // An id listed in `kCmdsWithoutAction` still counts as executed.
    EXPECT_TRUE(frame.ExecuteCommand(kCmdsWithoutAction[0]));   // listed, does nothing
}

// An ISO made by genisoimage saved as another file, in volumes or whole:
// from then on the document is the file written (a set: its first volume),
// in the title, the address bar, Convert's source and the name the next Save
// offers, and the ISO stays as it was (cmp); the written files read back
// with the peer tool where one reads them. A cancelled or failed Save As
// changes nothing.
TEST_F(Frame, TheDocumentFollowsTheFileItWasSavedAs) {
    // r.bin is 700000 random bytes, more than the 262144-byte volume size set below, so every
    // split save needs more than one volume. t.orig is a copy of the ISO, used by cmp to show that
    // it never changes.
    qvtest::TempDir dir;
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && mkdir src && echo one > src/a.txt && head -c 700000 "
                  "/dev/urandom > src/r.bin && genisoimage -quiet -J -R -o t.iso src && cp t.iso t.orig");
    // Readers are installed so that the ISO can be opened, and they are removed at the end of the
    // test.
    app::InstallReaders();
    qvtest::ScriptedSaveDialog dialog;
    // The scripted dialog answers Save As. The faces it replaces are put back at the end of the
    // test.
    foundation::WindowFaces* faces = foundation::SetWindowFaces(&dialog);
    const auto path = [&dir](const char* name) { return dir / name; };
    {
        CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        struct Row {
            const char* name;
            const char* typed;   // null: the dialog is cancelled
            bool split;
            const char* becomes; // the document's file after it; null: still t.iso
            const char* peer;    // reads the written file; empty: none does
        };
        // The failed row names a path under t.orig, which is a plain file, so nothing can be
        // created there.
        const Row rows[] = {
            {"7z in volumes", "s.7z", true, "s.7z.001", "7z t "},
            {"XDI in parts", "x.xdi", true, "x.part01.xdi", ""},
            {"MZP in volumes", "m.mzp", true, "m.part01.mzp", ""},
            {"Zip in volumes", "z.zip", true, "z.zip.001", "7z t "},
            {"a plain ISO", "p.iso", false, "p.iso", "isoinfo -f -i "},
            {"cancelled", nullptr, true, nullptr, ""},
            {"failed", "t.orig/v.daa", true, nullptr, ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // Every row reopens t.iso, so each starts from the same document.
            ASSERT_TRUE(app::OpenFileCommand(platform::Utf8ToUtf16(path("t.iso"))));
            image::g_CurrentDocument->splitOutput = row.split;
            image::g_CurrentDocument->volumeSize = 256 << 10;
            // A change mark of 2 lets the test confirm it survives a cancelled or failed Save As.
            image::g_CurrentDocument->modified = 2;
            if (row.typed) dialog.answer = platform::Utf8ToUtf16(path(row.typed));
            else dialog.answer.reset();
            // The box count taken before Save As shows afterwards whether a failure was reported.
            const size_t boxes = ui.Boxes().size();
            EXPECT_EQ(frame.ExecuteCommand(kCmdSaveAs), true);
            const std::string now = path(row.becomes ? row.becomes : "t.iso");
            const std::string shortName = now.substr(now.rfind('/') + 1);
            ASSERT_NE(image::g_CurrentDocument, nullptr);
            EXPECT_EQ(platform::Utf16ToUtf8(image::g_CurrentDocument->imagePath), now);
            frame.UpdateTitle();
            // After a successful save the title names the written file with no "*". After a cancel
            // or failure it still names t.iso with "*".
            EXPECT_EQ(frame.windowTitle().toStdString(), "Quendravine - " + now + (row.becomes ? "" : "*"));
            // The address box is updated later, so `QTRY_VERIFY` waits for it.
            QTRY_VERIFY(frame.AddressBox()->text().startsWith(QString::fromStdString(shortName)));
            EXPECT_EQ(platform::Utf16ToUtf8(InitialImageToolSource(kConvertImageCommand)), now);
            EXPECT_NE(image::FindChildByName(image::g_CurrentDocument->rootFolder, u"r.bin"), nullptr);
            if (row.becomes == nullptr) {
                EXPECT_EQ(image::g_CurrentDocument->modified, 2);
            }
            if (row.typed && !row.becomes) {
                EXPECT_GT(ui.Boxes().size(), boxes);   // the failure is told
            }
            if (*row.peer) qvtest::RunOk(row.peer + qvtest::ShellQuote(now) + " >/dev/null");
            if (std::string(row.name) == "a plain ISO") {
                EXPECT_NE(qvtest::RunOk("isoinfo -J -f -i " + qvtest::ShellQuote(now)).find("/r.bin"), std::string::npos);
            }

            // The next Save writes the new file or asks for a name, never the ISO.
            if (row.becomes) {
                image::g_CurrentDocument->modified = 2;
                dialog.answer.reset();
                const int asked = dialog.asked;
                const size_t before = ui.Boxes().size();
                frame.ExecuteCommand(kCmdSave);
                // A file saved over itself is asked about first; nothing else is said.
                for (size_t n = before; n < ui.Boxes().size(); ++n)
                    if (row.split || ui.Boxes()[n].request.text.find(u"already exists") == std::u16string::npos)
                        ADD_FAILURE() << platform::Utf16ToUtf8(ui.Boxes()[n].request.text);
                if (row.split) {
                    // A set is saved under a new name: the dialog offers the set's.
                    EXPECT_EQ(dialog.asked, asked + 1);
                    EXPECT_EQ(platform::Utf16ToUtf8(dialog.offered).find("t.iso"), std::string::npos);
                    const std::string offered = platform::Utf16ToUtf8(dialog.offered);
                    // The offered name starts with the first letter of the typed name and a dot,
                    // for example "s." for s.7z. It equals the typed set name, such as z.zip
                    // rather than z.zip.001.
                    EXPECT_EQ(offered.substr(offered.rfind('/') + 1, 2), std::string(row.typed).substr(0, 1) + ".")
                        << offered;
                    // The set's real name, as it was typed, never its first
                    // volume's with the type's suffix added ("z.zip.zip").
                    EXPECT_EQ(offered, path(row.typed));
                    // Typed in, the name of the set's own first volume is
                    // refused: one volume is never rewritten as a whole file.
                    if (now.find(".part01.") != std::string::npos) {
                        qvtest::RunOk("cp " + qvtest::ShellQuote(now) + " " + qvtest::ShellQuote(now + ".before"));
                        dialog.answer = platform::Utf8ToUtf16(now);
                        const size_t boxesBefore = ui.Boxes().size();
                        frame.ExecuteCommand(kCmdSave);
                        ASSERT_EQ(ui.Boxes().size(), boxesBefore + 1);
                        EXPECT_NE(ui.Boxes().back().request.text.find(u"is a multi-volume archive"), std::u16string::npos);
                        qvtest::RunOk("cmp " + qvtest::ShellQuote(now) + " " + qvtest::ShellQuote(now + ".before"));
                        EXPECT_EQ(platform::Utf16ToUtf8(image::g_CurrentDocument->imagePath), now);
                    }
                } else {
                    // A single file is saved again without the dialog. Exactly one box appears,
                    // and it starts with the written file's path.
                    EXPECT_EQ(dialog.asked, asked);
                    // The question names the saved file, not the ISO it came from.
                    ASSERT_EQ(ui.Boxes().size(), before + 1);
                    EXPECT_EQ(ui.Boxes().back().request.text.rfind(platform::Utf8ToUtf16(now), 0), 0u);
                    EXPECT_EQ(platform::Utf16ToUtf8(image::g_CurrentDocument->imagePath), now);
                    qvtest::RunOk("isoinfo -f -i " + qvtest::ShellQuote(now) + " >/dev/null");
                }
            }
            // The original ISO is unchanged after every row, including the failed and cancelled
            // ones.
            qvtest::RunOk("cmp " + qvtest::ShellQuote(path("t.iso")) + " " + qvtest::ShellQuote(path("t.orig")));
            // Screenshots are taken only for split rows that saved, and only when `QV_SHOT_DIR` is
            // set.
            if (const char* shots = std::getenv("QV_SHOT_DIR"); shots && row.becomes && row.split) {
                frame.show();
                QCoreApplication::processEvents();
                frame.grab().save(QString::fromUtf8(shots) + "/saved-as-" + QString::fromLatin1(row.typed) + ".png");
            }
            image::g_CurrentDocument->modified = 0;
        }
    }
    foundation::SetWindowFaces(faces);
    app::CloseDocument();
    app::UninstallReaders();
}

TEST_F(Frame, ATitleThatLooksLikeThePlaceholderShowsAsWritten) {
    CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    image::g_CurrentDocument->imagePath = u"/tmp/a[*]b.iso";
    frame.UpdateTitle();
    frame.show();
    // Qt treats "[*]" in a window title as the modified-state placeholder. The frame doubles it so
    // the path's literal "[*]" shows as written.
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Quendravine - /tmp/a[*][*]b.iso"));
}

TEST_F(Frame, ClosingWhileDisabledOrBusyIsRefused) {
    CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    // While the frame is disabled, the close event is ignored and the document stays. Once
    // enabled, closing is accepted and the document is closed.
    frame.setEnabled(false);
    QCloseEvent refused;
    QApplication::sendEvent(&frame, &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_NE(image::g_CurrentDocument, nullptr);
    frame.setEnabled(true);
    QCloseEvent accepted;
    QApplication::sendEvent(&frame, &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    EXPECT_EQ(image::g_CurrentDocument, nullptr);
}

// Help Contents opens the program's own help page, built beside the
// programs from the README, with the desktop's opener (stand-ins for
// xdg-mime and xdg-open record what they were asked); with no opener, or no
// page, the user is told where the page is.
TEST_F(Frame, HelpContentsOpensTheProgramsOwnHelp) {
    CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    qvtest::TempDir bin;
    const std::string log = bin / "opened";
    // The xdg-mime script answers text/html to a filetype query and a desktop file name to
    // anything else. The xdg-open script appends its argument to the log.
    qvtest::WriteFileText(bin / "xdg-mime", "#!/bin/sh\ncase $2 in filetype) echo text/html;; *) echo browser.desktop;; esac\n");
    qvtest::WriteFileText(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + qvtest::ShellQuote(log) + "\n");
    qvtest::RunOk("chmod 755 " + qvtest::ShellQuote(bin / "xdg-mime") + " " + qvtest::ShellQuote(bin / "xdg-open"));
    // `PATH` is changed only around each command and restored right after, so the shell commands
    // the test runs itself use the real tools.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string programs = QV_PROGRAM_DIR;
    const std::string page = programs + "/help/Overview.html";
    struct Row {
        const char* name;
        std::string installDir;
        std::string path;        // PATH while the command runs
        std::string opened;      // what the opener was given
        std::string told;        // what a box says
    };
    const Row rows[] = {
        {"the page beside the programs, opened", programs, bin.path() + ":/usr/bin:/bin", page + "\n", ""},
        {"no opener: the page is named", programs, "/nonexistent", "",
         page + "\r\n\r\nNo program here opens the help: open this page with a web browser.\n"},
        {"no page: said so", install.path(), bin.path() + ":/usr/bin:/bin", "",
         install.path() + "/help/Overview.html\r\n\r\nThe help of Quendravine is not installed here.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(log.c_str());
        // `Install_Dir` chooses the folder in which help/Overview.html is looked for.
        foundation::RegistryWrite(foundation::RegistryHive::LocalMachine, foundation::kInstallKey, u"Install_Dir",
                                  foundation::RegistryValue::String(platform::Utf8ToUtf16(row.installDir)));
        const size_t before = ui.Boxes().size();
        ::setenv("PATH", row.path.c_str(), 1);
        EXPECT_TRUE(frame.ExecuteCommand(kCmdHelpContents));
        // Launches run in the background, so this waits until the opener has written the log
        // before it is read.
        foundation::WaitForLaunchWaiters();
        ::setenv("PATH", oldPath.c_str(), 1);
        EXPECT_EQ(qvtest::Run("cat " + qvtest::ShellQuote(log) + " 2>/dev/null").output, row.opened);
        std::string shown;
        const auto all = ui.Boxes();
        for (size_t i = before; i < all.size(); ++i) shown += platform::Utf16ToUtf8(all[i].request.text) + "\n";
        EXPECT_EQ(shown, row.told);
    }
    // The web pages of the menu stay where they are; with no opener the
    // address is given.
    ::setenv("PATH", "/nonexistent", 1);
    const size_t before = ui.Boxes().size();
    // With no opener available, the online help gives its web address in a box instead of opening
    // it.
    EXPECT_TRUE(frame.ExecuteCommand(kCmdOnlineHelp));
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(ui.Boxes().size(), before + 1);
    EXPECT_EQ(ui.Boxes().back().request.text,
              foundation::GetWebLink(7) + u"\r\n\r\nNo program here opens web addresses (xdg-open is missing).");
    // The page is the README's part for users, as a web page.
    const std::string text = qvtest::RunOk("cat " + qvtest::ShellQuote(page));
    EXPECT_NE(text.find("<h2>Running</h2>"), std::string::npos);
    EXPECT_EQ(text.find("<h2>Build and test</h2>"), std::string::npos);
}

TEST_F(Frame, MenusTranslateAndReturnToTheirEnglishTexts) {
    const std::vector<uint8_t> german =
        langtest::LangFileBuilder::Language(1031, u"German", u"Deutsch")
            .Strings({{1800, u"Sprache"}})
            .Owner(128, {{0xFFFF, u"|0", u"&Datei"},
                         {0xFFFF, u"|1", u"&Ansicht"},
                         {kCmdOpen, std::nullopt, u"\u00d6ffnen"},
                         {kCmdExit, std::nullopt, u"&Beenden"}})
            .Build();
    // The German file goes into the install folder's Lang directory, and it is loaded before the
    // frame is created.
    qvtest::WriteFileBytes(install / "Lang/German.lng", german.data(), german.size());
    foundation::LoadLanguageFiles();
    CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    const foundation::LanguageTable table = foundation::GetLanguageTable();
    ASSERT_EQ(table.rows.size(), 2u);
    // The order of the two language rows is not fixed, so the German row is looked up by its
    // language id.
    const int germanRow = table.rows[0].languageId == 1031 ? 0 : 1;

    // Language commands are numbered from `kCmdFirstLanguage` by row.
    ASSERT_TRUE(frame.ExecuteCommand(kCmdFirstLanguage + germanRow));
    QList<QAction*> top = frame.menuBar()->actions();
    EXPECT_EQ(top[0]->text(), QStringLiteral("&Datei"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("&Ansicht"));
    EXPECT_EQ(frame.ActionsOf(kCmdOpen).front()->text(), QStringLiteral("\u00d6ffnen"));
    ASSERT_NE(window::LanguagePopup(), nullptr);
    EXPECT_EQ(window::LanguagePopup()->title(), QStringLiteral("Sprache"));

    ASSERT_TRUE(frame.ExecuteCommand(kCmdFirstLanguage + (1 - germanRow)));
    // Back in English every item reads as the menu table has it.
    const foundation::MenuTemplateNode& root = MainMenuTemplate();
    // A stack walks every popup below each top-level menu. Popups, entries with id 0, generated
    // commands, `kHowToPlaceholder` and `kCmdSetPassword` are skipped; every other action must
    // read as `MenuItemText` gives it.
    for (size_t i = 0; i < root.children.size(); ++i) {
        EXPECT_EQ(top[static_cast<qsizetype>(i)]->text(), window::ToQString(root.children[i].text));
        std::vector<const foundation::MenuTemplateNode*> work{&root.children[i]};
        while (!work.empty()) {
            const foundation::MenuTemplateNode* node = work.back();
            work.pop_back();
            for (const foundation::MenuTemplateNode& child : node->children) {
                if (child.popup) work.push_back(&child);
                if (child.popup || child.commandId == 0 || foundation::IsGeneratedMenuCommand(child.commandId) ||
                    child.commandId == kHowToPlaceholder || child.commandId == kCmdSetPassword)
                    continue;
                for (QAction* action : frame.ActionsOf(child.commandId))
                    EXPECT_EQ(window::ToU16(action->text()),
                              foundation::MenuItemText(child.commandId, child.text))
                        << child.commandId;
            }
        }
    }
    EXPECT_EQ(window::LanguagePopup()->title(), QStringLiteral("Language"));
}

TEST_F(Frame, AStartupFileThatIsNoFileIsRefusedWithoutWaiting) {
    // A FIFO would block the open until a writer came; a folder is no document.
    const std::string fifo = config / "x.iso";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO would block until a writer came, and a folder is not a document. Each is
    // refused with exactly one box, the startup action is cleared, and the window keeps a document
    // with an empty path.
    for (const std::string& path : {fifo, config.path()}) {
        StartupFileStandIn startup;
        char name[] = "quendravine";
        std::string argument = path;
        char* argv[] = {name, argument.data(), nullptr};
        startup.ParseStartupArguments(2, argv);
        ASSERT_TRUE(startup.HasStartupAction());
        const size_t boxesBefore = ui.Boxes().size();
        startup.RunStartupAction();
        EXPECT_EQ(ui.Boxes().size(), boxesBefore + 1) << path;
        EXPECT_FALSE(startup.HasStartupAction());
        ASSERT_NE(image::g_CurrentDocument, nullptr);   // the window still holds a document
        EXPECT_EQ(image::g_CurrentDocument->imagePath, u"");
        CloseDocument();
    }
}

TEST_F(Frame, StartupArgumentsNameTheDocumentOrTheAutomaticMode) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string file;   // "" none
        int autoMode;
    };
    // Worked through the rows: "-auto" alone sets automatic mode, a path given with it wins and
    // turns the mode off, and a switch before a path is passed over. A relative path has its
    // blanks trimmed and is made absolute against the current folder.
    const Row rows[] = {
        {"-auto alone", {"-auto"}, "", 1},
        {"-auto and a path: the path, no automatic mode", {"-auto", "/tmp/a.iso"}, "/tmp/a.iso", 0},
        {"a path handed over after a switch", {"-x", "/tmp/b.iso"}, "/tmp/b.iso", 0},
        {"a relative path, blanks around it", {" c.iso "}, "CWD/c.iso", 0},
        {"nothing", {}, "", 0},
    };
    const std::string cwd = std::filesystem::current_path().string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_AutoMode = 0;
        StartupFileStandIn startup;
        std::vector<std::string> words = {"quendravine"};
        words.insert(words.end(), row.arguments.begin(), row.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        startup.ParseStartupArguments(static_cast<int>(words.size()), argv.data());
        std::string expected = row.file;
        // `substr(3)` keeps the slash, so "CWD/c.iso" becomes the current folder followed by
        // "/c.iso".
        if (expected.rfind("CWD/", 0) == 0) expected = cwd + expected.substr(3);
        EXPECT_EQ(platform::Utf16ToUtf8(g_StartupFile), expected);
        EXPECT_EQ(startup.HasStartupAction(), !expected.empty());
        EXPECT_EQ(g_AutoMode, row.autoMode);
        // Parsing sets the global startup file, so it is cleared before the next row.
        g_StartupFile.clear();
    }
    g_AutoMode = 0;
}

TEST_F(Frame, StartupRunsItsStepsInOrderAndLeavesNothingBehind) {
    // `g_ExitAfterStartup` makes `RunWindowProgram` return 0 once startup is done, instead of
    // entering the event loop.
    g_ExitAfterStartup = 1;
    char name[] = "quendravine";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(RunWindowProgram(1, argv), 0);
    const std::vector<std::string_view> expected = {
        "system facts", "virtual-drive channel", "archive library", "out-of-memory policy", "application",
        "language", "window placement", "shell integration", "instance mutex", "readers and drives", "main frame"};
    // The steps must run in exactly this order.
    EXPECT_EQ(StartupStepsRun(), expected);
    // The frame made its work folder; the one shutdown routine removed it.
    EXPECT_EQ(foundation::GetTempWorkFolder(), u"");
    EXPECT_EQ(image::g_CurrentDocument, nullptr);
    g_ExitAfterStartup = 0;
}

}  // namespace

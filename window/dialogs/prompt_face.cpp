/*
 * Shows each user prompt as its dialog on the window thread and writes the answer back into the
 * request. A handler registered for a kind sits in a mutex-guarded map and takes precedence over
 * the built-in dialogs. A kind with neither keeps the cancel answer set before anything is shown.
 * Show runs the dialog directly when called on the window thread, and cancels when there is no
 * widget application. Called from any other thread, it blocks that caller until the window thread
 * has run the dialog.
 */
#include "window/dialogs/prompt_face.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <map>
#include <mutex>

#include "foundation/create_volume_question.h"
#include "foundation/messages.h"
#include "foundation/missing_volumes_question.h"
#include "window/dialogs/create_volumes_dialog.h"
#include "window/dialogs/enter_password_dialog.h"
#include "window/dialogs/file_exists_dialog.h"
#include "window/dialogs/missing_volumes_dialog.h"
#include "window/dialogs/volume_required_dialog.h"

namespace window::dialogs {
namespace {

std::mutex g_handlersLock;

std::map<int32_t, PromptKindHandler>& Handlers() {
    static std::map<int32_t, PromptKindHandler> handlers;
    return handlers;
}

// The handler is copied out under the lock and run after it is released, so a handler that calls
// SetPromptKindHandler does not lock the non-recursive mutex twice.
PromptKindHandler HandlerFor(int32_t kind) {
    std::lock_guard<std::mutex> guard(g_handlersLock);
    auto found = Handlers().find(kind);
    return found == Handlers().end() ? PromptKindHandler() : found->second;
}

void AskFileExists(foundation::UserPromptRequest& request) {
    CFileExistsDlg dialog(request.text, request.fileExists, QApplication::activeWindow());
    dialog.exec();
    request.answer = dialog.Answer();
}

void AskVolume(foundation::UserPromptRequest& request) {
    // The request's path names the volume when it is set; otherwise the request text is shown.
    CVolumeRequiredDlg dialog(request.path.empty() ? request.text : request.path, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return;
    request.outHandle = dialog.TakeFile();
    // A dialog accepted without an opened file leaves the cancel answer in place.
    if (!request.outHandle) return;
    request.outText = dialog.ChosenPath();
    request.answer = foundation::kIdOk;
}

void AskMissingVolumes(foundation::UserPromptRequest& request) {
    const auto* question = static_cast<const foundation::MissingVolumesQuestion*>(request.context);
    // This kind's question travels in context; without it the prompt stays cancelled.
    if (!question) return;
    CMissingVolumesDlg dialog(question->folder, question->missing, request.data != 0, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return;
    request.outText = dialog.Folder();
    request.outFlag = dialog.Skip() ? 1 : 0;
    request.answer = foundation::kIdOk;
}

void AskPassword(foundation::UserPromptRequest& request) {
    CEnterPasswordDlg dialog(request.text, request.path, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted) return;
    request.outText = dialog.Password();
    request.answer = foundation::kIdOk;
}

void AskNextVolume(foundation::UserPromptRequest& request) {
    auto* question = static_cast<foundation::CreateVolumeQuestion*>(request.context);
    if (!question) return;
    CCreateVolumesDlg dialog(*question, QApplication::activeWindow());
    if (dialog.exec() == QDialog::Accepted) request.answer = foundation::kIdOk;
}

void AskTryAgain(foundation::UserPromptRequest& request) {
    const int box = foundation::AppMessageBox(request.text, foundation::kMbOkCancel | foundation::kMbIconQuestion);
    // This kind answers 1 when the box returns OK and 2 for anything else, not the box id itself.
    request.answer = box == foundation::kIdOk ? 1 : 2;
}

}  // namespace

void SetPromptKindHandler(int32_t kind, PromptKindHandler handler) {
    std::lock_guard<std::mutex> guard(g_handlersLock);
    // An empty handler erases the kind, so its lookups fall back to the built-in dialogs below.
    if (handler) Handlers()[kind] = std::move(handler);
    else Handlers().erase(kind);
}

void ShowPromptHere(foundation::UserPromptRequest& request) {
    // Whatever a dialog leaves unanswered reads as cancel.
    foundation::AnswerCancel(request);
    // A registered handler replaces the built-in dialog for its kind, including the kinds listed
    // in the switch.
    if (PromptKindHandler handler = HandlerFor(request.kind)) {
        handler(request);
        return;
    }
    switch (request.kind) {
    case foundation::prompt_kind::kFileExists: AskFileExists(request); break;
    case foundation::prompt_kind::kCreateVolume: AskNextVolume(request); break;
    case foundation::prompt_kind::kVolumeRequired:
    case foundation::prompt_kind::kVolumeRequiredByFormat: AskVolume(request); break;
    case foundation::prompt_kind::kMissingVolumes: AskMissingVolumes(request); break;
    case foundation::prompt_kind::kPassword: AskPassword(request); break;
    case foundation::prompt_kind::kWrongPassword: AskTryAgain(request); break;
    default: break;
    }
}

void WindowPrompts::Show(foundation::UserPromptRequest& request) {
    QCoreApplication* application = QCoreApplication::instance();
    // Without a QApplication no dialog can be shown, so the prompt is answered with cancel.
    if (!application || !qobject_cast<QApplication*>(application)) {
        foundation::AnswerCancel(request);
        return;
    }
    // The window thread runs the dialog itself: posting a blocking call to its own thread would
    // wait on itself.
    if (QThread::currentThread() == application->thread()) {
        ShowPromptHere(request);
        return;
    }
    // The cancel answer is set before posting, so the request holds a defined answer even if the
    // call is not delivered. BlockingQueuedConnection keeps this thread waiting until
    // ShowPromptHere returns, which keeps the captured reference to request valid.
    foundation::AnswerCancel(request);
    QMetaObject::invokeMethod(application, [&request] { ShowPromptHere(request); }, Qt::BlockingQueuedConnection);
}

}  // namespace window::dialogs

/*
 * Turns Windows-style message box flags into a QMessageBox and its clicked button back into a
 * Windows result number. RowsForFlags is the single table behind the buttons, the default, the
 * escape button and the result mapping, so these stay consistent. MakeMessageBox builds the box,
 * ShowHere runs it modally, and ShowMessageBoxOnWindowThread carries calls from other threads onto
 * the application thread. QtUiServices forwards boxes to that path and queues user prompts onto
 * the event loop.
 */
#include "window/faces/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include "foundation/prompts.h"
#include "window/faces/qt_text.h"
#include "foundation/user_prompt.h"

namespace window {

namespace {

// One button of a set and the result number it answers with.
struct ButtonRow {
    QMessageBox::StandardButton button;
    int result;
};

// The buttons of each Windows button set, left to right, with their results.
std::vector<ButtonRow> RowsForFlags(uint32_t flags) {
    // Only the button bits count; any set not listed here falls to a single OK button.
    switch (flags & foundation::kMbButtonMask) {
    case foundation::kMbOkCancel: return {{QMessageBox::Ok, foundation::kIdOk}, {QMessageBox::Cancel, foundation::kIdCancel}};
    case foundation::kMbAbortRetryIgnore:
        return {{QMessageBox::Abort, foundation::kIdAbort}, {QMessageBox::Retry, foundation::kIdRetry}, {QMessageBox::Ignore, foundation::kIdIgnore}};
    case foundation::kMbYesNoCancel:
        return {{QMessageBox::Yes, foundation::kIdYes}, {QMessageBox::No, foundation::kIdNo}, {QMessageBox::Cancel, foundation::kIdCancel}};
    case foundation::kMbYesNo: return {{QMessageBox::Yes, foundation::kIdYes}, {QMessageBox::No, foundation::kIdNo}};
    case foundation::kMbRetryCancel: return {{QMessageBox::Retry, foundation::kIdRetry}, {QMessageBox::Cancel, foundation::kIdCancel}};
    default: return {{QMessageBox::Ok, foundation::kIdOk}};
    }
}

}  // namespace

MessageBoxButtons ButtonsForFlags(uint32_t flags) {
    const std::vector<ButtonRow> rows = RowsForFlags(flags);
    // The default starts at the leftmost button. DefButton3 is tested after DefButton2, so it wins
    // when both are set; an index past the set keeps the leftmost, e.g. Yes/No with DefButton3
    // gives index 2 of 2 rows, so Yes stays.
    MessageBoxButtons result{QMessageBox::NoButton, rows.front().button};
    for (const ButtonRow& row : rows) result.buttons |= row.button;
    size_t wanted = 0;
    if (flags & foundation::kMbDefButton2) wanted = 1;
    if (flags & foundation::kMbDefButton3) wanted = 2;
    if (wanted < rows.size()) result.defaultButton = rows[wanted].button;
    return result;
}

QMessageBox::Icon IconForFlags(uint32_t flags) {
    switch (flags & foundation::kMbIconMask) {
    case foundation::kMbIconStop: return QMessageBox::Critical;
    case foundation::kMbIconQuestion: return QMessageBox::Question;
    case foundation::kMbIconExclamation: return QMessageBox::Warning;
    case foundation::kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// clicked is a StandardButton value as an int; the 0 that ShowHere passes when nothing was clicked
// matches no row.
int ResultForButton(uint32_t flags, int clicked) {
    for (const ButtonRow& row : RowsForFlags(flags))
        if (static_cast<int>(row.button) == clicked) return row.result;
    return foundation::RefusingAnswer(flags);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const foundation::MessageBoxRequest& request, QWidget* owner) {
    auto box = std::make_unique<QMessageBox>(owner);
    QString text = ToQString(request.text);
    // Windows line ends become single newlines, so the plain-text box shows no stray carriage
    // returns.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setWindowTitle(request.caption.empty() ? QStringLiteral("Quendravine") : ToQString(request.caption));
    box->setIcon(IconForFlags(request.flags));
    const MessageBoxButtons buttons = ButtonsForFlags(request.flags);
    box->setStandardButtons(buttons.buttons);
    box->setDefaultButton(buttons.defaultButton);
    // Escape and the close button answer the refusing button of the set.
    if (QAbstractButton* escape = box->button(static_cast<QMessageBox::StandardButton>(
            [&] {
                for (const ButtonRow& row : RowsForFlags(request.flags))
                    if (row.result == foundation::RefusingAnswer(request.flags)) return static_cast<int>(row.button);
                return static_cast<int>(QMessageBox::NoButton);
            }())))
        box->setEscapeButton(escape);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

namespace {

int ShowHere(const foundation::MessageBoxRequest& request) {
    // The active window may be null, and the box then has no parent.
    std::unique_ptr<QMessageBox> box = MakeMessageBox(request, QApplication::activeWindow());
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    const int button = clicked ? static_cast<int>(box->standardButton(clicked)) : 0;
    return ResultForButton(request.flags, button);
}

}  // namespace

int ShowMessageBoxOnWindowThread(const foundation::MessageBoxRequest& request) {
    QCoreApplication* application = QCoreApplication::instance();
    // Without a QApplication no box can be shown, so the refusing answer is returned at once.
    if (!application || !qobject_cast<QApplication*>(application)) return foundation::RefusingAnswer(request.flags);
    // On the window thread the box runs directly; a blocking queued call from that thread into its
    // own event loop would deadlock.
    if (QThread::currentThread() == application->thread()) return ShowHere(request);
    // Preset to the refusing answer so a failed invocation still returns it; the blocking
    // connection holds the worker until ShowHere finishes, keeping the captured references valid.
    int result = foundation::RefusingAnswer(request.flags);
    QMetaObject::invokeMethod(
        application, [&request, &result] { result = ShowHere(request); }, Qt::BlockingQueuedConnection);
    return result;
}

int QtUiServices::ShowMessageBox(const foundation::MessageBoxRequest& request) { return ShowMessageBoxOnWindowThread(request); }

// The request is captured by shared pointer, so it lives until the queued lambda runs; the result
// says whether posting succeeded, not what the prompt answered.
bool QtUiServices::PostUserPrompt(std::shared_ptr<foundation::UserPromptRequest> request) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !request) return false;
    return QMetaObject::invokeMethod(
        application, [request] { foundation::DispatchUserPrompt(*request); }, Qt::QueuedConnection);
}

}  // namespace window

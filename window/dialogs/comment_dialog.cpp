/*
 * Shows an archive's stored comment in a read-only dialog. CommentDialogText converts the
 * context's comment bytes from the ANSI code page to UTF-16 and caps the length. The constructor
 * lays out a label, the text view and a copy button. paintEvent moves the caret to the top on the
 * first paint. ShowCommentDialog builds and runs the dialog only when a comment exists.
 */
#include "window/dialogs/comment_dialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "image/document/image_context.h"
#include "image/document/text_conversions.h"
#include "window/faces/qt_text.h"

namespace window::dialogs {

std::u16string CommentDialogText(const image::ImageContext& ctx) {
    if (ctx.archiveComment.empty()) return {};
    std::u16string text = image::MultiByteToWideText(ctx.archiveComment, image::kAnsiCodePage);
    if (text.size() > CCommentDlg::kTextLimit) {
        size_t keep = CCommentDlg::kTextLimit;
        // A cut right after a high surrogate (0xD800 to 0xDBFF) would leave half a pair, so that
        // unit is dropped too: with a limit of 4 and a pair at units 3 and 4, keep becomes 3.
        if (text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
        text.resize(keep);
    }
    return text;
}

CCommentDlg::CCommentDlg(const image::ImageContext& ctx, QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Comment"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(window::ToQString(foundation::GetLangString(30890, u"Comment:")));
    SetControlId(label, kIdLabel);
    layout->addWidget(label);
    text_ = new QPlainTextEdit;
    text_->setReadOnly(true);
    text_->setPlainText(window::ToQString(CommentDialogText(ctx)));
    text_->setMinimumSize(420, 240);
    SetControlId(text_, kIdText);
    layout->addWidget(text_);
    auto* row = new QHBoxLayout;
    auto* copy = new QPushButton(window::ToQString(foundation::GetLangString(30900, u"Copy to Clipboard")));
    SetControlId(copy, kIdCopy);
    connect(copy, &QPushButton::clicked, this, [this] {
        // Copies what the view holds, which is the converted and possibly cut text, not the raw
        // comment bytes.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text_->toPlainText());
    });
    row->addWidget(copy);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(MakeOkCancelButtons());
}

void CCommentDlg::paintEvent(QPaintEvent* event) {
    // Only the first paint resets the caret, so a later scroll or selection by the user is left
    // alone.
    if (firstPaint_) {
        firstPaint_ = false;
        text_->moveCursor(QTextCursor::Start);
    }
    CAppDialog::paintEvent(event);
}

bool ShowCommentDialog(QWidget* parent, const image::ImageContext& ctx) {
    // An empty comment opens no dialog, and the caller learns this from false.
    if (ctx.archiveComment.empty()) return false;
    CCommentDlg dialog(ctx, parent);
    dialog.exec();
    return true;
}

}  // namespace window::dialogs

/*
 * Turns a destination box's text into a cleaned local path through
 * foundation::ResolveDestinationPath. A refusal is shown in a message box and the focus goes back
 * to the box. Each function builds on the one above it.
 */
#include "window/faces/destination_box.h"

#include <QDir>
#include <QLineEdit>
#include <QWidget>

#include "foundation/destination_path.h"
#include "foundation/messages.h"
#include "platform/format.h"

namespace window {

std::optional<QString> DestinationOfText(const QString& text, std::u16string* refusal) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    const foundation::DestinationPath local =
        foundation::ResolveDestinationPath(trimmed.toStdU16String(), foundation::DestinationSource::PathBox);
    if (!local.Taken()) {
        if (refusal) *refusal = local.refusal;
        return std::nullopt;
    }
    return QDir::cleanPath(QString::fromStdU16String(local.path));
}

std::optional<QString> TakeDestination(QWidget* box, const QString& text) {
    std::u16string refusal;
    std::optional<QString> path = DestinationOfText(text, &refusal);
    if (!path) {
        foundation::AppMessageBox(platform::Format(u"%s\r\n\r\n%s", text.trimmed().toStdU16String(), refusal),
                                  foundation::kMbOk | foundation::kMbIconInformation);
        if (box) box->setFocus();
    }
    return path;
}

bool TakeDestinationInto(QLineEdit* edit) {
    // The edit must not be null: its text is read before any check, although TakeDestination
    // itself accepts a null box.
    const std::optional<QString> path = TakeDestination(edit, edit->text());
    if (!path) return false;
    // Writing back only on a change leaves the cursor and undo history alone when the text already
    // is the path; for example, " /tmp/x/ " becomes "/tmp/x".
    if (*path != edit->text()) edit->setText(*path);
    return true;
}

}  // namespace window

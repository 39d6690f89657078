#pragma once
// Copy and Paste of the file list with the desktop's clipboard. Copied items
// are offered as this program's transfer and, for file managers, as
// text/uri-list, x-special/gnome-copied-files and plain-text paths (written
// out once, on the first request). A paste of this program's items copies
// them into the shown folder, or moves them when they were cut; a paste of
// files from elsewhere adds them.

#include <QStringList>

class QWidget;

#include <cstdint>

#include "window/models/command_ids.h"

namespace image {
struct ImageContext;
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace window {

class CMainFrame;

void InstallClipboardCommands(CMainFrame* frame);
// Files dropped on a widget of the frame that is no view (the address box)
// are added to the shown folder as on the frame itself.
void TakeFileDropsOn(CMainFrame* frame, QWidget* widget);

// Empties the clipboard when it holds items of this document: they are about
// to be freed (the document closes).
void ForgetClipboardItemsOf(const image::ImageContext* ctx);

// After a delete: each deleted item has let go of its own entry; a transfer
// left with none is taken off the clipboard, the others stay as they are.
void ForgetEmptiedClipboardTransfer();

// An item (or a folder) that is moving or going away lets go of its entry in
// the clipboard's transfer and of its mark.
void ReleaseClipboardEntry(image::ImageItem* item, image::ImageFolder* folder);

// Local file paths named by a clipboard or drop text: text/uri-list lines
// ("#" comments skipped), x-special/gnome-copied-files (its first line the
// action), or plain absolute paths one per line. Anything else (other
// schemes, a NUL inside) is left out.
QStringList LocalPathsOfTransfer(const QByteArray& uriList, const QByteArray& gnomeList, const QString& plainText);

}  // namespace window

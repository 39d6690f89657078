/*
 * Remembers, in a function-local static, the folder of the last path a file dialog returned, and
 * works out where the next dialog opens: from a given path, from that folder, or from home.
 * StartFileDialogAt splits the result into a folder and a selected name, and NoteFileDialogChoice
 * updates what is remembered.
 */
#include "window/faces/file_dialog_start.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace window {

namespace {

// Dialogs run on the window thread only.
QString& NotedFolder() {
    static QString folder;
    return folder;
}

QString StartFolder() {
    const QString& noted = NotedFolder();
    if (!noted.isEmpty() && QFileInfo(noted).isDir()) return noted;
    return QDir::homePath();
}

}  // namespace

QString FileDialogStart(const QString& given) {
    if (given.isEmpty()) return StartFolder();
    const QFileInfo info(given);
    if (info.isAbsolute()) {
        if (info.isDir()) return QDir::cleanPath(given);
        // A file whose parent folder exists is kept even when the file does not, so a new name to
        // save under survives.
        if (QFileInfo(info.absolutePath()).isDir()) return QDir::cleanPath(given);
        // A folder that is gone: its name is kept in the start folder.
        return StartFolder() + u'/' + info.fileName();
    }
    // A relative path, for example "sub/x.iso", becomes "<start>/sub/x.iso" without any check that
    // it exists.
    return StartFolder() + u'/' + given;
}

void StartFileDialogAt(QFileDialog& dialog, const QString& given) {
    const QString start = FileDialogStart(given);
    const QFileInfo info(start);
    if (info.isDir()) {
        dialog.setDirectory(start);
        return;
    }
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
}

void NoteFileDialogChoice(const QString& chosen) {
    if (chosen.isEmpty()) return;
    const QFileInfo info(chosen);
    if (!info.isAbsolute()) return;
    NotedFolder() = info.isDir() ? QDir::cleanPath(chosen) : info.absolutePath();
}

void ForgetFileDialogChoice() { NotedFolder().clear(); }

}  // namespace window

#pragma once
// Where the program's file dialogs open. A dialog left to itself opens in the
// process's current folder, which for a program started from a menu or a file
// manager is anywhere; ours open where the user last chose something in this
// run, or in the home folder.

#include <QString>

class QFileDialog;

namespace window {

// The path a dialog starts at: the given one when its folder exists (a bare
// name is put in the start folder); otherwise the last folder a dialog of
// this run ended in, else the home folder.
QString FileDialogStart(const QString& given = QString());
// Points a dialog at FileDialogStart(given): its folder, and its name when
// it names a file.
void StartFileDialogAt(QFileDialog& dialog, const QString& given);
// A path the user chose: its folder (or itself, when a folder) is where the
// next dialog starts. Empty is ignored.
void NoteFileDialogChoice(const QString& chosen);
// Forgets the noted folder (tests).
void ForgetFileDialogChoice();

}  // namespace window

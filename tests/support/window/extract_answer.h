#pragma once
// Answers the next Extract dialog with a destination, as a user types it,
// once the dialog is the active modal window.

#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <string>

#include "window/dialogs/extract_dialog.h"

namespace qvtest {

inline void AnswerExtractDialog(const std::string& destination) {
    QTimer::singleShot(20, [destination] {
        auto* dialog = qobject_cast<window::dialogs::CExtractDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            AnswerExtractDialog(destination);
            return;
        }
        dialog->ControlAs<QComboBox>(1017)->setEditText(QString::fromStdString(destination));
        dialog->accept();
    });
}

}  // namespace qvtest

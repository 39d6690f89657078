#include "window/dialogs/secret_edit.h"

#include <string.h>

#include <QLineEdit>
#include <QSignalBlocker>

namespace window::dialogs {

void WipeSecretText(QString& text) {
    // Written through the shared data on purpose: a detaching write would
    // wipe a fresh copy and leave the edit's own buffer as it was. Text a
    // program set from a literal is no one's secret and lives in read-only
    // memory: only allocated data is written.
    if (!text.isEmpty() && text.data_ptr().isMutable())
        explicit_bzero(const_cast<QChar*>(text.constData()), size_t(text.size()) * sizeof(QChar));
    text = QString();
}

void WipeSecretEdits(std::initializer_list<QLineEdit*> edits) {
    for (QLineEdit* edit : edits) {
        if (!edit) continue;
        // Emptied quietly: the dialog being destroyed has nothing to update.
        const QSignalBlocker quiet(edit);
        QString typed = edit->text();
        WipeSecretText(typed);
        edit->clear();
    }
}

}  // namespace window::dialogs

#include "window/faces/drop_guard.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QUrl>
#include <QWidget>

namespace window {

namespace {

constexpr const char* kItemMovesProperty = "qvItemMovesOnto";
constexpr const char* kNoPathProperty = "qvHoldsNoPath";

bool IsDropEvent(QEvent::Type type) {
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

// The document's items dragged onto a view that moves them inside the
// document, or text moved inside the box it was dragged from.
bool IsOwnMove(QObject* watched, const QDropEvent* drop) {
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target) return false;
    const QByteArray format = target->property(kItemMovesProperty).toByteArray();
    if (!format.isEmpty() && drop->mimeData() && drop->mimeData()->hasFormat(QString::fromLatin1(format))) return true;
    auto* source = qobject_cast<QWidget*>(drop->source());
    return source && (source == target || (!source->isWindow() && source->isAncestorOf(target)));
}

void Refuse(QDropEvent* drop) {
    drop->setDropAction(Qt::IgnoreAction);
    if (drop->type() == QEvent::Drop) drop->ignore();
    else static_cast<QDragMoveEvent*>(drop)->ignore(static_cast<QDragMoveEvent*>(drop)->answerRect());
}

// What a drop onto a box of a dialog is: the boxes outside dialogs (the
// address box, a name being renamed in a view) are the window's own, which
// takes their drops itself.
enum class BoxKind { None, Path, Text };

bool SaysNoPath(const QWidget* widget) { return widget && widget->property(kNoPathProperty).toBool(); }

// A box opened over a list or tree row holds the row's name.
bool IsItemEditor(const QWidget* edit) {
    for (const QWidget* at = edit->parentWidget(); at && !at->isWindow(); at = at->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(at)) return true;
    return false;
}

BoxKind KindOfBox(QWidget* widget) {
    if (!qobject_cast<QDialog*>(widget->window())) return BoxKind::None;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // A box that takes nothing refuses by itself.
        if (edit->isReadOnly()) return BoxKind::None;
        QWidget* owner = edit->parentWidget();
        const bool secretOrNumber = edit->echoMode() != QLineEdit::Normal || edit->validator() ||
                                    !edit->inputMask().isEmpty() || qobject_cast<QAbstractSpinBox*>(owner);
        const bool saysNoPath = SaysNoPath(edit) || (qobject_cast<QComboBox*>(owner) && SaysNoPath(owner));
        return secretOrNumber || saysNoPath || IsItemEditor(edit) ? BoxKind::Text : BoxKind::Path;
    }
    if (qobject_cast<QAbstractSpinBox*>(widget)) return BoxKind::Text;
    // A text box takes its drops on its viewport.
    QWidget* area = widget->parentWidget();
    if ((qobject_cast<QTextEdit*>(area) || qobject_cast<QPlainTextEdit*>(area)) &&
        static_cast<QAbstractScrollArea*>(area)->viewport() == widget)
        return BoxKind::Text;
    return BoxKind::None;
}

// What the drop names: no file (text only), exactly one local file or folder
// (its path), or other files and addresses.
struct Dropped {
    enum Kind { NoFile, OneLocalFile, OtherFiles } kind = NoFile;
    QString path;
};

Dropped WhatIsDropped(const QMimeData* data) {
    Dropped dropped;
    if (!data) return dropped;
    QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    if (urls.isEmpty() && data->hasText()) {
        // A file's address dragged as text (from a terminal, an editor) names the file too.
        const QString text = data->text().trimmed();
        const QUrl address(text, QUrl::TolerantMode);
        if (!text.contains(u'\n') && address.isValid() && address.isLocalFile()) urls.append(address);
    }
    if (urls.isEmpty()) return dropped;
    dropped.kind = Dropped::OtherFiles;
    if (urls.size() == 1 && urls.front().isLocalFile() && !urls.front().toLocalFile().isEmpty()) {
        dropped.kind = Dropped::OneLocalFile;
        dropped.path = urls.front().toLocalFile();
    }
    return dropped;
}

// The file's path in place of the box's text, as if typed (the dialog hears
// of the edit); the source is told of a copy. A file dialog's name box names
// a file of the folder the dialog shows: the dialog goes to the file's folder
// and chooses it there.
void TakePath(QLineEdit* box, QDropEvent* drop, const QString& path) {
    drop->setDropAction(Qt::CopyAction);
    if (drop->type() != QEvent::Drop) {
        static_cast<QDragMoveEvent*>(drop)->accept(box->rect());
        return;
    }
    if (auto* files = qobject_cast<QFileDialog*>(box->window());
        files && files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) == box) {
        files->selectFile(path);
    } else {
        box->selectAll();
        box->insert(path);
    }
    drop->accept();
}

class DropGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsDropEvent(event->type()) || event == passing_ || !watched->isWidgetType()) return false;
        auto* drop = static_cast<QDropEvent*>(event);
        if (IsOwnMove(watched, drop)) return false;
        if (!(drop->possibleActions() & Qt::CopyAction)) {
            Refuse(drop);
            return true;
        }
        if (const BoxKind box = KindOfBox(static_cast<QWidget*>(watched)); box != BoxKind::None) {
            const Dropped dropped = WhatIsDropped(drop->mimeData());
            if (box == BoxKind::Path && dropped.kind == Dropped::OneLocalFile) {
                TakePath(static_cast<QLineEdit*>(watched), drop, dropped.path);
                return true;
            }
            if (dropped.kind != Dropped::NoFile) {
                Refuse(drop);
                return true;
            }
        }
        // The widget sees a source that offers a copy only: what it takes
        // it takes as a copy (a line edit accepts whatever is proposed).
        if (event->type() == QEvent::Drop) {
            QDropEvent copy(drop->position(), Qt::CopyAction, drop->mimeData(), drop->buttons(), drop->modifiers());
            Pass(watched, &copy);
            Answer(drop, copy);
        } else if (event->type() == QEvent::DragEnter) {
            QDragEnterEvent copy(drop->position().toPoint(), Qt::CopyAction, drop->mimeData(), drop->buttons(),
                                 drop->modifiers());
            Pass(watched, &copy);
            Answer(drop, copy);
        } else {
            // A move over the same widget comes with the answer it had.
            QDragMoveEvent copy(drop->position().toPoint(), Qt::CopyAction, drop->mimeData(), drop->buttons(),
                                drop->modifiers());
            if (drop->isAccepted()) copy.accept();
            Pass(watched, &copy);
            Answer(drop, copy);
        }
        return true;
    }

private:
    void Pass(QObject* watched, QDropEvent* copy) {
        QEvent* before = passing_;
        passing_ = copy;
        QCoreApplication::sendEvent(watched, copy);
        passing_ = before;
    }
    // Whatever the widget set, a drop it took is told as a copy, one it did
    // not take as nothing done.
    static void Answer(QDropEvent* drop, const QDropEvent& copy) {
        const bool taken = copy.isAccepted() && copy.dropAction() != Qt::IgnoreAction;
        drop->setDropAction(taken ? Qt::CopyAction : Qt::IgnoreAction);
        if (drop->type() == QEvent::Drop) {
            drop->setAccepted(taken);
            return;
        }
        // The rectangle the answer holds for, so the source asks again outside it.
        auto* move = static_cast<QDragMoveEvent*>(drop);
        const QRect rect = static_cast<const QDragMoveEvent&>(copy).answerRect();
        if (taken) move->accept(rect);
        else move->ignore(rect);
    }

    QEvent* passing_ = nullptr;
};

QPointer<DropGuard>& Installed() {
    static QPointer<DropGuard> guard;
    return guard;
}

}  // namespace

void InstallDropGuard() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || Installed()) return;
    // A child of the application: it goes with it, and a later application gets its own.
    Installed() = new DropGuard(application);
    application->installEventFilter(Installed());
}

void LetItemsMoveOnto(QWidget* widget, const char* format) {
    if (widget && format) widget->setProperty(kItemMovesProperty, QByteArray(format));
}

void HoldsNoPath(QWidget* box) {
    if (box) box->setProperty(kNoPathProperty, true);
}

}  // namespace window

#include "window/faces/drop_guard.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

namespace window {

namespace {

constexpr const char* kItemMovesProperty = "qvItemMovesOnto";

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

}  // namespace window

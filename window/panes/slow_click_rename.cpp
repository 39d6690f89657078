#include "window/panes/slow_click_rename.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>

namespace window {

SlowClickRename::SlowClickRename(QAbstractItemView* view)
    : QObject(view), view_(view), viewport_(view->viewport()) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &SlowClickRename::Fire);
    view->installEventFilter(this);
    viewport_->installEventFilter(this);
}

void SlowClickRename::Cancel() {
    timer_.stop();
    pending_ = QPersistentModelIndex();
}

bool SlowClickRename::OnlySelectedRow(const QModelIndex& index) const {
    const QItemSelectionModel* selection = view_->selectionModel();
    if (!index.isValid() || !selection) return false;
    const QModelIndex name = index.siblingAtColumn(0);
    const QModelIndexList rows = selection->selectedRows(0);
    return rows.size() == 1 && rows.front() == name && view_->currentIndex().siblingAtColumn(0) == name;
}

bool SlowClickRename::eventFilter(QObject* watched, QEvent* event) {
    // Compared, never asked of the view: a viewport that goes with its view
    // still sends events once the view is half destroyed.
    const bool onViewport = watched == viewport_;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        Cancel();
        pressed_ = QPersistentModelIndex();
        if (!onViewport) break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier) break;
        const QModelIndex at = view_->indexAt(mouse->position().toPoint());
        // Only a row that was already the selected one before this press.
        if (OnlySelectedRow(at)) {
            pressed_ = at.siblingAtColumn(0);
            pressedAt_ = mouse->position().toPoint();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        if (!onViewport || !pressed_.isValid()) break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex at = view_->indexAt(mouse->position().toPoint());
        const bool still = (mouse->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance();
        if (mouse->button() == Qt::LeftButton && still && at.isValid() && at.siblingAtColumn(0) == pressed_) {
            pending_ = pressed_;
            // A double-click that follows opens the item instead.
            timer_.start(QApplication::doubleClickInterval());
        }
        pressed_ = QPersistentModelIndex();
        break;
    }
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::FocusOut:
    case QEvent::Wheel:
    case QEvent::Hide:
        pressed_ = QPersistentModelIndex();
        Cancel();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void SlowClickRename::Fire() {
    const QPersistentModelIndex index = pending_;
    pending_ = QPersistentModelIndex();
    // A dialog or menu up, or the user gone elsewhere meanwhile: no editor
    // behind it to catch the next keys.
    if (!index.isValid() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
    if (!view_->isVisible() || !view_->hasFocus() || !OnlySelectedRow(index)) return;
    view_->edit(index);
}

}  // namespace window

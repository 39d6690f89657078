#pragma once
// Renaming in place with the mouse, as file managers do: a second, slow
// click on the one selected row opens its name's editor once the system's
// double-click time has passed with no double-click. Anything else in that
// time calls it off: a press, a double-click, a key, the focus leaving, a
// dialog coming up (an item opened by the double-click asks a question or
// says it failed). F2 and the Rename command go to the view directly.

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTimer>

class QAbstractItemView;
class QWidget;

namespace window {

class SlowClickRename final : public QObject {
    Q_OBJECT
public:
    // Watches the view and its viewport; owned by the view.
    explicit SlowClickRename(QAbstractItemView* view);

    // Calls off a rename that waits for its time.
    void Cancel();
    bool Waiting() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OnlySelectedRow(const QModelIndex& index) const;
    void Fire();

    QAbstractItemView* view_;
    QWidget* viewport_;
    QTimer timer_;
    // The row pressed while it was the one selected, and where.
    QPersistentModelIndex pressed_;
    QPoint pressedAt_;
    QPersistentModelIndex pending_;
};

}  // namespace window

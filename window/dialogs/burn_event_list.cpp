/*
 * Implements the burn log's event list. Each IBurnLogServices call captures its text and the
 * current time on the calling thread, then queues the change to the list's own thread, which adds
 * a row, rewrites the last one or moves the progress bar. Adding a row first drops the oldest so
 * at most kMaxRows remain. A right click offers copying every row as text.
 */
#include "window/dialogs/burn_event_list.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>
#include <QTime>

#include "foundation/language.h"
#include "window/dialogs/app_dialog.h"
#include "window/faces/lang_text.h"
#include "window/models/command_ids.h"

namespace window::dialogs {
namespace {

// The time is taken when an event is posted, not when its row appears.
QString Now() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

CBurnEventList::CBurnEventList(QWidget* parent) : QTreeWidget(parent) {
    CAppDialog::SetControlId(this, 1172);
    setColumnCount(2);
    setHeaderLabels({Lang(32010, u"Time"), Lang(32020, u"Event")});
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    header()->resizeSection(0, 90);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* copy = menu.addAction(Lang(30900, u"Copy to Clipboard"));
        copy->setData(kCmdCopyBurnEvents);
        connect(copy, &QAction::triggered, this, &CBurnEventList::CopyEventsToClipboard);
        menu.exec(viewport()->mapToGlobal(at));
    });
}

void CBurnEventList::SetRow(QTreeWidgetItem* item, bool warning, const QString& time, const QString& text) {
    item->setText(0, time);
    item->setText(1, text);
    item->setIcon(0, style()->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation));
    // Besides the icon, the warning flag is stored in the row's Qt::UserRole data.
    item->setData(0, Qt::UserRole, warning);
}

void CBurnEventList::AddRow(bool warning, const QString& time, const QString& text) {
    while (topLevelItemCount() >= kMaxRows) delete takeTopLevelItem(0);
    auto* item = new QTreeWidgetItem(this);
    SetRow(item, warning, time, text);
    scrollToItem(item);
}

void CBurnEventList::AddEvent(bool warning, std::u16string_view text) {
    // The view may point into the caller's buffer, so the text is copied before the queued lambda
    // runs later.
    QString copy = QString::fromUtf16(text.data(), qsizetype(text.size()));
    QString time = Now();
    QMetaObject::invokeMethod(
        this, [this, warning, time, copy] { AddRow(warning, time, copy); }, Qt::QueuedConnection);
}

void CBurnEventList::ReplaceLastEvent(bool warning, std::u16string_view text) {
    QString copy = QString::fromUtf16(text.data(), qsizetype(text.size()));
    QString time = Now();
    QMetaObject::invokeMethod(
        this,
        [this, warning, time, copy] {
            // Nothing to rewrite yet: the text becomes the first row.
            if (topLevelItemCount() == 0) return AddRow(warning, time, copy);
            // The newest row is rewritten in place, its time refreshed too.
            SetRow(topLevelItem(topLevelItemCount() - 1), warning, time, copy);
        },
        Qt::QueuedConnection);
}

void CBurnEventList::SetProgress(int percent) {
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            // Out-of-range values are clamped, so 130 shows 100 and -5 shows 0; with no bar set,
            // nothing happens.
            if (bar_) bar_->setValue(std::clamp(percent, 0, 100));
        },
        Qt::QueuedConnection);
}

QString CBurnEventList::EventsText() const {
    QString all;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = topLevelItem(i);
        // A row with time 12:03:05 and text Writing becomes "[12:03:05] Writing" plus CR LF.
        all += QStringLiteral("[") + item->text(0) + QStringLiteral("] ") + item->text(1) + QStringLiteral("\r\n");
    }
    return all;
}

void CBurnEventList::CopyEventsToClipboard() const {
    const QString text = EventsText();
    // An empty list leaves the clipboard unchanged.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

}  // namespace window::dialogs

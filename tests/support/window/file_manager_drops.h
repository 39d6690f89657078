#pragma once
// What a file manager drags onto a dialog of ours, and what it does with the
// answer: a source that is told "moved" deletes its file, as file managers
// do. Every widget of the dialog that takes drops (found by asking each one,
// every page shown or not) is dropped on by three sources (one that offers a
// copy or a move, the same with the move proposed, as a file manager does
// within one disk, and one that can only move) with four payloads (a file, a
// folder's address as text, two files, a text that names no file). What each
// source is told is counted, and the file and folder must still be there
// after every drop. A box the user types into either shows the dropped
// file's path and nothing else or keeps its text; the boxes a dialog names
// as path boxes must show the path, those it names as holding something else
// must keep their text.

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
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "window/faces/control_id.h"

namespace qvtest {

// What the sources were told over a walk.
struct DropTally {
    int copies = 0;
    int moves = 0;
    int refusals = 0;
    int boxes = 0;   // boxes the user types into, dropped on
    std::set<QString> pathBoxesSeen;   // named path boxes that showed it
};

// The boxes a dialog names, by control id or object name (TargetName).
struct DropExpectations {
    std::set<QString> pathBoxes;    // take a dropped file as its path
    std::set<QString> otherBoxes;   // hold something else: a dropped file is refused
};

// A drop target's name: its control id, else its object name, on it or on
// the box it is part of (a combo box's edit, a spin box's).
inline QString TargetName(const QWidget* target) {
    for (const QWidget* at = target; at && !at->isWindow(); at = at->parentWidget()) {
        if (const int id = window::ControlId(at)) return QString::number(id);
        if (!at->objectName().isEmpty() && !at->objectName().startsWith(QLatin1String("qt_")))
            return at->objectName();
        if (!qobject_cast<const QComboBox*>(at->parentWidget()) && !qobject_cast<const QAbstractSpinBox*>(at->parentWidget()))
            break;
    }
    return {};
}

// The line edit a drop on the target edits, or null (lists, views, text areas).
inline QLineEdit* BoxOf(QWidget* target) { return qobject_cast<QLineEdit*>(target); }

inline QString TextOf(QWidget* target) {
    for (QWidget* at = target; at; at = at->parentWidget()) {
        if (auto* edit = qobject_cast<QLineEdit*>(at)) return edit->text();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(at)) return plain->toPlainText();
        if (auto* rich = qobject_cast<QTextEdit*>(at)) return rich->toPlainText();
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(at)) return spin->text();
    }
    return {};
}

// Drops on every target of the dialog; the dragged file and folder lie in
// `folder` (made here, and made again should a drop lose them, after saying so).
inline void DropOnEveryTarget(QWidget* dialog, const std::string& title, const std::string& folder,
                              const DropExpectations& expected, DropTally& tally) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(folder) / "dropped.txt";
    const fs::path other = fs::path(folder) / "other.txt";
    const fs::path directory = fs::path(folder) / "dropped folder";
    const auto make = [&] {
        fs::create_directories(directory);
        for (const fs::path& p : {file, other})
            if (!fs::exists(p)) std::ofstream(p) << "kept\n";
    };
    make();
    const QString filePath = QString::fromStdString(file.string());
    const QString directoryPath = QString::fromStdString(directory.string());
    struct Source {
        const char* name;
        Qt::DropActions offered;
        Qt::KeyboardModifiers keys;   // Shift proposes the move
        Qt::DropAction proposed;
    };
    const Source sources[] = {
        {"copy or move", Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, Qt::CopyAction},
        {"copy or move, the move proposed", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, Qt::MoveAction},
        {"move only", Qt::MoveAction, Qt::NoModifier, Qt::MoveAction},
    };
    enum class Payload { File, FolderAddress, TwoFiles, Text };
    struct Drag {
        const char* name;
        Payload payload;
    };
    const Drag drags[] = {{"a file", Payload::File},
                          {"a folder's address as text", Payload::FolderAddress},
                          {"two files", Payload::TwoFiles},
                          {"a text", Payload::Text}};

    std::vector<QPointer<QWidget>> targets;
    for (QWidget* widget : dialog->findChildren<QWidget*>())
        if (widget->acceptDrops()) targets.push_back(widget);
    for (const QPointer<QWidget>& target : targets) {
        if (!target) continue;
        QLineEdit* box = BoxOf(target);
        const bool typedInto = box && box->isEnabled() && !box->isReadOnly();
        tally.boxes += typedInto;
        const QString name = TargetName(target);
        for (const Source& source : sources) {
            for (const Drag& drag : drags) {
                SCOPED_TRACE(title + ": " + drag.name + ", " + source.name + ", on " + target->metaObject()->className() +
                             " " + name.toStdString() + (target->isEnabled() ? "" : " (disabled)"));
                if (typedInto) box->setText(QStringLiteral("before"));
                const QString before = TextOf(target);
                QMimeData data;
                QString expectedPath;
                switch (drag.payload) {
                case Payload::File:
                    data.setUrls({QUrl::fromLocalFile(filePath)});
                    // File managers offer the address as text too.
                    data.setText(QUrl::fromLocalFile(filePath).toString());
                    expectedPath = filePath;
                    break;
                case Payload::FolderAddress:
                    data.setText(QUrl::fromLocalFile(directoryPath).toString());
                    expectedPath = directoryPath;
                    break;
                case Payload::TwoFiles:
                    data.setUrls({QUrl::fromLocalFile(filePath),
                                  QUrl::fromLocalFile(QString::fromStdString(other.string()))});
                    break;
                case Payload::Text:
                    data.setText(QStringLiteral("a name"));
                    break;
                }
                const QPoint at = target->rect().center();
                QDragEnterEvent enter(at, source.offered, &data, Qt::LeftButton, source.keys);
                EXPECT_EQ(enter.proposedAction(), source.proposed);
                QCoreApplication::sendEvent(target, &enter);
                if (enter.isAccepted()) {
                    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
                    QDragMoveEvent move(at, source.offered, &data, Qt::LeftButton, source.keys);
                    QCoreApplication::sendEvent(target, &move);
                    if (move.isAccepted()) {
                        EXPECT_EQ(move.dropAction(), Qt::CopyAction);
                    }
                }
                if (!target) break;
                QDropEvent drop(QPointF(at), source.offered, &data, Qt::LeftButton, source.keys);
                QCoreApplication::sendEvent(target, &drop);
                const Qt::DropAction told = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
                // The source's part: told "moved", it deletes what it dragged.
                if (told == Qt::MoveAction) {
                    fs::remove_all(drag.payload == Payload::FolderAddress ? directory : file);
                    if (drag.payload == Payload::TwoFiles) fs::remove(other);
                }
                tally.copies += told == Qt::CopyAction;
                tally.moves += told == Qt::MoveAction;
                tally.refusals += told == Qt::IgnoreAction;
                EXPECT_NE(told, Qt::MoveAction);
                EXPECT_TRUE(fs::exists(file) && fs::exists(other) && fs::is_directory(directory));
                make();
                if (!target) break;
                const QString after = TextOf(target);
                if (!(source.offered & Qt::CopyAction)) {
                    EXPECT_EQ(told, Qt::IgnoreAction);
                    EXPECT_EQ(after, before);
                    continue;
                }
                if (!typedInto) continue;
                // A box never shows an address, nor a path added to its text.
                EXPECT_FALSE(after.contains(QLatin1String("file:"))) << after.toStdString();
                if (expectedPath.isEmpty()) {
                    if (drag.payload == Payload::TwoFiles) {
                        EXPECT_EQ(told, Qt::IgnoreAction);
                        EXPECT_EQ(after, before);
                    } else if (told == Qt::CopyAction) {
                        EXPECT_TRUE(after.contains(QStringLiteral("a name"))) << after.toStdString();
                    }
                    continue;
                }
                // A file dialog's name box names the file in the folder it
                // shows: the dialog's choice is the path.
                const auto* files = qobject_cast<QFileDialog*>(target->window());
                const QString chosen = files && target->objectName() == QLatin1String("fileNameEdit")
                                           ? files->selectedFiles().value(0)
                                           : after;
                const bool tookPath = told == Qt::CopyAction && chosen == expectedPath;
                const bool kept = told == Qt::IgnoreAction && after == before;
                EXPECT_TRUE(tookPath || kept) << after.toStdString();
                if (expected.pathBoxes.count(name)) {
                    EXPECT_TRUE(tookPath) << after.toStdString();
                    if (tookPath) tally.pathBoxesSeen.insert(name);
                }
                if (expected.otherBoxes.count(name)) {
                    EXPECT_TRUE(kept) << after.toStdString();
                }
            }
        }
    }
}

// Hands each dialog that comes up modally to `walk` while it is the one the
// user faces, then closes it (Escape's answer), and notes its class name. It
// looks while the application's loop runs (inside each dialog's own); made
// as a child of the application, it ends with it.
class DialogWalker final : public QObject {
public:
    DialogWalker(std::function<void(QWidget*)> walk, std::vector<std::string>& walked, QObject* parent = nullptr)
        : QObject(parent), walk_(std::move(walk)), walked_(walked) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
        timer_.start();
    }

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        for (const QPointer<QWidget>& done : seen_)
            if (done == modal) return;
        seen_.emplace_back(modal);
        walked_.push_back(modal->metaObject()->className());
        walk_(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    }

    std::function<void(QWidget*)> walk_;
    std::vector<std::string>& walked_;
    std::vector<QPointer<QWidget>> seen_;
    QTimer timer_;
};

// Runs `route`, which shows dialogs modally, walking each; the class names of
// the dialogs walked, in order.
inline std::vector<std::string> WalkDialogsShownBy(const std::function<void()>& route,
                                                   const std::function<void(QWidget*)>& walk) {
    std::vector<std::string> walked;
    DialogWalker walker(walk, walked);
    route();
    return walked;
}

}  // namespace qvtest

/*
 * Carries out the window program's file dialogs, file-type queries, open-with chooser and
 * notification-area icon on Qt. Every dialog runs modally through exec() or a static getter, over
 * an owner chosen by Owner: the caller's widget, else the active window, else the default owner
 * set earlier. Each accepted choice goes through NoteFileDialogChoice before it is returned, and a
 * cancel or an empty choice comes back as nullopt. Type names and icon indices are answered by the
 * FileTypeCache member, and the tray icon is made on the first add and kept until it is removed.
 */
#include "window/faces/qt_window_faces.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include "window/faces/file_dialog_start.h"
#include "window/faces/icons.h"
#include "window/faces/open_with_chooser.h"
#include "window/faces/qt_text.h"

namespace window {

// Keeps the filters' order, so an index into the returned list is an index into filters; the save
// dialog relies on this to map a chosen entry back to its filter.
QStringList QtNameFilters(const foundation::FileFilterList& filters) {
    QStringList result;
    for (const foundation::FileFilter& filter : filters) result << ToQString(foundation::ToQtFilterText(filter));
    return result;
}

QtWindowFaces::QtWindowFaces() = default;
QtWindowFaces::~QtWindowFaces() = default;

// An explicit owner is cast to QWidget without a check. The default owner is a QPointer, so a
// deleted default window gives null and the dialog is then unowned.
QWidget* QtWindowFaces::Owner(void* owner) const {
    if (owner) return static_cast<QWidget*>(owner);
    if (QWidget* active = QApplication::activeWindow()) return active;
    return defaultOwner_.data();
}

std::optional<std::u16string> QtWindowFaces::OpenFileDialog(void* owner, const foundation::FileFilterList& filters,
                                                           std::u16string_view, std::u16string_view initialPath) {
    // The default-extension argument is not used. Only one existing file can be chosen, and the
    // first filter is preselected when there is any.
    QFileDialog dialog(Owner(owner));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList names = QtNameFilters(filters);
    dialog.setNameFilters(names);
    if (!names.isEmpty()) dialog.selectNameFilter(names.front());
    StartFileDialogAt(dialog, ToQString(initialPath));
    // A dialog that is accepted with no selection counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    NoteFileDialogChoice(dialog.selectedFiles().front());
    return ToU16(dialog.selectedFiles().front());
}

std::optional<foundation::WindowFaces::SaveAnswer> QtWindowFaces::SaveFileDialog(const foundation::SaveDialogRequest& request) {
    // With no filter there is nothing to preselect below, so the dialog is not shown at all.
    if (!request.filters || request.filters->empty()) return std::nullopt;
    const foundation::FileFilterList& filters = *request.filters;
    QFileDialog dialog(Owner(request.owner));
    // Qt's own dialog: the name box can follow the chosen filter. The caller
    // asks about an existing file itself, so the dialog must not ask first.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.title.empty()) dialog.setWindowTitle(ToQString(request.title));
    const QStringList names = QtNameFilters(filters);
    dialog.setNameFilters(names);
    // An out-of-range selectedFilter falls back to the first entry: with three filters and a
    // request of 5, entry 0 is preselected and reported back if nothing better is found.
    const size_t selected = request.selectedFilter < filters.size() ? request.selectedFilter : 0;
    dialog.selectNameFilter(names[static_cast<qsizetype>(selected)]);
    StartFileDialogAt(dialog, ToQString(request.initialName));
    // The lambda holds references to locals, but it can only fire while exec() below runs, when
    // all of them are alive.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &names, &filters](const QString& text) {
        // A filter text that is not in names, or a dialog with no name box, leaves the typed name
        // alone.
        const qsizetype index = names.indexOf(text);
        // fileNameEdit is the object name of the name box inside Qt's own, non-native dialog.
        QLineEdit* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (index < 0 || !nameBox) return;
        nameBox->setText(
            ToQString(foundation::ApplyFilterExtension(ToU16(nameBox->text()), filters[static_cast<size_t>(index)])));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    SaveAnswer answer;
    NoteFileDialogChoice(dialog.selectedFiles().front());
    answer.path = ToU16(dialog.selectedFiles().front());
    // If the dialog reports a filter that is not in the list, the preselected index is returned
    // instead.
    const qsizetype index = names.indexOf(dialog.selectedNameFilter());
    answer.selectedFilter = index < 0 ? selected : static_cast<size_t>(index);
    return answer;
}

std::optional<std::u16string> QtWindowFaces::BrowseForFolder(void* owner, std::u16string_view title,
                                                             std::u16string_view startFolder) {
    // getExistingDirectory returns an empty string on cancel, which becomes nullopt below.
    const QString folder = QFileDialog::getExistingDirectory(
        Owner(owner), ToQString(title), FileDialogStart(ToQString(startFolder)),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return std::nullopt;
    NoteFileDialogChoice(folder);
    return ToU16(folder);
}

std::optional<std::u16string> QtWindowFaces::TypeNameForFile(std::u16string_view name) { return types_.TypeName(name); }

std::optional<std::u16string> QtWindowFaces::FolderTypeName() { return types_.FolderTypeName(); }

int QtWindowFaces::IconIndexForFile(std::u16string_view name) { return types_.IconIndex(name); }

bool QtWindowFaces::OpenWithChooser(std::u16string_view path) {
    // No owner is passed, so the chooser goes over the active window or the default owner.
    return RunOpenWithChooser(Owner(nullptr), ToQString(path));
}

bool QtWindowFaces::AddTrayIcon(std::u16string_view tip) {
    // Without a notification area the icon would never show, and a window
    // hidden in its favour could never be brought back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    // Made once; later calls only change the tip and show the icon again.
    if (!tray_) tray_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    tray_->setToolTip(ToQString(tip));
    tray_->show();
    return true;
}

void QtWindowFaces::SetTrayIconTip(std::u16string_view tip) {
    if (tray_) tray_->setToolTip(ToQString(tip));
}

// Destroying the icon takes it off the notification area, and SetTrayIconTip does nothing until
// the next add.
void QtWindowFaces::RemoveTrayIcon() { tray_.reset(); }

}  // namespace window

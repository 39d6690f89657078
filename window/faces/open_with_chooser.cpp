/*
 * Lists the desktop applications that can open a file and starts the one chosen.
 * DesktopEntriesForFile takes the file's MIME type from its name and scans the .desktop files of
 * the application folders with a small line parser. It keeps the visible applications whose
 * MimeType list names that type, an ancestor or an alias. RunOpenWithChooser shows them in a
 * dialog with a Browse button, which yields either a program file, started directly, or a list
 * row, started through gio launch. Both paths pass the file through SafeArgument and start the
 * process from an argument list rather than a command line.
 */
#include "window/faces/open_with_chooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.h"

namespace window {

namespace {

// A relative path that starts with '-' would be taken for an option.
QString SafeArgument(const QString& filePath) {
    // For example "-r.txt" becomes "./-r.txt"; absolute paths begin with '/' and pass unchanged.
    if (filePath.startsWith(u'-')) return QStringLiteral("./") + filePath;
    return filePath;
}

struct ParsedEntry {
    QString name;
    QStringList mimeTypes;
    bool hidden = false;
};

// The keys of the [Desktop Entry] group that matter here. QSettings' INI
// reader would take ';' lists and escapes its own way, so the lines are read
// as the desktop-entry format writes them.
ParsedEntry ParseDesktopFile(const QString& path) {
    ParsedEntry entry;
    QFile file(path);
    // Unreadable files and files over 1 MiB are marked hidden without being parsed.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > (1 << 20)) {
        entry.hidden = true;
        return entry;
    }
    bool inMainGroup = false;
    bool isApplication = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Any group header ends the main group, so keys in later groups are ignored.
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        // Lines without '=' or starting with it are skipped. Keys are compared whole, so localized
        // keys like "Name[fr]" never replace the plain Name, and a repeated key keeps its last
        // value.
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QStringLiteral("Name")) entry.name = value;
        else if (key == QStringLiteral("MimeType")) entry.mimeTypes = value.split(u';', Qt::SkipEmptyParts);
        else if (key == QStringLiteral("Type")) isApplication = value == QStringLiteral("Application");
        else if ((key == QStringLiteral("NoDisplay") || key == QStringLiteral("Hidden")) && value == QStringLiteral("true"))
            entry.hidden = true;
    }
    // Entries that are not applications or have no name are hidden as well, so only named
    // applications reach the list.
    if (!isApplication || entry.name.isEmpty()) entry.hidden = true;
    return entry;
}

}  // namespace

std::vector<DesktopEntry> DesktopEntriesForFile(const QString& filePath) {
    QMimeDatabase database;
    // MatchExtension decides by file name alone, so the content is not read and a missing file
    // still gets a type.
    const QMimeType type = database.mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
    // An entry matches when it lists the exact type, any type it derives from, or one of its alias
    // names.
    QStringList wanted{type.name()};
    wanted += type.allAncestors();
    wanted += type.aliases();

    std::vector<DesktopEntry> result;
    QSet<QString> seenIds;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDir dir(folder);
        const QStringList files = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QString& fileName : files) {
            // The id is recorded before parsing, so an earlier folder's hidden entry also
            // suppresses a same-named entry in later folders.
            if (seenIds.contains(fileName)) continue;
            seenIds.insert(fileName);
            const QString path = dir.filePath(fileName);
            const ParsedEntry parsed = ParseDesktopFile(path);
            if (parsed.hidden) continue;
            const bool matches = std::any_of(parsed.mimeTypes.begin(), parsed.mimeTypes.end(),
                                             [&](const QString& mime) { return wanted.contains(mime); });
            if (matches) result.push_back({path, parsed.name});
        }
    }
    // Sorted by display name in the user's locale, so list order no longer follows folder order.
    std::sort(result.begin(), result.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    return result;
}

namespace {

// Started as every program we start is: its standard streams and nothing
// else of ours (the open document, the settings' locks, the channel's
// mappings) are handed to it.
bool Launch(const QStringList& argv) {
    std::vector<std::u16string> arguments;
    for (const QString& a : argv) arguments.push_back(a.toStdU16String());
    return platform::Process::Start(arguments) != nullptr;
}

}  // namespace

bool LaunchDesktopEntry(const QString& entryPath, const QString& filePath) {
    // gio launch reads the entry's own Exec line; the file goes in as a separate argument.
    return Launch({QStringLiteral("gio"), QStringLiteral("launch"), entryPath, SafeArgument(filePath)});
}

bool LaunchProgram(const QString& program, const QString& filePath) {
    return Launch({program, SafeArgument(filePath)});
}

bool RunOpenWithChooser(QWidget* owner, const QString& filePath) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Open With"));
    auto* layout = new QVBoxLayout(&dialog);
    // Plain text, so a file name containing markup is shown literally.
    auto* label = new QLabel(QFileInfo(filePath).fileName(), &dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    const std::vector<DesktopEntry> entries = DesktopEntriesForFile(filePath);
    for (const DesktopEntry& entry : entries) list->addItem(entry.name);
    // The first application is preselected, so OK launches it without a click.
    if (!entries.empty()) list->setCurrentRow(0);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton* browse = buttons->addButton(QStringLiteral("Browse..."), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);

    QString program;
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click makes that row current before accepting, so the clicked application is the
    // one launched.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // Browse stores the chosen program through the by-reference capture and accepts; cancelling
    // the file dialog leaves the chooser open.
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString chosen = QFileDialog::getOpenFileName(&dialog, QStringLiteral("Browse..."),
                                                            QStringLiteral("/usr/bin"), QString(), nullptr,
                                                            QFileDialog::DontUseNativeDialog);
        if (chosen.isEmpty()) return;
        program = chosen;
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) return false;
    // A browsed program takes precedence over the list selection.
    if (!program.isEmpty()) return LaunchProgram(program, filePath);
    const int row = list->currentRow();
    // OK with an empty list leaves row -1, so nothing is started and false is returned.
    if (row < 0 || static_cast<size_t>(row) >= entries.size()) return false;
    return LaunchDesktopEntry(entries[static_cast<size_t>(row)].path, filePath);
}

}  // namespace window

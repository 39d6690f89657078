/*
 * Builds the frame's four tool bars from static button tables. Each button is an action tagged
 * with its command id that calls the frame's ExecuteCommand, and some buttons get drop-down menus
 * filled with the frame's table actions. Icons come from an engine that draws each icon side once
 * per run, in normal, hot and disabled forms, and caches them in a hash shared by all bars.
 * Main-bar captions are read from the language and centred with blanks. A filter on the frame
 * widens the address box on polish, resize and show, and DropPointFor finds the visible button of
 * a command so its menu can open under it.
 */
#include "window/frame/main_toolbars.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <array>

#include "window/frame/main_frame.h"
#include "window/models/bar_image_rules.h"
#include "window/models/command_ids.h"
#include "window/panes/folder_navigation.h"
#include "window/panes/pane_layout.h"
#include "foundation/language.h"
#include "window/faces/icons.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "window/faces/strip_painting.h"

namespace window {

namespace {

// The order in this table is the order on the bar, and each {0, nullptr} entry becomes a
// separator.
constexpr std::array<BarButton, 15> kMainButtons = {{
    {kCmdNew, "document-new"},
    {kCmdOpen, "document-open"},
    {kCmdSave, "document-save"},
    {0, nullptr},
    {kCmdAddPopup, "list-add"},
    {kCmdExtractItems, "package-x-generic"},
    {kCmdDeleteItems, "edit-delete"},
    {kCmdEncryptMenu, "system-lock-screen"},
    {kCmdArchiveProperties, "document-properties"},
    {0, nullptr},
    {kBurnImageCommand, "media-record"},
    {kMakeImageCommand, "media-optical"},
    {kCmdMountButton, "drive-optical"},
    {0, nullptr},
    {kCmdHelpContents, "help-browser"},
}};
constexpr std::array<BarButton, 3> kNavigationButtons = {
    {{kCmdBack, "go-previous"}, {kCmdForward, "go-next"}, {kCmdUp, "go-up"}}};
// MakeBar turns kCmdAddress into a line edit instead of an action, so its null icon is never used.
constexpr std::array<BarButton, 1> kAddressButtons = {{{kCmdAddress, nullptr}}};
constexpr std::array<BarButton, 2> kViewButtons = {{{kCmdTree, "folder"}, {kCmdViewMenu, "format-justify-fill"}}};

// stringId is a language text id, and text is used when the language lacks that string.
struct Caption {
    uint32_t commandId;
    uint32_t stringId;
    std::u16string_view text;
};
// Every one of the main bar's twelve buttons has a caption here. The order differs from the bar's,
// since SetButtonCaptions matches entries by command id.
constexpr std::array<Caption, 12> kCaptions = {{{kCmdNew, 10, u"New"},
                                                {kCmdOpen, 20, u"Open"},
                                                {kCmdSave, 30, u"Save"},
                                                {kCmdAddPopup, 40, u"Add"},
                                                {kCmdExtractItems, 50, u"Extract"},
                                                {kCmdDeleteItems, 60, u"Delete"},
                                                {kCmdMountButton, 70, u"Mount"},
                                                {kCmdHelpContents, 80, u"Help"},
                                                {kCmdEncryptMenu, 90, u"Encrypt"},
                                                {kCmdArchiveProperties, 120, u"Properties"},
                                                {kBurnImageCommand, 172, u"Burn"},
                                                {kMakeImageCommand, 174, u"Copy"}}};

// One side of a bar icon: the built-in picture (the document icon when there
// is none) at that side, with its hot and disabled forms.
QIcon BarIconSide(const char* name, int side) {
    // A null name, or a name with no built-in picture, falls back to the document icon.
    QIcon source = name ? window::BuiltInIcon(QString::fromLatin1(name)) : QIcon();
    if (source.isNull()) source = window::DocumentIcon();
    QIcon icon;
    // The image is converted to ARGB32 so the image rules can treat each pixel as one 32-bit word.
    QImage normal = source.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    // If the source gives no picture, an empty icon is returned.
    if (normal.isNull()) return icon;
    // The span covers the whole pixel buffer; dividing the byte count by four gives the number of
    // words, since each ARGB32 pixel takes four bytes.
    const auto pixelsOf = [](QImage& image) {
        return std::span<uint32_t>(reinterpret_cast<uint32_t*>(image.bits()),
                                   static_cast<size_t>(image.sizeInBytes()) / sizeof(uint32_t));
    };
    // Each form is made on its own copy, so the normal picture stays untouched.
    QImage hot = normal.copy();
    MakeHotImage(pixelsOf(hot));
    QImage disabled = normal.copy();
    MakeDisabledImage(pixelsOf(disabled));
    icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
    // Active is the mode used when the button is hovered.
    icon.addPixmap(QPixmap::fromImage(hot), QIcon::Active);
    icon.addPixmap(QPixmap::fromImage(disabled), QIcon::Disabled);
    return icon;
}

// The three pictures of every side cost start-up time for sides and modes the
// bars never show: this engine makes a side's pictures when that side is first
// asked for, once a run, and answers as an icon holding every side would, by
// passing each request to the side such an icon would pick for it (the
// smallest whose area covers the request, else the largest).
class BarIconEngine final : public QIconEngine {
public:
    // The engine keeps the name pointer, not a copy of the text; clones share the same pointer.
    BarIconEngine(const char* name, QList<int> sides) : name_(name), sides_(std::move(sides)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The best side's icon draws itself scaled to the rectangle, centred.
        SideIcon(BestSide(rect.size())).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return SideIcon(BestSide(size)).actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return SideIcon(BestSide(size)).pixmap(size, 1.0, mode, state);
    }
    // Asking for the available sizes makes the pictures of every side.
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        QList<QSize> sizes;
        for (int side : sides_) sizes += SideIcon(side).availableSizes(mode, state);
        return sizes;
    }
    // The icon reads as null only when it has no sides.
    bool isNull() override { return sides_.isEmpty(); }
    QString key() const override { return QStringLiteral("BarIconEngine"); }
    QIconEngine* clone() const override { return new BarIconEngine(name_, sides_); }

private:
    int BestSide(const QSize& size) const { return window::BestIconSide(sides_, size); }

    QIcon SideIcon(int side) const {
        // Bars share names (back and forward, the view menu): one set a run.
        static QHash<QPair<QByteArray, int>, QIcon> made;
        // A null name is keyed as an empty byte array.
        const QPair<QByteArray, int> key(name_ ? QByteArray(name_) : QByteArray(), side);
        if (auto found = made.constFind(key); found != made.cend()) return *found;
        QIcon icon = BarIconSide(name_, side);
        made.insert(key, icon);
        return icon;
    }

    const char* name_;
    QList<int> sides_;
};

}  // namespace

QIcon BarIcon(const char* name, std::initializer_list<int> sides) {
    QList<int> list;
    for (int side : sides) list.push_back(side);
    // QIcon takes ownership of the engine.
    return QIcon(new BarIconEngine(name, std::move(list)));
}

// Only visible bars and visible buttons are searched, and the first match wins. The point is the
// button's bottom-left corner in global coordinates.
QPoint DropPointFor(const QWidget* frame, uint32_t commandId) {
    for (QToolBar* bar : frame->findChildren<QToolBar*>()) {
        if (!bar->isVisible()) continue;
        for (QAction* action : bar->actions()) {
            if (window::CommandIdOf(action) != commandId) continue;
            if (QWidget* button = bar->widgetForAction(action); button && button->isVisible())
                return button->mapToGlobal(QPoint(0, button->height()));
        }
    }
    return QCursor::pos();
}

// The final return gives an empty span for any value outside the four enumerators.
std::span<const BarButton> BarButtons(BarType type) {
    switch (type) {
    case BarType::Main: return kMainButtons;
    case BarType::Navigation: return kNavigationButtons;
    case BarType::Address: return kAddressButtons;
    case BarType::View: return kViewButtons;
    }
    return {};
}

// Example: for "Save" and "Extract", the longest length is 7, so "Save" gets (7 − 4) / 2 = 1 blank
// on each side; with an odd difference, the half blank is dropped.
std::vector<std::u16string> PadCaptions(const std::vector<std::u16string>& captions) {
    size_t longest = 0;
    for (const std::u16string& caption : captions) longest = std::max(longest, caption.size());
    std::vector<std::u16string> padded;
    padded.reserve(captions.size());
    for (const std::u16string& caption : captions) {
        if (caption.empty()) {
            padded.emplace_back();
            continue;
        }
        const std::u16string blanks((longest - caption.size()) / 2, u' ');
        padded.push_back(blanks + caption + blanks);
    }
    return padded;
}

// Bars go into bars_ at their BarType minus one, which Bar() relies on. The break after the main
// bar puts the other three bars on a row of their own.
CMainToolBars::CMainToolBars(CMainFrame* frame) : QObject(frame), frame_(frame) {
    // Every button and drop-down item is a table command.
    const std::map<uint32_t, QList<QAction*>>& menuActions = frame->TableActions();
    bars_[0] = MakeBar(BarType::Main, QStringLiteral("mainBar"), menuActions);
    frame->addToolBarBreak();
    bars_[1] = MakeBar(BarType::Navigation, QStringLiteral("navigationBar"), menuActions);
    bars_[2] = MakeBar(BarType::Address, QStringLiteral("addressBar"), menuActions);
    bars_[3] = MakeBar(BarType::View, QStringLiteral("viewBar"), menuActions);
    // Captions are set only after the bars exist, because SetButtonCaptions walks the main bar's
    // actions.
    SetButtonCaptions();
    // The filter is installed last, so FitAddressBox never runs before bars_ and address_ are set.
    frame->installEventFilter(this);
}

bool CMainToolBars::eventFilter(QObject* watched, QEvent* event) {
    // Fitted first when the frame is polished, which comes before its first
    // layout pass: fitted only at the show, the box would change the bars'
    // sizes after that pass and cost a second one before the first paint.
    if (watched == frame_ && (event->type() == QEvent::Polish || event->type() == QEvent::Resize ||
                              event->type() == QEvent::Show))
        FitAddressBox();
    return QObject::eventFilter(watched, event);
}

void CMainToolBars::FitAddressBox() {
    // The address box takes the row's width that the navigation and view bars leave.
    const int others = bars_[1]->sizeHint().width() + bars_[3]->sizeHint().width();
    // A 40-pixel margin is kept. For a 1000-pixel frame with the other bars taking 200, the box is
    // 760 wide; on narrow frames it stays at least 120.
    const int free = frame_->width() - others - 40;
    address_->setFixedWidth(std::max(120, free));
}

// For example, Main = 1 maps to bars_[0].
QToolBar* CMainToolBars::Bar(BarType type) const { return bars_[static_cast<int>(type) - 1]; }

QToolBar* CMainToolBars::MakeBar(BarType type, const QString& name,
                                 const std::map<uint32_t, QList<QAction*>>& menuActions) {
    // Unknown ids get a reference to this empty list, which lives until the function returns.
    const QList<QAction*> none;
    const auto actionsOf = [&](uint32_t id) -> const QList<QAction*>& {
        auto found = menuActions.find(id);
        return found == menuActions.end() ? none : found->second;
    };
    auto* bar = new QToolBar(name, frame_);
    bar->setObjectName(name);
    bar->setMovable(false);
    bar->setFloatable(false);
    // The style's bar background, drawn without the first paint's long wait.
    if (QStyle* style = window::StripBarStyle()) bar->setStyle(style);
    const bool main = type == BarType::Main;
    // The main bar has 32-pixel icons with text under them; the other bars have 16-pixel icons and
    // no text.
    bar->setIconSize(main ? QSize(32, 32) : QSize(16, 16));
    bar->setToolButtonStyle(main ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    frame_->addToolBar(Qt::TopToolBarArea, bar);
    for (const BarButton& button : BarButtons(type)) {
        if (button.commandId == 0) {
            bar->addSeparator();
            continue;
        }
        if (button.commandId == kCmdAddress) {
            // The address box: read-only, as wide as the row allows.
            address_ = new QLineEdit(bar);
            address_->setObjectName(QStringLiteral("addressBox"));
            // It names the shown folder; a path typed over it and confirmed
            // with Enter is shown.
            connect(address_, &QLineEdit::returnPressed, this, [this] {
                if (auto* panes = frame_->findChild<FramePanes*>()) panes->Navigation()->AcceptAddress();
            });
            // The box carries its command id just as the button actions do.
            address_->setProperty(kCommandIdProperty, button.commandId);
            address_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            bar->addWidget(address_);
            continue;
        }
        // Main icons are made at sides 32 and 48, the others at 16 and 24. The action starts with
        // no text, and SetButtonCaptions adds the main bar's captions.
        auto* action = new QAction(main ? BarIcon(button.icon, {32, 48}) : BarIcon(button.icon, {16, 24}), QString(), bar);
        action->setProperty(kCommandIdProperty, button.commandId);
        const uint32_t id = button.commandId;
        connect(action, &QAction::triggered, frame_, [this, id] { frame_->ExecuteCommand(id); });
        bar->addAction(action);
        // Without a tool button, the action gets neither a menu nor a tooltip.
        auto* tool = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        if (!tool) continue;
        // New opens its kinds from the arrow beside it; Encrypt and the view
        // button open their menus from the whole button.
        if (id == kCmdNew) {
            auto* menu = new QMenu(tool);
            // Kinds missing from the table are skipped. The menu reuses the first table action of
            // each id, so it runs and enables like the menu item.
            for (uint32_t kind : {kCmdNewZip, kCmdNew7z, kCmdNewMzp, kCmdNewIso, kCmdNewXdi}) {
                const QList<QAction*> found = actionsOf(kind);
                if (!found.isEmpty()) menu->addAction(found.front());
            }
            tool->setMenu(menu);
            // With MenuButtonPopup, the button itself runs New and its arrow opens the kinds.
            tool->setPopupMode(QToolButton::MenuButtonPopup);
        } else if (id == kCmdEncryptMenu || id == kCmdViewMenu) {
            auto* menu = new QMenu(tool);
            // The view menu holds kCmdFirstMode, the two ids after it, and kCmdLastMode.
            const std::vector<uint32_t> items = id == kCmdEncryptMenu
                                                    ? std::vector<uint32_t>{kCmdSetPassword, kCmdClearPassword}
                                                    : std::vector<uint32_t>{kCmdFirstMode, kCmdFirstMode + 1,
                                                                            kCmdFirstMode + 2, kCmdLastMode};
            for (uint32_t item : items) {
                const QList<QAction*> found = actionsOf(item);
                if (!found.isEmpty()) menu->addAction(found.front());
            }
            // Command states are refreshed just before the menu shows, so its items match the
            // document.
            connect(menu, &QMenu::aboutToShow, frame_, &CMainFrame::UpdateCommandStates);
            tool->setMenu(menu);
            // With InstantPopup, a click opens the menu instead of running the button's command.
            tool->setPopupMode(QToolButton::InstantPopup);
        } else if (id == kCmdBack || id == kCmdForward) {
            // The arrow beside Back and Forward lists the folders that way.
            auto* menu = new QMenu(tool);
            const bool back = id == kCmdBack;
            // The menu is filled each time it opens, so it lists the history as it stands then.
            connect(menu, &QMenu::aboutToShow, this, [this, menu, back] {
                if (auto* panes = frame_->findChild<FramePanes*>()) panes->Navigation()->FillHistoryMenu(menu, back);
            });
            tool->setMenu(menu);
            tool->setPopupMode(QToolButton::MenuButtonPopup);
        } else if (id == kCmdTree) {
            // The tree button starts checked.
            action->setCheckable(true);
            action->setChecked(true);
        }
        // A button without a caption tells its menu text as its tip.
        const QList<QAction*> named = actionsOf(id);
        for (QAction* item : named)
            if (item != action && !item->text().isEmpty()) {
                // For example, "&Back\tAlt+Left" becomes "Back". On the main bar,
                // SetButtonCaptions later replaces this tip.
                action->setToolTip(item->text().section(u'\t', 0, 0).remove(u'&'));
                break;
            }
    }
    return bar;
}

void CMainToolBars::ApplyFlags(bool toolBar, bool explorerBar) {
    bars_[0]->setVisible(toolBar);
    // bars_[1] to bars_[3] are the navigation, address and view bars.
    for (int i = 1; i < 4; ++i) bars_[i]->setVisible(explorerBar);
}

void CMainToolBars::SetButtonCaptions() {
    std::vector<std::u16string> texts;
    // texts keeps the unpadded captions, which are used for the tooltips.
    for (const Caption& caption : kCaptions) texts.push_back(foundation::GetLangString(caption.stringId, caption.text));
    const std::vector<std::u16string> padded = PadCaptions(texts);
    for (size_t i = 0; i < kCaptions.size(); ++i) {
        for (QAction* action : bars_[0]->actions()) {
            // When a caption is empty, the button keeps its current text and tip.
            if (window::CommandIdOf(action) != kCaptions[i].commandId || padded[i].empty()) continue;
            action->setText(ToQString(padded[i]));
            action->setToolTip(ToQString(texts[i]));
        }
    }
}

}  // namespace window

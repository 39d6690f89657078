/*
 * Connects the foundation's language files to Qt widgets. Menus are wrapped in an adapter that
 * exposes actions by position and command id, so the foundation's menu translation can walk and
 * retitle them. Dialog controls are retitled by their control-id property, and the Language popup
 * is built from the language table. Three function-local statics hold the shared state: the popup
 * pointer, the registered built-in menu templates and the current UI font. SwitchLanguage and the
 * title refresh in TranslateMenuBar do nothing until BuildLanguageMenu has made the popup.
 */
#include "window/faces/language_ui.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>

#include <map>

#include "foundation/language.h"
#include "foundation/language_menu.h"
#include "foundation/language_texts.h"
#include "window/faces/control_id.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "image/document/main_window_services.h"

namespace window {

namespace {

// Id of the Language popup's title text; the English "Language" is used where the current file has
// no entry for it.
constexpr uint32_t kStrLanguage = 1800;
// Upper bound of the point sizes CreateUIFont accepts; sizes outside 1..72 fall back to 8.
constexpr int32_t kMaxFontPoints = 72;

// QPointer clears itself when the QMenu is destroyed, so callers see null instead of a dangling
// pointer once the menu bar is torn down.
QPointer<QMenu>& LanguagePopupPointer() {
    static QPointer<QMenu> popup;
    return popup;
}

// Pointers are stored without ownership; the registering window must keep each template alive or
// unregister it by passing null.
std::map<uint32_t, const foundation::MenuTemplateNode*>& Templates() {
    static std::map<uint32_t, const foundation::MenuTemplateNode*> templates;
    return templates;
}

// Stays default-constructed until CreateUIFont runs; TranslateDialog applies whatever font is
// here.
QFont& UIFont() {
    static QFont font;
    return font;
}

}  // namespace

// Null actions and actions without the property give 0, the same value the adapter reports for
// separators and submenus.
uint32_t CommandIdOf(const QAction* action) {
    if (!action) return 0;
    const QVariant id = action->property(kCommandIdProperty);
    return id.isValid() ? id.toUInt() : 0;
}

QtTranslatableMenu::QtTranslatableMenu(QWidget* menuOrBar) : widget_(menuOrBar) {}

// actions() is fetched on each call, so positions follow the widget's current list, separators
// included; an out-of-range position gives null.
QAction* QtTranslatableMenu::At(int position) const {
    const QList<QAction*> actions = widget_->actions();
    if (position < 0 || position >= actions.size()) return nullptr;
    return actions[position];
}

int QtTranslatableMenu::ItemCount() const { return static_cast<int>(widget_->actions().size()); }

bool QtTranslatableMenu::IsPopup(int position) const {
    QAction* action = At(position);
    return action && action->menu() != nullptr;
}

// Submenu and separator entries report 0 even when they carry a command id property.
uint32_t QtTranslatableMenu::CommandId(int position) const {
    QAction* action = At(position);
    if (!action || action->isSeparator() || action->menu()) return 0;
    return CommandIdOf(action);
}

// Each call makes a new child adapter owned by this one, so the returned pointer is valid only
// while this adapter lives.
foundation::TranslatableMenu* QtTranslatableMenu::Popup(int position) {
    QAction* action = At(position);
    if (!action || !action->menu()) return nullptr;
    popups_.push_back(std::make_unique<QtTranslatableMenu>(action->menu()));
    return popups_.back().get();
}

void QtTranslatableMenu::SetText(int position, std::u16string_view text) {
    if (QAction* action = At(position)) action->setText(ToQString(text));
}

// A null root removes the registration, after which MenuTemplate returns null for that id.
void RegisterMenuTemplate(uint32_t menuId, const foundation::MenuTemplateNode* root) {
    if (root) Templates()[menuId] = root;
    else Templates().erase(menuId);
}

const foundation::MenuTemplateNode* MenuTemplate(uint32_t menuId) {
    auto found = Templates().find(menuId);
    return found == Templates().end() ? nullptr : found->second;
}

// Without a registered template an empty static node is passed, so ApplyMenuLanguage always gets a
// valid reference; the Language popup's title is set separately afterwards.
void TranslateMenuBar(QMenuBar* bar, uint32_t menuId, bool onlyWhenNotEnglish) {
    if (!bar) return;
    QtTranslatableMenu menu(bar);
    static const foundation::MenuTemplateNode kEmpty;
    const foundation::MenuTemplateNode* root = MenuTemplate(menuId);
    foundation::ApplyMenuLanguage(menu, menuId, root ? *root : kEmpty, onlyWhenNotEnglish);
    if (QMenu* language = LanguagePopup())
        language->setTitle(ToQString(foundation::GetLangString(kStrLanguage, u"Language")));
}

QMenu* LanguagePopup() { return LanguagePopupPointer().data(); }


// Returns 1 on every path, including a null dialog or no loaded file; the font and caption are set
// before the file check.
int TranslateDialog(QWidget* dialog, uint32_t templateId) {
    if (!dialog) return 1;
    dialog->setFont(UIFont());
    if (std::optional<std::u16string> caption = foundation::LaunchedModeCaption())
        dialog->setWindowTitle(ToQString(*caption));
    std::shared_ptr<const foundation::CLangFile> file = foundation::CurrentLangFile();
    if (!file) return 1;
    // Labels, buttons and group boxes carry translatable texts; edit boxes
    // hold the user's data and are never touched.
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        // Widgets without a control id are skipped; the current text is passed in, so it stays
        // when the file has no entry for that control.
        const QVariant id = child->property(kControlIdProperty);
        if (!id.isValid()) continue;
        const uint32_t controlId = id.toUInt();
        if (auto* label = qobject_cast<QLabel*>(child)) {
            if (auto text = foundation::TranslatedControlText(*file, templateId, controlId, ToU16(label->text())))
                label->setText(ToQString(*text));
        } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            if (auto text = foundation::TranslatedControlText(*file, templateId, controlId, ToU16(button->text())))
                button->setText(ToQString(*text));
        } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
            if (auto text = foundation::TranslatedControlText(*file, templateId, controlId, ToU16(group->title())))
                group->setTitle(ToQString(*text));
        }
    }
    return 1;
}

void TranslateMenu(QMenu* menu, uint32_t menuId, bool onlyWhenNotEnglish) {
    if (!menu) return;
    QtTranslatableMenu adapter(menu);
    static const foundation::MenuTemplateNode kEmpty;
    const foundation::MenuTemplateNode* root = MenuTemplate(menuId);
    foundation::ApplyMenuLanguage(adapter, menuId, root ? *root : kEmpty, onlyWhenNotEnglish);
}

// With byPosition, item counts all actions, separators included; otherwise it is a command id and
// every action carrying it is retitled through MenuItemText.
void TranslateMenuItem(QMenu* menu, int item, std::u16string_view text, bool byPosition) {
    if (!menu) return;
    if (byPosition) {
        QtTranslatableMenu(menu).SetText(item, text);
        return;
    }
    for (QAction* action : menu->actions()) {
        if (CommandIdOf(action) == static_cast<uint32_t>(item))
            action->setText(ToQString(foundation::MenuItemText(static_cast<uint32_t>(item), text)));
    }
}

// The popup goes into the second top-level menu, in place of the action carrying
// kCommandLanguagePlaceholder; if several carry it, the last one found is used.
void BuildLanguageMenu(QMenuBar* mainMenu) {
    if (!mainMenu) return;
    const QList<QAction*> top = mainMenu->actions();
    QMenu* second = top.size() > 1 ? top[1]->menu() : nullptr;
    if (!second) return;
    QAction* placeholder = nullptr;
    for (QAction* action : second->actions())
        if (CommandIdOf(action) == foundation::kCommandLanguagePlaceholder) placeholder = action;

    const foundation::LanguageTable table = foundation::GetLanguageTable();
    QPointer<QMenu>& popup = LanguagePopupPointer();
    // Once replaced, the placeholder is gone from the menu, so a later call finds none and just
    // refills the popup the pointer still holds.
    if (placeholder) {
        popup = new QMenu(ToQString(foundation::GetLangString(kStrLanguage, u"Language")), second);
        second->insertMenu(placeholder, popup);
        second->removeAction(placeholder);
        placeholder->deleteLater();
    }
    // With neither a placeholder nor an earlier popup there is no Language menu to fill.
    if (!popup) return;
    popup->clear();
    // The group is exclusive, so one row is checked at a time; with three languages and
    // currentIndex 1, only the second item starts checked.
    auto* group = new QActionGroup(popup);
    for (size_t row = 0; row < table.rows.size(); ++row) {
        const foundation::LanguageRow& language = table.rows[row];
        QAction* action = popup->addAction(ToQString(foundation::LanguageMenuText(language.name, language.nativeName)));
        action->setProperty(kCommandIdProperty, foundation::LanguageMenuCommand(static_cast<int>(row)));
        action->setCheckable(true);
        action->setChecked(static_cast<int>(row) == table.currentIndex);
        group->addAction(action);
    }
    // The whole bar is translated, not only when the language is non-English, so the new popup
    // title and the other texts match.
    TranslateMenuBar(mainMenu, foundation::kMainMenuId, false);
}

// Checks follow popup order, which matches table rows because BuildLanguageMenu adds one action
// per row in order; a row SelectLanguageRow refuses changes nothing.
void SwitchLanguage(int rowIndex) {
    QMenu* popup = LanguagePopup();
    if (!popup) return;
    if (!foundation::SelectLanguageRow(rowIndex)) return;
    const QList<QAction*> actions = popup->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == rowIndex);
    // The font is rebuilt before the window refresh so redrawn windows already use it.
    const foundation::UIFontChoice font = foundation::CurrentUIFont();
    CreateUIFont(font.family, font.points);
    popup->setTitle(ToQString(foundation::GetLangString(kStrLanguage, u"Language")));
    image::MainWindowServices().RefreshAfterLanguageSwitch();
}

void CreateUIFont(std::u16string_view name, int32_t points) {
    const foundation::UIFontChoice choice = foundation::ResolveUIFont(name, points);
    // "Tahoma" stands for the desktop's own UI font here.
    QFont font = choice.family == u"Tahoma" ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                                            : QFont(ToQString(choice.family));
    // For example, 0 or 96 points become 8, while 10 is kept.
    const int32_t size = choice.points >= 1 && choice.points <= kMaxFontPoints ? choice.points : 8;
    // With ("Tahoma", 10) the system font gets 10 points; with an empty name or 0 points resolving
    // to Tahoma, the size is left alone.
    if (choice.family == u"Tahoma" && (name.empty() || points == 0)) {
        // The desktop's own size stays: 8 points was the old system's default.
    } else {
        font.setPointSize(size);
    }
    UIFont() = font;
    // Only a QApplication, not a bare QCoreApplication, has an application-wide widget font; the
    // font is stored for TranslateDialog either way.
    if (QCoreApplication::instance() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setFont(font);
}

}  // namespace window

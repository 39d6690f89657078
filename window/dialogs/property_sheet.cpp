/*
 * Implements tabbed property sheets whose pages initialise on first show. The sheet remembers the
 * index of the page last shown and a switching flag. OnTabChanged uses both to ask the page being
 * left to let go, putting the tab back when it refuses, and to build a page the first time it
 * appears. accept asks the active page first, then has each initialised page store in order, and
 * stops at the first refusal.
 */
#include "window/dialogs/property_sheet.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace window::dialogs {

CPropertyPage::CPropertyPage(int templateId, std::u16string title, QWidget* parent)
    : QWidget(parent), templateId_(templateId), title_(std::move(title)) {}

// The flag is set before OnInitPage runs, so a re-entrant call made while the page builds does not
// run it a second time.
void CPropertyPage::EnsureInitialised() {
    if (initialised_) return;
    initialised_ = true;
    OnInitPage();
}

CHostedPage::CHostedPage(int templateId, std::u16string title, QWidget* content, std::function<bool()> leave,
                         std::function<bool()> store)
    : CPropertyPage(templateId, std::move(title)), content_(content), leave_(std::move(leave)),
      store_(std::move(store)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The sheet has already built the content, so a hosted page counts as opened at once: its
    // leave and store functions run even if its tab is never shown.
    EnsureInitialised();
}

CPropertySheet::CPropertySheet(int templateId, std::u16string_view caption, QWidget* parent)
    : CAppDialog(templateId, parent) {
    setWindowTitle(QString::fromStdU16String(std::u16string(caption)));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("sheetTabs"));
    // Every page's title stays in sight: the sheet widens for its tabs
    // rather than scrolling them.
    tabs_->setUsesScrollButtons(false);
    layout->addWidget(tabs_);
    layout->addWidget(MakeOkCancelButtons(&ok_));
    connect(tabs_, &QTabWidget::currentChanged, this, &CPropertySheet::OnTabChanged);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
    pages_.push_back(page);
    // Adding the first tab makes it current; the sheet is not shown yet, so
    // nothing is initialised before the sheet opens.
    switching_ = true;
    // Adding the first tab emits currentChanged; with switching_ set, OnTabChanged only records
    // the index.
    tabs_->addTab(page, QString::fromStdU16String(page->Title()));
    switching_ = false;
}

void CPropertySheet::RemovePage(CPropertyPage* page) {
    const auto found = std::find(pages_.begin(), pages_.end(), page);
    if (found == pages_.end()) return;
    const int index = static_cast<int>(found - pages_.begin());
    pages_.erase(found);
    switching_ = true;
    tabs_->removeTab(index);
    switching_ = false;
    // Removing a tab can move the current index; shownIndex_ follows it so the next change asks
    // the right page to let go.
    shownIndex_ = tabs_->currentIndex();
    delete page;
}

CPropertyPage* CPropertySheet::Page(int index) const {
    return index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::ActivePageIndex() const { return tabs_->currentIndex(); }

void CPropertySheet::SetActivePage(int index) {
    if (!Page(index)) return;
    tabs_->setCurrentIndex(index);
}

void CPropertySheet::setVisible(bool visible) {
    if (visible && !isVisible()) {
        // The current page is built before the sheet appears, so its controls are part of the
        // first layout.
        if (CPropertyPage* page = Page(tabs_->currentIndex())) {
            shownIndex_ = tabs_->currentIndex();
            page->EnsureInitialised();
        }
    }
    CAppDialog::setVisible(visible);
}

void CPropertySheet::OnTabChanged(int index) {
    // Changes made by the sheet itself, and any made before it is shown, only record the index; no
    // page is asked or built.
    if (switching_ || !isVisible()) {
        shownIndex_ = index;
        return;
    }
    CPropertyPage* leaving = Page(shownIndex_);
    // Example: page 0 is shown and the user clicks tab 2. If page 0 refuses, the tab goes back to
    // 0 under switching_, so that change is not handled again. Re-selecting the same tab asks
    // nothing, and a page never built has nothing to check.
    if (leaving && leaving->Initialised() && index != shownIndex_ && !leaving->OnKillActive()) {
        switching_ = true;
        tabs_->setCurrentIndex(shownIndex_);
        switching_ = false;
        return;
    }
    shownIndex_ = index;
    CPropertyPage* page = Page(index);
    if (!page || page->Initialised()) return;
    page->EnsureInitialised();
    // A page built later may need more room than the sheet has.
    const QSize wanted = sizeHint().expandedTo(size());
    if (wanted != size()) resize(wanted);
}

void CPropertySheet::accept() {
    CPropertyPage* active = Page(tabs_->currentIndex());
    if (active && active->Initialised() && !active->OnKillActive()) return;
    for (int i = 0; i < PageCount(); ++i) {
        CPropertyPage* page = pages_[static_cast<size_t>(i)];
        if (!page->Initialised()) continue;
        // Pages before i have already stored their values when page i refuses; the refusing page
        // is brought forward and the sheet stays open.
        if (!page->OnOK()) {
            switching_ = true;
            tabs_->setCurrentIndex(i);
            shownIndex_ = i;
            switching_ = false;
            return;
        }
    }
    CAppDialog::accept();
}

}  // namespace window::dialogs

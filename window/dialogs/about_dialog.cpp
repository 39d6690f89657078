/*
 * Builds the About box: a logo on the left, and beside it a grid holding the bold name, the
 * version and two labelled links, with one OK button below that accepts. The links show their text
 * from the web-link table, but a click goes through the static target functions, and the desktop's
 * opener is handed whatever they return at that moment. The layout fixes the dialog to its own
 * size.
 */
#include "window/dialogs/about_dialog.h"
#include "window/dialogs/image_button.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/programs.h"
#include "window/dialogs/link_label.h"
#include "window/faces/icons.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {

namespace {

constexpr const char16_t* kVersion = u"2.8";
constexpr int kLogoPixels = 64;

}  // namespace

// Static, so callers can read what the home-page link opens without building a dialog.
std::u16string CAboutDlg::HomePageTarget() { return foundation::GetWebLink(1); }

// The mailto: prefix makes the desktop's opener hand the address to the mail handler, not to a
// browser.
std::u16string CAboutDlg::MailTarget() { return u"mailto:" + foundation::GetWebLink(3); }

CAboutDlg::CAboutDlg(QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("About Quendravine"));

    auto* logo = new QLabel;
    // Numbered controls can be found again by CAppDialog::Control and are matched by the colour
    // rule in CAppDialog::ApplyControlColours.
    SetControlId(logo, 1322);
    logo->setPixmap(window::ProgramIcon().pixmap(kLogoPixels, kLogoPixels));
    logo->setFixedSize(kLogoPixels, kLogoPixels);

    auto* name = new QLabel(QStringLiteral("Quendravine"));
    QFont big = name->font();
    // The name is half again the label's own size, for example 9 points becomes 13.5.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    name->setFont(big);
    auto* version = new QLabel(Lang(1760, u"Version") + QLatin1Char(' ') + QString::fromUtf16(kVersion));
    SetControlId(version, 1323);
    auto* homeLabel = new QLabel(Lang(520, u"Homepage"));
    SetControlId(homeLabel, 1324);
    auto* mailLabel = new QLabel(Lang(530, u"Email"));
    SetControlId(mailLabel, 1325);

    homePage_ = new CLinkLabel(1326, QString::fromStdU16String(foundation::GetWebLink(6)));
    mail_ = new CLinkLabel(1327, QString::fromStdU16String(foundation::GetWebLink(3)));
    // Both links are drawn blue and kept on one line, so an address is never broken across rows.
    for (CLinkLabel* link : {homePage_, mail_}) {
        link->SetTextColour(QColor(0, 0, 0xFF));
        link->setWordWrap(false);
    }
    // The lambdas capture nothing and call the static targets on each click.
    connect(homePage_, &CLinkLabel::Clicked, this, [] { foundation::ShellOpen(HomePageTarget()); });
    connect(mail_, &CLinkLabel::Clicked, this, [] { foundation::ShellOpen(MailTarget()); });

    auto* facts = new QGridLayout;
    // The name and version span both columns; stretching column 1 gives the links the spare width.
    facts->addWidget(name, 0, 0, 1, 2);
    facts->addWidget(version, 1, 0, 1, 2);
    facts->addWidget(homeLabel, 2, 0);
    facts->addWidget(homePage_, 2, 1);
    facts->addWidget(mailLabel, 3, 0);
    facts->addWidget(mail_, 3, 1);
    facts->setColumnStretch(1, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(logo, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(facts, 1);

    auto* buttons = new QDialogButtonBox;
    auto* ok = new CImageButton(QStringLiteral("OK"));
    ok->SetIconImage(window::OkIcon());
    ok->setDefault(true);
    SetControlId(ok, 1);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // SetFixedSize pins the dialog to the layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace window::dialogs

/*
 * Base for the program's dialogs. Each child control is tagged with a numeric id, and the dialog
 * can find it again by that id. When theme styles are active, the dialog paints a vertical
 * gradient behind its controls. On show and on resize it asks ControlColourRule, control by
 * control, how to fill each one, from the control's kind, its place in the dialog and the dialog's
 * template id. MakeOkCancelButtons gives subclasses the standard OK/Cancel pair already wired to
 * accept and reject.
 */
#include "window/dialogs/app_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "window/dialogs/image_button.h"
#include "window/faces/control_id.h"
#include "window/faces/icons.h"
#include "window/faces/visual_styles.h"
#include "window/models/dialog_colours.h"

namespace window::dialogs {

// The box is returned without a parent until the caller lays it out. The out pointers are
// optional, and a null one is skipped.
QDialogButtonBox* CAppDialog::MakeOkCancelButtons(QPushButton** ok, QPushButton** cancel) {
    auto* buttons = new QDialogButtonBox;
    auto* okButton = new CImageButton(QStringLiteral("OK"));
    auto* cancelButton = new CImageButton(QStringLiteral("Cancel"));
    okButton->SetIconImage(window::OkIcon());
    cancelButton->SetIconImage(window::CancelIcon());
    buttons->addButton(okButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
    okButton->setDefault(true);
    SetControlId(okButton, 1);
    SetControlId(cancelButton, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (ok) *ok = okButton;
    if (cancel) *cancel = cancelButton;
    return buttons;
}

namespace {

// Rgb has no alpha, so the colour is fully opaque.
QColor ToQColor(Rgb c) { return QColor(c.red, c.green, c.blue); }

}  // namespace

CAppDialog::CAppDialog(int templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {}
CAppDialog::~CAppDialog() = default;

void CAppDialog::SetControlId(QWidget* control, int id) { window::SetControlId(control, id); }

int CAppDialog::ControlId(const QWidget* control) { return window::ControlId(control); }

// findChildren searches every descendant, so controls nested in groups or layouts are found too.
// With duplicate ids the first one found wins, and an unknown id gives null.
QWidget* CAppDialog::Control(int id) const {
    const auto children = findChildren<QWidget*>();
    for (QWidget* child : children)
        if (ControlId(child) == id) return child;
    return nullptr;
}

void CAppDialog::SetStylesActive(bool active) { SetThemeStylesActive(active); }
bool CAppDialog::StylesActive() { return ThemeStylesActive(); }

void CAppDialog::ApplyControlColours() {
    const QRect client = rect();
    const auto children = findChildren<QWidget*>();
    for (QWidget* child : children) {
        ControlColourQuery query;
        query.stylesActive = StylesActive();
        query.templateId = templateId_;
        query.controlId = ControlId(child);
        // mapTo measures from the dialog's top, not the parent's, so a control inside a group box
        // is placed against the same client range as the rest.
        query.childTop = child->mapTo(this, QPoint(0, 0)).y();
        query.clientTop = client.top();
        query.clientBottom = client.top() + client.height();
        if (qobject_cast<QLabel*>(child)) {
            query.controlClass = ControlClass::Static;
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            query.controlClass = ControlClass::Edit;
            query.editable = !edit->isReadOnly() && edit->isEnabled();
        } else if (qobject_cast<QCheckBox*>(child)) {
            query.controlClass = ControlClass::Button;
            query.buttonStyle = 3;
        } else if (qobject_cast<QRadioButton*>(child)) {
            query.controlClass = ControlClass::Button;
            query.buttonStyle = 9;
        } else if (qobject_cast<QPushButton*>(child) || qobject_cast<QGroupBox*>(child)) {
            query.controlClass = ControlClass::Button;
        } else {
            continue;   // lists, bars and combo boxes draw their own faces
        }
        // The rule gets a complete query for each control; kinds not listed above were skipped
        // before reaching it.
        const ControlColour colour = ControlColourRule(query);
        auto* edit = qobject_cast<QLineEdit*>(child);
        switch (colour.fill) {
        case ControlFill::Default:
            break;
        case ControlFill::Gradient:
        // Both fills turn background filling off so the painted gradient shows through. A line
        // edit also gets a transparent Base, because it paints its Base itself.
        case ControlFill::Transparent:
            child->setAutoFillBackground(false);
            if (edit) {
                QPalette palette = edit->palette();
                palette.setColor(QPalette::Base, Qt::transparent);
                edit->setPalette(palette);
            }
            break;
        case ControlFill::GradientOpaqueText:
            // The rule supplies an opaque colour for the edit's text area, while the control's own
            // background stays unfilled.
            child->setAutoFillBackground(false);
            if (edit) {
                QPalette palette = edit->palette();
                palette.setColor(QPalette::Base, ToQColor(colour.textBackground));
                edit->setPalette(palette);
            }
            break;
        }
    }
}

void CAppDialog::paintEvent(QPaintEvent* event) {
    // Without theme styles the dialog paints as a plain QDialog.
    if (!StylesActive()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const int height = this->height();
    const int width = this->width();
    // One fill per pixel row: row r of h takes GradientFillRow's colour between the top and bottom
    // colours, so a 300-pixel dialog makes 300 fills per paint.
    for (int row = 0; row < height; ++row)
        painter.fillRect(0, row, width, 1, ToQColor(GradientFillRow(row, height, kGradientTop, kGradientBottom)));
}

void CAppDialog::resizeEvent(QResizeEvent* event) {
    // The query depends on the client height and the controls' positions, so a resize can change
    // the fill a control gets.
    QDialog::resizeEvent(event);
    ApplyControlColours();
}

void CAppDialog::showEvent(QShowEvent* event) {
    // Colours are applied again once the dialog is shown, after layout has placed the controls.
    QDialog::showEvent(event);
    ApplyControlColours();
}

}  // namespace window::dialogs

/*
 * Keeps a widget's numeric id in a dynamic property; reading gives 0 for a null widget or unset
 * property.
 */
#include "window/faces/control_id.h"

#include <QVariant>
#include <QWidget>

namespace window {

void SetControlId(QWidget* control, int id) {
    if (control) control->setProperty(kControlIdProperty, id);
}

int ControlId(const QWidget* control) {
    if (!control) return 0;
    const QVariant id = control->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

}  // namespace window

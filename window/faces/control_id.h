#pragma once
// A widget's numeric control id, carried as a property, so dialogs, bars,
// translations and tests find controls by the ids the texts are keyed by.

class QWidget;

namespace window {

// The property a control carries its id under.
inline constexpr const char* kControlIdProperty = "controlId";

void SetControlId(QWidget* control, int id);
int ControlId(const QWidget* control);   // 0 without one

}  // namespace window

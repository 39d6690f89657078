#pragma once
// What a dialog's destination box names (a folder to extract or rip into, a
// temporary folder, a file to write): the box's text as a whole local path
// (foundation::ResolveDestinationPath for a path box), or a refusal told in
// the dialog. A "file://" address typed or dropped there is its path; any
// other address, or a relative path, names no place the user can see, and
// nothing is written until the box names one.

#include <optional>
#include <string>

#include <QString>

class QLineEdit;
class QWidget;

namespace window {

// The text, trimmed, as a whole local path, cleaned ("a/../b" is "b");
// empty for an empty text (each dialog has its own rule for that). nullopt,
// with the reason in refusal, when it names no place of this computer.
std::optional<QString> DestinationOfText(const QString& text, std::u16string* refusal = nullptr);

// DestinationOfText of the box's text; a refusal is told (the text and the
// reason, information icon) and the focus goes back to the box.
std::optional<QString> TakeDestination(QWidget* box, const QString& text);
// TakeDestination of a line edit's text, written back into it as the path it
// names (an empty box stays empty); false when refused.
bool TakeDestinationInto(QLineEdit* edit);

}  // namespace window

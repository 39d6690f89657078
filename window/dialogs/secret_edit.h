#pragma once
// A password typed into a line edit lives in the edit's own QString and in
// every QString that shares its data; freed unwiped, it stays in the heap for
// the program's life. These zero it in place first.

#include <initializer_list>

#include <QString>

class QLineEdit;

namespace window::dialogs {

// Zeroes the characters the string holds, in its data as every sharer sees
// it, and leaves the string empty.
void WipeSecretText(QString& text);

// Zeroes what each edit holds and empties it: for a dialog's destructor,
// after its answer has been taken.
void WipeSecretEdits(std::initializer_list<QLineEdit*> edits);

}  // namespace window::dialogs

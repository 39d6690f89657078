#pragma once
// What a drop tells the dragging program. A program that offers to move its
// files deletes them once told "moved": every widget of this program that
// takes a drop (a list, the tree, the frame, a line edit, a combo box's or a
// spin box's edit, a text box) is offered the drop as a copy only, and a
// source that can only move is refused, so that it keeps what it has. The
// only moves left are a widget's own (text dragged inside the box it came
// from) and the document's items dragged onto the views that move them
// inside the document.
//
// A box of a dialog that the user types into takes a path unless it says it
// holds something else: a local file or folder dropped on it replaces its
// text with the file's path (never its address, never added to what was
// there), and a drop of several files or of an address that is no local file
// is refused. A path box added later is right without a word; a box that
// holds something else (a secret, a number, a label, a name, a size) takes
// no file: a dropped file is refused there, while dropped text is taken as a
// copy. Secrets (hidden echo), numbers (a validator or an input mask) and a
// row's name edited in a list are known as such; the other boxes say so with
// HoldsNoPath. The boxes outside dialogs (the address box, a name edited in
// the window's views) are the window's, which takes their drops itself.

class QWidget;

namespace window {

// Puts the guard on the application (once; again for a later application).
// The routine that makes every application of the programs calls it
// (window/faces/program_application.h).
void InstallDropGuard();

// The widget takes data of the format (the document's own items, which it
// moves inside the document) as the source offers it: the views' drawing
// areas. Data of the format from another process is no such transfer, and
// the widget refuses it itself.
void LetItemsMoveOnto(QWidget* widget, const char* format);

// The dialog box (a line edit, or an editable combo box) holds a text that is
// no path: a dropped file is refused there.
void HoldsNoPath(QWidget* box);

}  // namespace window

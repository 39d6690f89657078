#pragma once
// What a drop tells the dragging program. A program that offers to move its
// files deletes them once told "moved": every widget of this program that
// takes a drop (a list, the tree, the frame, a line edit, a combo box's or a
// spin box's edit, a text box) is offered the drop as a copy only, and a
// source that can only move is refused, so that it keeps what it has. The
// only moves left are a widget's own (text dragged inside the box it came
// from) and the document's items dragged onto the views that move them
// inside the document.

class QWidget;

namespace window {

// Puts the guard on the application (once; again for a later application).
void InstallDropGuard();

// The widget takes data of the format (the document's own items, which it
// moves inside the document) as the source offers it: the views' drawing
// areas. Data of the format from another process is no such transfer, and
// the widget refuses it itself.
void LetItemsMoveOnto(QWidget* widget, const char* format);

}  // namespace window

/*
 * An edit field for time codes that intercepts keys. Digits, Backspace and Delete go through the
 * time-code rules, which act on a state holding the text and the caret. The field is then
 * rewritten with the result and modified_ is set. Pasting feeds each digit of the pasted text
 * through the same digit rule.
 */
#include "window/dialogs/time_code_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include "window/faces/drop_guard.h"
#include "window/models/time_code.h"

namespace window::dialogs {

CTimeCodeEdit::CTimeCodeEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(int(kTimeCodeChars));
    HoldsNoPath(this);
    // The field starts as the blank mask: separators in place, digit positions empty.
    setText(QStringLiteral("  :  .  "));
    // The text's own context menu would paste around the digit rules.
    setContextMenuPolicy(Qt::NoContextMenu);
}

void CTimeCodeEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        Paste(QApplication::clipboard()->text());
        return;
    }
    const int key = event->key();
    const QString typed = event->text();
    // Only the ten ASCII digits count; digits from other scripts fall into the swallowed printable
    // characters.
    const bool isDigit = typed.size() == 1 && typed[0] >= QLatin1Char('0') && typed[0] <= QLatin1Char('9');
    const bool editing = isDigit || key == Qt::Key_Backspace || key == Qt::Key_Delete;
    if (!editing) {
        // Movement and shortcuts keep their usual meaning; any other
        // character is swallowed.
        if (!typed.isEmpty() && typed[0].isPrint()) return;
        // Cut, undo and redo would change the text outside the digit rules, so they are dropped
        // too.
        if (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo) ||
            event->matches(QKeySequence::Redo))
            return;
        QLineEdit::keyPressEvent(event);
        return;
    }
    TimeCodeState state;
    state.text = TimeCodeFromText(text().toStdU16String());
    const bool selection = hasSelectedText();
    state.caret = selection ? selectionStart() : cursorPosition();
    // The selection end lets a typed digit act on the whole selection. For example, a selection
    // that starts at 3 and is 2 characters long gives caret 3 and end 5.
    const int selectionEnd = selection ? selectionStart() + int(selectedText().size()) : state.caret;
    if (isDigit) TimeCodeTypeDigit(state, selectionEnd, typed[0].unicode());
    else if (key == Qt::Key_Backspace) TimeCodeBackspace(state);
    else TimeCodeDelete(state);
    // setText moves the cursor to the end, so the caret from the rules is set afterwards.
    setText(QString::fromStdU16String(state.text));
    setCursorPosition(state.caret);
    modified_ = true;
}

void CTimeCodeEdit::Paste(const QString& pasted) {
    TimeCodeState state;
    state.text = TimeCodeFromText(text().toStdU16String());
    state.caret = hasSelectedText() ? selectionStart() : cursorPosition();
    bool any = false;
    for (QChar c : pasted) {
        // Non-digits in the pasted text are skipped, so pasting "12:34" types 1, 2, 3 and 4 from
        // the caret onward.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) continue;
        TimeCodeTypeDigit(state, state.caret, c.unicode());
        any = true;
    }
    // A paste with no digits leaves both the text and the modified flag unchanged.
    if (!any) return;
    setText(QString::fromStdU16String(state.text));
    setCursorPosition(state.caret);
    modified_ = true;
}

}  // namespace window::dialogs

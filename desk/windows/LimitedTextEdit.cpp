/*
 * Enforces the character limit on the three ways typing reaches the box: key presses, input-method
 * commits, and pastes or drops. Each path asks room() how many characters fit, lets the base class
 * insert at most that, and calls tellRefused with the count left out. tellRefused beeps, shows the
 * tooltip and emits limitReached. Text set by the program through setPlainText or insertPlainText
 * takes none of these paths, so it is never cut.
 */
#include "LimitedTextEdit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QToolTip>

namespace vondrel {

namespace {

// The text a key press would insert: the key's text, or a line break for
// Return and Enter. Control characters (Backspace, Delete, Ctrl+…) insert
// nothing and are never refused.
QString insertedByKey(const QPlainTextEdit *box, const QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return QStringLiteral("\n");
    // Tab inserts a character only when it does not move focus and has no modifier; Ctrl+Tab and
    // Shift+Tab count as inserting nothing.
    if (event->key() == Qt::Key_Tab && !box->tabChangesFocus() && event->modifiers() == Qt::NoModifier)
        return QStringLiteral("\t");
    const QString text = event->text();
    for (QChar c : text) {
        // One non-printing character, such as the control code of Backspace or Ctrl+A, makes the
        // whole press insert nothing, so the press goes to the base class unchecked.
        if (!c.isPrint())
            return QString();
    }
    return text;
}

} // namespace

LimitedTextEdit::LimitedTextEdit(int maxLength, QWidget *parent) : QPlainTextEdit(parent), m_maxLength(maxLength) {}

int LimitedTextEdit::room() const
{
    // Typing replaces the selection, so selected characters count as free. Example: limit 200,
    // text of 198 with 5 selected gives kept 193 and room 7. Over-long text put in by the program
    // gives a negative difference, which is clamped to 0.
    const qsizetype kept = toPlainText().size() - textCursor().selectedText().size();
    return int(qMax<qsizetype>(0, m_maxLength - kept));
}

QString LimitedTextEdit::refusalText(int dropped) const
{
    return QStringLiteral("最多%1字，多出的 %2 字未输入").arg(m_maxLength).arg(dropped);
}

void LimitedTextEdit::tellRefused(int dropped)
{
    QApplication::beep();
    QToolTip::showText(viewport()->mapToGlobal(cursorRect().bottomLeft()), refusalText(dropped), this);
    Q_EMIT limitReached(dropped);
}

void LimitedTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (!isReadOnly()) {
        const QString text = insertedByKey(this, event);
        // A key's text is refused whole. With room 0, a single character is dropped and the box
        // reports 1.
        if (!text.isEmpty() && text.size() > room()) {
            tellRefused(int(text.size()));
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    const int fits = room();
    if (isReadOnly() || commit.size() <= fits) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Chinese is typed through the input method: commit only what fits.
    tellRefused(int(commit.size()) - fits);
    // The preedit string and attributes are kept so the input method's composing text still shows;
    // only the commit is shortened, with the same replacement range.
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(commit.left(fits), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    event->accept();
}

void LimitedTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    const int fits = room();
    if (text.size() <= fits) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // insertPlainText puts the part that fits at the cursor, replacing any selection. With no room
    // nothing is inserted, but the refusal is still reported.
    if (fits > 0)
        insertPlainText(text.left(fits));
    tellRefused(int(text.size()) - fits);
}

} // namespace vondrel

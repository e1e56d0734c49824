/*
 * Filters what users put into line edits so that characters missing from Windows-1251 never stay
 * there. An application-wide event filter sees each editor's Polish event and hands the editor to
 * guardLineEdit, which connects to its textEdited signal. On every edit guardText builds the
 * cleaned text and a notice, and the editor is rewritten only when that notice is non-empty.
 */
#include "kit/ui/text_guard.h"

#include "kit/text/codepage.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolTip>

#include <algorithm>

namespace kit::ui {

namespace {

constexpr const char* kGuardedProperty = "velmoraTextGuard";

class TextGuardFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish comes once for every widget before it is first shown.
        if (event->type() == QEvent::Polish)
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                guardLineEdit(edit);
        // False lets the event go on to the widget, which still has to polish itself.
        return false;
    }
};

QPointer<TextGuardFilter>& filter()
{
    // The application owns the filter, so this pointer turns null when the application is
    // destroyed and a later install can work again.
    static QPointer<TextGuardFilter> f;
    return f;
}

} // namespace

GuardedText guardText(const QString& text)
{
    GuardedText out;
    out.text.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode());
        // Surrogates are dropped, paired or alone; a pair is skipped as one character, so "a😀b"
        // becomes "ab".
        if (u < 0x80 || (!pair && !QChar::isSurrogate(u) && kit::encodeChar(kit::Codepage::Windows1251, u) >= 0)) {
            out.text += text[i];
            continue;
        }
        if (out.notice.isEmpty()) {
            const QString ch = pair ? text.mid(i, 2) : text.mid(i, 1);
            out.notice = QStringLiteral("Символ «%1» нельзя ввести: база данных не может его сохранить.").arg(ch);
        }
        if (pair)
            ++i;
    }
    return out;
}

void guardLineEdit(QLineEdit* edit)
{
    // The property stops a second connection when an editor is guarded both directly and by the
    // event filter.
    if (!edit || edit->property(kGuardedProperty).toBool())
        return;
    edit->setProperty(kGuardedProperty, true);
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const GuardedText g = guardText(text);
        if (g.notice.isEmpty())
            return;
        const int cursor = edit->cursorPosition();
        const int removed = int(text.size() - g.text.size());
        // setText emits no textEdited, so this slot does not re-enter, but it moves the cursor to
        // the end. With the cursor at 3 after "a😀", two units are removed and it returns to 1.
        edit->setText(g.text);
        edit->setCursorPosition(std::max(0, cursor - removed));
        if (edit->isVisible())
            QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), g.notice, edit);
    });
}

void installTextGuard()
{
    if (filter() || !qApp)
        return;
    filter() = new TextGuardFilter(qApp);
    qApp->installEventFilter(filter());
}

bool textGuardInstalled()
{
    return !filter().isNull();
}

} // namespace kit::ui

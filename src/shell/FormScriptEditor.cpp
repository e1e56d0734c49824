/*
 * Edits one stored script as plain text and moves it between the editor and TBL_SCRIPTS.
 * LoadScript() sets the id that Save() and canClose() later write to, so it has to come before
 * either of them stores anything. The document's modified flag links these steps: loading and
 * successful saving clear it, typing sets it, and canClose() asks its question only while it is
 * set. Check() works on the text in the editor and stores nothing.
 */
#include "shell/FormScriptEditor.h"

#include "core/EngineErrorText.h"
#include "core/ScriptBindings.h"
#include "core/UnitDM.h"
#include "kit/script/host.h"
#include "kit/text/codepage.h"
#include "kit/ui/pascal_highlighter.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QStringDecoder>
#include <QVBoxLayout>

QString ReadScriptSource(TDM& dm, int scriptId)
{
    const kit::fb::Value v = dm.QueryValue(QStringLiteral("SELECT SRC FROM TBL_SCRIPTS WHERE ID = :ID"),
                                           {{QStringLiteral("ID"), kit::fb::Value(scriptId)}});
    // A NULL blob opens as an empty script.
    if (v.isNull())
        return QString();
    if (v.type() != kit::fb::Value::Type::Bytes)
        return v.asString();
    const QByteArray bytes = v.asBytes();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // UTF-8 is tried first because it is strict, while Windows-1251 accepts nearly any bytes. "Да"
    // in Windows-1251 is C4 E0: C4 needs a continuation byte and E0 is not one, so the decoder
    // reports an error and the code page is used. The error state has meaning only after the text
    // above has been built.
    return utf8.hasError() ? kit::fromCp1251(bytes) : text;
}

void WriteScriptSource(TDM& dm, int scriptId, const QString& text)
{
    // Windows-1251 as the scripts from the platform are stored; UTF-8 when the text has
    // characters that code page cannot hold.
    const auto cp = kit::tryEncode(kit::Codepage::Windows1251, text);
    // This is an UPDATE, so the row must already exist. A text with "Ω", which Windows-1251 lacks,
    // is written as UTF-8, and ReadScriptSource() recognises it by its valid sequences.
    dm.ExecSQL(QStringLiteral("UPDATE TBL_SCRIPTS SET SRC = :SRC WHERE ID = :ID"),
               {{QStringLiteral("SRC"), kit::fb::Value(cp ? *cp : text.toUtf8())},
                {QStringLiteral("ID"), kit::fb::Value(scriptId)}});
}

TFormScriptEditor::TFormScriptEditor(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setCaption(QStringLiteral("Редактор сценариев"));
    setTag(73);
    m_editor = new QPlainTextEdit(this);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    m_editor->setFont(font);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    new kit::ui::PascalHighlighter(m_editor->document());
    m_editor->setPlainText(initialText());
    // The starting text does not count as an edit, so closing an untouched editor asks nothing.
    m_editor->document()->setModified(false);
    // "Сохранить" (Ctrl+S) stores the text without closing; "Проверить" (Ctrl+F9) compiles it,
    // so a script is known to be sound before anyone runs it.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 2);
    // Builds one action that serves both the button and the shortcut. The work is captured by
    // value because it runs long after this lambda's arguments are gone.
    const auto command = [this, bar](const QString& caption, const QKeySequence& keys, std::function<void()> work) {
        auto* action = new QAction(caption, this);
        action->setShortcut(keys);
        // The shortcut reacts only while the focus is inside this form, so two open editors do not
        // compete for the same keys.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        action->setToolTip(QStringLiteral("%1 (%2)").arg(caption, keys.toString(QKeySequence::NativeText)));
        connect(action, &QAction::triggered, this, [this, work] { kit::ui::guarded(work, this); });
        // Ties the shortcut to the whole form; through the button alone it would not work from the
        // text field.
        addAction(action);
        auto* button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->addWidget(button);
        return button;
    };
    m_saveButton = command(QStringLiteral("Сохранить"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Save(); });
    m_checkButton = command(QStringLiteral("Проверить"), QKeySequence(Qt::CTRL | Qt::Key_F9), [this] { Check(); });
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_editor);
}

void TFormScriptEditor::Save()
{
    // The flag is cleared only when GuardedDb() returns true; otherwise the text still counts as
    // modified and closing asks again.
    if (core::GuardedDb(core::DbAction::Save, [this] { WriteScriptSource(m_dm, m_scriptId, m_editor->toPlainText()); },
                        this))
        m_editor->document()->setModified(false);
}

bool TFormScriptEditor::Check()
{
    kit::script::Script script(&programScriptUnit());
    if (script.compile(m_editor->toPlainText())) {
        kit::ui::showInfo(QStringLiteral("Ошибок в сценарии нет."), this);
        return true;
    }
    kit::ui::showError(QStringLiteral("Ошибка в сценарии: %1\r\nСтрока:%2").arg(script.errorMessage(), script.errorPosition()),
                       this);
    return false;
}

QString TFormScriptEditor::initialText()
{
    return QStringLiteral("// Редактор скриптов\n\nbegin\n\nend.");
}

// Replaces the text without a question, so edits worth keeping have to be saved before the call.
void TFormScriptEditor::LoadScript(int scriptId)
{
    m_scriptId = scriptId;
    m_editor->setPlainText(ReadScriptSource(m_dm, scriptId));
    m_editor->document()->setModified(false);
}

bool TFormScriptEditor::modified() const
{
    return m_editor->document()->isModified();
}

bool TFormScriptEditor::canClose()
{
    if (!modified())
        return true;
    const kit::ui::Button answer =
        kit::ui::ask(QStringLiteral("Сценарий был изменен, сохранить изменения?"),
                     kit::ui::Button::Yes | kit::ui::Button::No | kit::ui::Button::Cancel, kit::ui::Button::None, this);
    if (answer == kit::ui::Button::Cancel)
        return false;
    // The answer No skips this block and allows closing with nothing written. If the write throws,
    // the flag stays set and the function does not return true.
    if (answer == kit::ui::Button::Yes) {
        WriteScriptSource(m_dm, m_scriptId, m_editor->toPlainText());
        m_editor->document()->setModified(false);
    }
    return true;
}

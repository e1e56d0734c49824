/*
 * Collects a kind, a description and an address for a workplace and stores them as one row
 * together with the installation key given to the constructor. Each edit of the two text fields
 * re-evaluates the register button, and the registration itself relies on that button's state as
 * its check of the input. A description that is already taken leaves the window open for
 * correction; a completed insert closes it with OK.
 */
#include "core/FormRegistryPlace.h"

#include "core/UnitDM.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using kit::fb::Value;

TFormRegistryPlace::TFormRegistryPlace(TDM& dm, std::int64_t installationKey, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_key(installationKey)
{
    setCaption(QStringLiteral("Регистрация рабочего места"));
    setObjectName(QStringLiteral("FormRegistryPlace"));
    m_kind = new QComboBox(this);
    // The position in this list is what gets stored as TYPE_ID: 0 for the first entry, 1 for the
    // second, 2 for the third. Reordering or inserting entries would change the meaning of rows
    // already saved, so new kinds belong at the end.
    m_kind->addItems({QStringLiteral("Заведующий"), QStringLiteral("Склад"), QStringLiteral("Касса")});
    m_kind->setCurrentIndex(0);
    m_description = new QLineEdit(this);
    m_description->setMaxLength(180);
    m_address = new QLineEdit(this);
    m_address->setMaxLength(255);
    m_register = new QPushButton(QStringLiteral("Зарегистрировать"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_register->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    // Enter registers (when both fields are filled), Esc cancels.
    setMainButton(m_register);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Вид рабочего места:"), m_kind);
    form->addRow(QStringLiteral("Описание:*"), m_description);
    form->addRow(QStringLiteral("Адрес:*"), m_address);
    m_description->setPlaceholderText(QStringLiteral("не менее 3 символов"));
    m_address->setPlaceholderText(QStringLiteral("не менее 3 символов"));
    // Which fields the button waits for.
    m_required = new QLabel(QStringLiteral("* Обязательные поля: описание и адрес, не менее 3 символов каждое."), this);
    m_required->setWordWrap(true);
    form->addRow(m_required);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_register);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(400, 160);

    connect(m_description, &QLineEdit::textChanged, this, [this] { updateButton(); });
    connect(m_address, &QLineEdit::textChanged, this, [this] { updateButton(); });
    connect(m_register, &QPushButton::clicked, this, [this] {
        kit::ui::guarded([this] { registerPlace(); }, this);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    // No text has changed yet, so no signal has fired; this call gives the button its first state,
    // disabled with the hint as its tooltip.
    updateButton();
}

// The length is taken after trimming: " ab " counts as 2 and keeps the button disabled, "abc"
// enables it. Inner blanks do count, so "a b" is enough.
void TFormRegistryPlace::updateButton()
{
    // Blanks count for nothing: three spaces describe no workplace.
    const bool ready = m_description->text().trimmed().length() >= 3 && m_address->text().trimmed().length() >= 3;
    m_register->setEnabled(ready);
    // The tooltip reuses the label's text, so the explanation is worded in one place; it is
    // removed once the button can be pressed.
    m_register->setToolTip(ready ? QString() : m_required->text());
}

bool TFormRegistryPlace::registerPlace()
{
    // This method is public and can be called without the button, so the length rule is enforced
    // here through the button's state.
    if (!m_register->isEnabled())
        return false;
    // Both sides are compared in upper case, the column through UPPER and the typed text through
    // toUpper() after trimming, so " Касса 1 " is looked up as "КАССА 1". A null result is taken
    // to mean that no such workplace exists.
    const Value exists = m_dm.QueryValue(QStringLiteral("SELECT ID FROM WORKPLACES WHERE UPPER(DESCRIPTION) = :DESCRIPTION"),
                                         {{QStringLiteral("DESCRIPTION"), Value(m_description->text().trimmed().toUpper())}});
    if (!exists.isNull()) {
        kit::ui::showWarning(QStringLiteral("Рабочее место с таким описанием уже существует."), this);
        return false;
    }
    // The texts are trimmed again here, so what is stored matches what was measured and compared.
    // The description keeps the letter case the user typed; upper case serves the lookup only.
    m_dm.ExecSQL(QStringLiteral("INSERT INTO WORKPLACES (TYPE_ID, KEY_ID, DESCRIPTION, ADDRESS) "
                                "VALUES (:TYPE_ID, :KEY_ID, :DESCRIPTION, :ADDRESS)"),
                 {{QStringLiteral("TYPE_ID"), Value(m_kind->currentIndex())},
                  {QStringLiteral("KEY_ID"), Value(static_cast<long long>(m_key))},
                  {QStringLiteral("DESCRIPTION"), Value(m_description->text().trimmed())},
                  {QStringLiteral("ADDRESS"), Value(m_address->text().trimmed())}});
    // Comes after the insert, so an exception from it skips this line and the window stays open
    // with the typed values.
    done(kit::ui::ModalOk);
    return true;
}

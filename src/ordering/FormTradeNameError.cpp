/*
 * Collects a complaint about one price row and posts it as "name=value" form fields. The dialog
 * shows the row's values as fixed labels and takes a description and a contact phone; Send()
 * checks both, builds the report and hands it to the callback given at construction. The dialog
 * itself knows nothing of the connection: PostWrongPositionReport is a free function that opens
 * it, posts and closes it again. Both sides signal failure by exception, so a callback that
 * swallowed errors would make the dialog thank the user and close.
 */
#include "ordering/FormTradeNameError.h"

#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/ui/prompt.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QString TFormTradeNameError::MsgThanks =
    QStringLiteral("Сообщение успешно отправлено. Благодарим Вас за проявленное внимание.");

QStringList WrongPositionReport::fields() const
{
    // The text typed by the user travels as true_trade_name, while trade_name carries the name
    // from the price row.
    return {QStringLiteral("user_code=") + userCode,       QStringLiteral("distrib_name=") + distribName,
            QStringLiteral("distrib_code=") + distribCode, QStringLiteral("trade_name=") + tradeName,
            QStringLiteral("fabr_name=") + fabrName,       QStringLiteral("true_trade_name=") + description,
            QStringLiteral("contact_phone=") + phone,      QStringLiteral("client_name=") + clientName};
}

void PostWrongPositionReport(TmdConnect& connect, const WrongPositionReport& report)
{
    // A refused connection raises before the try block, so Disconnect() runs only for a connection
    // that was opened.
    if (!connect.Connect(true))
        throw std::runtime_error(MsgNoServerConnection.toStdString());
    try {
        const QStringList fields = report.fields();
        QByteArray reply;
        HttpPostMultipart(connect.scriptUrl(QStringLiteral("MsgErrorTradeName")), QStringLiteral("1"), QStringLiteral("1"),
                          false, reply, &fields, QByteArray());
        // The reply says nothing about the report; an empty one means the post never arrived.
        if (reply.isEmpty())
            throw std::runtime_error(MsgNoServerConnection.toStdString());
    } catch (...) {
        // The connection is closed on failure as well, and the original exception goes on to the
        // caller.
        connect.Disconnect();
        throw;
    }
    connect.Disconnect();
}

TFormTradeNameError::TFormTradeNameError(const WrongPositionRow& row, const QString& phone, const QString& userCode,
                                         const QString& clientName, std::function<void(const WrongPositionReport&)> send,
                                         QWidget* parent)
    : kit::ui::Form(parent), m_row(row), m_userCode(userCode), m_clientName(clientName), m_sendFn(std::move(send))
{
    setObjectName(QStringLiteral("FormTradeNameError"));
    setCaption(QStringLiteral("Сообщение об ошибке"));
    resize(460, 360);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto fixed = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        return l;
    };
    form->addRow(QStringLiteral("Поставщик:"), fixed(row.distribName));
    form->addRow(QStringLiteral("Код:"), fixed(row.codeDistrib));
    form->addRow(QStringLiteral("Наименование:"), fixed(row.tradeName));
    form->addRow(QStringLiteral("Произодитель:"), fixed(row.fabrName));
    m_phone = new QLineEdit(phone, this);
    form->addRow(QStringLiteral("Телефон для связи:"), m_phone);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Описание:"), this));
    m_description = new QPlainTextEdit(this);
    layout->addWidget(m_description, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_send = new QPushButton(QStringLiteral("Отправить"), this);
    // Starts disabled because the description is empty; the textChanged handler below switches it
    // with every edit.
    m_send->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(m_send);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(m_description, &QPlainTextEdit::textChanged, this,
            [this] { m_send->setEnabled(!m_description->toPlainText().isEmpty()); });
    connect(m_send, &QPushButton::clicked, this, [this] { Send(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_description->setFocus();
}

WrongPositionReport TFormTradeNameError::report() const
{
    // The row comes from the copy taken at construction, the description and phone from the
    // editors as they stand now, so a resend after a failure picks up corrections.
    WrongPositionReport r;
    r.userCode = m_userCode;
    r.distribName = m_row.distribName;
    r.distribCode = m_row.codeDistrib;
    r.tradeName = m_row.tradeName;
    r.fabrName = m_row.fabrName;
    r.description = m_description->toPlainText();
    r.phone = m_phone->text();
    r.clientName = m_clientName;
    return r;
}

void TFormTradeNameError::Send()
{
    // Checked again here because Send() is public and can be called without the button.
    if (m_description->toPlainText().isEmpty())
        return;
    // Spaces around the number do not count: " 12 " has two characters left and is refused, "123"
    // passes.
    if (m_phone->text().trimmed().size() <= 2) {
        kit::ui::showWarning(QStringLiteral("Неверно указан телефон для связи"), this);
        return;
    }
    // A failed post is shown and the dialog stays with its texts, to be sent again.
    if (!kit::ui::guarded([this] { m_sendFn(report()); }, this))
        return;
    kit::ui::showInfo(MsgThanks, this);
    accept();
}

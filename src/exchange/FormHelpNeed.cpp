/*
 * Collects a support request in a form, encodes it as URL parameters and sends it through a set of
 * callbacks, so the form itself does no network work. Each edit of a required field builds a
 * HelpRequest from the widgets and enables the send button only when it is complete. Sending
 * checks the request again, fills empty contact settings, connects, sends, judges the reply by its
 * first line and hangs up. HelpNeedServer ties the callbacks to the exchange module.
 */
#include "exchange/FormHelpNeed.h"

#include "core/ProgramSettings.h"
#include "exchange/UDataConnect.h"
#include "core/SettingsStore.h"
#include "exchange/Utils.h"
#include "kit/ui/prompt.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

QStringList HelpRequest::reasons()
{
    return {QStringLiteral("Прочее"), QStringLiteral("Техническая проблема"),
            QStringLiteral("Регистрация организации"), QStringLiteral("Неправильное сведение")};
}

bool HelpRequest::complete() const
{
    // A field of blanks tells the support desk nothing: it counts as empty.
    return !organisation.trimmed().isEmpty() && !contact.trimmed().isEmpty() && !phone.trimmed().isEmpty()
           && !message.trimmed().isEmpty();
}

QString HelpRequest::query() const
{
    // Existing CR LF pairs are first reduced to LF; otherwise the second replacement would turn
    // "a\r\nb" into "a\r\r\nb". Both "a\nb" and "a\r\nb" leave here as "a\r\nb".
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The text starts with '&', so it has to follow a URL that already has a query part. Encoding
    // each value separately keeps a '&' or '=' typed by the user from starting another parameter.
    return QStringLiteral("&NameOrg=") + UrlEncodeAll(organisation) + QStringLiteral("&Contact=")
           + UrlEncodeAll(contact) + QStringLiteral("&Phone=") + UrlEncodeAll(phone) + QStringLiteral("&EMail=")
           + UrlEncodeAll(email) + QStringLiteral("&DopText=") + UrlEncodeAll(text)
           + QStringLiteral("&TypeZapros=") + QString::number(reason);
}

int HelpRequest::verdict(const QStringList& reply)
{
    if (reply.isEmpty())
        return 0;
    // Text that is not a number gives the same 0 as an empty reply, so an error page is not taken
    // for acceptance: " 1 " gives 1, "OK" gives 0.
    bool ok = false;
    const int v = reply.first().trimmed().toInt(&ok);
    return ok ? v : 0;
}

QString HelpRequest::failureText(const QString& supportPhone)
{
    QString text = QStringLiteral("Запрос не отправлен. Проверьте подключение к сети Интернет.");
    if (!supportPhone.trimmed().isEmpty())
        text += QStringLiteral("\nТелефон службы поддержки: ") + supportPhone.trimmed();
    return text;
}

TFormHelpNeed::TFormHelpNeed(ProgramSettings& settings, Server server, QWidget* parent)
    : kit::ui::Form(parent), m_settings(settings), m_server(std::move(server))
{
    setCaption(QStringLiteral("Обращение в техническую поддержку"));
    setObjectName(QStringLiteral("FormHelpNeed"));
    m_org = new QLineEdit(settings.nameApt(), this);
    m_contact = new QLineEdit(settings.orgDirector(), this);
    m_phone = new QLineEdit(settings.orgPhone(), this);
    m_email = new QLineEdit(settings.eMailUser(), this);
    m_reason = new QComboBox(this);
    m_reason->addItems(HelpRequest::reasons());
    m_reason->setCurrentIndex(0);
    m_message = new QPlainTextEdit(this);
    m_send = new QPushButton(QStringLiteral("Отправить запрос"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_send->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    setMainButton(m_send);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Организация: *"), m_org);
    form->addRow(QStringLiteral("Контактное лицо: *"), m_contact);
    form->addRow(QStringLiteral("Номер телефона (с кодом): *"), m_phone);
    form->addRow(QStringLiteral("Email:"), m_email);
    form->addRow(QStringLiteral("Причина обращения:"), m_reason);
    form->addRow(QStringLiteral("Сообщение: *"), m_message);
    auto* note = new QLabel(QStringLiteral("Поля помечены звездочкой обязательны для заполнения"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(note, 1);
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form, 1);
    layout->addLayout(buttons);
    resize(560, 420);

    for (QLineEdit* e : {m_org, m_contact, m_phone})
        connect(e, &QLineEdit::textChanged, this, [this] { updateButton(); });
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] { updateButton(); });
    connect(m_send, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { send(); }, this); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
    // The fields were filled from the settings before their signals were connected, so the button
    // needs this first update by hand. The e-mail and the reason are not connected, because
    // complete() does not look at them.
    updateButton();
}

HelpRequest TFormHelpNeed::request() const
{
    HelpRequest r;
    r.organisation = m_org->text();
    r.contact = m_contact->text();
    r.phone = m_phone->text();
    r.email = m_email->text();
    r.message = m_message->toPlainText();
    // A combo box without a selection reports -1; it is sent as 0, the first reason.
    r.reason = std::max(0, m_reason->currentIndex());
    return r;
}

void TFormHelpNeed::updateButton()
{
    m_send->setEnabled(request().complete());
}

bool TFormHelpNeed::send()
{
    const HelpRequest r = request();
    // The method is public and can be called without the button, so the disabled button alone does
    // not keep an incomplete request back. Nothing is stored or sent in that case.
    if (!r.complete())
        return false;
    // Empty contact settings take what was typed here, whatever the server answers.
    if (m_settings.orgDirector().isEmpty())
        m_settings.setValue(settings::Params, QStringLiteral("OrgDirector"), r.contact);
    if (m_settings.orgPhone().isEmpty())
        m_settings.setValue(settings::Params, QStringLiteral("OrgPhone"), r.phone);
    if (m_settings.eMailUser().isEmpty())
        m_settings.setValue(settings::Params, QStringLiteral("EMailUser"), r.email);

    // Read before connecting, because the failure box for a connection that could not be opened
    // names the phone too. Without the callback it stays empty and the box leaves the phone line
    // out.
    const QString phone = m_server.supportPhone ? m_server.supportPhone() : QString();
    if (!m_server.connect || !m_server.connect()) {
        kit::ui::message({QStringLiteral("Сообщение"), HelpRequest::failureText(phone), kit::ui::Icon::None,
                          kit::ui::Button::Ok, kit::ui::Button::None, this});
        return false;
    }
    // The destructor hangs up on every way out from here on, including an exception thrown by the
    // send callback. It is created only after a successful connect, so a failed connect is not
    // followed by a disconnect. The guard lives until the function returns, which means the
    // connection is still open while the result box is shown.
    struct Hangup {
        const Server& s;
        ~Hangup()
        {
            if (s.disconnect)
                s.disconnect();
        }
    } hangup{m_server};
    // A missing send callback gives an empty reply, hence verdict 0 and the failure box.
    const QStringList reply = m_server.send ? m_server.send(r.query()) : QStringList();
    if (HelpRequest::verdict(reply) != 0) {
        kit::ui::message({QString(), QStringLiteral("Ваш запрос отправлен успешно."), kit::ui::Icon::Information,
                          kit::ui::Button::Ok, kit::ui::Button::None, this});
        done(kit::ui::ModalOk);
        return true;
    }
    kit::ui::message({QStringLiteral("Сообщение"), HelpRequest::failureText(phone), kit::ui::Icon::Warning,
                      kit::ui::Button::Ok, kit::ui::Button::None, this});
    // The form stays open with everything typed, so the user can send again.
    return false;
}

// The callbacks hold a reference to the exchange module, which must therefore outlive the form
// that receives them.
TFormHelpNeed::Server HelpNeedServer(TmdConnect& connect)
{
    TFormHelpNeed::Server s;
    s.connect = [&connect] { return connect.Connect(true); };
    s.disconnect = [&connect] { connect.Disconnect(); };
    s.send = [&connect](const QString& query) {
        QStringList lines;
        HttpGetList(connect.scriptUrl(QStringLiteral("HelpNeed")) + query, lines);
        return lines;
    };
    s.supportPhone = [&connect] {
        ISettingsStore* store = connect.environment().store;
        // Without a settings store the phone is empty, which failureText treats as unknown.
        return store ? store->getParam(QStringLiteral("Office"), QStringLiteral("Phone"), QString()) : QString();
    };
    return s;
}

// The support request form "Обращение в техническую поддержку": the pharmacy's contact data, a
// reason and a text, sent to the platform's support in one request.
#pragma once

#include "kit/ui/form.h"

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ProgramSettings;
class TmdConnect;

// What the form sends.
struct HelpRequest {
    QString organisation;
    QString contact;
    QString phone;
    QString email;
    QString message;  // line breaks are sent as CR LF
    int reason = 0;   // index into reasons()

    static QStringList reasons();  // "Прочее", "Техническая проблема", ...
    // The four required fields are filled (the e-mail is optional).
    bool complete() const;
    // The query appended to the URL of the key "HelpNeed"; every value percent-encoded whole.
    QString query() const;
    // The verdict of a reply: its first line as an integer, 0 when empty or not a number.
    static int verdict(const QStringList& reply);
    // The text of the failure box; the support phone is named when it is known.
    static QString failureText(const QString& supportPhone);
};

class TFormHelpNeed : public kit::ui::Form {
    Q_OBJECT
public:
    // The server's side: connect (showing its own message on failure), GET a URL into lines,
    // disconnect; and the support phone of the region information.
    struct Server {
        std::function<bool()> connect;
        std::function<QStringList(const QString& query)> send;
        std::function<void()> disconnect;
        std::function<QString()> supportPhone;
    };

    TFormHelpNeed(ProgramSettings& settings, Server server, QWidget* parent = nullptr);

    HelpRequest request() const;
    // "Отправить запрос": true when the server accepted the request (the form then closes).
    bool send();

    QLineEdit* organisationEdit() const { return m_org; }
    QLineEdit* contactEdit() const { return m_contact; }
    QLineEdit* phoneEdit() const { return m_phone; }
    QLineEdit* emailEdit() const { return m_email; }
    QComboBox* reasonBox() const { return m_reason; }
    QPlainTextEdit* messageEdit() const { return m_message; }
    QPushButton* sendButton() const { return m_send; }

private:
    void updateButton();

    ProgramSettings& m_settings;
    Server m_server;
    QLineEdit* m_org;
    QLineEdit* m_contact;
    QLineEdit* m_phone;
    QLineEdit* m_email;
    QComboBox* m_reason;
    QPlainTextEdit* m_message;
    QPushButton* m_send;
    QPushButton* m_cancel;
};

// The server side of the form over the program's exchange module.
TFormHelpNeed::Server HelpNeedServer(TmdConnect& connect);

// "Сообщение об ошибке": the pharmacy reports a wrong position of a price row (distributor,
// code, trade name, producer) with its own description to the platform.
#pragma once

#include "kit/ui/form.h"

#include <QString>
#include <QStringList>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TmdConnect;

// The row a report is about.
struct WrongPositionRow {
    QString distribName;
    QString codeDistrib;
    QString tradeName;
    QString fabrName;
};

// What is sent: the form fields in the platform's order.
struct WrongPositionReport {
    QString userCode, distribName, distribCode, tradeName, fabrName, description, phone, clientName;
    // "user_code=...", "distrib_name=...", ..., "client_name=..." (eight lines).
    QStringList fields() const;
};

// Posts the report to the operation "MsgErrorTradeName" (one empty part "1"). Raises when no
// reply came back.
void PostWrongPositionReport(TmdConnect& connect, const WrongPositionReport& report);

class TFormTradeNameError : public kit::ui::Form {
    Q_OBJECT
public:
    // send: posts the report, raising on failure; the dialog closes with OK only after it
    // returned, and keeps its texts when it raised.
    TFormTradeNameError(const WrongPositionRow& row, const QString& phone, const QString& userCode,
                        const QString& clientName, std::function<void(const WrongPositionReport&)> send,
                        QWidget* parent = nullptr);

    WrongPositionReport report() const;
    // "Отправить".
    void Send();

    QPlainTextEdit* descriptionEdit() const { return m_description; }
    QLineEdit* phoneEdit() const { return m_phone; }
    QPushButton* sendButton() const { return m_send; }

    static const QString MsgThanks;

private:
    WrongPositionRow m_row;
    QString m_userCode, m_clientName;
    std::function<void(const WrongPositionReport&)> m_sendFn;
    QPlainTextEdit* m_description;
    QLineEdit* m_phone;
    QPushButton* m_send;
};

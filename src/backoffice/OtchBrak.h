// The monthly report of rejected drugs found: its rows (OTCH_BRAK) filled from the month's
// letters and the server's invoice check, the XML uploaded on printing, and the mailed letter.
#pragma once

#include "backoffice/BrakList.h"
#include "kit/fb/database.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TMailExchange;

namespace backoffice {

inline const QString MsgReportNotFormed = QStringLiteral("Перед отправкой Вы должны сформировать отчет (кнопка Печать отчета)");
inline const QString MsgReportSent = QStringLiteral("Отчет отправлен");
inline const QString MsgReportNotSent =
    QStringLiteral("Письмо сохранено но не отправлено! Повторите отправку из почтового модуля.");
inline const QString MsgBadRecipient = QStringLiteral("Укажите адрес получателя: адрес или имя и <адрес>.");

// Both periods of a report opened on `today`: the month before when the day is 9 or less,
// else the current month ("dd.mm.yyyy-dd.mm.yyyy").
QString OtchDefaultPeriod(const QDate& today);

// "Загрузить список забраковки": the prohibitions (no permit) of the letters period, of the
// federal letters and the region's, become report rows of the organisation, replacing the
// rows there were. The number of rows made.
int FillOtchFromLetters(kit::fb::Database& db, const QString& lettersPeriod, int regionId, const QString& orgName,
                        const QDate& today);

// "Записать" of the found batches: each prohibition row's quantity joins the report row of
// its batch with the same distributor, else the batch's row without distributor (which takes
// the distributor), else a new row copied from the batch's first row; a batch the report has
// no row of is passed over. One transaction.
void AddFoundQuantities(kit::fb::Database& db, const std::vector<BrakCheckRow>& rows);

// The report rows with their letter (the permit letter when the batch has a permit date):
// ID, BRAK_ID, NAME_POINT, DISTRIB_NAME, QNT_IN, QNT_OUT, DRUG_ACTION, TYPE_OTCH, TRADE_NAME,
// FABR_NAME, SERIES, DOCNAME, DOCDATE, DOCNUM ("№" + number + " от " + dd.mm.yyyy).
QString OtchRowsSql(bool onlyFilled);

// The XML uploaded when the report is printed.
QByteArray OtchXml(kit::fb::Database& db, const QString& period, const QString& orgName);

// An address, or a name followed by the address in angle brackets.
bool IsValidRecipient(const QString& text);
// "Отчет о выявлении от " + the organisation name keeping blanks, "-", digits, Latin and
// Cyrillic letters and "_".
QString OtchFileBaseName(const QString& orgName);

struct OtchLetter {
    QString orgName;
    QString mailboxUser;
    QString recipient;
    QString period;
    QString attachment;   // the report file
};
// Stores the letter in the outbox (folder 2) and sends it; on success it moves to the sent
// folder (3). The stored id and whether it was sent. `status` gets the status lines.
struct OtchSendResult {
    int id = 0;
    bool sent = false;
};
OtchSendResult StoreAndSendOtchLetter(kit::fb::Database& db, TMailExchange* mail, const OtchLetter& letter,
                                      const std::function<void(const QString&)>& status = {});

} // namespace backoffice

// Rejected drug batches: the list's selection and filters, the letter download, the server's
// check of the pharmacy's invoices against the letters, and the letter info texts.
#pragma once

#include "kit/fb/database.h"
#include "kit/fb/memtable.h"
#include "kit/text/decimal.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace backoffice {

inline const QString BrakAllSeries = QStringLiteral("все серии");
inline const QString MsgLetterNotFound = QStringLiteral("Файл с письмом не найден на сервере.");
inline const QString MsgBrakCheckDone = QStringLiteral("Проверка накладных на брак завершена");

// The name of a letter's region code ("Российская Федерация" for 0; empty for an unknown code).
QString BrakRegionName(int code);

// The filter pages of the list. An empty text, an invalid date or an unticked box is no
// condition.
struct BrakFilters {
    bool newOnly = false;          // "Новые позиции"
    QDate from;                    // "За период": active when either date is set
    QDate to;
    QString name;                  // "По наименованию"
    QString series;                // "По серии" (also lists "все серии")
    QString letterNumber;          // "По письму": number
    QDate letterDate;              //              and date
    bool onlyPermits = false;      // "Дополнительно"
    bool onlyProhibitions = false;
    bool noSeries = false;
    bool fls = false;              // IS_FALSIFICATE
    bool ls = false;               // IS_LEC
    bool imn = false;              // IS_IMN
    bool bad = false;              // IS_BAD

    bool periodActive() const { return from.isValid() || to.isValid(); }
    bool letterActive() const { return !letterNumber.trimmed().isEmpty() || letterDate.isValid(); }
    bool extraActive() const { return onlyPermits || onlyProhibitions || noSeries || fls || ls || imn || bad; }
};

struct BrakQuery {
    QString sql;
    kit::fb::Params params;
};
// The rows of the pharmacy's region (and the federal ones) under the filters, ordered by trade
// name. Each row shows its prohibition letter, or the permit letter when it has no prohibition
// date (DOC_NAME, DOC_DATE, PERMIT_ONLY = 1), and its region's name (REGION_NAME).
BrakQuery BrakListQuery(int regionId, const BrakFilters& filters);

// The letter number as the server names its file: Cyrillic letters transliterated, "/" and
// "\" turned into "_"; the result is a safe base name (no separator, "..", control character).
QString BrakLetterFileName(const QString& docNumber);

// How letters and check replies are fetched. `get` returns the reply body and throws when the
// request fails (no reply, an error status).
using HttpFetch = std::function<QByteArray(const QString& url)>;
// The fetch of the program's transport (HttpGetStream): a failure is an error.
HttpFetch ProgramHttpFetch();

// "Смотреть": asks whether the server has the letter and stores it as <folder>/<name>.pdf.
// The file path, or nullopt when the server has no such letter.
std::optional<QString> FetchBrakLetter(const HttpFetch& fetch, const QString& checkUrl, const QString& getUrl,
                                       const QString& docNumber, const QString& folder);

// One row of the server's check reply.
struct BrakCheckRow {
    qint64 code = 0;
    QString tradeNameBrak, fabrNameBrak, distribNameBrak, seriesBrak;
    QString tradeNameNaklad, fabrNameNaklad, distribNameNaklad, seriesNaklad;
    QString dataNaklad, numNaklad;
    kit::Decimal qnt;
    int typeLetter = 0;   // -1 prohibition, 1 permit
    QString letter;       // "<number> от dd.mm.yyyy", looked up in TBL_BRAK
    QString reason;       // the batch's FOUNDATION and DRUG_ACTION, looked up in TBL_BRAK
    QString action;
};

class BrakCheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The check's URL: base + the two periods as "YYYY-MM-DD". Each period text is "from-to"; an
// unreadable part is the first (last) day of today's month.
QString BrakCheckUrl(const QString& base, const QString& lettersPeriod, const QString& invoicesPeriod,
                     const QDate& today);
// The rows of a reply: nullopt for a reply of 150 bytes or less (no rows); otherwise the
// entry "check_brak.txt" of the ZIP archive read as XML. An unknown element, a broken archive
// or XML raise BrakCheckError.
std::optional<std::vector<BrakCheckRow>> ParseBrakCheckReply(const QByteArray& reply);
// GET of the check and its rows (a transport failure raises).
std::optional<std::vector<BrakCheckRow>> RunBrakCheck(const HttpFetch& fetch, const QString& base,
                                                      const QString& lettersPeriod, const QString& invoicesPeriod,
                                                      const QDate& today);
// Sets each row's letter, reason and action from TBL_BRAK by its code.
void FillBrakLetters(kit::fb::Transaction& tr, std::vector<BrakCheckRow>& rows);
// The rows as a table with the field names of the reply (and LETTER, TYPE_LETTER_NAME).
kit::fb::MemTable BrakCheckTable(const std::vector<BrakCheckRow>& rows);

// The texts of the letter info dialog for a batch code (empty when there is no such batch).
QStringList BrakInfoLines(kit::fb::Transaction& tr, qint64 code);

} // namespace backoffice

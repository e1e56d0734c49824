/*
 * Keeps the rejected drug report in OTCH_BRAK and turns it into XML and a mailed letter. Filling
 * from letters empties the table and makes rows with zero quantities; found batches are then added
 * to those rows, so a later refill discards the added quantities. The row query ties each report
 * row to one letter through BRAK_ID and feeds the XML. Mailing works from a finished report file
 * and touches TBL_EML_LIST, not the report rows. The functions share state only through the
 * database, and those that use it open their own transactions.
 */
#include "backoffice/OtchBrak.h"

#include "kit/xml/xml_parser.h"
#include "core/frmSelPeriod.h"
#include "exchange/MailExchange.h"
#include "exchange/Utils.h"
#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace backoffice {

namespace {

QString text(const kit::fb::Value& v) { return v.isNull() ? QString() : v.asString(); }

// A null date leaves the text ending in " от " with nothing after it, and a null name leaves only
// the sign before it. Number 15-3 of 2 May 2020 gives "№15-3 от 02.05.2020".
QString docNum(const kit::fb::Value& name, const kit::fb::Value& date)
{
    return QStringLiteral("№") + text(name).trimmed() + QStringLiteral(" от ")
           + (date.isNull() ? QString() : date.asDate().toString(QStringLiteral("dd.MM.yyyy")));
}

// Trims again after cutting because the cut can land just behind a blank: "ab cd" at width 3 is
// first "ab " and then "ab". Names compared with trimmed database text rely on this.
QString cut(const QString& s, int width) { return s.trimmed().left(width).trimmed(); }

} // namespace

QString OtchDefaultPeriod(const QDate& today)
{
    QDate first(today.year(), today.month(), 1);
    // On 5 March 2024 the period is February, 01.02.2024-29.02.2024; from 10 March it is March
    // itself. In January the step back lands in December of the previous year.
    if (today.day() <= 9)
        first = first.addMonths(-1);
    // The last day is found as the day before the next month's first, which takes care of month
    // lengths and leap years.
    return FormatPeriod(first, first.addMonths(1).addDays(-1));
}

int FillOtchFromLetters(kit::fb::Database& db, const QString& lettersPeriod, int regionId, const QString& orgName,
                        const QDate& today)
{
    const PeriodDates period = ParsePeriod(lettersPeriod, today);
    // The delete and the inserts share this transaction and are committed together at the end, so
    // an emptied report is never committed on its own.
    kit::fb::Transaction tr(db);
    kit::fb::execute(tr, QStringLiteral("DELETE FROM OTCH_BRAK"));
    std::vector<qint64> codes;
    {
        // Both ends of the period are included. Without DISTINCT, a CODE found in several matching
        // letters gives as many report rows. The codes are read out completely before the first
        // insert, in the order the rows are to be made.
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT CODE FROM TBL_BRAK WHERE END_DOC_DATE IS NULL AND BEGIN_DOC_DATE BETWEEN :D_FROM AND :D_TO "
            "AND (REGION = 0 OR REGION = :REGION) ORDER BY BEGIN_DOC_DATE, BEGIN_DOC_NAME, TRADE_NAME"),
            {{QStringLiteral("D_FROM"), period.from}, {QStringLiteral("D_TO"), period.to},
             {QStringLiteral("REGION"), regionId}});
        while (ds->next())
            codes.push_back(ds->field(0).asInt64());
    }
    // The insert names no ID, while the later updates and the sort order go by ID, so the database
    // has to supply it.
    kit::fb::Statement insert(tr, QStringLiteral(
        "INSERT INTO OTCH_BRAK (BRAK_ID, NAME_POINT, DISTRIB_NAME, DRUG_ACTION, QNT_IN, QNT_OUT, TYPE_OTCH) "
        "VALUES (:CODE, :POINT, '', '', 0, 0, 0)"));
    for (qint64 code : codes) {
        insert.set({{QStringLiteral("CODE"), code}, {QStringLiteral("POINT"), cut(orgName, 150)}});
        insert.execute();
    }
    tr.commit();
    return int(codes.size());
}

void AddFoundQuantities(kit::fb::Database& db, const std::vector<BrakCheckRow>& rows)
{
    kit::fb::Transaction tr(db);
    // A null or blank distributor is read as an empty string, which lets one isEmpty test below
    // cover both. The order by ID makes the batch's "first" row the one with the lowest ID.
    kit::fb::Statement find(tr, QStringLiteral(
        "SELECT ID, TRIM(COALESCE(DISTRIB_NAME, '')) FROM OTCH_BRAK WHERE BRAK_ID = :CODE ORDER BY ID"));
    kit::fb::Statement add(tr, QStringLiteral(
        "UPDATE OTCH_BRAK SET QNT_IN = COALESCE(QNT_IN, 0) + :QNT, DISTRIB_NAME = :DISTRIB WHERE ID = :ID"));
    kit::fb::Statement copy(tr, QStringLiteral(
        "INSERT INTO OTCH_BRAK (BRAK_ID, NAME_POINT, DISTRIB_NAME, QNT_IN, QNT_OUT, DRUG_ACTION, TYPE_OTCH) "
        "SELECT BRAK_ID, NAME_POINT, :DISTRIB, :QNT, 0, DRUG_ACTION, TYPE_OTCH FROM OTCH_BRAK WHERE ID = :ID"));
    for (const BrakCheckRow& r : rows) {
        if (r.typeLetter != -1)
            continue;
        // The same cut serves for comparing and for storing, so a name longer than 150 characters
        // still finds the row it was stored in earlier.
        const QString distrib = cut(r.distribNameNaklad, 150);
        // Report quantities are whole numbers: the fraction is dropped, not rounded, so 2.7 is
        // added as 2.
        const qint64 qnt = r.qnt.withScaleTruncated(0).units();
        find.set({{QStringLiteral("CODE"), r.code}});
        // Zero stands for "not found" in all three. The scan runs through all rows of the batch
        // because a row with the same distributor may come after one without a distributor, and it
        // must win.
        qint64 first = 0, same = 0, empty = 0;
        {
            auto ds = find.open();
            while (ds->next()) {
                const qint64 id = ds->field(0).asInt64();
                const QString d = ds->field(1).asString();
                if (!first)
                    first = id;
                if (!same && d == distrib)
                    same = id;
                if (!empty && d.isEmpty())
                    empty = id;
            }
        }
        if (!first)
            continue;   // the report has no row of this batch
        // With rows 5 (no distributor) and 8 (Alfa), a quantity from Alfa goes to 8 and one from
        // Beta to 5, which becomes Beta's. A following one from Gamma finds neither and is put
        // into a copy of row 5. This works within one call because the rows are looked up afresh
        // for each found batch, in the same transaction as the updates.
        if (same || empty) {
            add.set({{QStringLiteral("QNT"), qnt}, {QStringLiteral("DISTRIB"), distrib},
                     {QStringLiteral("ID"), same ? same : empty}});
            add.execute();
        } else {
            // The copy keeps the point name, action and type of the first row but starts with its
            // own quantity and a zero QNT_OUT, so nothing is counted twice.
            copy.set({{QStringLiteral("DISTRIB"), distrib}, {QStringLiteral("QNT"), qnt}, {QStringLiteral("ID"), first}});
            copy.execute();
        }
    }
    tr.commit();
}

QString OtchRowsSql(bool onlyFilled)
{
    // Several letters may share a CODE, so the subselect joins only the one with the lowest ID; a
    // plain join on CODE would repeat report rows and their quantities. The left join keeps a
    // report row whose letter is gone. DOCNUM is not a column here: the XML puts it together from
    // DOCNAME and DOCDATE.
    return QStringLiteral(
               "SELECT O.ID, O.BRAK_ID, O.NAME_POINT, O.DISTRIB_NAME, O.QNT_IN, O.QNT_OUT, O.DRUG_ACTION, O.TYPE_OTCH, "
               "B.TRADE_NAME, B.FABR_NAME, B.SERIES, "
               "IIF(B.END_DOC_DATE IS NOT NULL, B.END_DOC_NAME, B.BEGIN_DOC_NAME) AS DOCNAME, "
               "IIF(B.END_DOC_DATE IS NOT NULL, B.END_DOC_DATE, B.BEGIN_DOC_DATE) AS DOCDATE "
               "FROM OTCH_BRAK O LEFT JOIN TBL_BRAK B ON B.ID = (SELECT FIRST 1 B2.ID FROM TBL_BRAK B2 "
               "WHERE B2.CODE = O.BRAK_ID ORDER BY B2.ID)")
           + (onlyFilled ? QStringLiteral(" WHERE COALESCE(O.QNT_IN, 0) > 0 OR COALESCE(O.QNT_OUT, 0) > 0") : QString())
           + QStringLiteral(" ORDER BY O.ID");
}

QByteArray OtchXml(kit::fb::Database& db, const QString& period, const QString& orgName)
{
    TECXMLParser doc;
    TXMLItem* root = doc.RootItem();
    root->SetName("BrakOtch");
    root->Params().Add("Period", EncodeCp1251(period));
    root->Params().Add("UserName", EncodeCp1251(orgName));
    kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
    // The XML takes the unfiltered rows, including those with zero quantities.
    auto ds = kit::fb::query(tr, OtchRowsSql(false));
    const char* const fields[] = {"ID", "BRAK_ID", "DISTRIB_NAME", "QNT_IN", "QNT_OUT", "TYPE_OTCH", "TRADE_NAME",
                                  "FABR_NAME", "SERIES", "DRUG_ACTION", "NAME_POINT", "DOCNAME", "DOCDATE"};
    while (ds->next()) {
        TXMLItem* item = root->New();
        // The prefix is needed because an XML element name cannot begin with a digit: row 12
        // becomes ID_12.
        item->SetName("ID_" + ds->field("ID").asString().toLatin1());
        for (const char* f : fields) {
            TXMLItem* field = item->New();
            field->SetName(f);
            const kit::fb::Value& v = ds->field(f);
            // A null value still gets its element, with empty text, so each row has the same set
            // of elements.
            field->SetText(EncodeCp1251(v.isNull() ? QString()
                                        : v.type() == kit::fb::Value::Type::Date
                                            ? v.asDate().toString(QStringLiteral("dd.MM.yyyy"))
                                            : v.asString()));
        }
        TXMLItem* num = item->New();
        num->SetName("DOCNUM");
        num->SetText(EncodeCp1251(docNum(ds->field("DOCNAME"), ds->field("DOCDATE"))));
    }
    tr.commit();
    return doc.SaveToBytes();
}

bool IsValidRecipient(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("^[^\\s@<>,;\"]+@[^\\s@<>,;\"]+\\.[^\\s@<>,;\"]+$"));
    static const QRegularExpression named(QStringLiteral("^[^<>]*<\\s*([^<>]+?)\\s*>$"));
    const QString t = text.trimmed();
    if (address.match(t).hasMatch())
        return true;
    // This pattern only takes out what stands between the brackets, without the blanks around it;
    // the address pattern then decides. The name before the bracket may be empty.
    const auto m = named.match(t);
    return m.hasMatch() && address.match(m.captured(1)).hasMatch();
}

QString OtchFileBaseName(const QString& orgName)
{
    QString kept;
    for (const QChar c : orgName.trimmed()) {
        const ushort code = c.unicode();
        const bool latin = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
        // The range runs from "А" to "я"; "Ё" and "ё" lie outside it and are tested separately.
        // Other characters are dropped, not replaced, so quotes and slashes do not get into the
        // file name.
        const bool cyrillic = (code >= 0x410 && code <= 0x44F) || code == 0x401 || code == 0x451;
        if (latin || cyrillic || c.isDigit() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            kept += c;
    }
    return QStringLiteral("Отчет о выявлении от ") + kept;
}

OtchSendResult StoreAndSendOtchLetter(kit::fb::Database& db, TMailExchange* mail, const OtchLetter& l,
                                      const std::function<void(const QString&)>& status)
{
    // The recipient and the report file are checked before the database is touched, so a failure
    // here leaves no letter in the outbox.
    if (!IsValidRecipient(l.recipient))
        throw std::runtime_error(MsgBadRecipient.toStdString());
    QFile file(l.attachment);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Не удалось прочитать файл отчета %1").arg(l.attachment).toStdString());
    kit::mail::NewLetter n;
    n.from = kit::mail::mailbox(l.orgName, l.mailboxUser);
    n.to = {l.recipient.trimmed()};
    n.subject = QStringLiteral("Отчет о выявлении от ") + l.orgName;
    n.text = QStringLiteral("Отчет о выявлении в ") + l.orgName + QStringLiteral("\r\n")
             + QStringLiteral(" недоброкачественных лекарственных средств за период ") + QStringLiteral("\r\n") + l.period;
    n.attachments << kit::mail::Attachment{QFileInfo(l.attachment).fileName(), file.readAll()};
    n.date = QDateTime::currentDateTime();
    const kit::mail::ComposedLetter c = kit::mail::composeLetter(n);
    // The line goes in front because mail headers must stand before the first blank line of the
    // message.
    const QByteArray raw = QByteArrayLiteral("X-Mailer: Velmora System\r\n") + c.data;

    OtchSendResult result;
    {
        kit::fb::Transaction tr(db);
        // The ID is drawn before the insert because sending and the move to the sent folder both
        // address the letter by it.
        result.id = int(kit::fb::nextValue(tr, QStringLiteral("GEN_TBL_EML_LIST_ID")));
        kit::fb::execute(
            tr,
            QStringLiteral("INSERT INTO TBL_EML_LIST (ID, EML_FOLDER, EML_PARK_FLAG, EML_IMPORTANT_FLAG, EML_READED, "
                           "EML_WORKED, EML_MSG_ID, EML_FROM, EML_TO, EML_REPLY_TO, EML_COPY_TO, EML_HIDDEN_COPY, "
                           "EML_SUBJECT, EML_CREATED, EML_DATA) VALUES (:ID, 2, 0, 0, 0, 0, :MSG_ID, :EFROM, :ETO, '', "
                           "'', '', :SUBJECT, :CREATED, :DATA)"),
            {{QStringLiteral("ID"), result.id},
             {QStringLiteral("MSG_ID"), cut(c.messageId, 150)},
             {QStringLiteral("EFROM"), cut(n.from, 150)},
             {QStringLiteral("ETO"), cut(l.recipient, 150)},
             {QStringLiteral("SUBJECT"), cut(n.subject, 250)},
             {QStringLiteral("CREATED"), QDateTime::currentDateTime()},
             {QStringLiteral("DATA"), kit::fromCp1251(raw)}});
        // Committed before sending, so the letter stays in folder 2 when sending fails or there is
        // no mail exchange.
        tr.commit();
    }
    // An empty callback must be tested for, as calling it would throw. The size is divided as an
    // integer: 1500 bytes are shown as 1.
    if (status)
        status(QStringLiteral("Записано письмо \"%1\" для %2 размером %3Кб")
                   .arg(n.subject, l.recipient.trimmed())
                   .arg(raw.size() / 1024));
    result.sent = mail && mail->SendMail(result.id);
    if (result.sent) {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral("update TBL_EML_LIST set EML_FOLDER=3 where id=:ID"),
                         {{QStringLiteral("ID"), result.id}});
        tr.commit();
        if (status)
            status(QStringLiteral("Отправлено письмо для ") + n.from);
    }
    return result;
}

} // namespace backoffice

/*
 * Reads the consolidated prices into memory and writes them either as a dBase table or as text
 * separated by semicolons. For dBase, the layout table gives the fields and their types, an index
 * list finds each field's query column, and rows are formatted one by one but appended in batches.
 * The text form takes the first six query columns in their own order, so the order of the SELECT
 * list matters to both. On return, written and skipped rows add up to the rows read.
 */
#include "backoffice/PriceExport.h"

#include "backoffice/DBF.h"
#include "kit/fb/fb.h"
#include "kit/text/codepage.h"

#include <QFileInfo>
#include <QSaveFile>

using kit::fb::Value;

QString PriceExportDbfName(const QString& chosen)
{
    // "price" becomes "price.DBF", while "price.txt" is kept. Whatever follows the last dot counts
    // as an extension, so "price.2024" is kept too.
    return QFileInfo(chosen).suffix().isEmpty() ? chosen + QStringLiteral(".DBF") : chosen;
}

namespace {

struct ExportField {
    const char* name;
    int type;
    int size;
    int precision;
    const char* column;
};

// The order here is the order of the fields in the file and must agree, position by position, with
// the column index list in the export. Adding a field also means changing that list and the count
// of 11 used there.
const ExportField Layout[] = {
    {"REGID", bfNumber, 9, 0, "REG_ID"},
    {"ART", bfString, 30, 0, "CODE_DISTRIB"},
    {"DRUG", bfString, 250, 0, "TRADE_NAME"},
    {"FABR", bfString, 250, 0, "FABR_NAME"},
    {"PRICE", bfNumber, 18, 8, "PRICE"},
    {"CUTOMER", bfString, 100, 0, "DISTRIB_NAME"},
    {"USEBYDATE", bfDate, 8, 0, "PERIOD_OF_VALIDITY"},
    {"MNN", bfString, 250, 0, "MNN"},
    {"MINZAKAZ", bfNumber, 9, 0, "MIN_ZAKAZ"},
    {"RATIO", bfNumber, 9, 0, "RATIO_QNT"},
    {"RPRICE", bfNumber, 18, 8, "RP"},
};

// A price row can match several registry rows; grouping folds them into one with the highest
// price. It also folds price rows that are equal in all the listed columns. The left join keeps
// rows without a registry match, with a null RP.
const char* const ExportQuery =
    "SELECT P.DISTRIB_NAME, P.CODE_DISTRIB, P.REG_ID, P.TRADE_NAME, P.FABR_NAME, P.PRICE, P.PERIOD_OF_VALIDITY, "
    "P.MNN, P.MIN_ZAKAZ, P.RATIO_QNT, MAX(R.REG_PRICE) AS RP FROM TBL_PRICE_CROSS P LEFT JOIN TBL_REESTR R ON "
    "(R.TRADE_NAME_ID = P.TRADE_NAME_ID AND R.PRODUCER_ID = P.FABR_NAME_ID) GROUP BY P.DISTRIB_NAME, "
    "P.CODE_DISTRIB, P.REG_ID, P.TRADE_NAME, P.FABR_NAME, P.PRICE, P.PERIOD_OF_VALIDITY, P.MNN, P.MIN_ZAKAZ, "
    "P.RATIO_QNT";

// The text a field is set from: numbers from their exact decimal, dates as dd.mm.yyyy.
QString fieldText(const Value& v, int type)
{
    // Null becomes an empty text whatever the type, so the conversions below only see real values.
    if (v.isNull())
        return {};
    if (type == bfNumber)
        return v.asDecimal().toString();
    if (type == bfDate)
        return v.asDate().toString(QStringLiteral("dd.MM.yyyy"));
    return v.asString();
}

QString csvValue(QString text)
{
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer ones are added, otherwise the outer ones would
        // be doubled as well: a;"b" becomes "a;""b""".
        text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

}  // namespace

PriceExportResult ExportPriceList(kit::fb::Database& db, const QString& chosenName, bool dbf, const ProgressSink& progress)
{
    progress.log(ProgressSink::NewRow, QStringLiteral("Экспорт прайс-листа"));
    PriceExportResult result;
    result.fileName = dbf ? PriceExportDbfName(chosenName) : chosenName;

    std::vector<std::vector<Value>> rows;
    {
        // The rows are fetched whole and the transaction is ended before any file work, so slow
        // writing does not keep it open.
        kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
        rows = kit::fb::query(tr, QString::fromLatin1(ExportQuery))->fetchAll();
        tr.commit();
    }
    result.rows = int(rows.size());
    const int total = result.rows;
    auto counter = [&](int i) {
        progress.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(i).arg(total));
        // Pending events are handled only every 300 rows, to keep the window alive without slowing
        // each row.
        if (i % 300 == 0)
            progress.events();
    };

    if (dbf) {
        TDBF table;
        table.SetTableName(result.fileName);
        for (const ExportField& f : Layout)
            table.AddFieldDefs(QString::fromLatin1(f.name), f.type, f.size, f.precision);
        table.CreateTable();
        // The query's column of each field.
        static const int column[] = {2, 1, 3, 4, 5, 0, 6, 7, 8, 9, 10};
        // Whole checked rows go to the file a few hundred at a time: the table is complete
        // after every write, and a record at a time would cost three writes each.
        constexpr int RecordsPerWrite = 500;
        QByteArray pending;
        int pendingRows = 0;
        auto flush = [&] {
            // The final call may find nothing pending, as after exactly 1000 rows; then no empty
            // batch is appended.
            if (pendingRows == 0)
                return;
            table.AppendRecords(pending, pendingRows);
            result.written += pendingRows;
            pending.clear();
            pendingRows = 0;
        };
        for (int i = 0; i < total; ++i) {
            counter(i + 1);
            // The whole row is formatted first: a row the file cannot take never leaves a
            // half-filled record behind.
            QByteArray fields[11];
            bool fits = true;
            for (int f = 0; f < 11 && fits; ++f) {
                QString text = fieldText(rows[size_t(i)][size_t(column[f])], Layout[f].type);
                // Only strings are shortened. A number cut to its width would become a different
                // number, so one that does not fit makes the row skipped instead.
                if (Layout[f].type == bfString)
                    text = text.left(Layout[f].size);
                try {
                    // Field numbers of the table begin at 1, the layout index at 0.
                    fields[f] = table.formatField(f + 1, text);
                } catch (const ED&) {
                    fits = false;
                }
            }
            if (!fits) {
                ++result.skipped;
                continue;
            }
            pending += ' ';   // not deleted
            // Values are joined without separators, so the record relies on each one already
            // having its field's full width.
            for (const QByteArray& f : fields)
                pending += f;
            ++pendingRows;
            if (pendingRows == RecordsPerWrite)
                flush();
        }
        // Writes the rest that did not fill a batch: of 1234 rows without skips, two batches of
        // 500 are already written and 234 remain.
        flush();
        table.Close();
    } else {
        QByteArray out;
        for (int i = 0; i < total; ++i) {
            counter(i + 1);
            const std::vector<Value>& r = rows[size_t(i)];
            QStringList values;
            for (int c = 0; c < 5; ++c)
                values << csvValue(r[size_t(c)].isNull() ? QString() : r[size_t(c)].asString());
            // The decimal comma needs no quoting, as the separator is a semicolon.
            values << r[5].asDecimal().toString(QLatin1Char(','));
            out += kit::encodeLenient(kit::Codepage::Windows1251, values.join(QLatin1Char(';'))).bytes + "\r\n";
            ++result.written;
        }
        // QSaveFile puts the new content in place only on commit, so a failed write leaves an
        // existing file as it was.
        QSaveFile file(result.fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
            throw std::runtime_error(QStringLiteral("Не удалось записать файл %1").arg(result.fileName).toStdString());
    }
    if (result.skipped > 0)
        progress.log(ProgressSink::RowStatus,
                     QStringLiteral("Выгружено %1 из %2, пропущено %3").arg(result.written).arg(total).arg(result.skipped));
    progress.log(ProgressSink::RowDone);
    return result;
}

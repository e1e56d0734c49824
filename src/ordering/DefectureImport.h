// Shortage lists imported from files of other programs (text, dBase, XML) and the matching of
// their names with the platform's reference catalogue.
//
// A file is read and checked whole before anything is stored; the header and its lines are then
// written in one transaction, so a bad file leaves no half-made list behind.
#pragma once

#include "kit/text/decimal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class TDM;

namespace defecture {

// The file dialog's filters, by index (setting Defecture/FormatFile).
enum class FileFormat { Text = 1, Dbf = 2, Xml = 3 };
inline const QString ImportFilter =
    QStringLiteral("Файл CSV (*.csv);;Файл DBF (*.dbf);; Файл XML (*.xml)");

// A file that cannot be imported; the message names the line.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct ImportLine {
    QString code;
    QString name;
    QString producer;
    kit::Decimal quantity;
    bool producerCheck = false;
    std::optional<kit::Decimal> priceLast;  // text files only
    std::optional<kit::Decimal> balance;    // text files only
};

// Text: lines "code;name;quantity;balance;last price" (Windows-1251), blank lines skipped.
std::vector<ImportLine> ParseTextFile(const QByteArray& bytes);
// dBase: fields NAME, QUANTITY and CODTMC of every record.
std::vector<ImportLine> ParseDbfFile(const QByteArray& bytes);
// XML (UTF-8, or Windows-1251 when its declaration names a single-byte encoding): every child of
// the root with GOODS_NAME, PRODUCER_NAME, QUANTITY, GOODS_CODE and SUPPLIER_NAME; numeric
// character entities read as the characters they stand for.
std::vector<ImportLine> ParseXmlFile(const QByteArray& bytes);
std::vector<ImportLine> ParseImportFile(const QByteArray& bytes, FileFormat format);

// Stores a new list of type 3 ("Из сторонней программы") with its lines in one transaction;
// the new header id. `subject` is the file name.
std::int64_t StoreImport(TDM& dm, const QString& subject, const std::vector<ImportLine>& lines);

// The entries sent for matching: "name|producer|code", the name trimmed.
QStringList MatchEntries(const std::vector<ImportLine>& lines);

inline constexpr int MatchPageSize = 300;
inline const QString MsgBadReply = QStringLiteral("Ответ от сервера получен не верный");

// Posts one page (Windows-1251 text lines) as the part "DefData" and gives the reply.
using MatchPoster = std::function<QByteArray(const QByteArray& page)>;

// Sends the entries in pages of 300 and applies the server's ids to the lines of those names in
// the list `headerId` (the one just imported; older lists keep what they were matched to).
// `step(page, pages)` before each page. Raises MsgBadReply for a reply without entries.
void MatchNames(TDM& dm, std::int64_t headerId, const QStringList& entries, bool producerCheck, const MatchPoster& post,
                const std::function<void(int, int)>& step = {});

} // namespace defecture

// Shortage lists imported from files of other programs (text, dBase, XML) and the matching of
// their names with the platform's reference catalogue.
//
// A file is read as a stream twice: first checked whole (and its distinct names gathered for the
// matching), then, once the server has matched the names, stored with the catalogue's ids in one
// transaction. Nothing is updated after it is written, so the time and the disk an import takes
// grow with the file's size only; a bad file, a failed matching, a cancel or a kill leave no list.
#pragma once

#include "kit/text/decimal.h"

#include <QByteArray>
#include <QHash>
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

// The largest file imported. A shortage list names at most a few thousand goods (a few hundred
// kilobytes); a larger file is some other file chosen by mistake.
inline constexpr qint64 MaxImportFileBytes = 64LL * 1024 * 1024;
inline const QString MaxImportFileText = QStringLiteral("64 МБ");

// A file that cannot be imported; the message names the line.
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The user stopped the import (or the program is ending); nothing was stored.
class ImportCancelled : public ImportError {
public:
    ImportCancelled() : ImportError(QStringLiteral("Загрузка файла прервана, дефектура не создана.")) {}
};

// The format of a file by its content: a dBase table header, an XML prolog or root element,
// otherwise text. Nothing for binary data of none of these. `head` is the file's beginning (at
// least its first kilobytes), `size` the file's size.
std::optional<FileFormat> DetectFormat(const QByteArray& head, qint64 size);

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

// Reads the lines of one file of the format in order, as a stream, and hands each to `line`.
// `progress(done, total)` (bytes or records) is asked every few thousand lines; false raises
// ImportCancelled. Raises ImportError for a line that is not one of a shortage list. A text file
// is read in its own code page: UTF-8 (with or without the byte-order mark), DOS or Windows-1251.
using ReadProgress = std::function<bool(qint64 done, qint64 total)>;
void ReadImportFile(const QString& path, FileFormat format, const std::function<void(const ImportLine&)>& line,
                    const ReadProgress& progress = {});

// Stores a new list of type 3 ("Из сторонней программы") with its lines in one transaction;
// the new header id. `subject` is the file name.
std::int64_t StoreImport(TDM& dm, const QString& subject, const std::vector<ImportLine>& lines);

// The entries sent for matching: "name|producer|code", the name trimmed.
QStringList MatchEntries(const std::vector<ImportLine>& lines);

inline constexpr int MatchPageSize = 300;
inline const QString MsgBadReply = QStringLiteral("Ответ от сервера получен не верный");

// Posts one page (Windows-1251 text lines) as the part "DefData" and gives the reply.
using MatchPoster = std::function<QByteArray(const QByteArray& page)>;

// The catalogue ids the server gave, by the name (and producer) of the lines they belong to.
struct MatchedIds {
    int tradeNameId = 0;
    int producerId = 0;
};
class MatchTable {
public:
    // A later answer for the same name (and producer) replaces an earlier one.
    void add(const QString& name, const QString& producer, MatchedIds ids);
    // The ids of a line: by name and producer when the producer must match, else by name.
    std::optional<MatchedIds> find(const QString& name, const QString& producer, bool producerCheck) const;
    int size() const { return int(m_byNameProducer.size()); }

private:
    QHash<QString, MatchedIds> m_byNameProducer;
    QHash<QString, MatchedIds> m_byName;
};

// Sends the entries in pages of 300 and gathers the server's answers. `step(page, pages)` before
// each page; false raises ImportCancelled. Raises MsgBadReply for a reply without entries.
MatchTable FetchMatches(const QStringList& entries, const MatchPoster& post,
                        const std::function<bool(int, int)>& step = {});

// What an import reports while it runs: the stage, done of total (bytes, pages or lines); false
// stops it and nothing is stored.
enum class ImportStage { Reading, Matching, Storing };
using ImportProgress = std::function<bool(ImportStage stage, qint64 done, qint64 total)>;

struct ImportRequest {
    QString path;
    // The format the file dialog's filter names: only a hint, the file's content decides.
    FileFormat hint = FileFormat::Text;
    bool producerCheck = true;
    MatchPoster post;
    ImportProgress progress;
};

// "Загрузить из файла": checks the file (size, format, every line), matches its distinct names
// with the server and stores the list with its lines and their ids in one transaction; the new
// header id. Every refusal is an ImportError whose message names the file and the reason.
std::int64_t ImportShortageFile(TDM& dm, const ImportRequest& request);

} // namespace defecture

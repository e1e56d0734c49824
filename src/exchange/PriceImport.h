// The price-list step of the full update: the client configuration list, the distributor
// directory, the download and import of changed price files into TBL_PRICE_LISTS with the
// price index blob of each distributor, the withdrawal of price lists the server no longer
// offers and the rebuild of the consolidated price rows.
//
// The formats are read by pure functions (ParsePriceFile, ParseDistribEntry, ConfigValue) so
// that they can be checked without a server or a database; PriceListLoader does the rest
// against the database, the HTTP transport and the hooks the exchange module gives it.
#pragma once

#include "core/ProgressSink.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/text/decimal.h"
#include "kit/zip/zip_archive.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// Protocol rows and messages of the price-list step.
inline const QString MsgPriceCancelled =
    QStringLiteral("Загрузка прайс-листов прервана: прерванный прайс-лист остался прежним, загруженные до него сохранены.");
inline const QString MsgPacketTooLarge = QStringLiteral("Пакет прайс-листа больше допустимых %1 МБ.");
inline const QString MsgLoadClientConfig = QStringLiteral("Загрузка конфигурации клиента");
inline const QString MsgLoadDistribData = QStringLiteral("Загрузка данных поставщиков");
inline const QString MsgCheckFreshPrices = QStringLiteral("Проверка свежих прайс-листов");
inline const QString MsgUpdatePriceOf = QStringLiteral("Обновление прайс-листа ");
inline const QString MsgStatusLoading = QStringLiteral("Загрузка");
inline const QString MsgStatusUnpacking = QStringLiteral("Распаковка");
inline const QString MsgStatusWriting = QStringLiteral("Запись");
inline const QString MsgDeleteMissingPrices = QStringLiteral("Удаление отсутствующих прайс-листов");
inline const QString MsgRecalcData = QStringLiteral("Пересчет данных");
inline const QString MsgRecalcFailed = QStringLiteral("Ошибка при пересчете прайс-листов!");
inline const QString MsgRepeatLoading = QStringLiteral("Повторите пожалуйста загрузку данных!");
inline const QString MsgCannotUnpack = QStringLiteral("Невозможно распаковать полученный пакет данных.");
// Checks of a price file made before the distributor's old rows are touched.
inline const QString MsgPriceFileTooShort = QStringLiteral("Файл прайс-листа неполон: нет строк с данными.");
inline const QString MsgPriceFileBadSeparator = QStringLiteral("В файле прайс-листа не задан разделитель полей.");
inline const QString MsgPriceFileNoColumn = QStringLiteral("В заголовке файла прайс-листа нет колонки %1.");
inline const QString MsgPriceNoDistrib = QStringLiteral("Поставщик с кодом %1 не найден.");
inline const QString MsgPriceFileBadHeader = QStringLiteral("Заголовок файла прайс-листа не читается.");
inline const QString MsgPriceFileNoRows =
    QStringLiteral("В файле прайс-листа нет ни одной годной строки (пропущено строк: %1). Прежний прайс-лист сохранен.");
inline const QString MsgPriceImported = QStringLiteral("Выполнено: записано строк %1, пропущено %2");
// The first line that was dropped, told after the counts: %1 its number among the data lines,
// %2 why, %3 the value.
inline const QString MsgPriceLineDropped = QStringLiteral("строка %1: %2 «%3»");
// Replies and packets the step refuses; each keeps the data that is stored.
inline const QString MsgStepFailed = QStringLiteral("%1: %2");
inline const QString MsgNoConnection = QStringLiteral("Нет связи с сервером");
inline const QString MsgServerErrorStatus = QStringLiteral("сервер ответил ошибкой %1");
inline const QString MsgServerSentPage = QStringLiteral("сервер прислал страницу вместо данных");
inline const QString MsgConfigWithoutPrices = QStringLiteral("в ответе сервера нет списка прайс-листов");
inline const QString MsgEmptyPricePacket = QStringLiteral("Пакет прайс-листа пуст.");
// The name quoted, a character that cannot be shown as "?".
inline const QString MsgBadEntryName = QStringLiteral("Недопустимое имя файла в пакете прайс-листа: «%1»");
inline const QString MsgOutOfMemory = QStringLiteral("Недостаточно памяти для обработки пакета прайс-листа.");
inline const QString MsgEntryTooLarge = QStringLiteral("Файл %1 в пакете больше допустимых %2 МБ.");

// The entry of a price index archive.
inline const QString PriceIndexEntryName = QStringLiteral("price.dat");

// The person stopped the price-list step: the list being imported stays as it was.
class PriceImportCancelled : public ExchangeError {
public:
    PriceImportCancelled() : ExchangeError(MsgPriceCancelled) {}
};

// --- client configuration list ------------------------------------------------------------

// The value of the first line "name=value" of the list; empty when there is none.
QString ConfigValue(const QStringList& conf, const QString& name);
// The name of the distributor's newest price file on the server ("p" + code).
inline QString ConfigPriceName(const QStringList& conf, const QString& distribCode)
{
    return ConfigValue(conf, QStringLiteral("p") + distribCode);
}

// --- distributor directory ------------------------------------------------------------------

struct DistribDirectoryEntry {
    QString code;   // DISTRIB_CODE: the entry name up to its first "."
    QString name, city, phone, address;           // as is
    QString sendOrderDll, email, www, geoCoords;  // trimmed
    int sumMinZakaz = 0;
    int workingConditions = 0;
    int serverId = 0;
};

// One entry of the directory archive: the code and the entry's name=value lines.
DistribDirectoryEntry ParseDistribEntry(const QString& entryName, const QStringList& lines);

// --- price file -----------------------------------------------------------------------------

// One price row of a file, ready to be stored.
struct PriceRow {
    int number = 0;   // data line number, 1 for the first line after the header
    std::optional<QString> code, upak, dopInfo;
    int tradeNameId = 0;
    std::optional<int> fabrNameId, balance, minZakaz, ndsValue, ratioQnt;
    std::optional<QDate> validity;
    std::optional<kit::Decimal> regPrice, prodPrice;
    kit::Decimal price;   // truncated to kopecks
    std::int32_t priceKopecks() const { return static_cast<std::int32_t>(price.scaledTruncated(2)); }
};

struct ParsedPriceFile {
    QString error;                // empty when the file is usable
    QString separator;
    QStringList header;           // column names, in order
    int dataLines = 0;            // N: every line after the header, blank ones included
    int filledLines = 0;          // the data lines that are not blank
    std::vector<PriceRow> rows;   // the rows that are stored (price > 0 and trade-name id > 0)
    QString firstDropped;         // MsgPriceLineDropped of the first line that was not kept
    bool ok() const { return error.isEmpty(); }
    int dropped() const { return filledLines - int(rows.size()); }
};

// The largest price file taken from a packet (bytes): a distributor's list of 100,000 lines
// is 20-40 MB, so only a broken or hostile packet comes near it.
inline constexpr qint64 MaxPriceFileBytes = qint64(256) * 1024 * 1024;

// Longest name of a price file (without ".txt"): the width of TBL_DISTRIBS.LAST_PRICE_LIST.
inline constexpr int MaxPriceListNameChars = 55;

// Whether a price file's name can be stored as the distributor's last list: not blank, at
// most MaxPriceListNameChars characters, each printable and one that Windows-1251 has.
bool IsStorablePriceListName(const QString& name);

// Longest line of a price file that is read at all (characters).
inline constexpr int MaxPriceLineChars = 64 * 1024;

// The text of a price file: Windows-1251, unless the bytes are valid UTF-8 with letters beyond
// ASCII (a leading byte-order mark is dropped).
QString DecodePriceFileText(const QByteArray& bytes);

// The separator of line 1: "#" + decimal code (not a number: TAB) or the whole line. Empty when
// the line is empty or "#" alone.
QString PriceFileSeparator(const QString& line1);

// Reads a whole price file (already decoded text). Checks the line count, the separator and the
// header (columns NAME and PRICE1) before anything else; a row whose fields do not convert is
// dropped. `today` decides the expiry date of rows whose GDATE cannot be read.
ParsedPriceFile ParsePriceFile(const QString& text, const QDate& today);

// A price file read as a stream, piece by piece, so that memory does not grow with its size.
// The import reads it twice: PriceFileScan over the raw bytes decides the code page and counts
// the lines, then PriceFileDecoder, PriceLineSplitter and PriceFileParser give the rows one at a
// time.

// The first reading: the code page (as DecodePriceFileText decides it) and the line count.
class PriceFileScan {
public:
    void add(const char* data, qsizetype size);
    // Valid UTF-8 with bytes beyond ASCII.
    bool isUtf8() const;
    // The lines as the text splits them (CR LF, LF or CR; a final break adds no line).
    qint64 lines() const;
    qint64 bytes() const { return m_bytes; }

private:
    qint64 m_bytes = 0, m_breaks = 0;
    QByteArray m_head;   // the first three bytes
    bool m_afterBreak = false, m_lastWasCr = false, m_nonAscii = false, m_utf8Broken = false;
    int m_need = 0;      // continuation bytes the current UTF-8 sequence still needs
    unsigned char m_lo = 0x80, m_hi = 0xBF;   // the range of the next continuation byte
};

// Bytes to text in the code page the scan chose; a UTF-8 sequence cut by a piece boundary is
// completed by the next piece; a leading byte-order mark is dropped.
class PriceFileDecoder {
public:
    explicit PriceFileDecoder(bool utf8);
    void decode(const char* data, qsizetype size, QString& out);

private:
    bool m_utf8;
    bool m_first = true;
    QStringDecoder m_decoder;
};

// Text to lines, as ParsePriceFile splits them. A line is kept up to MaxPriceLineChars + 1
// characters: anything longer is refused for its length alone.
class PriceLineSplitter {
public:
    void add(QStringView text, const std::function<void(QStringView line)>& line);
    // The last line when the text does not end with a line break.
    void finish(const std::function<void(QStringView line)>& line);

private:
    void keep(QStringView piece);
    QString m_partial;
    bool m_pending = false, m_lastWasCr = false;
};

// The lines of a price file one at a time: line 1 the separator, line 2 the header, then data.
class PriceFileParser {
public:
    explicit PriceFileParser(const QDate& today);
    // The row of a data line that is kept (valid until the next call), null otherwise.
    const PriceRow* addLine(QStringView line);
    // After the last line: a file of fewer than three lines is refused.
    void finish();
    // The checks and counts so far; `rows` stays empty.
    const ParsedPriceFile& result() const { return m_file; }
    bool failed() const { return !m_file.error.isEmpty(); }
    int kept() const { return m_kept; }

    static constexpr int KnownColumns = 13;

private:
    void readHeader(QStringView line);
    bool readRow(QStringView line, int k);

    QDate m_fallbackDate;
    ParsedPriceFile m_file;
    qint64 m_lines = 0;
    int m_kept = 0;
    int m_col[KnownColumns] = {};
    PriceRow m_row;
};

// The bytes of a price file, handed piece by piece to `piece`; may be run more than once.
using PriceFileSource = std::function<void(const std::function<void(const char* data, qsizetype size)>& piece)>;

// --- price index ------------------------------------------------------------------------------

struct PriceIndexRecord {
    std::int32_t id = 0;
    std::int32_t kopecks = 0;
};
// 8-byte little-endian records, in the given order.
QByteArray EncodePriceIndex(const std::vector<PriceIndexRecord>& records);
// The records of an index entry; nullopt when the size is not a multiple of 8.
std::optional<std::vector<PriceIndexRecord>> DecodePriceIndex(const QByteArray& entry);

// --- the step ---------------------------------------------------------------------------------

// What the price-list step needs from the exchange module and the rest of the program.
struct PriceStepHooks {
    // The URL of the server script of an operation key (GetScriptName). Required.
    std::function<QString(const QString& key)> scriptUrl;
    // The connector-library update with the configuration list.
    std::function<void(const QStringList& conf)> updateOrderDlls;
    // Fills in the names of trade names and producers that the price rows refer to but the
    // name dictionaries lack.
    std::function<void()> loadMissingNames;
    // Rebuilds the consolidated price rows (TDataPrices::MakePriceCross); raises on failure.
    std::function<void()> rebuildPriceCross;
    // The same for only the distributors whose lists were replaced or withdrawn (ids of
    // TBL_DISTRIBS); used instead when set and when the step knows that nothing else changed.
    std::function<void(const std::vector<int>& distribIds)> rebuildChangedPriceCross;
    // After a rebuild: the main window's price-list groups and the price-list status window.
    std::function<void()> afterRebuild;
    // Each imported price file, once committed: the price data module's last shown source
    // becomes -1 and the readers' transaction ends, so that the replaced lines can be collected.
    std::function<void()> priceFileImported;
    // The clock (expiry dates of rows without a readable GDATE, LAST_PRICE_DATATIME).
    std::function<QDateTime()> now;
    // The transaction rebuildPriceCross commits; the rebuild mark is cleared in it. Without
    // it the mark is cleared in a transaction of its own after a successful rebuild.
    std::function<kit::fb::Transaction*()> rebuildTransaction;
    // The largest unpacked file of a packet.
    qint64 maxEntryBytes = MaxPriceFileBytes;
    // The largest packet (the server's reply) taken.
    qint64 maxPacketBytes = MaxPriceFileBytes;
};

class PriceListLoader {
public:
    PriceListLoader(kit::fb::Database& db, PriceStepHooks hooks, ProgressSink progress = {});
    ~PriceListLoader();

    // The whole price-list step. Errors of the requests, the directory and the commit end it;
    // each distributor's unpacking and import catches its own.
    void LoadPriceLists();
    // GET "distrib_data" and SaveDistributors.
    void LoadDistributors();
    // The directory archive into TBL_DISTRIBS (committed at the end; nothing on error).
    void SaveDistributors(const QByteArray& zip);
    // Replaces the distributor's price rows by the file's (Windows-1251 bytes). The file is
    // checked completely first; the replacement runs under a savepoint, so on any error the
    // distributor keeps its previous list.
    void ImportPriceFile(const QByteArray& fileBytes, const QString& distribCode, const QString& fileName);
    // The same for a file read as a stream (twice: once to check it, once to write it); memory
    // does not grow with the file. A cancel asked through the progress raises
    // PriceImportCancelled and keeps the previous list.
    void ImportPriceSource(const PriceFileSource& source, const QString& distribCode, const QString& fileName);

    // Set by every import; LoadPriceLists clears it at its start.
    bool priceDataChanged() const { return m_changed; }
    // The distributors whose price rows the step replaced or withdrew.
    const std::vector<int>& changedDistributors() const { return m_changedDistribs; }
    // Bytes received from the server by this step.
    qint64 byteCount() const { return m_bytes; }
    const QStringList& clientConfig() const { return m_conf; }

    kit::fb::Transaction& TrSavePrice() { return *m_tr; }

    // Rebuilds the consolidated price rows under the rebuild mark ("Пересчет данных"); a
    // failure is shown and leaves the mark set. True when the rebuild succeeded.
    bool RebuildPriceCross();
    // At start-up: when the rebuild mark is set and no other workplace is updating, rebuilds.
    // True when a rebuild ran.
    bool RebuildIfMarked();

private:
    QDateTime now() const;
    void withdrawMissing(bool& withdrawn);
    void loadLists();
    void downloadPrice(const QString& code, const QString& name, const QString& lastPrice);
    // GET with the checks every reply of the step gets; raises `step` + the reason.
    QByteArray fetch(const QString& url, const QString& step);
    void recountPositions();

    kit::fb::Database& m_db;
    PriceStepHooks m_hooks;
    ProgressSink m_progress;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    QStringList m_conf;
    bool m_changed = false;
    std::vector<int> m_changedDistribs;
    // The next rebuild may cover only the changed distributors.
    bool m_partialRebuild = false;
    qint64 m_bytes = 0;
    int m_lastKept = 0, m_lastDropped = 0;
    QString m_lastFirstDropped;
};

/*
 * Supplies the main windows with shared helpers: document numbers and single-field look-ups read
 * through TDM, search text and filter clauses, list pages, grid sorting and painting, and the
 * print-template menu. The grid helpers find cells by field name through ModelFieldColumn, so they
 * work on models with different column orders. The print menu is built from template files on disk
 * and catalogue rows, and a finished download or a visit to the report editor queues a rebuild of
 * it. Changeable state kept between calls is limited to the grid icons and the print services,
 * both process-wide and set from outside. Menu and grid callbacks hold guarded pointers, because
 * they can run after their window has gone.
 */
#include "core/DMServices.h"

#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "kit/fb/sql_text.h"
#include "kit/text/codepage.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>

#include <stdexcept>

using kit::fb::Value;

// --- ids and numbers -----------------------------------------------------------------------

std::int64_t NextServerId(TDM& dm)
{
    // GEN_ID advances the generator outside transaction control, so a number once taken is not
    // given back by a rollback and the ids can have gaps.
    return dm.QueryValue(QStringLiteral("SELECT GEN_ID(GEN_CUR_ID_FROM_SERVER, 1) FROM RDB$DATABASE")).asInt64();
}

// Both ends belong to the period, matching the >= and <= of the number query. Monthly renumbering
// on 10 February 2024 gives 1 to 29 February 2024.
std::pair<QDate, QDate> InvoiceNumberPeriod(int renumbering, const QDate& today)
{
    switch (InvoiceRenumbering(renumbering)) {
    case InvoiceRenumbering::Yearly:
        return {QDate(today.year(), 1, 1), QDate(today.year(), 12, 31)};
    case InvoiceRenumbering::Monthly:
        return {QDate(today.year(), today.month(), 1), QDate(today.year(), today.month(), today.daysInMonth())};
    // A setting that matches neither case above also lands here, so an unknown value numbers
    // documents through the whole period instead of failing.
    case InvoiceRenumbering::WholePeriod:
    default:
        return {QDate(2000, 1, 1), QDate(2999, 12, 31)};
    }
}

namespace {

// The largest whole-number NUM_DOC of the period. Numbers are free text: each is cast on its own
// and a text that is no whole number is skipped inside the block.
const QString& maxInvoiceNumberSql()
{
    // The inner BEGIN ... WHEN ANY confines a failed cast to its own row; without it the first
    // text number would abort the whole block. With "7", "12a" and "15" the result is 15. MAX_NUM
    // starts at 0 and SUSPEND stands after the loop, so exactly one row comes back even for a
    // period without documents.
    static const QString sql = QStringLiteral(
        "EXECUTE BLOCK (START_DATA DATE = :START_DATA, END_DATA DATE = :END_DATA) "
        "RETURNS (MAX_NUM BIGINT) AS "
        "DECLARE VARIABLE NUM VARCHAR(30); "
        "DECLARE VARIABLE N BIGINT; "
        "BEGIN "
        "  MAX_NUM = 0; "
        "  FOR SELECT NUM_DOC FROM TBL_PRIHOD_DOC "
        "      WHERE DATA_DOC >= :START_DATA AND DATA_DOC <= :END_DATA INTO :NUM DO "
        "  BEGIN "
        "    N = 0; "
        "    BEGIN "
        "      N = CAST(TRIM(:NUM) AS BIGINT); "
        "      WHEN ANY DO N = 0; "
        "    END "
        "    IF (N > MAX_NUM) THEN MAX_NUM = N; "
        "  END "
        "  SUSPEND; "
        "END");
    return sql;
}

}  // namespace

// Returns one more than the largest number of the period, so a period without whole numbers starts
// at "1". Nothing is reserved: until a document with that number is stored, a further call returns
// the same one.
QString NextInvoiceNumber(TDM& dm, int renumbering, const QDate& today)
{
    const auto [from, to] = InvoiceNumberPeriod(renumbering, today);
    const Value v = dm.QueryValue(maxInvoiceNumberSql(),
                                  {{QStringLiteral("START_DATA"), from}, {QStringLiteral("END_DATA"), to}});
    return QString::number(v.asInt64() + 1);
}

// The same count inside the caller's transaction, so documents that transaction has already stored
// but not committed are included. Use this one when numbering and storing belong to one write.
QString NextInvoiceNumber(kit::fb::Transaction& tr, int renumbering, const QDate& today)
{
    const auto [from, to] = InvoiceNumberPeriod(renumbering, today);
    const Value v = kit::fb::queryValue(tr, maxInvoiceNumberSql(),
                                        {{QStringLiteral("START_DATA"), from}, {QStringLiteral("END_DATA"), to}});
    return QString::number(v.asInt64() + 1);
}

// --- look-ups ------------------------------------------------------------------------------

QString GetPointName(TDM& dm, const QString& pointId)
{
    // The id arrives as text and is trimmed before it is bound; an id without a row gives an empty
    // string, not an error.
    auto ds = dm.OpenQuery(QStringLiteral("SELECT NAME_POINT FROM TBL_TORG_POINTS WHERE ID = :ID"), false,
                           {{QStringLiteral("ID"), pointId.trimmed()}});
    return ds->next() ? ds->field(0).asString() : QString();
}

// A missing distributor and one with empty parameters both give an empty string, so a caller
// cannot tell them apart from the result.
QString GetDistribSendParams(TDM& dm, std::int64_t distribId)
{
    auto ds = dm.OpenQuery(QStringLiteral("SELECT SEND_ZAKAZ_PARAMS FROM TBL_DISTRIBS WHERE ID = :ID"), false,
                           {{QStringLiteral("ID"), Value(static_cast<long long>(distribId))}});
    return ds->next() ? ds->field(0).asString() : QString();
}

QString GetScriptSource(TDM& dm, std::int64_t scriptId)
{
    auto ds = dm.OpenQuery(QStringLiteral("SELECT SRC FROM TBL_SCRIPTS WHERE ID = :ID"), false,
                           {{QStringLiteral("ID"), Value(static_cast<long long>(scriptId))}});
    return ds->next() ? ds->field(0).asString() : QString();
}

// This is a plain UPDATE: an id that has no row changes nothing, and no script is created for it.
void SaveScriptSource(TDM& dm, std::int64_t scriptId, const QString& source)
{
    dm.ExecSQL(QStringLiteral("UPDATE TBL_SCRIPTS SET SRC = :SRC WHERE ID = :ID"),
               {{QStringLiteral("SRC"), source}, {QStringLiteral("ID"), Value(static_cast<long long>(scriptId))}});
}

// --- text routines -------------------------------------------------------------------------

namespace {

// A word counts only if all of it reads as an int: "500" does, "500МГ" does not, and neither does
// a digit run too long for 32 bits, such as a 13-digit bar code.
bool isWholeNumber(const QString& word)
{
    if (word.isEmpty()) return false;
    bool ok = false;
    word.toInt(&ok);
    return ok;
}

} // namespace

// Reduces a trade name to its first word plus up to two stand-alone numbers. "АНАЛЬГИН ТАБ. 500МГ
// №10" becomes "АНАЛЬГИН 10": the separators turn into spaces, "500МГ" is no whole number, and
// "10" is the only number found after the first word.
QString TradeNameToSearchText(const QString& tradeName)
{
    static const QStringList separators = {
        QStringLiteral(","), QStringLiteral("\""), QStringLiteral("."), QStringLiteral("("), QStringLiteral(")"),
        QStringLiteral("-"), QStringLiteral("+"), QStringLiteral("_"), QStringLiteral("="), QStringLiteral("'"),
        QStringLiteral("!"), QStringLiteral("@"), QStringLiteral("?"), QStringLiteral("#"), QStringLiteral("&"),
        QStringLiteral("/"), QStringLiteral("\\"), QStringLiteral("№"), QStringLiteral("*")};
    QString text = tradeName;
    for (const QString& s : separators) text.replace(s, QStringLiteral(" "));
    text = text.trimmed();

    // Empty words are kept, so two adjacent separators use up a position and count towards the
    // limit of 19 below.
    const QStringList words = text.split(QLatin1Char(' '));
    // Positions start at 1, and one past the end gives an empty word. isWholeNumber refuses that,
    // which is what ends the head loop when a name consists of numbers only.
    auto word = [&words](int n) { return n >= 1 && n <= words.size() ? words[n - 1] : QString(); };

    // At most two numbers among words 2 to 19.
    QString numbers;
    // A space inside `numbers` means that two have been joined, which stops the search: from "A 20
    // B 50 C 100" it keeps "20 50".
    for (int i = 2; i <= 19 && !numbers.contains(QLatin1Char(' ')); ++i) {
        if (!isWholeNumber(word(i))) continue;
        numbers = numbers.isEmpty() ? word(i) : numbers + QLatin1Char(' ') + word(i);
    }

    // The leading run of numbers and the first word that is not one.
    QString head = word(1);
    // Each number in the run pulls in the word after it, so a name that starts with a number still
    // gets a real word: "5-НОК 50" gives the head "5 НОК", and the number 50 is added after it.
    for (int k = 1; isWholeNumber(word(k)); ++k) head += QLatin1Char(' ') + word(k + 1);

    if (head.isEmpty()) head = word(1);
    if (head != numbers && !numbers.isEmpty()) head += QLatin1Char(' ') + numbers;
    return head;
}

// The spaces are collapsed in a loop because a single pass only halves a run: four spaces become
// two, and only the next pass leaves one.
QString CleanSearchText(const QString& text)
{
    QString s = text.trimmed();
    for (QChar c : {QLatin1Char('\''), QLatin1Char('"'), QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char('-')})
        s.replace(c, QLatin1Char(' '));
    while (s.contains(QStringLiteral("  "))) s.replace(QStringLiteral("  "), QStringLiteral(" "));
    return s;
}

// Builds a clause to append to an existing WHERE condition, since it starts with AND. With
// separator ',' the text "asp, 500" gives two CONTAINING terms, for asp and for 500, and a row
// must satisfy both; blank text gives no clause. Only the words are quoted: `field` goes into the
// SQL as it stands, so it must be a column name chosen by the program.
QString BuildContainsFilter(const QString& field, const QString& text, QChar separator)
{
    auto term = [&field](const QString& word) {
        return QStringLiteral(" AND ") + field + QStringLiteral(" CONTAINING ") + kit::fb::quoteString(word)
               + QLatin1Char(' ');
    };
    QString clause;
    QString rest = text;
    for (qsizetype at = rest.indexOf(separator); at >= 0; at = rest.indexOf(separator)) {
        clause += term(rest.left(at).trimmed());
        rest.remove(0, at + 1);
    }
    // What follows the last separator gets a term only if it isn't blank, so a trailing separator
    // adds nothing.
    if (!rest.trimmed().isEmpty()) clause += term(rest.trimmed());
    return clause;
}

// The default stands in for a missing item or child only. A child that is present but empty
// returns its empty text.
QString XmlChildValueDef(const TXMLItem* item, const QString& childName, const QString& def)
{
    if (!item) return def;
    const int i = item->IndexOfName(QStringView(childName));
    return i >= 0 ? kit::fromCp1251(item->Items(i)->Text()) : def;
}

// Pages count from 1. With 25 entries and a page size of 10, page 3 holds indexes 20 to 24; a page
// past the end gives an empty buffer. Each entry is encoded in code page 1251 and ends with CR LF,
// the last one included.
std::unique_ptr<QBuffer> GetListPage(const QStringList& list, int page, int pageSize)
{
    if (page < 1 || pageSize < 1) throw std::invalid_argument("GetListPage: page and page size start at 1");
    auto buffer = std::make_unique<QBuffer>();
    QByteArray bytes;
    // The products are computed in 64 bits, so a large page number cannot overflow int and wrap
    // round to a valid index.
    const qint64 first = qint64(page - 1) * pageSize;
    const qint64 last = std::min<qint64>(qint64(page) * pageSize, list.size()) - 1;
    for (qint64 i = first; i <= last; ++i) bytes += kit::toCp1251(list[qsizetype(i)]) + "\r\n";
    // The data has to be set before the buffer is opened, because QBuffer ignores setData while it
    // is open. The caller receives it positioned at the start.
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// --- grid handlers -------------------------------------------------------------------------

int ModelFieldColumn(const QAbstractItemModel* model, const QString& fieldName)
{
    // All headers are tried under UserRole before any under DisplayRole, so a field name match
    // wins over a visible caption that happens to equal it in an earlier column. Returns -1 when
    // neither matches.
    if (!model || fieldName.isEmpty()) return -1;
    const int n = model->columnCount();
    for (int role : {int(Qt::UserRole), int(Qt::DisplayRole)})
        for (int i = 0; i < n; ++i)
            if (model->headerData(i, Qt::Horizontal, role).toString().compare(fieldName, Qt::CaseInsensitive) == 0)
                return i;
    return -1;
}

namespace {

// The grid's own window decides: the nearest form above the grid (else its top window). A
// dialog opened by a sorting window (the re-selection over the current order) is a child of
// that window, yet its grid is not the window's grid and must not re-sort it.
IGridSortOrderOwner* sortOrderOwner(QWidget* w)
{
    // The walk ends at the first form or window even if that one does not implement the interface;
    // the cast then gives null and the grid sorts itself.
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (qobject_cast<kit::ui::Form*>(p) || p->isWindow()) return dynamic_cast<IGridSortOrderOwner*>(p);
    }
    return nullptr;
}

// Prefers the edit value to the formatted display text. A missing field or a row out of range
// gives an invalid QVariant, which lets the painting code run on models without the optional
// fields.
QVariant modelValue(const QAbstractItemModel* model, int row, const QString& field)
{
    const int c = ModelFieldColumn(model, field);
    if (c < 0 || row < 0 || row >= model->rowCount()) return {};
    const QModelIndex idx = model->index(row, c);
    QVariant v = idx.data(Qt::EditRole);
    if (!v.isValid()) v = idx.data(Qt::DisplayRole);
    return v;
}

// Numbers and numeric text are true unless zero, so "0" is false and "2" true. Other text goes by
// QVariant's rule, where an empty string and "false" are false.
bool truthOf(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return false;
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok ? n != 0 : v.toBool();
}

// Positions matter: PaintGridCell takes image 0 for the IS_GNVLS column and image 1 for the
// additional-info column, and leaves the icon out when the list is too short.
QList<QIcon>& gridImages()
{
    static QList<QIcon> images;
    return images;
}

// The column is recognised by its visible title, so rewording or translating that title turns off
// its icon and shows its text again.
bool isDopInfoColumn(const kit::ui::GridColumn& c)
{
    return c.title == QStringLiteral("Доп. инфо");
}

} // namespace

// Returns true when the click has been dealt with and false to let the grid sort by itself. A
// window that implements IGridSortOrderOwner takes precedence: it receives the field and the
// column's present marker and does the sorting.
bool GridTitleSort(kit::ui::DataGrid* grid, int column, Qt::KeyboardModifiers modifiers)
{
    if (!grid || column < 0 || column >= grid->columnCount()) return true;
    if (IGridSortOrderOwner* owner = sortOrderOwner(grid)) {
        owner->SetSortOrder(grid->column(column).fieldName, grid->sortMarker(column), true);
        return true;
    }
    // One sort column at a time: a click with modifiers counts as a plain click.
    if (modifiers != Qt::NoModifier) {
        // The click is repeated without modifiers, and returning true keeps the original one from
        // also being processed.
        grid->clickTitle(column, Qt::NoModifier);
        return true;
    }
    grid->setSortCycle(kit::ui::DataGrid::SortCycle::AscendingDescending);
    return false; // the grid's own sort: ascending, then descending and ascending in turn
}

void InstallGridTitleSort(kit::ui::DataGrid* grid)
{
    if (!grid) return;
    grid->setSortCycle(kit::ui::DataGrid::SortCycle::AscendingDescending);
    // The handler is stored in the grid itself, so it holds a guarded pointer and reports the
    // click as handled if the grid is gone.
    QPointer<kit::ui::DataGrid> g(grid);
    grid->setTitleClickHandler([g](int column, Qt::KeyboardModifiers modifiers) {
        return g ? GridTitleSort(g, column, modifiers) : true;
    });
}

// Replaces the icons for every grid that paints through PaintGridCell; it does not itself repaint
// cells already on screen.
void SetGridImages(const QList<QIcon>& images) { gridImages() = images; }
QList<QIcon> GridImages() { return gridImages(); }

// Builds the style in layers: current-row highlight, icon columns, then separator lines. Later
// layers leave the background alone, so an icon cell in the current row keeps its highlight.
// `modelRow` is a row of the source model, not the position on screen after sorting.
kit::ui::CellStyle PaintGridCell(const kit::ui::DataGrid* grid, int modelRow, int column)
{
    kit::ui::CellStyle s;
    if (!grid || column < 0 || column >= grid->columnCount()) return s;
    const QAbstractItemModel* model = grid->sourceModel();
    if (!model) return s;
    const kit::ui::GridColumn c = grid->column(column);
    const QString field = c.fieldName.toUpper();

    // In the current row the cell with the focus gets the strong blue and the others the pale one.
    if (modelRow == grid->currentModelRow()) {
        const bool focused = grid->currentIndex().isValid() && grid->currentIndex().column() == column;
        s.background = focused ? QColor(0, 147, 221) : QColor(206, 219, 235);
        s.overSelection = true;
        if (field == QStringLiteral("TRADE_NAME")) {
            // Starts from the column's own font where it has one, so the underline is added
            // without losing that column's size or weight.
            QFont f = c.font ? *c.font : grid->font();
            f.setUnderline(true);
            s.font = f;
        }
    }

    const QList<QIcon>& images = gridImages();
    // Read before the column is examined because two columns depend on it: its own and the
    // additional-info one.
    const bool gnvls = truthOf(modelValue(model, modelRow, QStringLiteral("IS_GNVLS")));
    if (field == QStringLiteral("IS_GNVLS")) {
        // The text is hidden even when no icon is drawn, so the raw flag value never shows.
        s.hideText = true;
        if (gnvls && images.size() > 0) {
            s.icon = images[0];
            s.iconCentered = true;
        }
    } else if (isDopInfoColumn(c)) {
        s.hideText = true;
        const QString dop = modelValue(model, modelRow, QStringLiteral("DOP_INFO")).toString();
        if ((dop.contains(QStringLiteral("Ж")) || dop.contains(QLatin1Char('D')) || gnvls) && images.size() > 1)
            s.icon = images[1];
    }

    // Separator lines are tied to the object name GridPrice, so renaming that grid removes them.
    // DELIM 1 draws a red line under the whole row; DELIM 2 draws a blue one that skips three
    // columns; a model without DELIM gets none.
    if (grid->objectName() == QStringLiteral("GridPrice")) {
        const QVariant delim = modelValue(model, modelRow, QStringLiteral("DELIM"));
        const int d = delim.isValid() ? delim.toInt() : 0;
        if (d == 1) {
            s.bottomLine = QColor(215, 21, 12);
        } else if (d == 2 && field != QStringLiteral("TRADE_NAME") && field != QStringLiteral("IS_GNVLS")
                   && field != QStringLiteral("DOP_INFO")) {
            s.bottomLine = QColor(0, 0, 255);
        }
    }
    return s;
}

void InstallPaintGridCell(kit::ui::DataGrid* grid) { InstallPaintGridCell(grid, nullptr); }

// Lays the window's own style over the common one. Call it once the grid has its model, since the
// connections below go to the model present at that moment.
void InstallPaintGridCell(kit::ui::DataGrid* grid, kit::ui::CellStyleFn own)
{
    if (!grid) return;
    QPointer<kit::ui::DataGrid> g(grid);
    grid->setCellStyle([g, own = std::move(own)](int modelRow, int column) {
        if (!g) return kit::ui::CellStyle{};
        kit::ui::CellStyle s = PaintGridCell(g, modelRow, column);
        if (!own) return s;
        const kit::ui::CellStyle o = own(modelRow, column);
        // Only what `own` has set replaces the common style, so a window can change one colour and
        // keep the rest. The flags are joined with OR: `own` can switch hideText or overSelection
        // on, but not off.
        if (o.background) s.background = o.background;
        if (o.foreground) s.foreground = o.foreground;
        if (o.font) s.font = o.font;
        if (o.bottomLine) s.bottomLine = o.bottomLine;
        if (!o.icon.isNull()) {
            s.icon = o.icon;
            s.iconCentered = o.iconCentered;
        }
        s.hideText = s.hideText || o.hideText;
        s.overSelection = s.overSelection || o.overSelection;
        return s;
    });
    grid->setHideTitlesWhenEmpty(true);
    // An empty grid is disabled and loses its grid lines; both come back as soon as rows appear.
    auto update = [g] {
        if (!g) return;
        const bool rows = g->rowCount() > 0;
        g->setEnabled(rows);
        g->setShowGrid(rows);
    };
    QAbstractItemModel* m = grid->model();
    QObject::connect(m, &QAbstractItemModel::modelReset, grid, update);
    QObject::connect(m, &QAbstractItemModel::rowsInserted, grid, update);
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, grid, update);
    // The signals report later changes only, so the present row count has to be applied once by
    // hand.
    update();
}

// --- print menu ----------------------------------------------------------------------------

namespace {

// One set for the whole program. Any member may be empty, so the code here tests each function
// before calling it.
PrintMenuServices& services()
{
    static PrintMenuServices s;
    return s;
}

void unavailable(QWidget* parent)
{
    kit::ui::message({QStringLiteral("Сообщение"), reportEngineUnavailableText(), kit::ui::Icon::Warning,
                      kit::ui::Button::Ok, kit::ui::Button::None, parent});
}

// The path is worked out at the click, not when the menu is built, so it follows the current
// caption. A template deleted in the meantime is passed over silently.
void openTemplate(QWidget* form, const QString& programDir, const QString& name)
{
    if (!form) return;
    const QString file = PrintTemplateFile(programDir, PrintMenuCaption(form), name);
    if (!QFileInfo::exists(file)) return;
    if (services().openReport) services().openReport(form, file);
    else unavailable(form);
}

// Checks the name, asks before overwriting, checks that the service exists and only then creates
// the folder, so a refused or impossible download leaves the disk untouched.
void downloadTemplate(TDM& dm, QWidget* form, QMenu* popup, std::int64_t id, const QString& name)
{
    if (!form) return;
    const QString caption = PrintMenuCaption(form);
    // The catalogue's name becomes a file name: only a bare name may, never a path.
    if (!IsBareTemplateName(caption + QLatin1Char('_') + name)) {
        kit::ui::message({QStringLiteral("Сообщение"), QStringLiteral("Файл с отчетом не был загружен"),
                          kit::ui::Icon::Warning, kit::ui::Button::Ok, kit::ui::Button::None, form});
        return;
    }
    const QString target = PrintTemplateFile(dm.programDir(), caption, name);
    if (QFileInfo::exists(target)) {
        const kit::ui::Button b = kit::ui::message(
            {QStringLiteral("Вопрос"), QStringLiteral("Отчет с таким именем уже существует. Перезаписать?"),
             kit::ui::Icon::Question, kit::ui::Button::Yes | kit::ui::Button::No, kit::ui::Button::No, form});
        // Anything but an explicit Yes keeps the existing template; No is also the default button.
        if (b != kit::ui::Button::Yes) return;
    }
    if (!services().downloadPrintForm) {
        unavailable(form);
        return;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Three outcomes: no value for a failed connection, true for a stored file, false for a
    // download that yielded none. Only the last two are reported here.
    const std::optional<bool> done = services().downloadPrintForm(id, target);
    if (!done) return; // the connection failed and has said so
    if (*done) {
        // The clicked item belongs to the menu being rebuilt: rebuild once its signal is over.
        QPointer<QWidget> f(form);
        // The queued call tests both pointers again, as the window or its menu may be destroyed
        // before it runs.
        QPointer<QMenu> m(popup);
        if (popup)
            QMetaObject::invokeMethod(
            popup, [&dm, f, m] { if (f && m) BuildPrintMenu(dm, f, m); }, Qt::QueuedConnection);
        kit::ui::message({QStringLiteral("Сообщение"), QStringLiteral("Файл с отчетом успешно загружен"),
                          kit::ui::Icon::Information, kit::ui::Button::Ok, kit::ui::Button::None, form});
    } else {
        kit::ui::message({QStringLiteral("Сообщение"), QStringLiteral("Файл с отчетом не был загружен"),
                          kit::ui::Icon::Warning, kit::ui::Button::Ok, kit::ui::Button::None, form});
    }
}

} // namespace

// Replaces the whole set at once. Menus already built pick up the new functions, because their
// actions look the services up at the click.
void SetPrintMenuServices(const PrintMenuServices& s) { services() = s; }
PrintMenuServices& printMenuServices() { return services(); }

QString formCatalogueUnavailableText()
{
    return QStringLiteral("Список форм для загрузки недоступен в этой версии программы: окна каталога печатных форм "
                          "пока нет.");
}

QString reportEngineUnavailableText()
{
    return QStringLiteral("Модуль отчетов в этой версии программы недоступен: печать, загрузка и редактирование "
                          "шаблонов отчетов не выполняются.");
}

// Only joins the parts: caption "Прайс" and name "Основной" give Forms/Прайс_Основной.fr3 under
// the program folder. A name from the catalogue must pass IsBareTemplateName first.
QString PrintTemplateFile(const QString& programDir, const QString& caption, const QString& name)
{
    return QDir(programDir).filePath(QStringLiteral("Forms/") + caption + QLatin1Char('_') + name
                                     + QStringLiteral(".fr3"));
}

// The caption is the key that ties templates to a window, on disk and in the catalogue. A window
// whose title varies needs a fixed printCaption property, or its templates will not be found under
// the new title.
QString PrintMenuCaption(const QWidget* form)
{
    if (!form) return {};
    const QVariant own = form->property("printCaption");
    return own.isValid() && !own.toString().isEmpty() ? own.toString() : form->windowTitle();
}

// Refuses blank names, path separators, colons, NUL and two dots in a row: "Отчет 1.2" passes,
// "../x" and "a..b" do not. downloadTemplate tests the caption and name joined, so a slash in the
// window's caption blocks the download too.
bool IsBareTemplateName(const QString& name)
{
    const QString n = name.trimmed();
    return !n.isEmpty() && !n.contains(QLatin1Char('/')) && !n.contains(QLatin1Char('\\')) && !n.contains(QLatin1String(".."))
           && !n.contains(QLatin1Char(':')) && !n.contains(QChar(0));
}

// Can be called again on the same menu, since it first removes what an earlier build added. The
// actions keep `dm` by reference, so it must outlive the menu.
void BuildPrintMenu(TDM& dm, QWidget* form, QMenu* popup)
{
    if (!form || !popup) return;
    if (qstrcmp(form->metaObject()->className(), "TfrmAssortimentPoint") != 0) {
        popup->clear();
    } else {
        // The stock browser keeps its own items; the print items of the last build go.
        for (QAction* a : popup->actions())
            if (a->property("printMenuItem").toBool()) {
                // The action leaves the menu at once but is deleted later, because the rebuild may
                // have been started from a click on one of these items.
                popup->removeAction(a);
                a->deleteLater();
            }
    }
    // Counted after the clean-up and before anything is added, so every action from this index on
    // belongs to this build.
    const int ownItems = int(popup->actions().size());
    const QString caption = PrintMenuCaption(form);
    const QString programDir = dm.programDir();
    QPointer<QWidget> f(form);
    QPointer<QMenu> menu(popup);

    // Local templates of this window.
    const QString prefix = caption + QLatin1Char('_');
    const QStringList files = QDir(QDir(programDir).filePath(QStringLiteral("Forms")))
                                  .entryList({prefix + QStringLiteral("*.fr3")}, QDir::Files | QDir::Hidden | QDir::System,
                                             QDir::Name);
    for (const QString& file : files) {
        // Strips the caption prefix and the four characters of ".fr3": "Прайс_Основной.fr3" is
        // listed as "Основной".
        const QString name = file.mid(prefix.size()).chopped(4);
        popup->addAction(name, popup, [f, programDir, name] { openTemplate(f, programDir, name); });
    }

    popup->addSeparator();
    QMenu* ready = popup->addMenu(QStringLiteral("Формы готовые к загрузке"));
    // The submenu stays disabled until the catalogue yields its first row, so an empty one cannot
    // be opened.
    ready->menuAction()->setEnabled(false);
    for (const FormScriptRow& row : dm.FormList(caption)) {
        // Catalogue names are expected to start with the same caption prefix as the files; it is
        // cut off by length, without a comparison, and PrintTemplateFile puts it back.
        const QString name = row.name.mid(prefix.size());
        QAction* a = ready->addAction(name);
        a->setData(QVariant::fromValue<qlonglong>(row.id));
        const std::int64_t id = row.id;
        QObject::connect(a, &QAction::triggered, popup, [&dm, f, menu, id, name] {
            kit::ui::guarded([&] { downloadTemplate(dm, f, menu, id, name); }, f);
        });
        ready->menuAction()->setEnabled(true);
    }

    popup->addAction(QStringLiteral("Открыть список форм для загрузки"), popup, [f] {
        if (services().openFormCatalogue) kit::ui::guarded(services().openFormCatalogue, f);
        else
            kit::ui::message({QStringLiteral("Сообщение"), formCatalogueUnavailableText(), kit::ui::Icon::Warning,
                              kit::ui::Button::Ok, kit::ui::Button::None, f});
    });
    popup->addSeparator();
    popup->addAction(QStringLiteral("Редактор отчетов"), popup, [&dm, f, menu] {
        if (!f) return;
        if (!services().designReport) {
            unavailable(f);
            return;
        }
        kit::ui::guarded([&] { services().designReport(f); }, f);
        // The editor may have made the window's first template: rebuild once the click is over.
        if (menu)
            QMetaObject::invokeMethod(
                menu, [&dm, f, menu] { if (f && menu) BuildPrintMenu(dm, f, menu); }, Qt::QueuedConnection);
    });
    const QList<QAction*> all = popup->actions();
    // Tags everything just added, separators and the submenu's action included, so the next build
    // can tell these from the window's own items.
    for (int i = ownItems; i < all.size(); ++i) all[i]->setProperty("printMenuItem", true);
}

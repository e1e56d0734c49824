// Small services of the central data module that many windows share: chain-wide ids and the
// next incoming-invoice number, named look-ups, the text routines that turn goods names and
// search boxes into search texts and filter clauses, the page cutter used by list uploads, the
// shared cell painter and title-click sort of list grids, and the print menu of document and
// list windows.
//
// They are free functions over the data module, so windows, tests and benchmarks call them
// without touching the module's own state.
#pragma once

#include "kit/fb/database.h"
#include "kit/ui/data_grid.h"

#include <QBuffer>
#include <QDate>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;
class TDM;
class TXMLItem;

// --- ids and numbers -----------------------------------------------------------------------

// The next id of the block reserved on the server for documents exchanged with the chain
// (GEN_CUR_ID_FROM_SERVER). The caller has made sure a block is reserved.
std::int64_t NextServerId(TDM& dm);

// How incoming invoices are renumbered (Params/"Перенумерация накладных").
enum class InvoiceRenumbering { WholePeriod = 0, Yearly = 1, Monthly = 2 };

// The period of the renumbering choice that holds `today`: 01.01.2000-31.12.2999 for the whole
// period, the current year, or the current month. Unknown choices count as the whole period.
std::pair<QDate, QDate> InvoiceNumberPeriod(int renumbering, const QDate& today);

// The number of a new incoming invoice: the largest whole-number NUM_DOC of TBL_PRIHOD_DOC
// dated within the period, plus one ("1" when there is none). Texts that are no whole number
// are skipped.
QString NextInvoiceNumber(TDM& dm, int renumbering, const QDate& today = QDate::currentDate());
// The same read in the caller's transaction (a command that writes the invoice in it).
QString NextInvoiceNumber(kit::fb::Transaction& tr, int renumbering, const QDate& today = QDate::currentDate());

// --- look-ups ------------------------------------------------------------------------------

// NAME_POINT of the trading point with that id; empty when there is none.
QString GetPointName(TDM& dm, const QString& pointId);
// SEND_ZAKAZ_PARAMS of the distributor: the extra parameters of its order connector.
QString GetDistribSendParams(TDM& dm, std::int64_t distribId);
// The source text of a stored script (TBL_SCRIPTS.SRC); empty when there is no such row.
QString GetScriptSource(TDM& dm, std::int64_t scriptId);
// Writes the source text of a stored script as a bound parameter, so a text of any length
// and with any characters is stored as it is.
void SaveScriptSource(TDM& dm, std::int64_t scriptId, const QString& source);

// --- text routines -------------------------------------------------------------------------

// The search text a price-list search starts from for a goods name: the name's first word
// (with the numbers that lead it) followed by at most two numbers among its words 2 to 19.
// "Аспирин-500 таб 20" -> "Аспирин 500 20".
QString TradeNameToSearchText(const QString& tradeName);

// A search box text made fit for CONTAINING: trimmed; ' " / \ - become blanks; runs of blanks
// become one blank.
QString CleanSearchText(const QString& text);

// " AND <field> CONTAINING '<word>' " for each word of the text split at the separator (two
// separators in a row give an empty word). The words are written as quoted SQL literals, so
// an apostrophe in the text stays inside its literal. `field` is the caller's own field name,
// never user text.
QString BuildContainsFilter(const QString& field, const QString& text, QChar separator = QLatin1Char(' '));

// The text of the item's first child of that name (compared without regard to case), decoded
// from Windows-1251; the default when there is no such child.
QString XmlChildValueDef(const TXMLItem* item, const QString& childName, const QString& def = QString());

// Lines (page-1)*pageSize to page*pageSize-1 of the list (fewer on the last page) as
// Windows-1251 text, each line ended by CR LF, in a buffer open for reading at position 0.
// A page past the end gives an empty buffer. Throws std::invalid_argument for a page or page
// size below 1 and kit::CodepageError for a line Windows-1251 cannot write.
std::unique_ptr<QBuffer> GetListPage(const QStringList& list, int page, int pageSize);

// --- grid handlers -------------------------------------------------------------------------

// The window classes that sort by re-querying (the price list, the current order) implement
// this; GridTitleSort hands title clicks of their grids to it.
class IGridSortOrderOwner {
public:
    virtual ~IGridSortOrderOwner() = default;
    // `before` is the clicked column's sort marker before the click.
    virtual void SetSortOrder(const QString& fieldName, kit::ui::SortMarker before, bool reopen) = 0;
};

// The title-click handler installed on every grid whose layout is applied. A grid inside a
// window that implements IGridSortOrderOwner passes the click to it; any other grid sorts on
// the clicked column alone, ascending on the first click, then descending and ascending in
// turn, and clears the other columns' markers. Returns true when it handled the click itself.
bool GridTitleSort(kit::ui::DataGrid* grid, int column, Qt::KeyboardModifiers modifiers = {});
void InstallGridTitleSort(kit::ui::DataGrid* grid);

// The grid pictures of the main window: 0 the vital-drug mark, 1 the additional-information
// mark. Until the main window sets them, the shared painter draws no pictures.
void SetGridImages(const QList<QIcon>& images);
QList<QIcon> GridImages();

// The shared cell painter of the price and stock grids, as a cell style: the current row in
// RGB(206,219,235) and its focused cell in RGB(0,147,221), the goods name of the current row
// underlined, the vital-drug and additional-information pictures, and on the grid "GridPrice"
// the separator lines of DELIM. Model values are found by field name.
kit::ui::CellStyle PaintGridCell(const kit::ui::DataGrid* grid, int modelRow, int column);
// Installs the painter; the grid is then enabled exactly when it holds rows and, while empty,
// shows only its grey no-data text without titles or lines.
void InstallPaintGridCell(kit::ui::DataGrid* grid);
// The same with a window's own cell style laid over the shared one: what `own` sets wins
// (colours, font, line, icon), and a hidden text stays hidden.
void InstallPaintGridCell(kit::ui::DataGrid* grid, kit::ui::CellStyleFn own);

// The model column of a field (header data Qt::UserRole, then Qt::DisplayRole, without regard
// to case); -1 when the model has none.
int ModelFieldColumn(const QAbstractItemModel* model, const QString& fieldName);

// --- print menu ----------------------------------------------------------------------------

// What the print menu's commands call. The report engine and the template catalogue are
// supplied by other parts of the program; a command whose service is missing says so.
struct PrintMenuServices {
    // Opens the template file in the window's report preview.
    std::function<void(QWidget* form, const QString& templateFile)> openReport;
    // Puts a template of the window out without the print menu (labels, price tags): in the
    // preview, or printed on the named printer (empty: the default) with or without the
    // printer dialog. Returns whether it was shown or printed.
    std::function<bool(QWidget* form, const QString& templateFile, bool preview, bool printerDialog,
                       const QString& printerName)>
        outputReport;
    // Opens the window's first report in the report designer.
    std::function<void(QWidget* form)> designReport;
    // Opens a template file of the window in the report designer (modal), with the window's
    // datasets and variables.
    std::function<void(QWidget* form, const QString& templateFile)> designTemplate;
    // Downloads catalogue template `id` to `target` through the exchange module. nullopt when
    // the connection failed (the connection step has said why), else whether it was stored.
    std::function<std::optional<bool>(std::int64_t id, const QString& target)> downloadPrintForm;
    // Activates or opens the template catalogue tab.
    std::function<void()> openFormCatalogue;
};
void SetPrintMenuServices(const PrintMenuServices& services);
PrintMenuServices& printMenuServices();

// What a print-menu command says while the report engine is missing.
QString reportEngineUnavailableText();

// What "Открыть список форм для загрузки" says while the program has no catalogue window.
QString formCatalogueUnavailableText();

// The caption a window's templates are keyed by: its "printCaption" property when set (a
// window whose title carries a number, "Накладная №12", sets "Накладная"), else its title.
QString PrintMenuCaption(const QWidget* form);
// A template name fit to be a file name: no folder separators, "..", drive colon.
bool IsBareTemplateName(const QString& name);

// The report template file of a window's menu item: <program>/Forms/<caption>_<name>.fr3.
QString PrintTemplateFile(const QString& programDir, const QString& caption, const QString& name);

// Rebuilds the window's print popup: the local templates of the window's caption, "-", the
// disabled (until it has rows) "Формы готовые к загрузке" with the catalogue templates
// (action data = catalogue id), "Открыть список форм для загрузки", "-", "Редактор отчетов".
// The stock browser (TfrmAssortimentPoint) keeps its own items and gets these appended; the
// items of an earlier build are replaced, never appended again.
void BuildPrintMenu(TDM& dm, QWidget* form, QMenu* popup);

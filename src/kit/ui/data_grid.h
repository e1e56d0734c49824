// The data grid of every list window: a table view over any item model with columns bound
// to fields, multi-level titles, display formats, check boxes, footers, edit buttons, title
// sorting, row and cell colours, in-place editing with hooks, copy, CSV export and printing.
//
// Rows: the grid shows the owner's model (setModel) row for row. When the grid sorts by itself
// (no sort handler), a sort proxy stands between them; every callback and accessor that says
// "model row" means the row of the owner's model, "view row" the row as shown.
//
// Columns: a column binds to a field name, resolved through the model's horizontal header data
// with Qt::UserRole and then Qt::DisplayRole (case-insensitive), or to a model column index. A
// column whose field the model lacks shows nothing. Grid columns are the view's logical columns;
// their shown order is the header's visual order.
#pragma once

#include "kit/text/decimal.h"
#include "kit/ui/data_grid_format.h"

#include <QAction>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QPrinter;

namespace kit::ui {

enum class FooterKind { None, Sum, Average, Count, Text };
enum class SortMarker { None, Ascending, Descending };

// A small button drawn at the right of every cell of its column. A click makes the cell current,
// then triggers the action (when set) and calls onClick with the model row (when set).
struct EditButton {
    QIcon icon;
    QString text;  // shown when there is no icon; "…" when both are empty
    QString hint;  // tool tip
    QPointer<QAction> action;
    std::function<void(int modelRow)> onClick;
};

struct GridColumn {
    QString fieldName;     // bound by name when not empty
    int modelColumn = -1;  // bound by index when fieldName is empty
    QString title;         // "|" separates the levels: "Цена|Мин"
    QString displayFormat; // "#,##0.00", "0.000", "dd.mm.yyyy hh:nn", ...
    int width = 64;
    bool visible = true;
    bool readOnly = false;
    Qt::Alignment alignment = {}; // none: numbers right, the rest left
    std::optional<QFont> font;    // none: the grid font
    QColor fontColor;             // invalid: the palette's text colour
    bool verticalTitle = false;   // the bottom title level is written bottom-up
    bool titleBold = false;       // the bottom title level in bold
    bool checkBoxes = false;      // boolean or integer values shown and toggled as check boxes
    bool toolTips = false;        // the cell text as tool tip
    FooterKind footer = FooterKind::None;
    QString footerText;    // the text of a FooterKind::Text footer
    QString footerFormat;  // empty: displayFormat
    QList<EditButton> editButtons;
    QVariant tag;          // free for the owner
};

// A read-only column bound to a field: what the list windows show.
GridColumn ReadOnlyColumn(const QString& field, const QString& title, int width, const QString& displayFormat = {});

// The same from the literals the list windows declare their columns with (field and format in
// Latin-1, title in UTF-8): `constexpr auto& col = kit::ui::ReadOnlyColumnOf;` then
// col("PRICE_ROZN", "Цена", 70, "0.00").
struct ReadOnlyColumnMaker {
    GridColumn operator()(const char* field, const char* title, int width, const char* displayFormat = "") const
    {
        return ReadOnlyColumn(QString::fromLatin1(field), QString::fromUtf8(title), width,
                              QString::fromLatin1(displayFormat));
    }
};
inline constexpr ReadOnlyColumnMaker ReadOnlyColumnOf{};

// Colours and font for a row or a cell; unset parts leave what is there. On selected rows the
// selection colours win unless overSelection is set.
struct CellStyle {
    std::optional<QColor> background;
    std::optional<QColor> foreground;
    std::optional<QFont> font;
    std::optional<QColor> bottomLine; // a 1-pixel line along the bottom edge of the cell
    QIcon icon;                       // 16 pixels, left of the text or centred
    bool iconCentered = false;
    bool hideText = false;
    bool overSelection = false;
};
using RowStyleFn = std::function<CellStyle(int modelRow)>;
using CellStyleFn = std::function<CellStyle(int modelRow, int column)>;

struct SortKey {
    int column = -1; // grid column
    Qt::SortOrder order = Qt::AscendingOrder;
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

// One edited value on its way to the model. A before-post hook may change `value`, or refuse it
// by returning false (the model keeps the old value).
struct EditEvent {
    int modelRow = -1;
    int column = -1;
    QString fieldName;
    QVariant oldValue;
    QVariant value;
};

// What the grid-layout code reads and applies per column.
struct ColumnState {
    QString fieldName;
    QString title;
    int width = 64;
    bool visible = true;
    int position = 0; // shown position (visual index), 0-based
};

enum class CsvEncoding { Utf8Bom, Windows1251 };

class DataGrid : public QTableView {
    Q_OBJECT
public:
    // The raw model value of a cell, as the grid model's data role.
    static constexpr int RawValueRole = Qt::UserRole + 1;
    enum class SortCycle { AscendingDescending, AscendingDescendingNone };

    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // The owner's model. model() is the grid's own presentation model over it.
    void setModel(QAbstractItemModel* model) override;
    QAbstractItemModel* sourceModel() const;

    // --- columns -----------------------------------------------------------------------------
    int addColumn(const GridColumn& column);  // returns its index
    void setColumns(const QList<GridColumn>& columns);
    void removeColumn(int column);
    void clearColumns();
    int columnCount() const;
    // The description with the present width and visibility.
    GridColumn column(int column) const;
    void updateColumn(int column, const GridColumn& description);
    int findColumn(const QString& fieldName) const; // -1 when none
    int boundModelColumn(int column) const;         // -1 when the field is not in the model
    void setColumnVisible(int column, bool visible);
    bool isColumnVisible(int column) const;
    int columnPosition(int column) const;           // shown position
    void moveColumn(int column, int position);
    QList<ColumnState> columnStates() const;
    // Applies states to the columns of the same field name (in order; a state without field
    // name applies to the column of its index). Positions are applied in the states' order.
    void applyColumnStates(const QList<ColumnState>& states);

    // --- appearance --------------------------------------------------------------------------
    void setUniformRowHeight(int pixels); // every row; the rows never size to contents
    int uniformRowHeight() const;
    void setRowColors(const QColor& even, const QColor& odd); // odd = 1st, 3rd, ... shown row
    QColor evenRowColor() const { return m_evenColor; }
    QColor oddRowColor() const { return m_oddColor; }
    void setRowStyle(RowStyleFn fn);
    void setCellStyle(CellStyleFn fn);
    // Resolved style of a shown cell: row colours, column font, then row and cell callbacks.
    CellStyle cellStyle(int viewRow, int column) const;
    void setNoDataText(const QString& text);
    QString noDataText() const { return m_noDataText; }
    void setHideTitlesWhenEmpty(bool hide);
    void setNumberSymbols(const NumberSymbols& symbols);
    NumberSymbols numberSymbols() const { return m_symbols; }
    // A menu opened by a right click on the titles (the grid's settings menu).
    void setTitleMenu(QMenu* menu);
    QMenu* titleMenu() const { return m_titleMenu; }
    int titleLevels() const; // rows of title bands of the visible columns
    // The shown columns share the grid's free width; each keeps at least its own width (the
    // one set by the owner, a layout or the user), which layouts read back. No column added
    // then is narrower than its title (titleMinimumWidth).
    void setFillWidth(bool fill);
    bool fillWidth() const { return m_fillWidth; }
    // The narrowest width at which a column's title is shown whole (wrapped at blanks, beside
    // the sort marker). 0 for vertical titles.
    int titleMinimumWidth(int column) const;

    // --- rows and values ---------------------------------------------------------------------
    int rowCount() const;
    int modelRow(int viewRow) const;
    int viewRow(int modelRow) const;
    QVariant value(int viewRow, int column) const; // raw model value
    QString displayText(int viewRow, int column) const;
    QList<int> selectedModelRows() const; // in shown order
    int currentModelRow() const;          // -1 when none
    void fetchAll();                      // fetches every row of a lazy model

    // --- sorting -----------------------------------------------------------------------------
    void setSortCycle(SortCycle cycle) { m_sortCycle = cycle; }
    SortCycle sortCycle() const { return m_sortCycle; }
    // The owner re-queries (ORDER BY) with these keys; without a handler the grid sorts itself.
    using SortHandler = std::function<void(const QList<SortKey>& keys)>;
    void setSortHandler(SortHandler handler);
    // Takes over title clicks completely when it returns true (markers untouched).
    using TitleClickHandler = std::function<bool(int column, Qt::KeyboardModifiers modifiers)>;
    void setTitleClickHandler(TitleClickHandler handler);
    // What a click on a column title does (Ctrl adds the column to a multi-column sort).
    void clickTitle(int column, Qt::KeyboardModifiers modifiers = {});
    QList<SortKey> sortKeys() const { return m_sortKeys; }
    // Sets the markers; with apply the rows are sorted as a title click would.
    void setSortKeys(const QList<SortKey>& keys, bool apply = false);
    SortMarker sortMarker(int column) const;

    // --- footers -----------------------------------------------------------------------------
    bool hasFooter() const;
    // Totals from the owner (a SUM query) instead of the grid's own; nullopt keeps the grid's.
    // Only columns with a footer kind show a footer (FooterKind::Text for a text of the owner's).
    // Footers are summed once per model reset or change (rows appended by a fetch are added),
    // never while painting.
    using FooterProvider = std::function<std::optional<QString>(int column)>;
    void setFooterProvider(FooterProvider provider);
    void setFooterText(int column, const QString& text); // for FooterKind::Text
    void refreshFooters();                                // recomputes now
    QString footerText(int column) const;                 // recomputes first when out of date
    std::optional<kit::Decimal> footerValue(int column) const; // sum, average or count

    // --- editing -----------------------------------------------------------------------------
    using BeforePostHook = std::function<bool(EditEvent& edit)>;
    void setBeforePostHook(BeforePostHook hook);
    using ColumnExitHook = std::function<void(int modelRow, int column)>;
    void setColumnExitHook(ColumnExitHook hook);
    // Told of a typed text the column cannot hold (letters in a number, a date that is none); the
    // cell keeps its value. The hook runs inside the editor's commit: a message is best shown
    // after it (a queued call).
    using EditRefusedHook = std::function<void(const EditEvent& edit)>;
    void setEditRefusedHook(EditRefusedHook hook);
    void setGridReadOnly(bool readOnly);
    bool isGridReadOnly() const { return m_readOnly; }
    // A cell editor is open.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    // Posts what an open cell editor holds (as Enter would) and closes it; a command that
    // reloads or replaces the model calls it first, so that a typed value is never dropped.
    // False when the value was refused (not converted, or refused by the before-post hook).
    bool commitEdit();
    // Writes a value as an edit would (conversion, read-only rules, hooks). False when refused.
    bool setValue(int viewRow, int column, const QVariant& value);
    // Flips a check-box cell. False when refused or not a check-box cell.
    bool toggleCheck(int viewRow, int column);

    // --- output ------------------------------------------------------------------------------
    QString selectionText() const; // selected cells, tab-separated, shown columns and order
    void copySelection() const;
    // The shown columns in shown order, the display texts of all rows, a title line and a
    // footer line when there are footers; ';' separated, CR LF line ends.
    bool exportCsv(QIODevice& device, CsvEncoding encoding);
    bool exportCsv(const QString& path, CsvEncoding encoding, QString* error = nullptr);
    // Prints what the grid shows, scaled down to the page width, titles on every page and the
    // footer at the end. An empty title prints no caption.
    void renderToPrinter(QPrinter* printer, const QString& title = QString());
    bool renderToPdf(const QString& path, const QString& title = QString());

signals:
    // After a title click changed the sort: the new keys and the clicked column's markers.
    void sortChanged(const QList<kit::ui::SortKey>& keys);
    void titleClicked(int column, kit::ui::SortMarker before, kit::ui::SortMarker after);
    void editButtonClicked(int column, int button, int modelRow);
    void footersChanged();

protected:
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class GridModel;
    friend class GridDelegate;
    friend class GridHeader;
    friend class GridFooter;
    struct Footer {
        kit::Decimal sum;
        qint64 count = 0;
        bool valid = true;
        QString text;
    };
    struct Column {
        GridColumn desc;
        int base = 64;   // the column's own width, before fitting adds a share of free width
        int bound = -1;
        QStringList titleParts;
    };

    void resolveBindings();
    void rebuildChain();
    void applyDefaultSort();
    void applySort();
    void onSourceRowsInserted(int first, int last);
    void markFootersDirty();
    void recomputeFooters() const;
    void updateFooterTexts() const;
    void updateEmptyState();
    void syncColumnsToHeader();
    void fitColumns();
    QModelIndex chainIndex(int viewRow, int column) const;
    QVariant chainValue(int viewRow, int column) const;
    bool commitValue(int viewRow, int column, QVariant value);
    bool isCellEditable(int viewRow, int column) const;
    QString cellText(int viewRow, int column) const;
    QString copiedText(int viewRow, int column) const;   // the text Ctrl+C puts for a cell
    void renderPages(QPainter& painter, const QSizeF& page, double deviceDpi, const std::function<void()>& newPage,
                     const QString& title);
    void clickEditButton(int viewRow, int column, int button);
    QList<int> shownColumns() const;
    int titleLineHeight() const;
    int titleHeight() const;

    QPointer<QAbstractItemModel> m_source;
    class SortProxy* m_sortProxy = nullptr;
    class GridModel* m_gridModel = nullptr;
    class GridHeader* m_header = nullptr;
    class GridFooter* m_footer = nullptr;
    class GridDelegate* m_delegate = nullptr;
    QList<Column> m_columns;
    QColor m_evenColor;
    QColor m_oddColor;
    RowStyleFn m_rowStyle;
    CellStyleFn m_cellStyle;
    QString m_noDataText;
    bool m_hideTitlesWhenEmpty = false;
    NumberSymbols m_symbols;
    QPointer<QMenu> m_titleMenu;
    SortCycle m_sortCycle = SortCycle::AscendingDescendingNone;
    SortHandler m_sortHandler;
    TitleClickHandler m_titleClickHandler;
    QList<SortKey> m_sortKeys;
    FooterProvider m_footerProvider;
    mutable QList<Footer> m_footers;
    mutable bool m_footersDirty = true;
    bool m_footerRecomputeQueued = false;
    BeforePostHook m_beforePost;
    bool m_commitRefused = false;   // the last edit posted through commitEdit was refused
    EditRefusedHook m_editRefused;
    ColumnExitHook m_columnExit;
    bool m_readOnly = false;
    bool m_inGeometryUpdate = false;
    bool m_rowHeightSet = false;
    bool m_fillWidth = false;
    bool m_fitting = false;
};

} // namespace kit::ui

Q_DECLARE_METATYPE(kit::ui::SortKey)

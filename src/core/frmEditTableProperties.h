// The grid layout editor ("Настройка таблицы" of a grid's settings menu) and the keeper of the
// current layout: the last document produced for any grid.
//
// The editor shows the layout's root values (double row height, font, font size, colours) and
// a working table with one row per column; "ОК" builds a new document from them and applies it
// to the grid at once. The document reaches the database when the window next stores its grid.
#pragma once

#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <QColor>
#include <QPointer>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QStyledItemDelegate;

// One row of the working table.
struct LayoutColumnRow {
    int numColumn = 0;                 // NUM_COLUMN, from 1
    QString nameField;                 // NAME_FIELD
    QString captionColumn;             // CAPTION_COLUMN
    int widthColumn = 40;              // WIDTH_COLUMN
    bool visibleColumn = true;         // VISIBLE_COLUMN
    bool isReadOnly = true;            // IS_READ_ONLY
    qint64 colorFont = 0;              // COLOR_FONT
    QString nameFont = QStringLiteral("Times New Roman"); // NAME_FONT
    int sizeFont = 11;                 // SIZE_FONT
    bool fontIsBold = true;            // FONT_IS_BOLD
    bool fontIsItalic = true;          // FONT_IS_ITALIC
    int countEditButtons = 0;          // COUNT_EDIT_BUTTONS
    QString additionalButtons = QStringLiteral(","); // ADDITIONAL_BUTTONS: ",ActA,ActB,"
    bool checkBoxes = true;            // CHECK_BOXES
    bool sumByColumn = false;          // SUM_BY_COLUMN
    QString displayFormat;             // DISPLAY_FORMAT
};

class TfrmEditTableProperties : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmEditTableProperties(QWidget* parent = nullptr);

    // The grid's present state as a layout document; it becomes the current layout and, when
    // `out` is given, is copied there too.
    QStringList GridLayoutToXml(const kit::ui::DataGrid* grid, QStringList* out = nullptr);
    // Applies a document (none: the grid's own) to the grid and builds the popup.
    void ApplyGridLayout(QMenu* popup, const QStringList* lines, kit::ui::DataGrid* grid);
    // The handler of the popup item "Настройка таблицы": edits the popup's grid.
    void EditGridLayout(QMenu* popup);

    const QStringList& currentLayout() const { return m_current; }

    // --- the editing, for the window and for tests ----------------------------------------
    // Fills the controls and the working table from a document; `grid` decides check boxes.
    void loadLayout(const QStringList& lines, const kit::ui::DataGrid* grid);
    // The document the window's values and rows make (what "ОК" applies).
    QStringList buildLayout() const;
    QList<LayoutColumnRow> rows() const;
    void setRow(int index, const LayoutColumnRow& row);
    int currentRow() const;

    // The font name, size and colour of the window; a change also changes every row that
    // held the previous value.
    void setFontName(const QString& name);
    void setFontSize(int size);
    void setFontColor(const QColor& color);
    QString fontName() const;
    int fontSize() const;
    QColor fontColor() const { return m_fontColor; }
    QColor evenColor() const { return m_evenColor; }
    QColor oddColor() const { return m_oddColor; }
    void setEvenColor(const QColor& c) { m_evenColor = c; }
    void setOddColor(const QColor& c) { m_oddColor = c; }
    bool doubleRowHeight() const;
    // The title buttons "Шрифт|Наименование", "Шрифт|Цвет", "Шрифт|Размер": every row takes
    // the window's value.
    void applyFontNameToAll();
    void applyFontColorToAll();
    void applyFontSizeToAll();
    // The ellipsis of "Доп. кнопки": TfrmListActions with the row's names; "Применить" stores
    // the ticked actions in the row.
    void chooseButtons(int row);

    // The pick list of "Поле данных": the field names of the grid's model.
    void setFieldPickList(const kit::ui::DataGrid* grid);
    QStringList fieldPickList() const;

    kit::ui::DataGrid* columnsGrid() const { return m_grid; }
    QComboBox* fontBox() const { return m_font; }
    QSpinBox* sizeBox() const { return m_size; }
    QCheckBox* doubleHeightBox() const { return m_double; }

private:
    void pickColor(QColor& color, QPushButton* box, bool isFont);
    void paintBox(QPushButton* box, const QColor& c);
    void onFontNameChanged(const QString& name);
    void onFontSizeChanged(int size);
    void appendRow(const LayoutColumnRow& row);

    QStringList m_current;
    QString m_gridName;
    QString m_prevFontName;
    int m_prevFontSize = 10;
    QColor m_fontColor;
    QColor m_prevFontColor;
    QColor m_evenColor;
    QColor m_oddColor;
    bool m_loading = false;

    QCheckBox* m_double;
    QSpinBox* m_size;
    QComboBox* m_font;
    QPushButton* m_fontColorBox;
    QPushButton* m_evenBox;
    QPushButton* m_oddBox;
    QStandardItemModel* m_model;
    kit::ui::DataGrid* m_grid;
    QStyledItemDelegate* m_fieldPick;
};

// The one editor of the run.
TfrmEditTableProperties& frmEditTableProperties();
// The popup item's handler: frmEditTableProperties().EditGridLayout(popup).
void EditGridLayout(QMenu* popup);

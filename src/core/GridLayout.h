// Grid layouts: what a list window's grid looks like (columns, titles, widths, formats, fonts,
// colours, check boxes, sums, extra cell buttons), kept as an XML document per computer and
// per grid in TBL_GRID_PARAMS, applied when the window opens and stored when it closes.
//
// A layout document (Windows-1251 XML written by TECXMLParser):
//   <GridName ДвойнаяВысотаСтроки="0" КоличествоКолонок="2" РазмерШрифта="10" Шрифт="..."
//             Цвет_шрифта="0" Цвет_четных_строк="13488336" Цвет_нечетных_строк="16777215">
//     <Column_0><Видимость_колонки>1</Видимость_колонки><Наименование_поля>NAME</...>...</Column_0>
//   </GridName>
// Colours are 32-bit colour values 0x00BBGGRR. Applying takes the column elements in document
// order whatever their names; a missing element takes its default.
//
// Row height: the layout knows two heights. "Single" is written as row height 4 and means the
// grid's own one-line height; "double" is the font size + 12 and is shown at least two text
// lines high. gridRowHeight() gives the layout's value, never the pixels.
#pragma once

#include "kit/ui/data_grid.h"

#include <QMenu>
#include <QString>
#include <QStringList>

#include <functional>

class TDM;
class TXMLItem;

// Header data roles a model may answer for a field (horizontal header, per column):
// the field's type as a QMetaType id (int, bool, double, kit::Decimal, QString, ...) and its
// display width in characters. Without them the type is taken from the first row's value and
// the display width from the texts of the first rows.
inline constexpr int FieldTypeRole = Qt::UserRole + 2;
inline constexpr int FieldDisplayWidthRole = Qt::UserRole + 3;

enum class FieldKind { None, Boolean, Integer, Float, String, Other };
// The kind of the model field of that name; None when the model has no such field or its type
// cannot be told (no type role and no rows).
FieldKind gridFieldKind(const kit::ui::DataGrid* grid, const QString& fieldName);
// The display width in characters of the model field of that name; 0 when it has none.
int gridFieldDisplayWidth(const kit::ui::DataGrid* grid, const QString& fieldName);

// 32-bit colour values of the layout <-> QColor.
QColor colorFromValue(qint64 value);
qint64 colorValue(const QColor& color);

// The layout row height of the grid (4 single, anything of 5 or more double) and setting it.
int gridRowHeight(const kit::ui::DataGrid* grid);
void setGridRowHeight(kit::ui::DataGrid* grid, int height);

// The window that owns a grid: the nearest kit::ui::Form above it, else its top window.
QWidget* gridOwnerWindow(const kit::ui::DataGrid* grid);

// Text lines <-> document bytes. Lines are the CR LF lines of the Windows-1251 rendering,
// decoded to text.
QStringList layoutBytesToLines(const QByteArray& bytes);
QByteArray layoutLinesToBytes(const QStringList& lines);

// The grid's present state as a layout document, rendered into text lines.
QStringList GridLayoutXml(const kit::ui::DataGrid* grid);

// Applies a document to the grid (none: the grid's own present layout), installs the shared
// title sort, makes the popup the grid's settings menu and rebuilds its items. Nothing happens
// without a grid.
void ApplyGridLayoutLines(QMenu* popup, const QStringList* lines, kit::ui::DataGrid* grid);

// What a window re-adds after every layout applied to its grid (on load and from the layout
// editor): what a document does not carry, such as columns made per trading point, their
// sub-menu in the settings popup and the window's sort markers. One handler per grid; an
// empty function removes it.
void SetGridLayoutAppliedHandler(kit::ui::DataGrid* grid, std::function<void()> handler);

// The automatic widths of the settings menu: each column gets trunc(display width x grid
// width / (10 + sum of display widths)). A column without a model field counts 0 and keeps
// its width.
void AutoFitGridColumns(kit::ui::DataGrid* grid);

// The settings popup item for a column title: its caption after the last "|".
QString columnMenuCaption(const QString& title);
// Flips the visibility of every column titled `caption` or ending a level with "|caption".
void toggleGridColumns(kit::ui::DataGrid* grid, const QString& caption);
// The grid a settings popup belongs to (set by ApplyGridLayoutLines).
kit::ui::DataGrid* popupGrid(const QMenu* popup);

// The stored row's name: the window's class name (without namespace) + "_" + the grid's object
// name + suffix.
QString gridLayoutName(const QWidget* window, const kit::ui::DataGrid* grid, const QString& suffix);

// Reads the row of this computer and grid and applies it; without a row the grid's present
// layout is applied (the popup is built in both cases). A stored document that cannot be read,
// or that holds no column, is ignored like a missing row: the window keeps its own columns.
// Database errors reach the caller.
void LoadGridLayout(TDM& dm, QMenu* popup, QWidget* window, const QString& suffix, kit::ui::DataGrid* grid);
// Stores the grid's present layout in the row of this computer and grid (insert or update).
void SaveGridLayout(TDM& dm, QWidget* window, kit::ui::DataGrid* grid, const QString& suffix = QString());

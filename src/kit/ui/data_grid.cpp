/*
 * Shows an item model as a table with titles, sorting, totals, editing, copying and printing.
 * Values pass from the owner's model, through a SortProxy once a built-in sort has been asked for,
 * into GridModel, which maps grid columns to model columns for the delegate and the outputs. Edits
 * go back the same way: conversion, the owner's hook, then setData of the chained model. Changes
 * in that model return as signals, which GridModel repeats to the view and uses to refresh the
 * totals. View rows and model rows differ under the proxy; owner callbacks that take a row get
 * model rows.
 */
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"

#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStringEncoder>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <stdexcept>

namespace kit::ui {

namespace {

// The common read path for display, sorting, totals and output. The display value is asked for
// only when the edit value is invalid; an edit value that is valid but null is returned as it is,
// so a null stays a null.
QVariant rawOf(const QModelIndex& index)
{
    if (!index.isValid()) return QVariant();
    QVariant v = index.data(Qt::EditRole);
    if (!v.isValid()) v = index.data(Qt::DisplayRole);
    return v;
}

// This list settles three things: whether a check-box column shows a value as a box, how an edited
// text is parsed, and to which type a ticked box is converted before it is stored.
bool isIntegerType(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Values a check-box column shows as a box: booleans, integers and nulls.
bool isCheckable(const QVariant& v)
{
    return !v.isValid() || v.isNull() || v.metaType().id() == QMetaType::Bool || isIntegerType(v);
}

// Null counts as unticked and an integer other than 0 as ticked, so 2 and -1 both show a tick.
// Callers test isCheckable() first, which keeps texts and decimals away from toLongLong().
bool isTruthy(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return false;
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    return v.toLongLong() != 0;
}

// Orders two model values: nulls first, then numbers exactly, dates, and texts by the locale.
int compareValues(const QVariant& a, const QVariant& b)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    // Two nulls are equal, and a single null is the smaller one. SortProxy turns the sign round
    // for a descending key, so nulls then come last.
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    if (isNumericValue(a) && isNumericValue(b)) {
        // The decimal forms are compared when both values have one, because doubles cannot hold
        // every large integer or decimal fraction. If either gives none, both are compared as
        // doubles.
        const auto da = decimalFromVariant(a);
        const auto db = decimalFromVariant(b);
        if (da && db) return *da < *db ? -1 : (*db < *da ? 1 : 0);
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    const int ta = a.metaType().id(), tb = b.metaType().id();
    if ((ta == QMetaType::QDate || ta == QMetaType::QDateTime) && (tb == QMetaType::QDate || tb == QMetaType::QDateTime)) {
        // Date and time parts compared as they are: no time-zone look-up per comparison.
        auto parts = [](const QVariant& v) {
            // A plain date counts as midnight of that day, so a date column and a date-time column
            // can be mixed: 05.03.2024 equals 05.03.2024 00:00 and sorts before 05.03.2024 00:01.
            if (v.metaType().id() == QMetaType::QDate) return qMakePair(v.toDate(), QTime(0, 0));
            const QDateTime dt = v.toDateTime();
            return qMakePair(dt.date(), dt.time());
        };
        const auto x = parts(a), y = parts(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (ta == QMetaType::QTime && tb == QMetaType::QTime) {
        const QTime x = a.toTime(), y = b.toTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (ta == QMetaType::Bool && tb == QMetaType::Bool) return int(a.toBool()) - int(b.toBool());
    // Pairs that no branch above has taken, including values of two different kinds, are ordered
    // by their texts.
    return QString::localeAwareCompare(a.toString(), b.toString());
}

// Converts an edited value (a text from a line editor, usually) to the type the model holds.
std::optional<QVariant> convertForModel(const QVariant& oldValue, const QVariant& edited)
{
    // There are three outcomes to keep apart: a value to store, an invalid QVariant that stores
    // null, and nullopt, which refuses the text. A value that is not a text, such as one from a
    // date editor, passes unchanged.
    if (edited.metaType().id() != QMetaType::QString) return edited;
    const QString text = edited.toString();
    const QString t = text.trimmed();
    const bool oldIsDecimal = oldValue.metaType() == QMetaType::fromType<kit::Decimal>();
    const int oldType = oldValue.metaType().id();
    if (oldIsDecimal || isIntegerType(oldValue) || oldType == QMetaType::Double || oldType == QMetaType::Float
        || oldType == QMetaType::QDate || oldType == QMetaType::QDateTime || oldType == QMetaType::Bool) {
        // This applies to the listed types, for which an empty text is no value. A text cell is
        // not among them, so clearing it stores an empty string and not a null.
        if (t.isEmpty()) return QVariant(); // a cleared cell becomes null
    }
    if (oldIsDecimal) {
        if (auto d = kit::Decimal::tryParse(t)) return QVariant::fromValue(*d);
        return std::nullopt;
    }
    if (isIntegerType(oldValue)) {
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        if (!ok) return std::nullopt;
        // Parsed as 64 bits and then converted to the cell's own type, so that an int cell gets an
        // int back. A text such as "1.5" has already failed in toLongLong() and is refused, not
        // cut to 1.
        QVariant v(n);
        if (!v.convert(oldValue.metaType())) return std::nullopt;
        return v;
    }
    if (oldType == QMetaType::Double || oldType == QMetaType::Float) {
        QString s = t;
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (!ok) return std::nullopt;
        return QVariant(d);
    }
    if (oldType == QMetaType::QDate) {
        const QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
        if (!d.isValid()) return std::nullopt;
        return QVariant(d);
    }
    if (oldType == QMetaType::QDateTime) {
        // A pattern has to match the whole text, so "05.03.2024" fails the first two and is taken
        // by the third, which gives midnight. A text that fits none of them is refused.
        for (const char* f : {"dd.MM.yyyy hh:mm:ss", "dd.MM.yyyy hh:mm", "dd.MM.yyyy"}) {
            const QDateTime d = QDateTime::fromString(t, QString::fromLatin1(f));
            if (d.isValid()) return QVariant(d);
        }
        return std::nullopt;
    }
    if (oldType == QMetaType::Bool) {
        if (t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return QVariant(true);
        if (t == QLatin1String("0") || t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return QVariant(false);
        return std::nullopt;
    }
    // Reached for text cells and for an old value without a type, which does not tell what the
    // cell should hold. The text is passed on untrimmed, and the model decides whether to take it.
    return QVariant(text);
}

// 9 points at 96 dpi become 12 pixels. Printing needs this because its painter is scaled from
// screen pixels to the device: a size in points would be enlarged by the device's resolution as
// well. A font already set in pixels reports a point size of -1 and is kept.
QFont pixelFont(QFont f, double dpi)
{
    if (f.pointSizeF() > 0) f.setPixelSize(std::max(1, qRound(f.pointSizeF() * dpi / 72.0)));
    return f;
}

// Two columns share a band at a level when both have a further part below it and all their parts
// down to that level agree. [A, B, x] and [A, B, y] share levels 0 and 1; [A, x] and [B, x] share
// nothing, and a leaf never forms a band.
bool sameBand(const QStringList& a, const QStringList& b, int level)
{
    if (a.size() <= level + 1 || b.size() <= level + 1) return false;
    for (int i = 0; i <= level; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

constexpr int kButtonWidth = 18;
constexpr int kTextMargin = 3;
// Room at the right of a title for the sort marker, so that the marker never covers the text.
constexpr int kSortMarkerWidth = 14;
// drawCell() lays titles out with this margin and the marker width, and titleMinimumWidth() and
// titleHeight() measure with the same two constants. If the measuring and the drawing used
// different values, a title found to fit could still be cut.
constexpr int kTitleMargin = 4;

} // namespace

// ---------------------------------------------------------------------------------------------
// Sort proxy: several keys, each with its own direction, compared by value.
class SortProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // In order of priority. The list has to be set before sort() or invalidate() is called,
    // because lessThan() reads it while they run.
    QList<QPair<int, Qt::SortOrder>> keys; // model columns

protected:
    // Only the rows of the two indexes are used; the columns come from the keys. The grid sorts
    // the proxy in ascending order throughout and each key's direction is applied here, which is
    // what lets one key descend while another ascends.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        const QAbstractItemModel* m = sourceModel();
        for (const auto& [column, order] : keys) {
            const int c = compareValues(rawOf(m->index(left.row(), column)), rawOf(m->index(right.row(), column)));
            if (c != 0) return order == Qt::AscendingOrder ? c < 0 : c > 0;
        }
        // This gives a fixed order also when no key is set. It relies on the proxy's own order
        // being ascending: a descending one would swap the two sides and reverse the ties.
        return left.row() < right.row(); // equal keys keep the model order
    }
};

// ---------------------------------------------------------------------------------------------
// The presentation model: the rows of the chain model (the owner's model or the sort proxy over
// it) and one column per grid column.
class GridModel : public QAbstractTableModel {
public:
    explicit GridModel(DataGrid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    QAbstractItemModel* chain() const { return m_chain; }

    // Swaps the model that is read, as one reset. The old connections are cut first so that the
    // former model can no longer report changes. Bindings and row count are renewed before
    // endResetModel(), because the views read both as soon as the reset ends. A null chain leaves
    // a grid without rows.
    void setChain(QAbstractItemModel* chain)
    {
        beginResetModel();
        for (const auto& c : m_connections) disconnect(c);
        m_connections.clear();
        m_chain = chain;
        if (m_chain) connectChain();
        m_grid->resolveBindings();
        m_rows = m_chain ? m_chain->rowCount() : 0;
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_grid->m_columns.size());
    }

    // The row is a row of the chain, which is the view row; only the column is translated. An
    // unbound column gives an invalid index, which rawOf() turns into an invalid value, so callers
    // need no test of their own for a field the model lacks.
    QModelIndex chainIndex(int row, int column) const
    {
        if (!m_chain || column < 0 || column >= m_grid->m_columns.size()) return {};
        const int bound = m_grid->m_columns[column].bound;
        return bound >= 0 ? m_chain->index(row, bound) : QModelIndex();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) return {};
        const int col = index.column();
        const auto& c = m_grid->m_columns[col];
        switch (role) {
        case Qt::DisplayRole: {
            const QVariant raw = rawOf(chainIndex(index.row(), col));
            // The box takes the place of the text. In a check-box column a value that cannot be a
            // box, such as a text, is still shown as text, and CheckStateRole below returns
            // nothing for it.
            if (c.desc.checkBoxes && isCheckable(raw)) return QString();
            return displayText(raw, c.desc.displayFormat, m_grid->m_symbols);
        }
        case Qt::EditRole: {
            const QVariant raw = rawOf(chainIndex(index.row(), col));
            // Decimals and doubles are handed out as text, so that Qt's default delegate opens a
            // line editor for them and not a spin box for a double. setData() turns the text back
            // into the cell's type through convertForModel(). Callers that need the stored value
            // ask for RawValueRole.
            if (raw.metaType() == QMetaType::fromType<kit::Decimal>())
                return raw.value<kit::Decimal>().toString(m_grid->m_symbols.decimalPoint);
            const int t = raw.metaType().id();
            if (t == QMetaType::Double || t == QMetaType::Float)
                return displayText(raw, QString(), m_grid->m_symbols);
            return raw;
        }
        case DataGrid::RawValueRole:
            return rawOf(chainIndex(index.row(), col));
        case Qt::CheckStateRole: {
            if (!c.desc.checkBoxes) return {};
            const QVariant raw = rawOf(chainIndex(index.row(), col));
            if (!isCheckable(raw)) return {};
            return isTruthy(raw) ? Qt::Checked : Qt::Unchecked;
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(alignment(index.row(), col));
        // GridDelegate takes the whole style in one look-up and does not ask for the style roles.
        // They serve readers that go through the model, and each such request runs the owner's
        // style callbacks again.
        case Qt::FontRole: {
            const CellStyle s = m_grid->cellStyle(index.row(), col);
            return s.font ? QVariant(*s.font) : QVariant();
        }
        case Qt::ForegroundRole: {
            const CellStyle s = m_grid->cellStyle(index.row(), col);
            return s.foreground ? QVariant(*s.foreground) : QVariant();
        }
        case Qt::BackgroundRole: {
            const CellStyle s = m_grid->cellStyle(index.row(), col);
            return s.background ? QVariant(*s.background) : QVariant();
        }
        case Qt::DecorationRole: {
            const CellStyle s = m_grid->cellStyle(index.row(), col);
            return s.icon.isNull() ? QVariant() : QVariant(s.icon);
        }
        case Qt::ToolTipRole:
            if (!c.desc.toolTips) return {};
            return data(index, Qt::DisplayRole);
        default:
            return {};
        }
    }

    // The two halves are filled in separately: a column set to AlignTop alone keeps the top and
    // gets right for a number or left for other values. The side follows the value of the single
    // cell, so one column may show both.
    Qt::Alignment alignment(int row, int col) const
    {
        const auto& c = m_grid->m_columns[col];
        Qt::Alignment a = c.desc.alignment;
        if (!(a & Qt::AlignHorizontal_Mask)) {
            const bool number = isNumericValue(rawOf(chainIndex(row, col)));
            a |= number ? Qt::AlignRight : Qt::AlignLeft;
        }
        if (!(a & Qt::AlignVertical_Mask)) a |= Qt::AlignVCenter;
        return a;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= m_grid->m_columns.size())
            return QAbstractTableModel::headerData(section, orientation, role);
        const auto& c = m_grid->m_columns[section];
        if (role == Qt::DisplayRole) return c.desc.title;
        if (role == Qt::UserRole) return c.desc.fieldName;
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        // A cell shown as a box is made checkable and not editable, so no text editor opens over
        // it. A text in a check-box column stays editable as text. isCellEditable() decides first,
        // so a read-only grid or column gives neither flag.
        if (m_grid->isCellEditable(index.row(), index.column())) {
            const auto& c = m_grid->m_columns[index.column()];
            if (c.desc.checkBoxes && isCheckable(rawOf(chainIndex(index.row(), index.column()))))
                f |= Qt::ItemIsUserCheckable;
            else
                f |= Qt::ItemIsEditable;
        }
        return f;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid()) return false;
        const QModelIndex ci = chainIndex(index.row(), index.column());
        if (!ci.isValid()) return false;
        const QVariant old = rawOf(ci);
        if (role == Qt::CheckStateRole) {
            if (!m_grid->m_columns[index.column()].desc.checkBoxes || !isCheckable(old)) return false;
            const bool on = value.toInt() == Qt::Checked;
            // The tick keeps the type the cell had: a boolean stays a boolean, and a 16-bit 5 that
            // is unticked becomes a 16-bit 0. An untyped null has no type to keep and becomes the
            // int 1 or 0.
            QVariant v = old.metaType().id() == QMetaType::Bool ? QVariant(on) : QVariant(on ? 1 : 0);
            if (isIntegerType(old)) v.convert(old.metaType());
            return m_grid->commitValue(index.row(), index.column(), v);
        }
        if (role != Qt::EditRole) return false;
        const auto converted = convertForModel(old, value);
        if (!converted) {
            // The flag is how commitEdit() learns of the refusal, since the view's commitData()
            // returns nothing. Text that cannot be converted does not reach the before-post hook;
            // the refused hook gets it as typed, together with the value the cell keeps.
            m_grid->m_commitRefused = true;
            if (m_grid->m_editRefused) {
                EditEvent edit;
                edit.modelRow = m_grid->modelRow(index.row());
                edit.column = index.column();
                edit.fieldName = m_grid->m_columns[index.column()].desc.fieldName;
                edit.oldValue = old;
                edit.value = value;
                m_grid->m_editRefused(edit);
            }
            return false;
        }
        return m_grid->commitValue(index.row(), index.column(), *converted);
    }

    bool canFetchMore(const QModelIndex& parent) const override
    {
        return !parent.isValid() && m_chain && m_chain->canFetchMore({});
    }
    // The fetched rows are not returned here: they arrive through the chain's rowsInserted signal,
    // which updates m_rows and the totals.
    void fetchMore(const QModelIndex& parent) override
    {
        if (!parent.isValid() && m_chain) m_chain->fetchMore({});
    }

    // Column structure changes made by the grid.
    void beginAddColumns(int first, int last) { beginInsertColumns({}, first, last); }
    void endAddColumns() { endInsertColumns(); }
    void beginDropColumns(int first, int last) { beginRemoveColumns({}, first, last); }
    void endDropColumns() { endRemoveColumns(); }
    void columnChanged(int column)
    {
        emit headerDataChanged(Qt::Horizontal, column, column);
        // Without rows the lower corner would be row -1 and its index invalid, so nothing is
        // announced.
        if (m_rows > 0) emit dataChanged(index(0, column), index(m_rows - 1, column));
    }
    void allChanged()
    {
        if (m_rows > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
    }

private:
    // Repeats the chain's signals as this model's own. The begin and end calls must stay in pairs,
    // with m_rows changed between them. Changes below a valid parent are passed over, because the
    // grid shows top-level rows alone. Each connection is kept so that setChain() can cut it.
    void connectChain()
    {
        QAbstractItemModel* m = m_chain;
        m_connections << connect(m, &QObject::destroyed, this, [this] {
            // The owner dropped its model before the grid: show no rows rather than stale ones.
            beginResetModel();
            for (const auto& c : std::as_const(m_connections)) disconnect(c);
            m_connections.clear();
            // When destroyed is emitted only the QObject part of the model is left, so nothing
            // here may call it. The pointer is cleared before resolveBindings(), which then finds
            // no model and unbinds the columns.
            m_chain = nullptr;
            m_rows = 0;
            m_grid->resolveBindings();
            endResetModel();
        });
        m_connections << connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        m_connections << connect(m, &QAbstractItemModel::modelReset, this, [this] {
            // A reset may bring other columns as well as other rows, so the fields are matched
            // again before the views start reading.
            m_grid->resolveBindings();
            m_rows = m_chain->rowCount();
            endResetModel();
            m_grid->markFootersDirty();
        });
        m_connections << connect(m, &QAbstractItemModel::rowsAboutToBeInserted, this,
                                 [this](const QModelIndex& p, int first, int last) {
                                     if (!p.isValid()) beginInsertRows({}, first, last);
                                 });
        m_connections << connect(m, &QAbstractItemModel::rowsInserted, this,
                                 [this](const QModelIndex& p, int first, int last) {
                                     if (p.isValid()) return;
                                     // The new count has to be in place when endInsertRows() tells
                                     // the views, which may ask for rowCount() at once. The totals
                                     // come after it, so that whoever listens to footersChanged
                                     // already finds the new rows.
                                     m_rows = m_chain->rowCount();
                                     endInsertRows();
                                     m_grid->onSourceRowsInserted(first, last);
                                 });
        m_connections << connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                 [this](const QModelIndex& p, int first, int last) {
                                     if (!p.isValid()) beginRemoveRows({}, first, last);
                                 });
        m_connections << connect(m, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& p, int, int) {
            if (p.isValid()) return;
            m_rows = m_chain->rowCount();
            endRemoveRows();
            // The values of removed rows can no longer be read and subtracted, so the totals are
            // summed afresh.
            m_grid->markFootersDirty();
        });
        m_connections << connect(m, &QAbstractItemModel::rowsAboutToBeMoved, this,
                                 [this](const QModelIndex& sp, int first, int last, const QModelIndex& dp, int dest) {
                                     if (!sp.isValid() && !dp.isValid()) beginMoveRows({}, first, last, {}, dest);
                                 });
        m_connections << connect(m, &QAbstractItemModel::rowsMoved, this,
                                 [this](const QModelIndex& sp, int, int, const QModelIndex& dp, int) {
                                     if (!sp.isValid() && !dp.isValid()) endMoveRows();
                                 });
        m_connections << connect(m, &QAbstractItemModel::dataChanged, this,
                                 [this](const QModelIndex& tl, const QModelIndex& br) {
                                     if (tl.parent().isValid() || columnCount() == 0) return;
                                     // Widened to all grid columns: several of them may be bound
                                     // to one model column, and a row or cell style may depend on
                                     // a field that another column shows.
                                     emit dataChanged(index(tl.row(), 0), index(br.row(), columnCount() - 1));
                                     m_grid->markFootersDirty();
                                 });
        m_connections << connect(m, &QAbstractItemModel::headerDataChanged, this,
                                 [this](Qt::Orientation o, int, int) {
                                     if (o != Qt::Horizontal) return;
                                     // Columns are matched by header texts, so a changed header
                                     // can bind a column or unbind it.
                                     m_grid->resolveBindings();
                                     allChanged();
                                 });
        auto columnsChanged = [this] {
            m_grid->resolveBindings();
            allChanged();
            m_grid->markFootersDirty();
        };
        m_connections << connect(m, &QAbstractItemModel::columnsInserted, this, columnsChanged);
        m_connections << connect(m, &QAbstractItemModel::columnsRemoved, this, columnsChanged);
        m_connections << connect(m, &QAbstractItemModel::columnsMoved, this, columnsChanged);
        m_connections << connect(m, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
            // Sent before the index list is taken: the selection model answers this signal by
            // making persistent indexes, and they must be in the list. Each is then paired with a
            // persistent index of the chain, which the chain moves along with its row. This keeps
            // the selection and the current cell on their records through a sort.
            emit layoutAboutToBeChanged();
            m_savedPersistent = persistentIndexList();
            m_savedChain.clear();
            m_savedChain.reserve(m_savedPersistent.size());
            for (const QModelIndex& p : std::as_const(m_savedPersistent))
                m_savedChain << QPersistentModelIndex(m_chain->index(p.row(), 0));
        });
        m_connections << connect(m, &QAbstractItemModel::layoutChanged, this, [this] {
            m_rows = m_chain->rowCount();
            for (qsizetype i = 0; i < m_savedPersistent.size(); ++i) {
                const QPersistentModelIndex& s = m_savedChain[i];
                // If a record was at row 2 and the sort put it at row 7, the saved chain index now
                // says 7 and the grid's index follows, in the same column. A row that has gone
                // gives an invalid index.
                changePersistentIndex(m_savedPersistent[i],
                                      s.isValid() ? index(s.row(), m_savedPersistent[i].column()) : QModelIndex());
            }
            m_savedPersistent.clear();
            m_savedChain.clear();
            emit layoutChanged();
        });
    }

    DataGrid* m_grid;
    // Not owned here. The pointer turns null by itself when the model is deleted.
    QPointer<QAbstractItemModel> m_chain;
    // The count last told to the views. The chain's own count may already have changed while an
    // insertion or removal is being announced, so rowCount() answers from this copy, which changes
    // in step with the signals.
    int m_rows = 0;
    QList<QMetaObject::Connection> m_connections;
    // This list and the next run in parallel, entry by entry, and are filled only between the two
    // layout signals.
    QModelIndexList m_savedPersistent;
    QList<QPersistentModelIndex> m_savedChain;
};

// ---------------------------------------------------------------------------------------------
// Title header: grouped bands for multi-level titles, vertical titles, sort markers.
class GridHeader : public QHeaderView {
public:
    explicit GridHeader(DataGrid* grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid)
    {
        setSectionsClickable(true);
        setSectionsMovable(true);
        setHighlightSections(false);
        setDefaultAlignment(Qt::AlignCenter);
    }

    // sectionClicked carries no modifier keys, so the mouse handlers leave them here for the
    // grid's slot, which reads and clears them.
    Qt::KeyboardModifiers clickModifiers = {};
    // Filled when the model announces a reset, while the sections still have their widths and
    // order, and used up by the next reset().
    QByteArray savedState;

    QSize sizeHint() const override
    {
        QSize s = QHeaderView::sizeHint();
        // The height depends on section widths, as titles wrap. Code that changes a width, a title
        // or a column's visibility therefore calls updateGeometry(), or the header would keep its
        // old height.
        s.setHeight(m_grid->titleHeight());
        return s;
    }

    void reset() override
    {
        // The grid's columns do not change with the rows: keep widths, hidden columns and order.
        const QByteArray state = savedState;
        // Cleared before use, so that a later reset without a saved state does not bring back
        // outdated widths. The base reset goes first because it builds the sections anew, and the
        // state can be laid only over existing sections.
        savedState.clear();
        QHeaderView::reset();
        if (!state.isEmpty()) restoreState(state);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        clickModifiers = e->modifiers();
        QHeaderView::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Added to the keys of the press, so Ctrl counts when it was held at either moment.
        clickModifiers |= e->modifiers();
        QHeaderView::mouseReleaseEvent(e);
    }

    void paintSection(QPainter* p, const QRect& rect, int logical) const override
    {
        if (logical < 0 || logical >= m_grid->m_columns.size()) {
            QHeaderView::paintSection(p, rect, logical);
            return;
        }
        const auto& column = m_grid->m_columns[logical];
        const QStringList& parts = column.titleParts;
        const int lineH = m_grid->titleLineHeight();
        const int k = int(parts.size());
        // A title of k parts leaves k - 1 lines above for its bands. With lines of 20 pixels and a
        // header 60 high, the leaf of a two-part title starts at 20 and is 40 high; a one-part
        // title takes all 60.
        const QRect leaf(rect.left(), rect.top() + (k - 1) * lineH, rect.width(), rect.height() - (k - 1) * lineH);
        p->save();
        p->setClipRect(leaf);
        if (column.desc.titleBold) {
            QFont bold = font();
            bold.setBold(true);
            p->setFont(bold);
        }
        drawCell(p, leaf, logical, parts.value(k - 1), column.desc.verticalTitle, m_grid->sortMarker(logical));
        p->restore();
    }

    // The upper title levels are bands over several columns: drawn once over the whole header
    // after the sections, so that the band's text spans its columns (drawing it per section,
    // clipped, lost the parts of sections repainted alone).
    void paintEvent(QPaintEvent* e) override
    {
        QHeaderView::paintEvent(e);
        const int lineH = m_grid->titleLineHeight();
        QPainter p(viewport());
        p.setClipRect(e->rect());
        const auto partsOf = [this](int visual) -> const QStringList* {
            const int lg = logicalIndex(visual);
            if (lg < 0 || lg >= m_grid->m_columns.size() || isSectionHidden(lg)) return nullptr;
            return &m_grid->m_columns[lg].titleParts;
        };
        // The deepest level is left out, because it can hold leaves only and paintSection() has
        // drawn those.
        for (int level = 0; level < m_grid->titleLevels() - 1; ++level) {
            for (int v = 0; v < count();) {
                const QStringList* parts = partsOf(v);
                if (!parts || int(parts->size()) - 1 <= level) {
                    ++v;
                    continue;
                }
                // Extends the band over the neighbours on screen. A hidden section is stepped over
                // without ending the band, and "last" moves on shown sections alone, so the right
                // edge is one that is visible. Titles [A, x], [A, y], [B, z] give one band over
                // the first two sections and another over the third. A column moved between x and
                // y would split A into two bands.
                int last = v;
                int w = v + 1;
                for (; w < count(); ++w) {
                    const int other = logicalIndex(w);
                    if (isSectionHidden(other)) continue;
                    const QStringList* o = partsOf(w);
                    if (!o || int(o->size()) - 1 <= level || !sameBand(*o, *parts, level)) break;
                    last = w;
                }
                const int first = logicalIndex(v);
                const int lastLogical = logicalIndex(last);
                // The left edge is negative when the band is partly scrolled away. The full span
                // is kept all the same, so the text stays centred over the band and does not shift
                // with the visible part.
                const int x0 = sectionViewportPosition(first);
                const int x1 = sectionViewportPosition(lastLogical) + sectionSize(lastLogical);
                const QRect band(x0, level * lineH, x1 - x0, lineH);
                if (band.intersects(e->rect()))
                    drawCell(&p, band, first, parts->at(level), false, SortMarker::None);
                v = w;
            }
        }
    }

private:
    void drawCell(QPainter* p, const QRect& r, int logical, const QString& text, bool vertical, SortMarker marker) const
    {
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = r;
        opt.section = logical;
        opt.state |= QStyle::State_Enabled;
        if (isEnabled()) opt.state |= QStyle::State_Active;
        opt.textAlignment = Qt::AlignCenter;
        opt.position = QStyleOptionHeader::Middle;
        opt.text = QString();
        opt.sortIndicator = QStyleOptionHeader::None;
        // The style draws an empty header cell here, without text or arrow. Both are drawn
        // separately below, because this header gives the arrow a strip of its own and wraps or
        // turns the text.
        style()->drawControl(QStyle::CE_Header, &opt, p, this);
        // The marker has a strip of its own at the right; the title is wrapped at blanks into
        // the rest and shortened only when a single word is wider than the column.
        QRect textRect = r.adjusted(kTitleMargin, 1, -kTitleMargin, -1);
        if (marker != SortMarker::None) {
            QStyleOptionHeader arrow = opt;
            // Qt's name for the arrow of ascending order is SortDown, so the pairing is not a
            // mix-up.
            arrow.sortIndicator = marker == SortMarker::Ascending ? QStyleOptionHeader::SortDown
                                                                  : QStyleOptionHeader::SortUp;
            // With the right edge at 99 the arrow covers 86 to 95 and the text ends at 85, so the
            // two cannot meet.
            arrow.rect = QRect(r.right() - kSortMarkerWidth + 1, r.top() + (r.height() - 8) / 2, kSortMarkerWidth - 4, 8);
            style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, p, this);
            textRect.setRight(r.right() - kSortMarkerWidth);
        }
        if (!vertical && !text.isEmpty()) {
            p->save();
            p->setPen(palette().color(QPalette::ButtonText));
            const QFontMetrics fm(p->font());
            // The text is measured with wrapping in a rectangle of practically unlimited height,
            // and the result is compared with the real one. The minimum of 1 keeps the width
            // positive for a section narrower than its margins.
            const QRect needed = fm.boundingRect(QRect(0, 0, std::max(1, textRect.width()), 100000),
                                                 Qt::AlignCenter | Qt::TextWordWrap, text);
            if (needed.width() <= textRect.width() && needed.height() <= textRect.height())
                p->drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, text);
            else
                p->drawText(textRect, Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, textRect.width()));
            p->restore();
        }
        if (vertical) {
            p->save();
            // With the origin at the bottom left corner and a quarter turn to the left, x runs up
            // the header and y to the right. The text rectangle therefore takes the cell's height
            // as its width, less 4 pixels at each end.
            p->translate(r.left(), r.bottom());
            p->rotate(-90);
            p->setPen(palette().color(QPalette::ButtonText));
            const QRect tr(4, 0, r.height() - 8, r.width());
            p->drawText(tr, Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(p->font()).elidedText(text, Qt::ElideRight, tr.width()));
            p->restore();
        }
        if (marker != SortMarker::None && m_grid->m_sortKeys.size() > 1) {
            int priority = 0;
            // The number is the key's place in the sort list counted from 1, and is drawn only
            // with two or more keys. A section with a marker has a key, so the search finds one.
            for (qsizetype i = 0; i < m_grid->m_sortKeys.size(); ++i)
                if (m_grid->m_sortKeys[i].column == logical) priority = int(i) + 1;
            QFont f = font();
            // A font set in pixels reports a point size of -1, so the lower bound of 6 also covers
            // that case.
            f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.75));
            p->setFont(f);
            p->setPen(palette().color(QPalette::ButtonText));
            p->drawText(r.adjusted(0, 1, -2, 0), Qt::AlignRight | Qt::AlignTop, QString::number(priority));
        }
    }

    DataGrid* m_grid;
};

// ---------------------------------------------------------------------------------------------
// Widens the columns whose total would not fit (the footer draws it in bold): a cut number
// reads as another number.
static void fitFooterColumns(DataGrid& grid, QFont bold)
{
    bold.setBold(true);
    const QFontMetrics fm(bold);
    for (int i = 0; i < grid.columnCount(); ++i) {
        // Text footers may be shortened; the widening is for counts, sums and averages.
        if (grid.column(i).footer == FooterKind::None || grid.column(i).footer == FooterKind::Text) continue;
        const QString text = grid.footerText(i);
        if (text.isEmpty()) continue;
        // Columns are widened and not narrowed again when a total gets shorter. The resize happens
        // outside fitting, so sectionResized records the new width as the column's own.
        const int needed = fm.horizontalAdvance(text) + 2 * kTextMargin + 2;
        if (grid.horizontalHeader()->sectionSize(i) < needed) grid.horizontalHeader()->resizeSection(i, needed);
    }
}

// Footer row below the rows, aligned with the columns.
class GridFooter : public QWidget {
public:
    explicit GridFooter(DataGrid* grid) : QWidget(grid), m_grid(grid) { setAutoFillBackground(false); }

    int preferredHeight() const { return fontMetrics().height() + 8; }

    // Gives the footer its strip: the bottom viewport margin, the height of a footer line.
    void restoreStrip()
    {
        const int fh = m_grid->hasFooter() ? preferredHeight() : 0;
        const QMargins m = m_grid->viewportMargins();
        // Set only on a change, because setting the margins makes the scroll area lay out its
        // children, which leads back to place().
        if (m.bottom() != fh) m_grid->setViewportMargins(m.left(), m.top(), m.right(), fh);
    }

    // Takes the strip the bottom viewport margin leaves between the rows and the horizontal
    // scroll bar. The scroll area lays its children out again whenever a scroll bar comes or
    // goes, without a geometry update of the view, so the strip follows the viewport's moves
    // and resizes as well.
    void place()
    {
        if (!m_grid->hasFooter()) {
            hide();
            return;
        }
        const QRect vg = m_grid->viewport()->geometry();
        // QRect::bottom() is the last pixel row inside, so a viewport from 0 to 299 puts the strip
        // at 300. Its height is the margin that restoreStrip() has reserved.
        const QRect strip(vg.left(), vg.bottom() + 1, vg.width(), m_grid->viewportMargins().bottom());
        if (geometry() != strip) setGeometry(strip);
        show();
        update();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type is asked first: the viewport's last events come while the grid is being
        // destroyed, when the grid can no longer be asked for its viewport.
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && watched == m_grid->viewport())
            place();
        // The event is only watched: the viewport must still receive its own move or resize.
        // place() moves the footer and not the viewport, so it does not call itself through this
        // filter.
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Button));
        QHeaderView* h = m_grid->horizontalHeader();
        const QColor line = palette().color(QPalette::Mid);
        QFont bold = font();
        bold.setBold(true);
        for (int v = 0; v < h->count(); ++v) {
            const int lg = h->logicalIndex(v);
            if (h->isSectionHidden(lg)) continue;
            // Positions come from the header in viewport coordinates, so the totals follow
            // scrolling, resizing and moved columns. The grid has to call update() on the footer
            // after each of these.
            const int x = h->sectionViewportPosition(lg);
            const int w = h->sectionSize(lg);
            if (x + w < 0 || x > width()) continue;
            const QRect r(x, 0, w, height());
            p.setPen(line);
            p.drawLine(r.topRight(), r.bottomRight());
            if (lg >= m_grid->m_footers.size()) continue;
            // Painting uses the texts from the last computation. Stale totals are not computed
            // here: the recomputation that markFootersDirty() queues repaints the footer when it
            // is done.
            const QString text = m_grid->m_footers[lg].text;
            if (text.isEmpty()) continue;
            const auto& c = m_grid->m_columns[lg].desc;
            Qt::Alignment a = c.alignment & Qt::AlignHorizontal_Mask;
            if (!a) a = c.footer == FooterKind::Text ? Qt::AlignLeft : Qt::AlignRight;
            p.setPen(palette().color(QPalette::ButtonText));
            p.setFont(bold);
            const QRect tr = r.adjusted(kTextMargin, 0, -kTextMargin, 0);
            p.drawText(tr, a | Qt::AlignVCenter, QFontMetrics(bold).elidedText(text, Qt::ElideRight, tr.width()));
        }
        p.setPen(line);
        p.drawLine(0, 0, width(), 0);
    }

private:
    DataGrid* m_grid;
};

// ---------------------------------------------------------------------------------------------
// Cell painting and clicks: one style look-up per cell, check boxes, edit buttons.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(DataGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    // Buttons are laid from the right edge inwards, with the last one outermost. In a cell ending
    // at 99, two buttons cover 64 to 81 and 82 to 99. paint() and editorEvent() both take the
    // rectangles from here, so a click lands on the button that is seen.
    static QList<QRect> buttonRects(const QRect& cell, int count)
    {
        QList<QRect> out;
        int right = cell.right();
        for (int i = count - 1; i >= 0; --i) {
            out.prepend(QRect(right - kButtonWidth + 1, cell.top(), kButtonWidth, cell.height()));
            right -= kButtonWidth;
        }
        return out;
    }

    // Centres the box in the part of the cell left of the buttons. Drawing and hit testing share
    // this too, so both have to pass the same area.
    QRect checkRect(const QStyleOptionViewItem& option, const QRect& area) const
    {
        const QStyle* s = m_grid->style();
        const int w = s->pixelMetric(QStyle::PM_IndicatorWidth, &option, m_grid);
        const int h = s->pixelMetric(QStyle::PM_IndicatorHeight, &option, m_grid);
        return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        const int col = index.column();
        if (col < 0 || col >= m_grid->m_columns.size()) return;
        const auto& c = m_grid->m_columns[col];
        const CellStyle style = m_grid->cellStyle(row, col);
        // overSelection makes a selected cell keep its own background and text colours. The focus
        // frame is drawn either way.
        const bool selected = (option.state & QStyle::State_Selected) && !style.overSelection;
        const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;

        QColor bg = selected ? option.palette.color(group, QPalette::Highlight)
                             : style.background.value_or(option.palette.color(group, QPalette::Base));
        p->fillRect(option.rect, bg);

        QRect area = option.rect;
        const QList<QRect> buttons = buttonRects(option.rect, int(c.desc.editButtons.size()));
        if (!buttons.isEmpty()) area.setRight(buttons.first().left() - 1);

        if (!style.icon.isNull()) {
            // The icon is at most 16 pixels and leaves a pixel free above and below: a row 14 high
            // gives an icon of 12. An icon at the left pushes the text aside, while a centred one
            // leaves the text area as it is, which suits cells that hide their text.
            const int side = std::min(16, area.height() - 2);
            QRect ir(area.left() + 1, area.top() + (area.height() - side) / 2, side, side);
            if (style.iconCentered) ir.moveLeft(area.left() + (area.width() - side) / 2);
            style.icon.paint(p, ir);
            if (!style.iconCentered) area.setLeft(ir.right() + 1);
        }

        const QModelIndex ci = m_grid->m_gridModel->chainIndex(row, col);
        const QVariant raw = rawOf(ci);
        if (style.hideText) {
            // the owner draws this cell with its icon only
        } else if (c.desc.checkBoxes && ci.isValid() && isCheckable(raw)) {
            QStyleOptionViewItem o = option;
            o.rect = checkRect(option, area);
            // The focus state is taken off the box because the frame is drawn once, round the
            // whole cell, at the end.
            o.state = (o.state & ~QStyle::State_HasFocus) | (isTruthy(raw) ? QStyle::State_On : QStyle::State_Off);
            m_grid->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &o, p, m_grid);
        } else if (ci.isValid()) {
            const QString text = kit::ui::displayText(raw, c.desc.displayFormat, m_grid->m_symbols);
            if (!text.isEmpty()) {
                const QFont f = style.font.value_or(option.font);
                p->setFont(f);
                p->setPen(selected ? option.palette.color(group, QPalette::HighlightedText)
                                   : style.foreground.value_or(option.palette.color(group, QPalette::Text)));
                const QRect tr = area.adjusted(kTextMargin, 0, -kTextMargin, 0);
                const Qt::Alignment a = m_grid->m_gridModel->alignment(row, col);
                const QFontMetrics fm(f);
                // Text wraps only where two lines fit. With a line spacing of 15, a cell 30 high
                // wraps its text and one 29 high shows a single shortened line.
                if (tr.height() >= 2 * fm.lineSpacing()) {
                    p->drawText(tr, int(a) | Qt::TextWordWrap, text);
                } else {
                    p->drawText(tr, int(a), fm.elidedText(text, Qt::ElideRight, tr.width()));
                }
            }
        }

        if (style.bottomLine) {
            p->setPen(QPen(*style.bottomLine, 1));
            p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        }

        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const EditButton& b = c.desc.editButtons[i];
            QStyleOptionButton bo;
            bo.initFrom(m_grid);
            bo.rect = buttons[i];
            bo.state = QStyle::State_Enabled | QStyle::State_Raised;
            // The button's own icon comes first, then the icon of its action. A text is drawn when
            // there is neither, with an ellipsis for a button that has no text.
            bo.icon = b.icon.isNull() && b.action ? b.action->icon() : b.icon;
            bo.iconSize = QSize(12, 12);
            bo.text = bo.icon.isNull() ? (b.text.isEmpty() ? QStringLiteral("…") : b.text) : QString();
            m_grid->style()->drawControl(QStyle::CE_PushButton, &bo, p, m_grid);
        }

        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect fo;
            fo.QStyleOption::operator=(option);
            fo.backgroundColor = bg;
            m_grid->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, p, m_grid);
        }
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const int col = index.column();
        if (col < 0 || col >= m_grid->m_columns.size()) return false;
        const auto& c = m_grid->m_columns[col];
        const auto type = event->type();
        const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                           || type == QEvent::MouseButtonDblClick;
        if (mouse) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() != Qt::LeftButton) return false;
            const QPoint pos = me->position().toPoint();
            const QList<QRect> buttons = buttonRects(option.rect, int(c.desc.editButtons.size()));
            for (qsizetype i = 0; i < buttons.size(); ++i) {
                if (!buttons[i].contains(pos)) continue;
                // Press and double click on a button are claimed without doing anything, so that
                // the view does not start an edit; the click takes effect on release.
                if (type == QEvent::MouseButtonRelease) {
                    // The cell becomes current before the handler runs, so a handler that asks for
                    // the current row gets the one that was clicked.
                    m_grid->setCurrentIndex(index);
                    m_grid->clickEditButton(index.row(), col, int(i));
                }
                return true;
            }
            // The flag comes from isCellEditable(), so a read-only box does not react. Clicks
            // beside the box are left to the view, which selects the row as usual.
            if (c.desc.checkBoxes && (model->flags(index) & Qt::ItemIsUserCheckable)) {
                QRect area = option.rect;
                if (!buttons.isEmpty()) area.setRight(buttons.first().left() - 1);
                if (!checkRect(option, area).contains(pos)) return false;
                if (type == QEvent::MouseButtonRelease) m_grid->toggleCheck(index.row(), col);
                return true;
            }
            return false;
        }
        if (type == QEvent::KeyPress && c.desc.checkBoxes && (model->flags(index) & Qt::ItemIsUserCheckable)) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Select) {
                m_grid->toggleCheck(index.row(), col);
                return true;
            }
        }
        return false;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Remembered for commitEdit(), which has no other access to the open editor. The pointer
        // clears itself when the view deletes the editor, and it is mutable because Qt declares
        // this method const.
        m_editor = editor;
        return editor;
    }
    // The cell editor open now (none once it is closed).
    QWidget* openEditor() const { return m_editor.data(); }

private:
    DataGrid* m_grid;
    mutable QPointer<QWidget> m_editor;
};

// ---------------------------------------------------------------------------------------------

DataGrid::DataGrid(QWidget* parent) : QTableView(parent)
{
    m_noDataText = QStringLiteral("Нет данных для отображения.");
    m_symbols = NumberSymbols::system();
    // The helper objects get the grid as their parent, so Qt deletes them with it.
    m_gridModel = new GridModel(this);
    m_header = new GridHeader(this);
    setHorizontalHeader(m_header);
    m_delegate = new GridDelegate(this);
    setItemDelegate(m_delegate);
    m_footer = new GridFooter(this);
    m_footer->setObjectName(QStringLiteral("gridFooter"));
    m_footer->hide();
    viewport()->installEventFilter(m_footer);
    // From here on the view asks the model for data and runs the overridden updateGeometries(),
    // which uses the footer. That is why the model, header, delegate and footer are all made
    // first.
    QTableView::setModel(m_gridModel);

    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumSectionSize(4);

    connect(m_gridModel, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_header->savedState = m_header->saveState(); });
    connect(m_gridModel, &QAbstractItemModel::modelReset, this, [this] { updateEmptyState(); });
    connect(m_gridModel, &QAbstractItemModel::rowsInserted, this, [this] { updateEmptyState(); });
    connect(m_gridModel, &QAbstractItemModel::rowsRemoved, this, [this] { updateEmptyState(); });
    connect(m_header, &QHeaderView::sectionClicked, this, [this](int logical) {
        // Copied and cleared before the click is handled, so that modifiers do not carry over to a
        // later click.
        const Qt::KeyboardModifiers mods = m_header->clickModifiers;
        m_header->clickModifiers = {};
        clickTitle(logical, mods);
    });
    connect(m_header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        // Hiding a section reports a size of 0. It is not recorded, so the column keeps the width
        // it will have when shown again.
        if (logical >= 0 && logical < m_columns.size() && size > 0) {
            m_columns[logical].desc.width = size;
            // A width set by the user or the owner becomes the column's own; the share of the
            // free width that fitting adds is not.
            if (!m_fitting) m_columns[logical].base = size;
        }
        m_footer->update();
        // Wrapped titles may need another height at the new width.
        if (!m_fitting) m_header->updateGeometry();
    });
    connect(m_header, &QHeaderView::sectionMoved, this, [this] {
        m_header->viewport()->update();
        m_footer->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, m_footer, [this] { m_footer->update(); });
    connect(this, &DataGrid::footersChanged, this, [this] { fitFooterColumns(*this, m_footer->font()); });
    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_header, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_titleMenu) m_titleMenu->popup(m_header->mapToGlobal(pos));
    });
    updateEmptyState();
}

DataGrid::~DataGrid() = default;

GridColumn ReadOnlyColumn(const QString& field, const QString& title, int width, const QString& displayFormat)
{
    GridColumn c;
    c.fieldName = field;
    c.title = title;
    c.width = width;
    c.displayFormat = displayFormat;
    c.readOnly = true;
    return c;
}

void DataGrid::setModel(QAbstractItemModel* model)
{
    // The grid model lets go of the proxy before the proxy is deleted, so no view reads through a
    // dying model. The next built-in sort makes a new one over the new model.
    if (m_sortProxy) {
        m_gridModel->setChain(nullptr);
        delete m_sortProxy;
        m_sortProxy = nullptr;
    }
    // The model stays the owner's. Grid columns are kept and bound to the new model by setChain();
    // the sort keys are dropped, so its rows start in their own order.
    m_source = model;
    m_sortKeys.clear();
    m_gridModel->setChain(model);
    markFootersDirty();
    updateEmptyState();
}

QAbstractItemModel* DataGrid::sourceModel() const { return m_source; }

// Sets each column's model column, or -1 when there is none. A column with a field name is looked
// up by that name alone; modelColumn counts only when the name is empty. This must run after every
// change of the columns, the chain or its headers, because cells are read through the stored
// number.
void DataGrid::resolveBindings()
{
    QAbstractItemModel* m = m_gridModel ? m_gridModel->chain() : nullptr;
    const int n = m ? m->columnCount() : 0;
    for (auto& c : m_columns) {
        c.bound = -1;
        if (!m) continue;
        if (c.desc.fieldName.isEmpty()) {
            if (c.desc.modelColumn >= 0 && c.desc.modelColumn < n) c.bound = c.desc.modelColumn;
            continue;
        }
        // All model columns are tried by the name under UserRole before a visible title is
        // considered. A title that happens to equal another column's field name therefore cannot
        // win. Within a role the first match is taken.
        for (int role : {int(Qt::UserRole), int(Qt::DisplayRole)}) {
            for (int i = 0; i < n && c.bound < 0; ++i) {
                if (m->headerData(i, Qt::Horizontal, role).toString().compare(c.desc.fieldName, Qt::CaseInsensitive) == 0)
                    c.bound = i;
            }
            if (c.bound >= 0) break;
        }
    }
}

// --- columns ---------------------------------------------------------------------------------

int DataGrid::addColumn(const GridColumn& description)
{
    // The header gets its section in endAddColumns(), so the width and the hidden state can be set
    // only after it. The footer list grows together with the column list, since both are read by
    // the same index.
    const int at = int(m_columns.size());
    m_gridModel->beginAddColumns(at, at);
    Column c;
    c.desc = description;
    c.titleParts = splitTitle(description.title);
    m_columns.append(c);
    m_footers.append(Footer{});
    resolveBindings();
    m_gridModel->endAddColumns();
    // While the grid fills its width, a column starts no narrower than the longest word of its
    // title; otherwise the width is used as given.
    const int width = m_fillWidth ? std::max(description.width, titleMinimumWidth(at)) : description.width;
    m_columns[at].desc.width = width;
    m_columns[at].base = width;
    m_header->resizeSection(at, width);
    setColumnHidden(at, !description.visible);
    m_header->updateGeometry();
    updateGeometries();
    markFootersDirty();
    return at;
}

void DataGrid::setColumns(const QList<GridColumn>& columns)
{
    clearColumns();
    for (const auto& c : columns) addColumn(c);
}

void DataGrid::removeColumn(int column)
{
    if (column < 0 || column >= m_columns.size()) return;
    m_gridModel->beginDropColumns(column, column);
    m_columns.removeAt(column);
    m_footers.removeAt(column);
    // Sort keys hold grid column numbers, so those behind the gap move down by one: keys on 1, 3
    // and 4 become keys on 1 and 3 when column 3 goes. The rows are not sorted again here.
    QList<SortKey> keys;
    for (SortKey k : std::as_const(m_sortKeys)) {
        if (k.column == column) continue;
        if (k.column > column) --k.column;
        keys << k;
    }
    m_sortKeys = keys;
    m_gridModel->endDropColumns();
    m_header->updateGeometry();
    updateGeometries();
    markFootersDirty();
}

void DataGrid::clearColumns()
{
    if (m_columns.isEmpty()) return;
    m_gridModel->beginDropColumns(0, int(m_columns.size()) - 1);
    m_columns.clear();
    m_footers.clear();
    m_sortKeys.clear();
    m_gridModel->endDropColumns();
    m_header->updateGeometry();
    updateGeometries();
    markFootersDirty();
}

int DataGrid::columnCount() const { return int(m_columns.size()); }

GridColumn DataGrid::column(int column) const
{
    if (column < 0 || column >= m_columns.size()) return {};
    GridColumn d = m_columns[column].desc;
    // The header is asked for the hidden state. In fill mode the width returned is the column's
    // own and not the stretched one, so that saving and restoring it does not let columns grow
    // each time.
    d.visible = !isColumnHidden(column);
    if (m_fillWidth) d.width = m_columns[column].base;
    return d;
}

int DataGrid::titleMinimumWidth(int column) const
{
    if (column < 0 || column >= m_columns.size()) return 0;
    const Column& c = m_columns[column];
    if (c.desc.verticalTitle || c.titleParts.isEmpty()) return 0;
    // The widest word of the bottom title, its margins and the sort marker's strip: wrapped at
    // blanks, such a title is never cut.
    const QFontMetrics fm = m_header->fontMetrics();
    int widest = 0;
    for (const QString& word : c.titleParts.last().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fm.horizontalAdvance(word));
    // A widest word of 50 pixels gives 50 + 8 + 14 + 2 = 74. The marker's strip is included for
    // unsorted columns too, so a click on the title does not start to cut it.
    return widest == 0 ? 0 : widest + 2 * kTitleMargin + kSortMarkerWidth + 2;
}

// Switching on raises each column's own width to what its title needs. Switching off puts the own
// widths back, and fitColumns() then returns at once.
void DataGrid::setFillWidth(bool fill)
{
    m_fillWidth = fill;
    if (fill) {
        for (qsizetype i = 0; i < m_columns.size(); ++i)
            m_columns[i].base = std::max(m_columns[i].base, titleMinimumWidth(int(i)));
    } else {
        m_fitting = true;
        for (qsizetype i = 0; i < m_columns.size(); ++i) m_header->resizeSection(int(i), m_columns[i].base);
        m_fitting = false;
    }
    fitColumns();
}

void DataGrid::fitColumns()
{
    if (!m_fillWidth || m_fitting || m_columns.isEmpty()) return;
    QList<int> shown;
    int total = 0;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (isColumnHidden(int(i))) continue;
        shown << int(i);
        total += m_columns[i].base;
    }
    if (shown.isEmpty()) return;
    // The free width is shared equally; the last shown column takes what division leaves.
    const int free = std::max(0, viewport()->width() - total);
    const int share = free / int(shown.size());
    int rest = free - share * int(shown.size());
    int lastShown = shown.first();
    for (int col : shown)
        if (m_header->visualIndex(col) > m_header->visualIndex(lastShown)) lastShown = col;
    // The flag has two uses: it tells sectionResized that these sizes are not the columns' own,
    // and it stops a nested call when a resize leads back here through updateGeometries().
    m_fitting = true;
    for (int col : shown) {
        int w = m_columns[col].base + share;
        if (col == lastShown) w += rest;
        if (m_header->sectionSize(col) != w) m_header->resizeSection(col, w);
    }
    m_fitting = false;
    m_header->updateGeometry();
}

void DataGrid::updateColumn(int column, const GridColumn& description)
{
    if (column < 0 || column >= m_columns.size()) return;
    Column& c = m_columns[column];
    c.desc = description;
    c.titleParts = splitTitle(description.title);
    resolveBindings();
    m_header->resizeSection(column, description.width);
    setColumnHidden(column, !description.visible);
    m_gridModel->columnChanged(column);
    m_header->updateGeometry();
    updateGeometries();
    m_header->viewport()->update();
    markFootersDirty();
}

int DataGrid::findColumn(const QString& fieldName) const
{
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].desc.fieldName.compare(fieldName, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

int DataGrid::boundModelColumn(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns[column].bound : -1;
}

void DataGrid::setColumnVisible(int column, bool visible)
{
    if (column < 0 || column >= m_columns.size()) return;
    m_columns[column].desc.visible = visible;
    {
        // Showing a section again brings back its last (possibly fitted) size: not its own.
        const bool fitting = m_fitting;
        // The former value is put back and not simply set to false, so that a call made while
        // columns are being fitted does not end that state early.
        m_fitting = true;
        setColumnHidden(column, !visible);
        if (visible) m_header->resizeSection(column, m_columns[column].base);
        m_fitting = fitting;
    }
    m_header->updateGeometry();
    updateGeometries();
    m_footer->update();
}

bool DataGrid::isColumnVisible(int column) const { return column >= 0 && column < m_columns.size() && !isColumnHidden(column); }

int DataGrid::columnPosition(int column) const { return m_header->visualIndex(column); }

void DataGrid::moveColumn(int column, int position)
{
    const int from = m_header->visualIndex(column);
    if (from < 0 || position < 0 || position >= m_header->count()) return;
    m_header->moveSection(from, position);
}

QList<ColumnState> DataGrid::columnStates() const
{
    QList<ColumnState> out;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const auto& d = m_columns[i].desc;
        const int width = m_fillWidth ? m_columns[i].base : d.width;
        out << ColumnState{d.fieldName, d.title, width, !isColumnHidden(int(i)), m_header->visualIndex(int(i))};
    }
    return out;
}

void DataGrid::applyColumnStates(const QList<ColumnState>& states)
{
    // Each column is claimed by one state, so two columns on the same field take their states in
    // order.
    QList<bool> used(m_columns.size(), false);
    QList<QPair<int, int>> positions; // column, position
    for (qsizetype s = 0; s < states.size(); ++s) {
        const ColumnState& st = states[s];
        int col = -1;
        for (qsizetype i = 0; i < m_columns.size() && col < 0; ++i) {
            if (used[i]) continue;
            // A state without a field name fits only the column at its own place in the list. A
            // state that finds no column is skipped, which lets layouts saved with other columns
            // be applied.
            if (st.fieldName.isEmpty() ? i == s : m_columns[i].desc.fieldName.compare(st.fieldName, Qt::CaseInsensitive) == 0)
                col = int(i);
        }
        if (col < 0) continue;
        used[col] = true;
        Column& c = m_columns[col];
        // A null title means that none was saved and keeps the present one; an empty title that is
        // not null replaces it.
        if (!st.title.isNull() && st.title != c.desc.title) {
            c.desc.title = st.title;
            c.titleParts = splitTitle(st.title);
            m_gridModel->columnChanged(col);
        }
        c.desc.width = st.width;
        c.base = st.width;
        m_header->resizeSection(col, st.width);
        setColumnVisible(col, st.visible);
        positions << qMakePair(col, st.position);
    }
    // Moves are made from the left, so a later move does not disturb a place already filled.
    // Columns a, b, c with positions 2, 0, 1 become b a c after the first move and b c a after the
    // second. Positions beyond the last column are limited to it.
    std::stable_sort(positions.begin(), positions.end(), [](auto a, auto b) { return a.second < b.second; });
    for (const auto& [col, pos] : positions) moveColumn(col, std::clamp(pos, 0, m_header->count() - 1));
    m_header->updateGeometry();
    updateGeometries();
    m_header->viewport()->update();
}

// --- appearance ------------------------------------------------------------------------------

void DataGrid::setUniformRowHeight(int pixels)
{
    m_rowHeightSet = true;
    // The constructor sets a minimum of 4, so the minimum is lowered first for rows smaller than
    // that. From this call on, a font change leaves the row height alone.
    verticalHeader()->setMinimumSectionSize(std::min(4, pixels));
    verticalHeader()->setDefaultSectionSize(std::max(1, pixels));
}

int DataGrid::uniformRowHeight() const { return verticalHeader()->defaultSectionSize(); }

void DataGrid::setRowColors(const QColor& even, const QColor& odd)
{
    m_evenColor = even;
    m_oddColor = odd;
    viewport()->update();
}

void DataGrid::setRowStyle(RowStyleFn fn)
{
    m_rowStyle = std::move(fn);
    viewport()->update();
}

void DataGrid::setCellStyle(CellStyleFn fn)
{
    m_cellStyle = std::move(fn);
    viewport()->update();
}

CellStyle DataGrid::cellStyle(int viewRow, int column) const
{
    // The style is built in layers, and a later one replaces what it sets: row colour, then the
    // column's font and text colour, then the row callback, then the cell callback. Rows count
    // from 1 for the colours, so view row 0 is an odd row.
    CellStyle s;
    const QColor& rowColor = (viewRow % 2 == 0) ? m_oddColor : m_evenColor;
    if (rowColor.isValid()) s.background = rowColor;
    if (column >= 0 && column < m_columns.size()) {
        const auto& d = m_columns[column].desc;
        if (d.font) s.font = d.font;
        if (d.fontColor.isValid()) s.foreground = d.fontColor;
    }
    // Returning here saves the mapping to a model row, which goes through the proxy, for each
    // painted cell of a grid without callbacks.
    if (!m_rowStyle && !m_cellStyle) return s;
    const int row = modelRow(viewRow);
    auto merge = [&s](const CellStyle& o) {
        if (o.background) s.background = o.background;
        if (o.foreground) s.foreground = o.foreground;
        if (o.font) s.font = o.font;
        if (o.bottomLine) s.bottomLine = o.bottomLine;
        if (!o.icon.isNull()) {
            s.icon = o.icon;
            s.iconCentered = o.iconCentered;
        }
        // These two flags add up: when the row callback has set one, the cell callback cannot take
        // it back.
        s.hideText = s.hideText || o.hideText;
        s.overSelection = s.overSelection || o.overSelection;
    };
    if (m_rowStyle) merge(m_rowStyle(row));
    if (m_cellStyle) merge(m_cellStyle(row, column));
    return s;
}

void DataGrid::setNoDataText(const QString& text)
{
    m_noDataText = text;
    viewport()->update();
}

void DataGrid::setHideTitlesWhenEmpty(bool hide)
{
    m_hideTitlesWhenEmpty = hide;
    updateEmptyState();
}

void DataGrid::setNumberSymbols(const NumberSymbols& symbols)
{
    m_symbols = symbols;
    updateFooterTexts();
    viewport()->update();
    m_footer->update();
}

void DataGrid::setTitleMenu(QMenu* menu) { m_titleMenu = menu; }

int DataGrid::titleLevels() const
{
    int levels = 1;
    for (qsizetype i = 0; i < m_columns.size(); ++i)
        if (!isColumnHidden(int(i))) levels = std::max(levels, int(m_columns[i].titleParts.size()));
    return levels;
}

int DataGrid::titleLineHeight() const { return m_header->fontMetrics().height() + 6; }

int DataGrid::titleHeight() const
{
    const int lineH = titleLineHeight();
    int h = titleLevels() * lineH;
    const QFontMetrics fm = m_header->fontMetrics();
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (isColumnHidden(int(i))) continue;
        const auto& c = m_columns[i];
        const int k = int(c.titleParts.size());
        if (c.desc.verticalTitle) {
            h = std::max(h, (k - 1) * lineH + fm.horizontalAdvance(c.titleParts.last()) + 12);
            continue;
        }
        // A title that does not fit on one line is wrapped: the band grows by its lines.
        const QString leaf = c.titleParts.value(k - 1);
        if (leaf.isEmpty()) continue;
        // Room for the sort marker is taken off whether or not the column is sorted, so the header
        // does not change its height when the sorting changes.
        const int textWidth = m_header->sectionSize(int(i)) - 2 * kTitleMargin - kSortMarkerWidth;
        if (textWidth <= 0) continue;
        const QRect needed = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::AlignCenter | Qt::TextWordWrap, leaf);
        if (needed.width() > textWidth) continue;   // a word wider than the column: one shortened line
        h = std::max(h, (k - 1) * lineH + needed.height() + 6);
    }
    return h;
}

void DataGrid::updateEmptyState()
{
    if (m_hideTitlesWhenEmpty) {
        const bool empty = m_gridModel->rowCount() == 0;
        if (m_header->isHidden() != empty) {
            m_header->setHidden(empty);
            updateGeometries();
        }
    }
}

// --- rows and values -------------------------------------------------------------------------

int DataGrid::rowCount() const { return m_gridModel->rowCount(); }

// Without a proxy both numbers are the same. Any column would do for the mapping, because a row
// moves as a whole; a row that does not exist gives -1 through the proxy.
int DataGrid::modelRow(int viewRow) const
{
    if (!m_sortProxy) return viewRow;
    return m_sortProxy->mapToSource(m_sortProxy->index(viewRow, 0)).row();
}

int DataGrid::viewRow(int modelRow) const
{
    if (!m_sortProxy || !m_source) return modelRow;
    return m_sortProxy->mapFromSource(m_source->index(modelRow, 0)).row();
}

QModelIndex DataGrid::chainIndex(int viewRow, int column) const { return m_gridModel->chainIndex(viewRow, column); }

QVariant DataGrid::chainValue(int viewRow, int column) const { return rawOf(chainIndex(viewRow, column)); }

QVariant DataGrid::value(int viewRow, int column) const { return chainValue(viewRow, column); }

QString DataGrid::displayText(int viewRow, int column) const
{
    if (column < 0 || column >= m_columns.size()) return {};
    const QModelIndex ci = chainIndex(viewRow, column);
    if (!ci.isValid()) return {};
    return kit::ui::displayText(rawOf(ci), m_columns[column].desc.displayFormat, m_symbols);
}

QList<int> DataGrid::selectedModelRows() const
{
    QList<int> rows;
    if (!selectionModel()) return rows;
    // Ranges of a selection can cover the same row in different columns, so rows are sorted and
    // made unique before they are mapped. The result is in the order seen on screen, so the model
    // rows in it need not ascend.
    QList<int> view;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        for (int i = r.top(); i <= r.bottom(); ++i) view << i;
    std::sort(view.begin(), view.end());
    view.erase(std::unique(view.begin(), view.end()), view.end());
    rows.reserve(view.size());
    for (int v : view) rows << modelRow(v);
    return rows;
}

int DataGrid::currentModelRow() const
{
    const QModelIndex c = currentIndex();
    return c.isValid() ? modelRow(c.row()) : -1;
}

void DataGrid::fetchAll()
{
    while (m_gridModel->canFetchMore({})) {
        // The count rises through the chain's rowsInserted signal, which arrives before
        // fetchMore() returns when the model inserts its rows directly.
        const int before = m_gridModel->rowCount();
        m_gridModel->fetchMore({});
        if (m_gridModel->rowCount() == before) break; // a model that fetches nothing would loop for ever
    }
}

// In the order on screen, which is why copies, exports and prints follow moved and hidden columns.
QList<int> DataGrid::shownColumns() const
{
    QList<int> out;
    for (int v = 0; v < m_header->count(); ++v) {
        const int lg = m_header->logicalIndex(v);
        if (!isColumnHidden(lg)) out << lg;
    }
    return out;
}

// --- sorting ---------------------------------------------------------------------------------

void DataGrid::setSortHandler(SortHandler handler) { m_sortHandler = std::move(handler); }

void DataGrid::setTitleClickHandler(TitleClickHandler handler) { m_titleClickHandler = std::move(handler); }

SortMarker DataGrid::sortMarker(int column) const
{
    for (const SortKey& k : m_sortKeys)
        if (k.column == column) return k.order == Qt::AscendingOrder ? SortMarker::Ascending : SortMarker::Descending;
    return SortMarker::None;
}

void DataGrid::clickTitle(int column, Qt::KeyboardModifiers modifiers)
{
    if (column < 0 || column >= m_columns.size()) return;
    // A handler that returns true has dealt with the click: markers, keys and rows stay as they
    // are and no signal is sent.
    if (m_titleClickHandler && m_titleClickHandler(column, modifiers)) return;
    const SortMarker before = sortMarker(column);
    SortMarker after = SortMarker::Ascending;
    if (before == SortMarker::Ascending) after = SortMarker::Descending;
    else if (before == SortMarker::Descending)
        after = m_sortCycle == SortCycle::AscendingDescendingNone ? SortMarker::None : SortMarker::Ascending;

    // Without Ctrl the list starts empty, so the clicked column replaces the other keys. With Ctrl
    // its key changes in place and keeps its priority: A and B ascending become A descending, B
    // ascending after a Ctrl click on A. A plain click on B would leave B descending alone.
    QList<SortKey> keys;
    if (modifiers & Qt::ControlModifier) keys = m_sortKeys;
    const auto it = std::find_if(keys.begin(), keys.end(), [column](const SortKey& k) { return k.column == column; });
    if (after == SortMarker::None) {
        if (it != keys.end()) keys.erase(it);
    } else {
        const Qt::SortOrder order = after == SortMarker::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
        if (it != keys.end()) it->order = order;
        else keys << SortKey{column, order};
    }
    m_sortKeys = keys;
    m_header->viewport()->update();
    applySort();
    emit titleClicked(column, before, after);
    emit sortChanged(m_sortKeys);
}

// Keys on columns that do not exist are dropped. With apply off only the markers change, for rows
// that already come in this order. Unlike a click, this sends no sortChanged.
void DataGrid::setSortKeys(const QList<SortKey>& keys, bool apply)
{
    m_sortKeys.clear();
    for (const SortKey& k : keys)
        if (k.column >= 0 && k.column < m_columns.size()) m_sortKeys << k;
    m_header->viewport()->update();
    if (apply) applySort();
}

void DataGrid::applySort()
{
    if (m_sortHandler) m_sortHandler(m_sortKeys);
    else applyDefaultSort();
}

void DataGrid::applyDefaultSort()
{
    if (!m_source) return;
    // Grid columns are translated to model columns for the proxy. A key on an unbound column keeps
    // its marker but has nothing to compare, so it is left out.
    QList<QPair<int, Qt::SortOrder>> keys;
    for (const SortKey& k : std::as_const(m_sortKeys)) {
        const int bound = m_columns[k.column].bound;
        if (bound >= 0) keys << qMakePair(bound, k.order);
    }
    if (!m_sortProxy) {
        if (keys.isEmpty()) return; // nothing to sort and no proxy yet: the model order stands
        // Made at the first sort that needs it. It gets its source before it becomes the chain, so
        // the grid model resets once, with the rows in place.
        m_sortProxy = new SortProxy(this);
        m_sortProxy->setSourceModel(m_source);
        m_sortProxy->setDynamicSortFilter(true);
        m_gridModel->setChain(m_sortProxy);
    }
    m_sortProxy->keys = keys;
    if (keys.isEmpty()) {
        // Sorting by column -1 gives the model order back. The proxy stays in the chain, so
        // sorting again does not need another reset.
        m_sortProxy->sort(-1);
        return;
    }
    // sort() returns without doing anything when column and order are the ones it already has.
    // That is the case when only a direction or a later key has changed, since directions live in
    // the keys and not in the proxy: price ascending and price descending make the same call.
    // invalidate() forces the new comparison.
    if (m_sortProxy->sortColumn() == keys.first().first && m_sortProxy->sortOrder() == Qt::AscendingOrder)
        m_sortProxy->invalidate();
    else
        m_sortProxy->sort(keys.first().first, Qt::AscendingOrder);
}

// --- footers ---------------------------------------------------------------------------------

bool DataGrid::hasFooter() const
{
    for (const auto& c : m_columns)
        if (c.desc.footer != FooterKind::None) return true;
    return false;
}

void DataGrid::setFooterProvider(FooterProvider provider)
{
    m_footerProvider = std::move(provider);
    updateFooterTexts();
    m_footer->update();
}

void DataGrid::setFooterText(int column, const QString& text)
{
    if (column < 0 || column >= m_columns.size()) return;
    m_columns[column].desc.footerText = text;
    updateFooterTexts();
    m_footer->update();
}

void DataGrid::markFootersDirty()
{
    // Two flags work together: one says that the totals are stale, the other that a recomputation
    // is waiting. footerText() and footerValue() compute stale totals at once when asked; the
    // timer then finds them fresh and ends without sending footersChanged.
    m_footersDirty = true;
    if (m_footerRecomputeQueued || !hasFooter()) return;
    m_footerRecomputeQueued = true;
    // Bursts of changes (a fetch, a sort, many edits) are summed up once, after they are done.
    QTimer::singleShot(0, this, [this] {
        m_footerRecomputeQueued = false;
        if (!m_footersDirty) return;
        recomputeFooters();
        m_footer->update();
        emit footersChanged();
    });
}

void DataGrid::refreshFooters()
{
    recomputeFooters();
    m_footer->update();
    emit footersChanged();
}

void DataGrid::recomputeFooters() const
{
    // Starting from new entries also clears an earlier overflow. The rows counted are those the
    // chain has loaded; rows not yet fetched are added by onSourceRowsInserted() as they arrive.
    m_footers = QList<Footer>(m_columns.size());
    QAbstractItemModel* m = m_gridModel->chain();
    const int rows = m ? m->rowCount() : 0;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const auto& c = m_columns[i];
        Footer& f = m_footers[i];
        if (c.desc.footer == FooterKind::Count) f.count = rows;
        if ((c.desc.footer != FooterKind::Sum && c.desc.footer != FooterKind::Average) || c.bound < 0 || !m) continue;
        try {
            for (int r = 0; r < rows; ++r) {
                // A cell that gives no decimal adds neither to the sum nor to the count. The
                // average of 10, such a cell and 20 is therefore 15 and not 10.
                if (auto d = decimalFromVariant(rawOf(m->index(r, c.bound)))) {
                    f.sum += *d;
                    ++f.count;
                }
            }
        } catch (const std::exception&) {
            f.valid = false; // overflow: no total rather than a wrong one
        }
    }
    m_footersDirty = false;
    updateFooterTexts();
}

void DataGrid::onSourceRowsInserted(int first, int last)
{
    // Adding to stale totals would count wrongly. The full recomputation reads the new rows with
    // the rest, so it is enough to queue it.
    if (m_footersDirty || !hasFooter()) {
        markFootersDirty();
        return;
    }
    // Rows appended by a fetch are added to the totals; the others are not read again.
    QAbstractItemModel* m = m_gridModel->chain();
    for (qsizetype i = 0; i < m_columns.size() && i < m_footers.size(); ++i) {
        const auto& c = m_columns[i];
        Footer& f = m_footers[i];
        if (c.desc.footer == FooterKind::Count) f.count += last - first + 1;
        // A total that has overflowed is passed over until the next full recomputation, because
        // its partial sum means nothing.
        if ((c.desc.footer != FooterKind::Sum && c.desc.footer != FooterKind::Average) || c.bound < 0 || !f.valid) continue;
        try {
            for (int r = first; r <= last; ++r) {
                if (auto d = decimalFromVariant(rawOf(m->index(r, c.bound)))) {
                    f.sum += *d;
                    ++f.count;
                }
            }
        } catch (const std::exception&) {
            f.valid = false;
        }
    }
    updateFooterTexts();
    m_footer->update();
    emit footersChanged();
}

void DataGrid::updateFooterTexts() const
{
    if (m_footers.size() != m_columns.size()) m_footers = QList<Footer>(m_columns.size());
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const auto& d = m_columns[i].desc;
        Footer& f = m_footers[i];
        f.text.clear();
        // A text from the provider wins over the column's own footer kind; nullopt leaves the
        // column to the switch below.
        if (m_footerProvider) {
            if (auto t = m_footerProvider(int(i))) {
                f.text = *t;
                continue;
            }
        }
        const QString format = d.footerFormat.isEmpty() ? d.displayFormat : d.footerFormat;
        // The display format may be meant for dates or texts, and such a format is not used for a
        // total.
        const QString numberFormat = isNumberFormat(format) ? format : QString();
        try {
            switch (d.footer) {
            case FooterKind::None:
                break;
            case FooterKind::Text:
                f.text = d.footerText;
                break;
            case FooterKind::Count:
                f.text = QString::number(f.count);
                break;
            case FooterKind::Sum:
                if (f.valid) f.text = formatDecimal(f.sum, numberFormat, m_symbols);
                break;
            case FooterKind::Average:
                if (f.valid && f.count > 0) {
                    // A sum with 2 places is divided to 4 places and one with 6 places to 6.
                    // Without a number format the trailing zeros are dropped, so 2.5000 shows as
                    // 2.5. footerValue() uses the same number of places, so value and text agree.
                    const kit::Decimal avg = decimalAverage(f.sum, f.count, std::max(f.sum.scale(), 4));
                    f.text = numberFormat.isEmpty() ? avg.toShortString(m_symbols.decimalPoint)
                                                    : formatDecimal(avg, numberFormat, m_symbols);
                }
                break;
            }
        } catch (const std::exception&) {
            f.text.clear();
        }
    }
}

QString DataGrid::footerText(int column) const
{
    // This makes the getter exact straight after a change, without waiting for the event loop.
    if (m_footersDirty) recomputeFooters();
    return column >= 0 && column < m_footers.size() ? m_footers[column].text : QString();
}

std::optional<kit::Decimal> DataGrid::footerValue(int column) const
{
    if (m_footersDirty) recomputeFooters();
    if (column < 0 || column >= m_footers.size()) return std::nullopt;
    const Footer& f = m_footers[column];
    switch (m_columns[column].desc.footer) {
    case FooterKind::Sum:
        return f.valid ? std::optional<kit::Decimal>(f.sum) : std::nullopt;
    case FooterKind::Average:
        // With no values there is no average, while a sum over no values is still 0.
        if (!f.valid || f.count == 0) return std::nullopt;
        return decimalAverage(f.sum, f.count, std::max(f.sum.scale(), 4));
    case FooterKind::Count:
        return kit::Decimal::fromInt(f.count);
    default:
        return std::nullopt;
    }
}

// --- editing ---------------------------------------------------------------------------------

void DataGrid::setBeforePostHook(BeforePostHook hook) { m_beforePost = std::move(hook); }
void DataGrid::setColumnExitHook(ColumnExitHook hook) { m_columnExit = std::move(hook); }
void DataGrid::setEditRefusedHook(EditRefusedHook hook) { m_editRefused = std::move(hook); }

bool DataGrid::commitEdit()
{
    if (state() != QAbstractItemView::EditingState)
        return true;
    QWidget* editor = m_delegate->openEditor();
    if (!editor)
        return true;
    // What the editor holds goes through the same path as Enter (conversion, hooks); then the
    // editor is closed, so that a model reset after it loses nothing and meets no stray editor.
    m_commitRefused = false;
    // The hooks that run inside commitData() may close the editor or reset the model, so the
    // pointer is tested before the editor is used again. A refused editor is closed as well, and
    // false tells the caller that its text was not stored.
    QPointer<QWidget> alive(editor);
    commitData(editor);
    const bool accepted = !m_commitRefused;
    if (alive)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    return accepted;
}

void DataGrid::setGridReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    viewport()->update();
}

// Grid, column and model must all allow the edit. An unbound column has no index in the chain and
// is therefore not editable.
bool DataGrid::isCellEditable(int viewRow, int column) const
{
    if (m_readOnly || column < 0 || column >= m_columns.size() || m_columns[column].desc.readOnly) return false;
    const QModelIndex ci = chainIndex(viewRow, column);
    return ci.isValid() && (ci.flags() & Qt::ItemIsEditable);
}

bool DataGrid::commitValue(int viewRow, int column, QVariant value)
{
    if (!isCellEditable(viewRow, column)) return false;
    const QModelIndex ci = chainIndex(viewRow, column);
    EditEvent edit;
    // Row and old value are taken before the write, because a sort proxy may move the row to
    // another place as soon as the new value is in.
    edit.modelRow = modelRow(viewRow);
    edit.column = column;
    edit.fieldName = m_columns[column].desc.fieldName;
    if (edit.fieldName.isEmpty())
        edit.fieldName = ci.model()->headerData(ci.column(), Qt::Horizontal, Qt::UserRole).toString();
    edit.oldValue = rawOf(ci);
    edit.value = std::move(value);
    // A window's check or the store may refuse the value by throwing; this runs inside the
    // editor's commit (an event handler), so the refusal is told after it and the cell keeps
    // its value.
    bool stored = false;
    try {
        // The hook goes first, and when it returns false the model is not touched. An index gives
        // its model as const, hence the cast. A proxy passes the value on to the owner's model,
        // whose dataChanged signal then repaints the cell and refreshes the totals.
        stored = (!m_beforePost || m_beforePost(edit))
                 && const_cast<QAbstractItemModel*>(ci.model())->setData(ci, edit.value, Qt::EditRole);
    } catch (const UnansweredPrompt&) {
        // Handlers are tried in order, so this one has to stay above the general one to let this
        // type through to the caller.
        throw;
    } catch (const std::exception&) {
        // current_exception() keeps the exception alive after this handler has ended. With the
        // grid as its context, the call is dropped if the grid is destroyed first.
        QTimer::singleShot(0, this, [this, failure = std::current_exception()] {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                reportException(e, this);
            }
        });
        stored = false;
    }
    if (!stored) m_commitRefused = true;
    return stored;
}

bool DataGrid::setValue(int viewRow, int column, const QVariant& value)
{
    // Goes through the same conversion as typing, so the text "12,5" set on a decimal cell is
    // stored as the decimal 12.5.
    return m_gridModel->setData(m_gridModel->index(viewRow, column), value, Qt::EditRole);
}

bool DataGrid::toggleCheck(int viewRow, int column)
{
    const QModelIndex idx = m_gridModel->index(viewRow, column);
    const QVariant state = idx.data(Qt::CheckStateRole);
    // No state means that the cell shows no box, so there is nothing to turn over.
    if (!state.isValid()) return false;
    const bool on = state.toInt() == Qt::Checked;
    return m_gridModel->setData(idx, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void DataGrid::clickEditButton(int viewRow, int column, int button)
{
    if (column < 0 || column >= m_columns.size()) return;
    const auto buttons = m_columns[column].desc.editButtons; // the handler may change the columns
    if (button < 0 || button >= buttons.size()) return;
    // Mapped before the handlers run, because they may sort or reload. The order is fixed: the
    // action, then the button's own callback, then the signal, all for the same row.
    const int row = modelRow(viewRow);
    const EditButton& b = buttons[button];
    if (b.action) b.action->trigger();
    if (b.onClick) b.onClick(row);
    emit editButtonClicked(column, button, row);
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Row colours may follow the current row: repaint both rows whole.
    for (const QModelIndex& i : {previous, current}) {
        if (i.isValid())
            viewport()->update(QRect(0, rowViewportPosition(i.row()), viewport()->width(), rowHeight(i.row())));
    }
    // Moving up or down within a column is not an exit. An invalid new index has column -1, so
    // losing the current cell does count. The row test covers a previous row that has been removed
    // in the meantime.
    if (m_columnExit && previous.isValid() && previous.column() != current.column()
        && previous.row() < m_gridModel->rowCount())
        m_columnExit(modelRow(previous.row()), previous.column());
}

// --- painting and keys -----------------------------------------------------------------------

void DataGrid::updateGeometries()
{
    QTableView::updateGeometries();
    // The table view sets its own viewport margins (title height on top, nothing at the bottom)
    // each time it runs, also in the runs nested in this one (a column fitted, a scroll bar
    // shown); the footer's strip at the bottom is put back after every one of them, or the
    // footer is left without room and lies under the horizontal scroll bar. The table view's
    // own recursion block ends the nesting.
    m_footer->restoreStrip();
    if (m_inGeometryUpdate) return;
    // Fitting the columns can bring this method up again. The nested run stops at the test above,
    // and the outer one places the footer once the widths are final.
    m_inGeometryUpdate = true;
    fitColumns();
    m_footer->restoreStrip();
    m_footer->place();
    m_inGeometryUpdate = false;
}

void DataGrid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (m_gridModel->rowCount() > 0 || m_noDataText.isEmpty()) return;
    QPainter p(viewport());
    QFont f = font();
    f.setPointSize(11);
    f.setBold(false);
    f.setItalic(false);
    p.setFont(f);
    p.setPen(QColor(128, 128, 128));
    p.drawText(QRect(15, 0, std::max(0, viewport()->width() - 15), viewport()->height()),
               Qt::AlignLeft | Qt::AlignTop, m_noDataText);
}

void DataGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    // Rows and titles follow the grid font unless the owner set a row height.
    if (!m_rowHeightSet) verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_header->updateGeometry();
    updateGeometries();
    m_footer->update();
}

void DataGrid::keyPressEvent(QKeyEvent* event)
{
    // Taken before the base class, which would copy the current cell alone.
    if (event == QKeySequence::Copy) {
        copySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// --- output ----------------------------------------------------------------------------------

namespace {

// The parts [Price, Net] become "Price Net", which keeps a title of several levels on one line of
// a file.
QString flatTitle(const QString& title) { return splitTitle(title).join(QLatin1Char(' ')).trimmed(); }

} // namespace

// The text of a cell in copies and exports: check boxes as "1" and "0", the rest as shown.
QString DataGrid::cellText(int viewRow, int column) const
{
    if (column < 0 || column >= m_columns.size()) return {};
    const Column& c = m_columns[column];
    const QModelIndex ci = chainIndex(viewRow, column);
    if (!ci.isValid()) return {};
    const QVariant raw = rawOf(ci);
    if (c.desc.checkBoxes && isCheckable(raw)) return isTruthy(raw) ? QStringLiteral("1") : QStringLiteral("0");
    return kit::ui::displayText(raw, c.desc.displayFormat, m_symbols);
}

QString DataGrid::copiedText(int viewRow, int column) const
{
    // A tick box is copied as it shows and as it prints: a tick, or nothing.
    if (column >= 0 && column < m_columns.size() && m_columns[column].desc.checkBoxes) {
        const QModelIndex ci = chainIndex(viewRow, column);
        if (ci.isValid()) {
            const QVariant raw = rawOf(ci);
            if (isCheckable(raw)) return isTruthy(raw) ? QStringLiteral("✓") : QString();
        }
    }
    return cellText(viewRow, column);
}

QString DataGrid::selectionText() const
{
    QItemSelectionModel* sel = selectionModel();
    if (!sel) return {};
    // The text covers the selected rows by the shown columns that contain a selected cell. Cells
    // inside that rectangle that are not selected give empty fields, so the columns stay in line
    // when pasted: "a" in the first column and "b" one row down in the second give "a", tab, then
    // tab, "b".
    QList<int> rows;
    QList<bool> colSelected(m_columns.size(), false);
    for (const QItemSelectionRange& r : sel->selection()) {
        for (int i = r.top(); i <= r.bottom(); ++i) rows << i;
        for (int c = r.left(); c <= r.right() && c < colSelected.size(); ++c) colSelected[c] = true;
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<int> cols;
    for (int c : shownColumns())
        if (colSelected[c]) cols << c;
    QStringList lines;
    lines.reserve(rows.size());
    for (int r : std::as_const(rows)) {
        QStringList cells;
        for (int c : std::as_const(cols))
            cells << (sel->isSelected(m_gridModel->index(r, c)) ? copiedText(r, c) : QString());
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void DataGrid::copySelection() const
{
    const QString text = selectionText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

bool DataGrid::exportCsv(QIODevice& device, CsvEncoding encoding)
{
    // Rows not yet loaded are fetched first, so the file holds the whole table and not just the
    // part scrolled to so far.
    fetchAll();
    const QList<int> cols = shownColumns();
    const QChar sep = QLatin1Char(';');
    const QString eol = QStringLiteral("\r\n");
    std::optional<QStringEncoder> encoder;
    if (encoding == CsvEncoding::Windows1251) {
        // Which encodings can be had by name depends on how Qt was built, so the encoder is tested
        // before anything is written.
        encoder.emplace("windows-1251");
        if (!encoder->isValid()) return false;
    } else {
        encoder.emplace(QStringEncoder::Utf8);
        // The byte order mark lets spreadsheet programs recognise the file as UTF-8.
        if (device.write("\xEF\xBB\xBF", 3) != 3) return false;
    }
    auto put = [&](const QString& chunk) {
        const QByteArray bytes = encoder->encode(chunk);
        return device.write(bytes) == bytes.size();
    };
    QString chunk;
    // Lines are collected and written in blocks of a little over 64K characters, always at a line
    // end. The larger reserve leaves room for the line that crosses the limit.
    chunk.reserve(80 * 1024);
    auto line = [&](auto&& textOf) {
        for (qsizetype i = 0; i < cols.size(); ++i) {
            if (i) chunk += sep;
            chunk += csvField(textOf(cols[i]), sep);
        }
        chunk += eol;
    };
    line([this](int c) { return flatTitle(m_columns[c].desc.title); });
    const int rows = m_gridModel->rowCount();
    for (int r = 0; r < rows; ++r) {
        line([this, r](int c) { return cellText(r, c); });
        if (chunk.size() > 64 * 1024) {
            if (!put(chunk)) return false;
            // resize(0) keeps the allocated memory for the next block, which clear() would give
            // up.
            chunk.resize(0);
        }
    }
    if (hasFooter()) line([this](int c) { return footerText(c); });
    return put(chunk);
}

bool DataGrid::exportCsv(const QString& path, CsvEncoding encoding, QString* error)
{
    QFile f(path);
    // Truncate empties an existing file at once, so its old content is gone even if the export
    // fails later.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = f.errorString();
        return false;
    }
    const bool ok = exportCsv(f, encoding);
    // Closing writes out what is still buffered, so a full disk may show only now. The error is
    // therefore asked for once more after it.
    f.close();
    if (!ok) {
        if (error) *error = f.errorString().isEmpty() ? QStringLiteral("CSV export failed") : f.errorString();
        return false;
    }
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

void DataGrid::renderToPrinter(QPrinter* printer, const QString& title)
{
    if (!printer) return;
    QPainter p;
    if (!p.begin(printer)) return;
    // The page change is passed as a function, so the layout code works with any painter and does
    // not depend on the printer.
    renderPages(p, printer->pageRect(QPrinter::DevicePixel).size(), printer->logicalDpiX(),
                [printer] { printer->newPage(); }, title);
    p.end();
}

void DataGrid::renderPages(QPainter& p, const QSizeF& page, double deviceDpi, const std::function<void()>& newPage,
                           const QString& title)
{
    fetchAll();
    const QList<int> cols = shownColumns();
    QList<int> widths;
    int total = 0;
    for (int c : cols) {
        widths << m_header->sectionSize(c);
        total += widths.last();
    }
    // Screen pixels are the drawing unit: scaled to the device, and down to the page width.
    const double screenDpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    // On a device of 1200 dpi and a screen of 96 the factor is 12.5. A table 1000 pixels wide on a
    // page of 9600 would not fit at that size, so 9.6 is used. Narrow tables are not enlarged
    // beyond their screen size. All measures below, the page height included, are in screen
    // pixels.
    const double dpiScale = deviceDpi / screenDpi;
    const double scale = total > 0 ? std::min(dpiScale, page.width() / total) : dpiScale;
    p.scale(scale, scale);
    const double pageH = page.height() / scale;

    const QFont base = pixelFont(font(), screenDpi);
    QFont bold = base;
    bold.setBold(true);
    const QFontMetrics fm(base);
    const int lineH = fm.height() + 6;
    const int rowH = std::max(uniformRowHeight(), fm.height() + 2);
    const int levels = titleLevels();
    int titleH = levels * lineH;
    for (int c : cols) {
        const auto& col = m_columns[c];
        if (col.desc.verticalTitle)
            titleH = std::max(titleH, int(col.titleParts.size() - 1) * lineH + fm.horizontalAdvance(col.titleParts.last()) + 12);
    }
    // A pen of width 0 is drawn one device pixel wide whatever the painter's scale, so the grid
    // lines stay thin on paper.
    const QPen gridPen(QColor(128, 128, 128), 0);

    // Draws the titles at y and returns the y below them. It walks the columns once per level and
    // is called again for every new page.
    auto drawTitles = [&](int y) {
        p.setFont(bold);
        for (int level = 0; level < levels; ++level) {
            int x = 0;
            for (qsizetype i = 0; i < cols.size();) {
                const QStringList& parts = m_columns[cols[i]].titleParts;
                // A column has one of three states at a level: its leaf was drawn higher up, its
                // leaf is here and reaches down to the rows, or a band starts here. For [A, x]
                // beside [B], level 0 draws a band A and the full-height leaf B, and level 1 draws
                // x and steps over B.
                if (int(parts.size()) - 1 < level) { // already a leaf above this level
                    x += widths[i];
                    ++i;
                    continue;
                }
                if (int(parts.size()) - 1 == level) { // the leaf: down to the bottom of the titles
                    const QRect r(x, y + level * lineH, widths[i], titleH - level * lineH);
                    p.setPen(gridPen);
                    p.drawRect(r);
                    p.setPen(Qt::black);
                    if (m_columns[cols[i]].desc.verticalTitle) {
                        p.save();
                        p.translate(r.left(), r.bottom());
                        p.rotate(-90);
                        p.drawText(QRect(4, 0, r.height() - 8, r.width()), Qt::AlignLeft | Qt::AlignVCenter, parts.last());
                        p.restore();
                    } else {
                        p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, parts.last());
                    }
                    x += widths[i];
                    ++i;
                    continue;
                }
                // The columns are already in screen order without the hidden ones, so a band is
                // simply a run of neighbours.
                qsizetype j = i + 1;
                int w = widths[i];
                while (j < cols.size() && sameBand(m_columns[cols[j]].titleParts, parts, level)) {
                    w += widths[j];
                    ++j;
                }
                const QRect r(x, y + level * lineH, w, lineH);
                p.setPen(gridPen);
                p.drawRect(r);
                p.setPen(Qt::black);
                p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignCenter, fm.elidedText(parts[level], Qt::ElideRight, w - 4));
                x += w;
                i = j;
            }
        }
        return y + titleH;
    };
    // Cells with the background and text colours the grid shows (row colours, callbacks).
    auto drawCells = [&](int y, int height, auto&& textOf, auto&& alignOf, const QFont& f, int viewRow) {
        int x = 0;
        for (qsizetype i = 0; i < cols.size(); ++i) {
            const QRect r(x, y, widths[i], height);
            // The footer passes -1 and so gets no row style. From the style, printing takes the
            // two colours and the hidden text.
            const CellStyle style = viewRow >= 0 ? cellStyle(viewRow, cols[i]) : CellStyle{};
            if (style.background) p.fillRect(r, *style.background);
            p.setPen(gridPen);
            p.drawRect(r);
            const QString text = style.hideText ? QString() : textOf(cols[i]);
            if (!text.isEmpty()) {
                p.setFont(f);
                p.setPen(style.foreground.value_or(QColor(Qt::black)));
                const QRect tr = r.adjusted(kTextMargin, 0, -kTextMargin, 0);
                p.drawText(tr, int(alignOf(cols[i])), QFontMetrics(f).elidedText(text, Qt::ElideRight, tr.width()));
            }
            x += widths[i];
        }
    };

    int y = 0;
    if (!title.isEmpty()) {
        QFont tf = bold;
        tf.setPixelSize(base.pixelSize() > 0 ? base.pixelSize() * 3 / 2 : 18);
        p.setFont(tf);
        p.setPen(Qt::black);
        const int th = QFontMetrics(tf).height() + 8;
        p.drawText(QRect(0, 0, std::max(total, 1), th), Qt::AlignLeft | Qt::AlignVCenter, title);
        y = th;
    }
    y = drawTitles(y);
    const int rows = m_gridModel->rowCount();
    for (int r = 0; r < rows; ++r) {
        // A page that holds nothing but its titles has y equal to titleH. The row is then drawn
        // there even if it is too tall, since a further page would offer no more room.
        if (y + rowH > pageH && y > titleH) {
            newPage();
            y = drawTitles(0);
        }
        drawCells(
            y, rowH,
            [this, r](int c) {
                if (m_columns[c].desc.checkBoxes) {
                    // The state is asked through the model, so a value that cannot be a box has
                    // none and falls through to its text.
                    const QVariant s = m_gridModel->index(r, c).data(Qt::CheckStateRole);
                    if (s.isValid()) return s.toInt() == Qt::Checked ? QStringLiteral("✓") : QString();
                }
                return displayText(r, c);
            },
            [this, r](int c) {
                if (m_columns[c].desc.checkBoxes) return Qt::Alignment(Qt::AlignCenter);
                return m_gridModel->alignment(r, c);
            },
            base, r);
        y += rowH;
    }
    if (hasFooter()) {
        // The totals follow the last row and move to a page of their own, with titles, when they
        // no longer fit.
        if (y + rowH > pageH && y > titleH) {
            newPage();
            y = drawTitles(0);
        }
        drawCells(
            y, rowH, [this](int c) { return footerText(c); },
            [this](int c) {
                Qt::Alignment a = m_columns[c].desc.alignment & Qt::AlignHorizontal_Mask;
                if (!a) a = m_columns[c].desc.footer == FooterKind::Text ? Qt::AlignLeft : Qt::AlignRight;
                return a | Qt::AlignVCenter;
            },
            bold, -1);
    }
}

bool DataGrid::renderToPdf(const QString& path, const QString& title)
{
    // The high resolution matters only for sharpness: renderPages() scales its screen pixels to
    // whatever resolution the printer reports.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageSize(QPageSize(QPageSize::A4));
    renderToPrinter(&printer, title);
    return QFile::exists(path) && QFileInfo(path).size() > 0;
}

} // namespace kit::ui

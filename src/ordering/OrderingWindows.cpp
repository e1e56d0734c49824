/*
 * Supplies the shared building blocks of the ordering windows: reading settings with fallbacks,
 * retail prices, expiry and quantity checks, key tests, order history, trading-point columns and
 * menu commands. Most functions keep no state; they take the grid, model, settings or database
 * they work on and turn NULL, missing or unparsable data into an empty result or a default. The
 * quantity functions put refusals and alarms into words, and the notice object remembers whether
 * it wrote the status line, so that it clears just its own text. The grid helpers attach lambdas
 * and event filters that outlive the call, so what they capture has to live as long as the grid or
 * menu.
 */
#include "ordering/OrderingWindows.h"

#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "ordering/FormTradeNameError.h"
#include "ordering/PriceRowsModel.h"
#include "ordering/PriceSearch.h"
#include "ordering/UDataPrices.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QStyle>
#include <QAction>
#include <QDate>
#include <QFontMetrics>
#include <QSignalBlocker>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <QUrl>

// The lowest byte is red and the third byte blue: 0x0000FF gives pure red, 0xFF0000 pure blue.
// Bits above the 24th are ignored and the colour is opaque.
QColor ColorFromNumber(int bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// Missing settings and a stored delay of zero or less both give 2000 ms, so the delay returned is
// positive.
int SearchDelayMs(const ProgramSettings* s)
{
    const int v = s ? s->delayFindTime() : 0;
    return v > 0 ? v : 2000;
}

int ExpireMonths(const ProgramSettings* s)
{
    const int v = s ? s->expireDateMonths() : 0;
    return v > 0 ? v : 6;
}

// A period text of "-", a NULL period and an invalid date count as not expiring soon. A date
// already past does count, because its day difference is negative.
bool ExpiresSoon(const QString& textPeriod, const kit::fb::Value& period, int months)
{
    if (textPeriod.trimmed() == QLatin1String("-") || period.isNull())
        return false;
    const QDate d = period.asDate();
    if (!d.isValid())
        return false;
    // 30.4375 is the average month length, 365.25 / 12. With months = 6 the limit is 182.625 days,
    // so a date 182 days ahead is soon and one 183 days ahead is not.
    return double(QDate::currentDate().daysTo(d)) / 30.4375 <= months;
}

// Chooses the markup setting by the kind of goods, then leaves the calculation to RetailPriceText.
// An unlisted tax text or a NULL price gives an empty string, so the cell stays blank.
QString RowRetailPrice(const ProgramSettings* s, bool isGnvls, const QString& ndsText, const kit::fb::Value& price)
{
    QString markup;
    const QString nds = ndsText.trimmed();
    // The literal default applies only when there are no settings at all; otherwise whatever
    // value() returns goes on unchanged.
    auto value = [s](const char* key, const char* def) {
        return s ? s->value(QStringLiteral("Params"), QString::fromLatin1(key)) : QString::fromLatin1(def);
    };
    // This flag is tested before the tax text, so such a row takes RoznNacP whatever its rate,
    // even one that the branches below do not list.
    if (isGnvls)
        markup = value("RoznNacP", "25");
    else if (nds == QLatin1String("0") || nds == QLatin1String("-"))
        markup = value("RoznNac0P", "35");
    else if (nds == QLatin1String("10"))
        markup = value("RoznNac10P", "35");
    else if (nds == QLatin1String("18"))
        markup = value("RoznNac18P", "35");
    else
        return {};
    if (price.isNull())
        return {};
    const kit::Decimal p = price.asDecimal();
    // RetailPriceText takes whole kopecks, hence the rounding to two decimals: 12.5 is passed as
    // 1250.
    return RetailPriceText(std::int32_t(p.scaledRounded(2)), markup);
}

// Unlike RowRetailPrice, this applies one common markup, RoznNac, because no tax rate or row flag
// is known here.
QString OrderRetailPrice(const ProgramSettings* s, std::int32_t indexKopecks)
{
    // An offer the index does not know (price 0) has no retail price: never "0.00".
    if (indexKopecks <= 0)
        return {};
    const QString markup = s ? s->value(QStringLiteral("Params"), QStringLiteral("RoznNac")) : QStringLiteral("25");
    return RetailPriceText(indexKopecks, markup);
}

// The mark is a capital Latin D anywhere in the text; the test is case-sensitive.
bool HasExtraInfoMark(const QString& dopInfo)
{
    return dopInfo.contains(QLatin1Char('D'));
}

QIcon ExtraInfoIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
}

QIcon VitalDrugIcon()
{
    // A red round mark with a white "Ж", drawn once.
    static const QIcon icon = [] {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        QFont f = p.font();
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("Ж"));
        // The painter has to finish before the pixmap is copied into the icon; its destructor
        // would run only after the return value was built.
        p.end();
        return QIcon(pm);
    }();
    return icon;
}

// Returns an empty string for a quantity that ParseOrderQuantity accepts, otherwise the reason for
// refusal. The tests run from the specific to the general, so their order decides which text the
// clerk sees.
QString QuantityRefusal(const QString& text)
{
    const QString t = text.trimmed();
    if (ParseOrderQuantity(t))
        return {};
    if (t.isEmpty())
        return QStringLiteral("Количество не введено: введите число упаковок, 0 удаляет позицию из заказа.");
    // The status line names what was typed; a pasted page of text is named by its beginning.
    constexpr qsizetype shown = 20;
    const QString named = t.size() > shown ? t.left(shown) + QStringLiteral("…") : t;
    bool digitsOnly = true;
    // Skips one leading minus and accepts just the ASCII digits. A lone "-" leaves nothing to
    // check and so keeps digitsOnly true, which is why the later tests look at the length or the
    // sign again.
    for (const QChar c : t.mid(t.startsWith(QLatin1Char('-')) ? 1 : 0))
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (t.startsWith(QLatin1Char('-')) && t.size() > 1 && digitsOnly) {
        // "-0" is not a negative number: the clerk is told how zero is typed instead.
        bool zero = true;
        for (const QChar c : t.mid(1))
            zero = zero && c == QLatin1Char('0');
        if (zero)
            return QStringLiteral("Количество \"%1\" не принято: введите 0 без знака минус, 0 удаляет позицию из заказа.").arg(named);
        return QStringLiteral("Количество \"%1\" не принято: количество не может быть отрицательным.").arg(named);
    }
    // "1.5" and "2,0" end here, and so does "-1.5", since its point made digitsOnly false and it
    // passed the negative branch by.
    if (t.contains(QLatin1Char('.')) || t.contains(QLatin1Char(',')))
        return QStringLiteral("Количество \"%1\" не принято: заказывается целое число упаковок.").arg(named);
    // Plain digits that reach this point were already refused by the parser, so the length is
    // named as the reason, as for "1234567890". A lone "-" goes on to the general text.
    if (digitsOnly && !t.startsWith(QLatin1Char('-')))
        return QStringLiteral("Количество \"%1\" не принято: не более 9 цифр.").arg(named);
    return QStringLiteral("Количество \"%1\" не принято: введите целое число от 0 до 999999999.").arg(named);
}

// The flag is set together with the text, so that forget() knows the status line holds a message
// from here.
void QuantityRefusalNotice::tell(const QString& typed)
{
    if (!m_prices || !m_prices->statusLine)
        return;
    m_shown = true;
    m_prices->statusLine(QuantityRefusal(typed));
}

// Does nothing unless tell() wrote before, so messages that others put on the status line are not
// wiped. The flag is dropped even if the status line is no longer available.
void QuantityRefusalNotice::forget()
{
    if (!m_shown)
        return;
    m_shown = false;
    if (m_prices && m_prices->statusLine)
        m_prices->statusLine(QString());
}

// Names the first rule broken, in the order minimum, stock, ratio; later ones are not mentioned. A
// column whose text is not a whole number switches its rule off, as do a minimum or ratio of 1 or
// less and a stock of 0 or less. For example, q = 25 with minimum 5, stock 100 and ratio 10 passes
// the first two tests and is reported as not a multiple of 10.
QString QuantityAlarmHint(int q, const QString& minZakaz, const QString& balance, const QString& ratioQnt)
{
    bool ok = false;
    const int minZ = minZakaz.trimmed().toInt(&ok);
    if (ok && minZ > 1 && q < minZ)
        return QStringLiteral("Заказано %1, меньше минимального заказа %2.").arg(q).arg(minZ);
    const int bal = balance.trimmed().toInt(&ok);
    if (ok && bal > 0 && bal < q)
        return QStringLiteral("Заказано %1, больше, чем есть на складе (%2).").arg(q).arg(bal);
    const int ratio = ratioQnt.trimmed().toInt(&ok);
    if (ok && ratio > 1 && q % ratio != 0)
        return QStringLiteral("Заказано %1, не кратно %2.").arg(q).arg(ratio);
    return {};
}

std::vector<TradingPoint> LoadTradingPoints(TDM& dm)
{
    std::vector<TradingPoint> out;
    // ORDER BY 2 sorts by NAME_POINT, and the fields below are read by position, so the column
    // list, the sort number and the indexes have to change together.
    auto ds = dm.OpenQuery(QStringLiteral(
        "SELECT ID, NAME_POINT, VISIBLE_POINT, DEFAULT_STORAGE FROM TBL_TORG_POINTS ORDER BY 2"));
    while (ds->next()) {
        TradingPoint p;
        p.id = ds->field(0).asInt();
        p.name = ds->field(1).asString();
        p.visible = ds->field(2).asInt() > 0;
        p.isDefault = ds->field(3).asInt() > 0;
        out.push_back(p);
    }
    return out;
}

namespace {
// The view's state is for its subclasses; reading it through a member pointer is allowed.
struct ViewStateReader : QAbstractItemView {
    // state() is protected, but the member pointer has the base class's type, so it can be called
    // on any view without a cast. No ViewStateReader object is created.
    static bool editing(const QAbstractItemView* v) { return (v->*(&ViewStateReader::state))() == EditingState; }
};
} // namespace

bool GridIsEditing(const QAbstractItemView* view)
{
    return view && ViewStateReader::editing(view);
}

namespace {
// Watches the grid's viewport for the cell editors it opens and takes Enter from each.
class EnterStoresCellEdit : public QObject {
public:
    // The grid is the filter's parent and deletes it, so m_grid stays valid for as long as events
    // arrive.
    explicit EnterStoresCellEdit(kit::ui::DataGrid& grid) : QObject(&grid), m_grid(grid)
    {
        grid.viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The polish event comes once the child is a complete widget, whereas ChildAdded may
        // arrive while it is still being constructed. Installing the same filter again on a child
        // does not double it. The event is passed on so that the viewport handles it as usual.
        if (event->type() == QEvent::ChildPolished && watched == m_grid.viewport()) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
            return false;
        }
        if (event->type() == QEvent::KeyPress && watched != m_grid.viewport()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Without the editing check, Enter would also be taken from viewport children while no
            // cell is being edited.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && GridIsEditing(&m_grid)) {
                m_grid.commitEdit();
                // Enter is consumed here, so the editor does not act on it a second time after the
                // commit.
                return true;
            }
        }
        return false;
    }

private:
    kit::ui::DataGrid& m_grid;
};
} // namespace

void StoreCellEditsOnEnter(kit::ui::DataGrid& grid)
{
    new EnterStoresCellEdit(grid);
}

// Searches by the first word of the name, so "Аспирин Кардио" looks for "Аспирин".
// Percent-encoding leaves plain ASCII, which makes the Latin-1 conversion lossless.
QString RegisterSearchUrl(const QString& tradeName)
{
    const QString word = tradeName.trimmed().section(QLatin1Char(' '), 0, 0);
    return QStringLiteral("https://grls.rosminzdrav.ru/grls.aspx?s=") + QString::fromLatin1(QUrl::toPercentEncoding(word));
}

void SetupOrderHistoryGrid(kit::ui::DataGrid& grid)
{
    grid.setGridReadOnly(true);
    // The two arrays run in parallel, and the loop count and the special indexes 0 (date format)
    // and 2 (wide name column) depend on their order. The field names match those that
    // FillOrderHistory writes into the model.
    const char* const titles[] = {"Дата", "Поставщик", "Наименование", "Производитель", "Цена", "Кол.во.", "Склад"};
    const char* const fields[] = {"DATA_TIME_SEND", "NAME_DISTRIB", "TRADE_NAME", "FABR_NAME", "PRICE_ZAKAZ",
                                  "COUNT_ZAKAZ", "NAME_POINT"};
    QList<kit::ui::GridColumn> cols;
    for (int i = 0; i < 7; ++i) {
        kit::ui::GridColumn c;
        c.fieldName = QString::fromLatin1(fields[i]);
        c.title = QString::fromUtf8(titles[i]);
        c.width = i == 2 ? 220 : 100;
        if (i == 0)
            c.displayFormat = QStringLiteral("dd.mm.yyyy hh:nn");
        cols << c;
    }
    grid.setColumns(cols);
}

void FillOrderHistory(TDM& dm, kit::ui::DataGrid& grid, QStandardItemModel& model, int tradeNameId)
{
    // clear() drops the columns and headers as well as the rows, so both are set up again on each
    // call, even when no product is given and the list stays empty.
    model.clear();
    const QStringList fields = {QStringLiteral("DATA_TIME_SEND"), QStringLiteral("NAME_DISTRIB"), QStringLiteral("TRADE_NAME"),
                                QStringLiteral("FABR_NAME"),      QStringLiteral("PRICE_ZAKAZ"),  QStringLiteral("COUNT_ZAKAZ"),
                                QStringLiteral("NAME_POINT")};
    model.setColumnCount(int(fields.size()));
    for (int i = 0; i < fields.size(); ++i)
        model.setHeaderData(i, Qt::Horizontal, fields[i], Qt::UserRole);
    if (tradeNameId > 0) {
        // The newest lines come first, and DISTINCT merges lines that agree in all selected
        // columns. The left join keeps lines whose distributor is no longer in TBL_DISTRIBS. There
        // is no filter on ZAKAZ_ID, so lines of the current order are included.
        auto ds = dm.OpenQuery(QStringLiteral(
                                   "SELECT DISTINCT Z.DATA_TIME_SEND, D.NAME_DISTRIB, Z.TRADE_NAME, Z.FABR_NAME, "
                                   "Z.NAME_POINT, Z.COUNT_ZAKAZ, Z.PRICE_ZAKAZ FROM TBL_ZAKAZ_TOVARS Z "
                                   "LEFT JOIN TBL_DISTRIBS D ON D.ID = Z.DISTRIB_ID WHERE Z.TOVAR_ID = :T ORDER BY 1 DESC"),
                               false, {{QStringLiteral("T"), tradeNameId}});
        while (ds->next()) {
            QList<QStandardItem*> items;
            for (const QString& f : fields) {
                auto* it = new QStandardItem;
                // Fields are fetched by name because the query selects them in another order than
                // the model's columns. Storing the variant rather than text keeps dates and
                // numbers typed for the grid's display format.
                it->setData(ds->field(f).toVariant(), Qt::EditRole);
                items << it;
            }
            model.appendRow(items);
        }
    }
    // A refill of the same model leaves the grid's model setting alone; it is attached just when
    // another one is in place.
    if (grid.sourceModel() != &model)
        grid.setModel(&model);
}

OrderOffer OfferOfRow(const TPriceRowsModel& model, int row)
{
    OrderOffer o;
    o.id = model.value(row, u"ID").asInt64();
    o.distribId = model.value(row, u"DISTRIB_ID").asInt();
    o.tradeNameId = model.value(row, u"TRADE_NAME_ID").asInt();
    o.fabrNameId = model.value(row, u"FABR_NAME_ID").asInt();
    const kit::fb::Value& p = model.value(row, u"PRICE");
    // A NULL price becomes 0.00 instead of being converted.
    o.price = p.isNull() ? kit::Decimal::fromScaled(0, 2) : p.asDecimal();
    o.codeDistrib = model.value(row, u"CODE_DISTRIB").asString();
    o.tradeName = model.value(row, u"TRADE_NAME").asString();
    o.fabrName = model.value(row, u"FABR_NAME").asString();
    return o;
}

// Gives each trading point a ZAKAZ_<id> column and a check item in a submenu of the grid's title
// menu, and returns that submenu. Existing columns are reused, so a stored layout survives.
// pointColumn is copied into the handlers and called later, so whatever it refers to must outlive
// them.
QMenu* AddPointColumns(kit::ui::DataGrid& grid, const std::vector<TradingPoint>& points,
                       const std::function<int(int pointId)>& pointColumn, QWidget* menuOwner)
{
    const int width = QFontMetrics(grid.font()).horizontalAdvance(QStringLiteral("00000.00"));
    QMenu* titleMenu = grid.titleMenu() ? grid.titleMenu() : new QMenu(menuOwner);
    QMenu* branches = new QMenu(QStringLiteral("Филиалы"), titleMenu);
    const QList<QAction*> existing = titleMenu->actions();
    // The submenu goes into second place; with fewer than two actions the null position appends
    // it.
    titleMenu->insertMenu(existing.size() > 1 ? existing[1] : nullptr, branches);
    kit::ui::DataGrid* g = &grid;
    for (const TradingPoint& p : points) {
        const QString field = QStringLiteral("ZAKAZ_%1").arg(p.id);
        int col = grid.findColumn(field);
        if (col < 0) {
            kit::ui::GridColumn c;
            c.fieldName = field;
            c.title = p.name;
            c.width = width;
            c.visible = p.visible;
            col = grid.addColumn(c);
        }
        // A column from a stored layout keeps its place, title, width and visibility; what a
        // layout does not carry is set again.
        kit::ui::GridColumn c = grid.column(col);
        c.verticalTitle = true;
        c.tag = p.id;
        c.alignment = Qt::AlignRight | Qt::AlignVCenter;
        c.readOnly = false;
        c.checkBoxes = false;
        c.footer = kit::ui::FooterKind::None;
        c.toolTips = false;
        grid.updateColumn(col, c);
        QAction* a = branches->addAction(p.name);
        a->setCheckable(true);
        // The mark is set before the signal is connected, so building the menu does not trigger
        // the visibility handler.
        a->setChecked(grid.isColumnVisible(col));
        a->setData(p.id);
        QObject::connect(a, &QAction::toggled, &grid, [g, pointColumn, id = p.id](bool on) {
            if (id <= 0)
                return;
            // The column is looked up at the time of the click rather than captured, since its
            // index may have changed by then. A negative result means the point has no column now.
            const int col = pointColumn(id);
            if (col >= 0)
                g->setColumnVisible(col, on);
        });
    }
    // The check marks follow the columns whenever the menu opens (the columns' own items or
    // the branch filter may have changed them).
    QObject::connect(branches, &QMenu::aboutToShow, branches, [branches, g, pointColumn] {
        for (QAction* a : branches->actions()) {
            const int col = pointColumn(a->data().toInt());
            if (col >= 0) {
                // Without the blocker, setChecked would emit toggled and send the visibility back
                // to the grid while the marks are just being refreshed from it.
                const QSignalBlocker block(a);
                a->setChecked(g->isColumnVisible(col));
            }
        }
    });
    grid.setTitleMenu(titleMenu);
    return branches;
}

void OfferWhenSet(QWidget* control, bool hookSet)
{
    control->setEnabled(hookSet);
    if (!hookSet)
        control->setToolTip(MsgNotBuilt);
}

// Returns an empty function when no report service is set, which AddHookCommand turns into a
// disabled item. The service is copied, but model and grid are kept as plain pointers and must
// outlive the command. The row is read when the command runs, so it is the one current at that
// moment; without a current row nothing is reported.
std::function<void()> ReportErrorCommand(const OrderingServices& services, const TPriceRowsModel* model,
                                         const kit::ui::DataGrid* grid)
{
    if (!services.reportError)
        return {};
    return [report = services.reportError, model, grid] {
        const int r = grid->currentModelRow();
        if (r < 0)
            return;
        WrongPositionRow row;
        row.distribName = model->value(r, u"NAME_DISTRIB").asString();
        row.codeDistrib = model->value(r, u"CODE_DISTRIB").asString();
        row.tradeName = model->value(r, u"TRADE_NAME").asString();
        row.fabrName = model->value(r, u"FABR_NAME").asString();
        report(row);
    };
}

// A command without a hook stays visible but disabled, with the reason in its tips. Otherwise the
// hook moves into the connection, which ends with the action.
QAction* AddHookCommand(QMenu& menu, const QString& caption, std::function<void()> hook)
{
    QAction* a = menu.addAction(caption);
    if (!hook) {
        a->setEnabled(false);
        a->setToolTip(MsgNotBuilt);
        a->setStatusTip(MsgNotBuilt);
        return a;
    }
    QObject::connect(a, &QAction::triggered, a, [hook = std::move(hook)] { hook(); });
    return a;
}

// Accepts one Latin or Russian letter typed without Ctrl or Alt; Shift is allowed. Ё and ё are
// tested separately because their codes lie outside the continuous range from А to я.
bool IsLetterKey(const QKeyEvent* e)
{
    const QString t = e->text();
    if (t.size() != 1 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    const QChar c = t[0];
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c.unicode() >= 0x0410 && c.unicode() <= 0x044F) || c.unicode() == 0x0401 || c.unicode() == 0x0451;
}

// Judges by the text typed, not the key code, so digits from the numeric keypad count too.
bool IsDigitKey(const QKeyEvent* e)
{
    const QString t = e->text();
    return t.size() == 1 && t[0].isDigit() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

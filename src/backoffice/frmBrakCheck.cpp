/*
 * Compares invoices with the letters on rejected goods for two periods and shows the matches in a
 * list that the user can shorten and print. The periods are kept only as the text of two labels,
 * which choosePeriod edits and runCheck passes on. m_rows owns the result and m_model shows it by
 * pointer, so the model is detached whenever m_rows is replaced. The address and the fetching of
 * the check come from hooks in m_s.
 */
#include "backoffice/frmBrakCheck.h"

#include "core/DMServices.h"
#include "core/GridLayout.h"
#include "core/UnitDM.h"
#include "core/frmSelPeriod.h"
#include "kit/fb/database.h"
#include "kit/report/data.h"
#include "kit/report/report.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace backoffice;

namespace {

// Goes to the first of the next month and one day back, which gives the right month length: for 10
// February 2024 that is 1 March less a day, 29 February. December works the same way across the
// year's end.
QString monthPeriod(const QDate& today)
{
    const QDate first(today.year(), today.month(), 1);
    return FormatPeriod(first, first.addMonths(1).addDays(-1));
}

} // namespace

TfrmBrakCheck::TfrmBrakCheck(BrakCheckServices services, QWidget* parent)
    : kit::ui::Form(parent), m_s(std::move(services))
{
    setCaption(QStringLiteral("Проверка на брак"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* lettersButton = new QPushButton(QStringLiteral("Период писем ..."), this);
    m_letters = new QLabel(this);
    m_letters->setObjectName(QStringLiteral("lblLettersPeriod"));
    auto* invoicesButton = new QPushButton(QStringLiteral("Период накладных ..."), this);
    m_invoices = new QLabel(this);
    m_invoices->setObjectName(QStringLiteral("lblInvoicesPeriod"));
    auto* check = new QPushButton(QStringLiteral("Проверка списка\nпо накладным"), this);
    check->setObjectName(QStringLiteral("btnCheck"));
    auto* print = new QPushButton(QStringLiteral("Печать"), this);
    print->setObjectName(QStringLiteral("btnPrint"));
    // The check needs both hooks. runCheck tests them again, since it does not depend on the
    // button's state.
    if (!m_s.checkUrl || !m_s.fetch) {
        check->setEnabled(false);
        check->setToolTip(QStringLiteral("Проверка недоступна в этой версии программы"));
    }
    top->addWidget(lettersButton);
    top->addWidget(m_letters);
    top->addSpacing(16);
    top->addWidget(invoicesButton);
    top->addWidget(m_invoices);
    top->addSpacing(16);
    top->addWidget(check);
    top->addWidget(print);
    top->addStretch(1);
    layout->addLayout(top);
    m_printMenu = new QMenu(this);
    m_gridMenu = new QMenu(this);
    connect(lettersButton, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { choosePeriod(m_letters); }, this); });
    connect(invoicesButton, &QPushButton::clicked, this,
            [this] { kit::ui::guarded([this] { choosePeriod(m_invoices); }, this); });
    connect(check, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { runCheck(); }, this); });
    connect(print, &QPushButton::clicked, this, [this] { m_printMenu->popup(QCursor::pos()); });

    m_grid = new kit::ui::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGridEh1"));
    m_model = new kit::fb::TableModel(this);
    m_model->setReadOnly(true);
    m_grid->setGridReadOnly(true);
    m_grid->setModel(m_model);
    constexpr auto& col = kit::ui::ReadOnlyColumnOf;
    QList<kit::ui::GridColumn> cols = {
        col("TYPE_LETTER_NAME", "Тип письма", 95),
        col("DATA_NAKLAD", "Накладная|дата", 80),
        col("NUM_NAKLAD", "Накладная|номер", 80),
        col("LETTER", "Письмо", 190),
        col("TRADE_NAME_BRAK", "Торговое наименование|в письмах", 200),
        col("TRADE_NAME_NAKLAD", "Торговое наименование|в накладной", 200),
        col("FABR_NAME_BRAK", "Производитель|в письмах", 140),
        col("FABR_NAME_NAKLAD", "Производитель|в накладной", 140),
        col("DISTRIB_NAME_BRAK", "Поставщик|в письмах", 120),
        col("DISTRIB_NAME_NAKLAD", "Поставщик|в накладной", 120),
        col("SERIES_BRAK", "Серия|в письмах", 80),
        col("SERIES_NAKLAD", "Серия|в накладной", 80),
        col("QNT", "Кол-во", 60),
    };
    // Row buttons run actions of the window (the grid layout keeps buttons by action name).
    auto* info = new QAction(QStringLiteral("Информация о письме"), this);
    info->setObjectName(QStringLiteral("actLetterInfo"));
    // The action carries no row number, so it works on the grid's current line. CODE is read from
    // m_rows because it is not among the columns. Without the hook the click does nothing.
    connect(info, &QAction::triggered, this, [this] {
        kit::ui::guarded(
            [this] {
                const int row = m_grid->currentModelRow();
                if (row >= 0 && row < m_rows.rowCount() && m_s.showLetterInfo)
                    m_s.showLetterInfo(this, m_rows.value(row, "CODE").asInt64());
            },
            this);
    });
    auto* remove = new QAction(style()->standardIcon(QStyle::SP_DialogDiscardButton),
                               QStringLiteral("Убрать строку из списка"), this);
    remove->setObjectName(QStringLiteral("actRemoveRow"));
    connect(remove, &QAction::triggered, this, [this] { removeRow(m_grid->currentModelRow()); });
    kit::ui::EditButton infoButton;
    infoButton.action = info;
    infoButton.hint = info->text();
    // Index 3 is the LETTER column and 4, used below, is TRADE_NAME_BRAK; a column inserted before
    // them would move the buttons.
    cols[3].editButtons << infoButton;
    kit::ui::EditButton removeButton;
    removeButton.action = remove;
    removeButton.icon = remove->icon();
    removeButton.hint = remove->text();
    cols[4].editButtons << removeButton;
    m_grid->setColumns(cols);
    layout->addWidget(m_grid, 1);

    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    setPeriods(monthPeriod(today), monthPeriod(today));
    // A table without rows, so that the model and the row checks have something to work on before
    // the first check.
    m_rows = BrakCheckTable({});
    m_model->setTable(&m_rows);
    resize(1000, 550);
}

void TfrmBrakCheck::setPeriods(const QString& letters, const QString& invoices)
{
    m_letters->setText(letters);
    m_invoices->setText(invoices);
}

QString TfrmBrakCheck::lettersPeriod() const { return m_letters->text(); }
QString TfrmBrakCheck::invoicesPeriod() const { return m_invoices->text(); }

void TfrmBrakCheck::onShow()
{
    kit::ui::guarded(
        [this] {
            BuildPrintMenu(*m_s.dm, this, m_printMenu);
            // The layout is loaded on the first show only, while the print menu is built each
            // time. The flag is set first, so a failed load is not repeated.
            if (!m_layoutLoaded) {
                m_layoutLoaded = true;
                LoadGridLayout(*m_s.dm, m_gridMenu, this, QString(), m_grid);
            }
        },
        this);
}

void TfrmBrakCheck::onHide()
{
    kit::ui::guarded([this] { SaveGridLayout(*m_s.dm, this, m_grid); });
}

// Uses the shared period dialog if there is one, otherwise a temporary one that own deletes on
// return. The label's text goes in and comes back as it is, and a cancelled dialog leaves it
// unchanged.
void TfrmBrakCheck::choosePeriod(QLabel* label)
{
    std::unique_ptr<TfrmSelPeriod> own;
    TfrmSelPeriod* dialog = frmSelPeriod;
    if (!dialog) {
        own = std::make_unique<TfrmSelPeriod>(this);
        dialog = own.get();
    }
    dialog->Period = label->text();
    if (dialog->showModal() != kit::ui::ModalOk)
        return;
    label->setText(dialog->Period);
}

// Fetches the rows, completes them from the database and only then touches the list, so an error
// in either step leaves the old result on screen. The exception for missing hooks is reported by
// guarded around the button's handler.
void TfrmBrakCheck::runCheck()
{
    if (!m_s.checkUrl || !m_s.fetch)
        throw std::runtime_error("Проверка на брак недоступна в этой версии программы.");
    kit::ui::AppStartCursor cursor;
    const QDate today = m_s.today ? m_s.today() : QDate::currentDate();
    std::optional<std::vector<BrakCheckRow>> rows =
        RunBrakCheck(m_s.fetch, m_s.checkUrl(), lettersPeriod(), invoicesPeriod(), today);
    // An empty optional ends the check without a message. A result that is present replaces the
    // list, even if it holds no rows.
    if (!rows)
        return;   // no rows: the list stays as it was
    {
        // The block ends the read transaction before the list is replaced and the message opens,
        // so it is not held while the user reads. FillBrakLetters works on the fetched rows in
        // place, which is why it comes before the table is built.
        kit::fb::Transaction tr(m_s.dm->DBVelmora, kit::fb::Transaction::Read);
        FillBrakLetters(tr, *rows);
        tr.commit();
    }
    // The model must not point at m_rows while it is being overwritten; setting it again
    // afterwards shows the new rows.
    m_model->setTable(nullptr);
    m_rows = BrakCheckTable(*rows);
    m_model->setTable(&m_rows);
    kit::ui::MessageRequest done;
    done.caption = QStringLiteral("Сообщение");
    done.text = MsgBrakCheckDone;
    done.parent = this;
    kit::ui::message(done);
}

// The row goes out through the model, not directly from m_rows, so that the grid learns of it. The
// database is not touched. A row of -1, when nothing is current, is ignored.
void TfrmBrakCheck::removeRow(int modelRow)
{
    if (modelRow < 0 || modelRow >= m_rows.rowCount())
        return;
    m_model->removeRows(modelRow, 1);
}

void TfrmBrakCheck::AddReportDataSets(kit::report::Report& report)
{
    // Takes the rows from the model, so lines the user has removed are not printed.
    report.addDataSet(kit::report::TableSource::fromModel(ReportMainDataSetName(), *m_model));
}

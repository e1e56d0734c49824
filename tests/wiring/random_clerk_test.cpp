// A clerk who works the program's windows at random: the program built through its root on a
// freshly made demonstration database, with the demonstration's scripts beside it, offscreen;
// seeded random sequences of what a clerk does in the windows themselves - windows opened from
// the main window, cells and editors typed into through their own editors (good values and bad
// ones: empty, blanks, letters, negative, zero, huge, an emoji, 10,000 characters), the windows'
// buttons pressed, questions answered. The windows: incoming invoices; outgoing documents filled
// from the stock picker and its quantity dialog, saved, posted, taken back; inventory sheets made,
// counted and closed; the price window's order cells, "Отправить заказ" to the simulator, the
// archive's "В прайс"; shortage files loaded (the demonstration's lists under any filter, and
// files that are no list). After every step:
//   - no exception left a handler, no English text was shown;
//   - what the clerk typed and the window took is what the database holds once saved, and the
//     window's lines are the document's rows;
//   - no document other than the one the step works on changed;
//   - what a copy, a sending, an import or a closing said it did is what the database holds;
//   - the stock and the document sums keep the rules of the program's own writes.
// VELMORA_CLERK_GO_ON=1 goes on with the next seed after a failure.
//
// A few seeds run in CI; VELMORA_CLERK_SEED=s runs only s, VELMORA_CLERK_SEEDS=n runs n more,
// VELMORA_CLERK_STEPS sets the steps per seed. VELMORA_CLERK_ALL=1 also plays the actions left
// out of the default set (listed in kHeldBack with the reason). A failure prints the seed and the
// steps to replay.
#include "../db/db_invariants.h"
#include "demo_program.h"
#include "foreign_words.h"

#include "backoffice/FormInventoryEnd.h"
#include "backoffice/FormInventoryList.h"
#include "backoffice/FormSetRoznNac.h"
#include "backoffice/InventorySheet.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmInventarization.h"
#include "backoffice/frmNakladList.h"
#include "backoffice/frmRashodNaklad.h"
#include "backoffice/frmSelectFromSklad.h"
#include "backoffice/frmSelectQnt.h"
#include "core/UnitDM.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/text/decimal.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefecture.h"
#include "ordering/FormOrderNumSelect.h"
#include "ordering/UOrderReSelect.h"
#include "ordering/UnitFormPrepareOrder.h"
#include "ordering/UnitFormPriceList.h"
#include "ordering/frmArhiveZakaz.h"
#include "ordering/frmSelTradeName.h"
#include "platform-sim/simulator.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTreeWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace {

using kit::Decimal;

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// --- what the clerk types ----------------------------------------------------------------------

const QString kLong = QString(10000, QLatin1Char('7'));
const QString kLongText = QString(10000, QChar(u'ж'));

// Numbers: good ones first, then the bad ones a clerk types by mistake.
const QStringList kNumbers = {
    QStringLiteral("1"),    QStringLiteral("2"),      QStringLiteral("3"),     QStringLiteral("5"),
    QStringLiteral("10"),   QStringLiteral("0,5"),    QStringLiteral("2.5"),   QStringLiteral("12,34"),
    QStringLiteral("333.33"), QString(),              QStringLiteral("   "),   QStringLiteral("абв"),
    QStringLiteral("1a"),   QStringLiteral("-1"),     QStringLiteral("0"),     QStringLiteral("99999999999999"),
    QStringLiteral("1e9"),  QStringLiteral("😀"),     kLong,
};
// Texts of text columns.
const QStringList kTexts = {
    QStringLiteral("А1234"), QStringLiteral("серия-77"), QString(), QStringLiteral("   "), QStringLiteral("😀"),
    kLongText,
};

// What a typed number means: comma or point, blanks around; nothing when it is no number.
std::optional<Decimal> numberOf(const QString& text)
{
    return Decimal::tryParse(QString(text).trimmed().replace(QLatin1Char(','), QLatin1Char('.')));
}

QString shortText(const QString& s)
{
    if (s.size() <= 24)
        return s;
    return s.left(8) + QStringLiteral("…(%1 знаков)").arg(s.size());
}

// Shortage files the clerk loads: the demonstration's lists (read whatever the dialog's filter)
// and files that are no list (refused with their name, no list made).
struct ShortageFile {
    QString path;
    int lines;   // 0: no shortage list
};
const std::vector<ShortageFile>& shortageFiles()
{
    static QTemporaryDir bad;
    static const std::vector<ShortageFile> files = [] {
        auto write = [](const char* name, const QByteArray& bytes) {
            const QString path = QDir(bad.path()).filePath(QString::fromUtf8(name));
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(bytes);
            return path;
        };
        const QDir demo(demoData().simulatorFolder + QStringLiteral("/defecture"));
        return std::vector<ShortageFile>{
            {demo.filePath(QStringLiteral("defect.csv")), 8},
            {demo.filePath(QStringLiteral("defect.dbf")), 8},
            {demo.filePath(QStringLiteral("defect.xml")), 6},
            {write("empty.csv", {}), 0},
            {write("note.xml", EncodeCp1251(QStringLiteral("Купить к пятнице\r\n"))), 0},
            {write("blank.dbf", "\r\n\r\n"), 0},
            {write("emoji.csv", QStringLiteral("😀;😀\r\n").toUtf8()), 0},
        };
    }();
    return files;
}

// --- the clerk's answers -------------------------------------------------------------------


class Clerk : public kit::ui::PromptHandler {
public:
    Clerk() : m_previous(kit::ui::installHandler(this)) {}
    ~Clerk() override { kit::ui::installHandler(m_previous); }

    std::mt19937* random = nullptr;
    QStringList faults;      // texts the clerk should never have seen, this step
    QStringList shown;       // every message of this step
    QStringList dialogs;     // the dialogs of this step

    int pick(int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(*random)); }

    void checkText(const QString& text, const QString& kind)
    {
        const QStringList foreign = foreignWords(text);
        if (!foreign.isEmpty())
            faults << QStringLiteral("%1 in English (%2): %3").arg(kind, foreign.join(u' '), text);
        if (text.contains(QStringLiteral("нутренняя ошибка")))
            faults << QStringLiteral("%1 reports an internal error: %2").arg(kind, text);
    }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        checkText(r.text, QStringLiteral("message"));
        checkText(r.caption, QStringLiteral("message caption"));
        shown << r.text;
        // Mostly yes; now and then no.
        static const kit::ui::Button yesFirst[] = {kit::ui::Button::Yes, kit::ui::Button::Ok, kit::ui::Button::No,
                                                   kit::ui::Button::Cancel};
        static const kit::ui::Button noFirst[] = {kit::ui::Button::No, kit::ui::Button::Cancel, kit::ui::Button::Ok};
        if (pick(5) == 0) {
            for (kit::ui::Button b : noFirst)
                if (r.buttons.testFlag(b))
                    return b;
        }
        for (kit::ui::Button b : yesFirst)
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Ok;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest& r) override
    {
        checkText(r.caption, QStringLiteral("file dialog caption"));
        if (nextFile.isEmpty())
            return {};
        kit::ui::FileAnswer a{nextFile, nextFilterIndex};
        nextFile.clear();
        return a;
    }
    QString nextFile;
    int nextFilterIndex = 1;

    // What the dialogs of the step were given and said.
    struct Picked {
        std::int64_t stockLine = 0;
        Decimal quantity;   // packs, as "Ввод количества" took it
        QString typed;
    };
    std::vector<Picked> picked;      // quantities the stock picker took with OK
    int pickerShown = 0;
    std::int64_t pickingLine = 0;
    bool createSheet = false;        // "Создать" in the inventory sheets
    int sheetStorage = 0;
    QStringList sendingLog;          // "Отправить заказ": the sending window's log
    bool sendingShown = false;
    std::vector<LostLine> lostLines; // "Подбор потерянных позиций"
    int offeredNumbers = -1;         // the order numbers offered for a copy
    void newStep()
    {
        faults.clear();
        shown.clear();
        dialogs.clear();
        picked.clear();
        pickerShown = 0;
        pickingLine = 0;
        createSheet = false;
        sendingLog.clear();
        sendingShown = false;
        lostLines.clear();
        offeredNumbers = -1;
    }

    int modal(QDialog& dialog) override
    {
        QPointer<QDialog> d(&dialog);
        dialogs << QString::fromLatin1(dialog.metaObject()->className());
        checkText(dialog.windowTitle(), QStringLiteral("dialog title"));
        d->show();
        QCoreApplication::processEvents();
        drive(*d);
        if (d && d->isVisible())
            d->reject();
        QCoreApplication::processEvents();
        return d ? d->result() : QDialog::Rejected;
    }

private:
    void drive(QDialog& d)
    {
        if (auto* names = qobject_cast<TfrmSelTradeName*>(&d)) {
            // A stem typed into the search, a row of the list chosen (OK, Enter or a double click).
            static const char* const stems[] = {"Парацетамол", "Ибупрофен", "Аторвастатин", "Глицин", "Нимесулид"};
            names->searchBox()->setText(QString::fromUtf8(stems[pick(int(std::size(stems)))]));
            names->Search();
            QCoreApplication::processEvents();
            if (names->list()->rowCount() > 0) {
                names->list()->setCurrentCell(pick(names->list()->rowCount()), 0);
                names->Choose();
            }
            return;
        }
        if (auto* pricing = qobject_cast<backoffice::TfrmSetRoznNac*>(&d)) {
            (pick(4) == 0 ? pricing->btnClose : pricing->btnApply)->click();
            return;
        }
        if (auto* picker = qobject_cast<TfrmSelectFromSklad*>(&d)) {
            // One goods line of the stock with at least a pack, its quantity asked; then "Закончить".
            if (pickerShown++ > 0 || pick(6) == 0) {
                d.done(TfrmSelectFromSklad::ResultFinish);
                return;
            }
            picker->Reload();
            const auto rows = picker->listedRows();
            std::vector<int> withStock;
            for (int r = 0; r < int(rows.size()); ++r)
                if (rows[r].balance >= Decimal::fromInt(1))
                    withStock.push_back(r);
            if (withStock.empty()) {
                d.done(TfrmSelectFromSklad::ResultFinish);
                return;
            }
            const int at = withStock[size_t(pick(int(withStock.size())))];
            picker->grid()->setCurrentIndex(picker->grid()->model()->index(picker->grid()->viewRow(at), 0));
            pickingLine = rows[at].stockLineId;
            kit::ui::guarded([picker] { picker->PickCurrent(); }, picker);
            return;
        }
        if (auto* qnt = qobject_cast<TfrmSelectQnt*>(&d)) {
            // Half the time a whole number of packs, else anything of the list.
            const QString text = kNumbers[size_t(pick(2) == 0 ? pick(5) : pick(int(kNumbers.size())))];
            qnt->entry()->selectAll();
            qnt->entry()->del();
            qnt->entry()->insert(text);
            if (qnt->okButton()->isEnabled() && pick(8) != 0) {
                const QString typed = qnt->entry()->text();
                pressKey(qnt->entry(), Qt::Key_Return);
                QCoreApplication::processEvents();
                if (!qnt->isVisible() && qnt->result() == QDialog::Accepted && qnt->packs()->isChecked())
                    picked.push_back({pickingLine, qnt->quantity(), typed});
            }
            return;
        }
        if (auto* sheets = qobject_cast<TFormInventoryList*>(&d)) {
            if (createSheet) {
                const int storage = sheetStorage;
                sheets->setCreateDialog([storage] {
                    backoffice::inventory::CreateSheetOptions o;
                    o.storageId = storage;
                    return std::optional<backoffice::inventory::CreateSheetOptions>(o);
                });
                kit::ui::guarded([sheets] { sheets->CreateSheet(); }, sheets);
            }
            sheets->accept();
            return;
        }
        if (qobject_cast<TFormInventoryEnd*>(&d)) {
            static_cast<QDialog&>(d).accept();
            return;
        }
        if (auto* sending = qobject_cast<ordering::TFormPrepareOrder*>(&d)) {
            sendingShown = true;
            sending->sendButton()->click();
            QCoreApplication::processEvents();
            sendingLog = sending->logLines();
            return;
        }
        if (auto* numbers = qobject_cast<TFormOrderNumSelect*>(&d)) {
            offeredNumbers = numbers->list()->count();
            numbers->okButton()->click();
            return;
        }
        if (auto* lost = qobject_cast<TfrmReloadUnknownPosition*>(&d)) {
            lostLines = lost->lines();
            return;
        }
        // Any other dialog: closed as the clerk does when it is not what was wanted.
    }

    kit::ui::PromptHandler* m_previous;
};

// --- the database read back -------------------------------------------------------------------

// Every change of a document's rows is logged by kind and document ("P12" an incoming document,
// "C7" an outgoing one (a check), "I3" an inventory sheet, "Z7001" an order, "Z0" the current
// order; "S12" when only the balance or the reserve of a stock line of invoice 12 moved, as an
// outgoing document, a posting or an inventory closing moves them): triggers of the
// test's own on the tables of documents, after the program's, record a document whose row was
// inserted, deleted or changed in any column (the stock lines' change stamp aside). A step's
// changes are read from the log and the log emptied, so that a step costs the rows it wrote.
struct LoggedTable {
    const char* table;
    const char* key;      // the column naming the document
    const char* prefix;   // the document's kind
};
const LoggedTable kLogged[] = {
    {"TBL_PRIHOD_DOC", "ID", "P"},
    {"TBL_PRIHOD_DOC_LINES", "PRIHOD_DOC_ID", "P"},
    {"TBL_CHECK", "ID", "C"},
    {"TBL_CHECK_LINES", "CHECK_ID", "C"},
    {"TBL_INVENTARIZATION_LIST", "ID", "I"},
    {"TBL_INVENTARIZATION", "INV_ID", "I"},
    {"TBL_ZAKAZ_TOVARS", "ZAKAZ_ID", "Z"},
};

void installChangeLog(const QString& path)
{
    kit::fb::Database db;
    db.attach({path});
    {
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral("CREATE TABLE CLERK_CHANGES (KIND CHAR(1), DOC BIGINT)"));
        tr.commit();
    }
    int n = 0;
    for (const LoggedTable& t : kLogged) {
        QStringList differs, stock;
        {
            kit::fb::Transaction tr(db, kit::fb::Transaction::Read);
            auto ds = kit::fb::query(tr, QStringLiteral("SELECT TRIM(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
                                                        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                                        "WHERE RF.RDB$RELATION_NAME = :T AND F.RDB$COMPUTED_BLR IS NULL "
                                                        "ORDER BY RF.RDB$FIELD_POSITION"),
                                     {{QStringLiteral("T"), QString::fromLatin1(t.table)}});
            const bool stockLines = QLatin1String(t.table) == QLatin1String("TBL_PRIHOD_DOC_LINES");
            while (ds->next()) {
                const QString f = ds->field(0).asString();
                if (f == QLatin1String("HISTORY_PRIHOD_ID"))
                    continue;
                const bool moves = stockLines && (f == QLatin1String("QNT_BALANCE") || f == QLatin1String("QNT_RESERVED"));
                (moves ? stock : differs) << QStringLiteral("NEW.%1 IS DISTINCT FROM OLD.%1").arg(f);
            }
            tr.commit();
        }
        // The stock's moves are logged apart from the line's own values.
        const QString moved = stock.isEmpty() ? QString()
                                              : QStringLiteral("    ELSE IF (%1) THEN INSERT INTO CLERK_CHANGES VALUES ('S', NEW.%2); ")
                                                    .arg(stock.join(QStringLiteral(" OR ")), QString::fromLatin1(t.key));
        const QString key = QString::fromLatin1(t.key), kind = QString::fromLatin1(t.prefix);
        kit::fb::Transaction tr(db);
        kit::fb::execute(tr, QStringLiteral(
            "CREATE TRIGGER CLERK_LOG_%1 FOR %2 ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000 AS BEGIN "
            "  IF (INSERTING) THEN INSERT INTO CLERK_CHANGES VALUES ('%3', NEW.%4); "
            "  ELSE IF (DELETING) THEN INSERT INTO CLERK_CHANGES VALUES ('%3', OLD.%4); "
            "  ELSE IF (%5) THEN BEGIN "
            "    INSERT INTO CLERK_CHANGES VALUES ('%3', OLD.%4); "
            "    IF (NEW.%4 IS DISTINCT FROM OLD.%4) THEN INSERT INTO CLERK_CHANGES VALUES ('%3', NEW.%4); "
            "  END "
            "%6"
            "END")
                                 .arg(++n)
                                 .arg(QString::fromLatin1(t.table), kind, key, differs.join(QStringLiteral(" OR ")), moved));
        tr.commit();
    }
    db.detach();
}

// --- actions ----------------------------------------------------------------------------------

// Actions held back from the default set: each fails only because of a fault being mended
// elsewhere; VELMORA_CLERK_ALL=1 plays them too. None is held back now.
const std::map<QString, const char*> kHeldBack = {};

// The invoice columns the clerk types into, with their kind.
struct TypedColumn {
    const char* field;
    bool number;
};
const TypedColumn kInvoiceColumns[] = {
    {"QNT", true},        {"PRICE_ROZN", true},  {"PRICE_DISTR", true}, {"PRICE_DISTR_NO_NDS", true},
    {"PRICE_IZG", true},  {"PRICE_REESTR", true}, {"PRICE_MAX", true},  {"NDS", true},
    {"SERIES_TOVAR", false}, {"EAN13", false},
};


class RandomClerk : public DemoProgramTest {
protected:
    void SetUp() override { layOutDemo(Network::Simulator); }
    // The mail server is a closed port: the clerk never waits on mail.
    void moreCommandLine(CommandLineList& c) override
    {
        c.setValue(u"emailserveraddress", QStringLiteral("127.0.0.1"));
        c.setValue(u"emailpop3port", QStringLiteral("1"));
        c.setValue(u"emailsmtpport", QStringLiteral("1"));
    }

    bool run(unsigned seed, int steps);

    QString faultDatabase;   // the copy a single-fault test works on

    kit::fb::Database& db() { return root->dm().DBVelmora; }

    // The documents whose rows changed since the last call.
    QSet<QString> changedDocuments()
    {
        QSet<QString> out;
        kit::fb::Transaction tr(db());
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT DISTINCT KIND, DOC FROM CLERK_CHANGES"));
        while (ds->next())
            if (!ds->field(1).isNull())
                out << ds->field(0).asString().trimmed() + ds->field(1).asString();
        ds->close();
        kit::fb::execute(tr, QStringLiteral("DELETE FROM CLERK_CHANGES"));
        tr.commit();
        return out;
    }

    std::vector<qint64> ids(const QString& sql)
    {
        kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, sql);
        std::vector<qint64> out;
        while (ds->next())
            out.push_back(ds->field(0).asInt64());
        tr.commit();
        return out;
    }

    // "Добавить" in an outgoing document: the stock picker takes `qnt` of `stockLine` (0: the
    // first listed row) through "Ввод количества"; then "Провести накладную" answered "Да".
    void pickAndPost(TfrmRashodNaklad* doc, qint64 stockLine, const QString& qnt)
    {
        kit::ui::ScriptedPrompt script(true);
        script.drive([stockLine](QDialog& d) {
            auto& picker = dynamic_cast<TfrmSelectFromSklad&>(d);
            picker.Reload();
            const auto rows = picker.listedRows();
            int at = rows.empty() || stockLine == 0 ? 0 : -1;
            for (int r = 0; stockLine != 0 && r < int(rows.size()); ++r)
                if (rows[r].stockLineId == stockLine)
                    at = r;
            ASSERT_FALSE(rows.empty());
            ASSERT_GE(at, 0);
            picker.grid()->setCurrentIndex(picker.grid()->model()->index(picker.grid()->viewRow(at), 0));
            picker.PickCurrent();
        });
        script.drive([qnt](QDialog& d) {
            auto& dialog = dynamic_cast<TfrmSelectQnt&>(d);
            dialog.entry()->selectAll();
            dialog.entry()->insert(qnt);
            pressKey(dialog.entry(), Qt::Key_Return);
        });
        script.drive([](QDialog& d) { d.done(TfrmSelectFromSklad::ResultFinish); });
        doc->AddFromPicker();
        script.answer(kit::ui::Button::Yes);
        doc->postAction()->trigger();
        QCoreApplication::processEvents();
    }

    // --- the windows -----------------------------------------------------------------------
    // The program on a copy of the demonstration named `name` (kept in faultDatabase), with the
    // first incoming invoice still open for editing opened from the main window as the clerk
    // opens it and its lines in the grid; null (and the test failed) when there is none.
    backoffice::TFormInvoice* startOnFirstOpenInvoice(const QString& name)
    {
        faultDatabase = copyOfDemoDatabase(name);
        startProgram(faultDatabase);
        if (HasFatalFailure())
            return nullptr;
        const std::vector<qint64> open = ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC WHERE STATUS_NAKLAD = 1 ORDER BY ID"));
        if (open.empty()) {
            ADD_FAILURE() << "the demonstration has no open incoming invoice";
            return nullptr;
        }
        auto* form = qobject_cast<backoffice::TFormInvoice*>(main->OpenInvoice(int(open.front()), QStringLiteral("Накладная"), true));
        QCoreApplication::processEvents();
        if (!form || form->grid()->rowCount() == 0) {
            ADD_FAILURE() << "invoice " << open.front() << " did not open with its lines";
            return nullptr;
        }
        return form;
    }
    std::vector<backoffice::TFormInvoice*> openInvoices() const
    {
        std::vector<backoffice::TFormInvoice*> out;
        for (int i = 0; i < main->PageControlForms->count(); ++i)
            if (auto* f = qobject_cast<backoffice::TFormInvoice*>(main->tabForm(i)))
                out.push_back(f);
        return out;
    }
    backoffice::TFormInvoice* someInvoice()
    {
        const auto all = openInvoices();
        return all.empty() ? nullptr : all[size_t(clerk.pick(int(all.size())))];
    }
    void activate(QWidget* form)
    {
        for (int i = 0; i < main->PageControlForms->count(); ++i)
            if (main->tabForm(i) == form || main->PageControlForms->widget(i)->isAncestorOf(form))
                main->PageControlForms->setCurrentIndex(i);
        QCoreApplication::processEvents();
    }

    // The open windows of a class, and one of them at random.
    template <class W>
    std::vector<W*> openOf() const
    {
        std::vector<W*> out;
        for (int i = 0; i < main->PageControlForms->count(); ++i) {
            QWidget* tab = main->PageControlForms->widget(i);
            if (auto* w = qobject_cast<W*>(main->tabForm(i)))
                out.push_back(w);
            else if (auto* inner = tab ? tab->findChild<W*>() : nullptr)
                out.push_back(inner);
        }
        return out;
    }
    template <class W>
    W* someOf()
    {
        const auto all = openOf<W>();
        return all.empty() ? nullptr : all[size_t(clerk.pick(int(all.size())))];
    }
    // A window's command by its caption.
    static QAction* commandOf(QWidget* w, const QString& caption)
    {
        for (QAction* a : w->findChildren<QAction*>())
            if (a->text() == caption)
                return a;
        return nullptr;
    }
    // Types `text` into a grid cell through the grid's own editor and presses Enter in it; the
    // text the editor held, or nothing when the cell opened no editor.
    std::optional<QString> typeIntoGrid(kit::ui::DataGrid* grid, int viewRow, int column, const QString& text)
    {
        const QModelIndex index = grid->model()->index(viewRow, column);
        if (!(grid->model()->flags(index) & Qt::ItemIsEditable))
            return std::nullopt;
        grid->setCurrentIndex(index);
        grid->edit(index);
        QCoreApplication::processEvents();
        QLineEdit* line = nullptr;
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible() && !e->isReadOnly())
                line = e;
        if (!line)
            return std::nullopt;
        line->selectAll();
        if (text.isEmpty())
            line->del();
        else
            line->insert(text);
        const QString inEditor = line->text();
        pressKey(line, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return inEditor;
    }
    Decimal storedNumber(const QString& sql, const kit::fb::Params& params)
    {
        kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
        const kit::fb::Value v = kit::fb::queryValue(tr, sql, params);
        tr.commit();
        return v.isNull() ? Decimal() : v.asDecimal();
    }
    // The quantities an outgoing document holds in the database, by stock line.
    std::map<qint64, Decimal> storedOutgoing(int doc)
    {
        std::map<qint64, Decimal> out;
        kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT PRIHOD_DOC_TOVAR, SUM(QNT_SALE) FROM TBL_CHECK_LINES WHERE CHECK_ID = :C "
                                                    "GROUP BY PRIHOD_DOC_TOVAR"),
                                 {{QStringLiteral("C"), doc}});
        while (ds->next())
            if (!ds->field(1).asDecimal().isZero())
                out[ds->field(0).asInt64()] = ds->field(1).asDecimal();
        ds->close();
        tr.commit();
        return out;
    }
    // A sale posted or taken back while a sheet is open moves the counted quantities of its goods
    // in the open sheets (the database's own rule): those sheets belong to the step.
    void allowSheetsSelling(int check, QSet<QString>& allowed)
    {
        for (qint64 sheet : ids(QStringLiteral("SELECT DISTINCT I.INV_ID FROM TBL_INVENTARIZATION I JOIN TBL_INVENTARIZATION_LIST H "
                                               "ON H.ID = I.INV_ID WHERE H.END_DATE IS NULL AND I.PRIHOD_DOC_TOVAR IN "
                                               "(SELECT PRIHOD_DOC_TOVAR FROM TBL_CHECK_LINES WHERE CHECK_ID = %1)")
                                    .arg(check))) {
            allowed << QStringLiteral("I%1").arg(sheet);
            sellingSheets.insert(int(sheet));
        }
    }
    std::set<int> sellingSheets;   // sheets whose counts a sale of the step moved
    // Quantities typed into outgoing documents' lines and taken by the window, by document and
    // stock line, until the window shows its document's rows again (saved).
    std::map<int, std::map<qint64, Decimal>> outgoingTyped;
    QStringList checkOutgoingShown(TfrmRashodNaklad* f);
    QStringList checkSheetShown(TfrmInventarization* f);

    // What the clerk typed and the invoice window took, by line and field, until it is saved.
    struct Typed {
        qint64 line;
        QString field;
        kit::fb::Value value;
        QString text;
    };
    std::map<backoffice::TFormInvoice*, std::vector<Typed>> typedInto;

    QStringList stepProblems;   // what an action found wrong in what its window said
    QString typeIntoInvoice(backoffice::TFormInvoice* form, bool distributorPrice);
    QStringList checkInvoiceSaved(backoffice::TFormInvoice* form);

    Clerk clerk;
    std::mt19937 random;
};

// Types a value into a cell of the invoice through the grid's own editor and Enter, as the clerk
// does; remembers it when the window took it.
QString RandomClerk::typeIntoInvoice(backoffice::TFormInvoice* form, bool distributorPrice)
{
    kit::ui::DataGrid* grid = form->grid();
    if (grid->rowCount() == 0)
        return QStringLiteral("no lines");
    std::vector<TypedColumn> columns;
    for (const TypedColumn& c : kInvoiceColumns)
        if ((QLatin1String(c.field) == QLatin1String("PRICE_DISTR")) == distributorPrice && grid->findColumn(QLatin1String(c.field)) >= 0)
            columns.push_back(c);
    if (columns.empty())
        return QStringLiteral("no such column");
    const TypedColumn c = columns[size_t(clerk.pick(int(columns.size())))];
    const QString field = QString::fromLatin1(c.field);
    const int column = grid->findColumn(field);
    const int viewRow = clerk.pick(grid->rowCount());
    const QStringList& texts = c.number ? kNumbers : kTexts;
    const QString text = texts[clerk.pick(int(texts.size()))];
    const int modelRow = grid->modelRow(viewRow);
    const kit::fb::MemTable& lines = form->document().lines();
    const qint64 lineId = lines.value(modelRow, QStringLiteral("ID")).isNull() ? 0 : lines.value(modelRow, QStringLiteral("ID")).asInt64();
    const kit::fb::Value before = lines.value(modelRow, field);
    const QString what = QStringLiteral("type «%1» into %2 of row %3 (line %4) of invoice %5")
                             .arg(shortText(text), field)
                             .arg(viewRow + 1)
                             .arg(lineId)
                             .arg(form->document().id());
    const QModelIndex index = grid->model()->index(viewRow, column);
    if (!(grid->model()->flags(index) & Qt::ItemIsEditable))
        return what + QStringLiteral(": read-only");
    grid->setCurrentIndex(index);
    grid->edit(index);
    QCoreApplication::processEvents();
    // The cell's editor: the line editor shown in the grid (a spin box's, or the one beside the
    // cell's buttons).
    QLineEdit* line = nullptr;
    for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible() && !e->isReadOnly())
            line = e;
    if (!line)
        return what + QStringLiteral(": no editor");
    QWidget* editor = line;
    line->selectAll();
    if (text.isEmpty())
        line->del();
    else
        line->insert(text);
    const QString inEditor = line->text();
    pressKey(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Where is the line now (the grid may have reloaded it)?
    const int row = lineId > 0 ? form->document().rowOfLine(lineId) : modelRow;
    if (row < 0)
        return what + QStringLiteral(": the line is gone");
    const kit::fb::Value after = form->document().lines().value(row, field);
    const bool changed = before.isNull() != after.isNull() || (!after.isNull() && before.asString() != after.asString());
    if (!changed)
        return what + QStringLiteral(": kept");
    typedInto[form].push_back({lineId, field, after, inEditor});
    return what + QStringLiteral(": took «%1»").arg(shortText(after.isNull() ? QStringLiteral("NULL") : after.asString()));
}

// After a save or a posting that the window reports done: what the clerk typed is stored, and the
// window's lines are the document's rows.
QStringList RandomClerk::checkInvoiceSaved(backoffice::TFormInvoice* form)
{
    QStringList out;
    const qint64 doc = form->document().id();
    if (doc <= 0 || form->document().modified())
        return out;
    kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
    const kit::fb::MemTable& lines = form->document().lines();
    // The window's lines are the rows of its document, field by field.
    std::set<qint64> shown;
    static const char* const fields[] = {"TRADE_NAME_ID", "FABR_NAME_ID", "QNT", "PRICE_DISTR", "PRICE_DISTR_NO_NDS",
                                         "PRICE_ROZN", "PRICE_MAX", "PRICE_REESTR", "PRICE_IZG", "NDS", "SERIES_TOVAR"};
    for (int r = 0; r < lines.rowCount(); ++r) {
        const qint64 id = lines.value(r, QStringLiteral("ID")).asInt64();
        shown.insert(id);
        QStringList select;
        for (const char* f : fields)
            select << QString::fromLatin1(f);
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT PRIHOD_DOC_ID, %1 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID")
                                         .arg(select.join(QStringLiteral(", "))),
                                 {{QStringLiteral("ID"), id}});
        if (!ds->next()) {
            out << QStringLiteral("invoice %1: the window's line %2 is not in the database").arg(doc).arg(id);
            continue;
        }
        if (ds->field(0).asInt64() != doc)
            out << QStringLiteral("invoice %1: the window's line %2 belongs to document %3 in the database")
                       .arg(doc)
                       .arg(id)
                       .arg(ds->field(0).asInt64());
        for (size_t i = 0; i < std::size(fields); ++i) {
            const kit::fb::Value w = lines.value(r, QString::fromLatin1(fields[i]));
            const kit::fb::Value s = ds->field(int(i) + 1);
            const QString ws = w.isNull() ? QString() : w.asString();
            const QString ss = s.isNull() ? QString() : s.asString();
            bool same = ws == ss;
            if (!same && QLatin1String(fields[i]) != QLatin1String("SERIES_TOVAR")) {
                // A cleared number is stored as 0.
                const auto a = w.isNull() ? std::optional<Decimal>(Decimal()) : numberOf(ws);
                const auto b = s.isNull() ? std::optional<Decimal>(Decimal()) : numberOf(ss);
                same = a && b && *a == *b;
            }
            if (!same)
                out << QStringLiteral("invoice %1, line %2: %3 is «%4» in the window, «%5» in the database")
                           .arg(doc)
                           .arg(id)
                           .arg(QString::fromLatin1(fields[i]), shortText(ws), shortText(ss));
        }
        ds->close();
    }
    const std::int64_t stored =
        kit::fb::queryValue(tr, QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :D"),
                            {{QStringLiteral("D"), doc}})
            .asInt64();
    if (stored != std::int64_t(shown.size()))
        out << QStringLiteral("invoice %1: the window shows %2 lines, the database holds %3").arg(doc).arg(shown.size()).arg(stored);
    // What was typed and taken is stored.
    for (const Typed& t : typedInto[form]) {
        if (t.line <= 0)
            continue;
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID").arg(t.field),
                                 {{QStringLiteral("ID"), t.line}});
        if (!ds->next()) {
            if (form->document().rowOfLine(t.line) >= 0)
                out << QStringLiteral("invoice %1: line %2, typed «%3» into %4, is not stored").arg(doc).arg(t.line).arg(shortText(t.text), t.field);
            continue;
        }
        const int row = form->document().rowOfLine(t.line);
        if (row < 0)
            continue;
        // The last value the line holds in the window is the one to find (a later edit may
        // have replaced the typed one); the typed one must match what the window took.
        const kit::fb::Value s = ds->field(0);
        const QString ss = s.isNull() ? QString() : s.asString();
        auto typedNumber = numberOf(t.text);
        // The invoice's rule for its lines: a supplier price of 0 is kept as 1.00.
        if (typedNumber && typedNumber->isZero() && t.field == QLatin1String("PRICE_DISTR"))
            typedNumber = Decimal::fromScaled(100, 2);
        const QString taken = t.value.isNull() ? QString() : t.value.asString();
        if (typedNumber) {
            const auto takenNumber = numberOf(taken);
            if (!takenNumber || *takenNumber != *typedNumber)
                out << QStringLiteral("invoice %1: line %2, typed «%3» into %4, the window took «%5»")
                           .arg(doc)
                           .arg(t.line)
                           .arg(shortText(t.text), t.field, shortText(taken));
        } else if (!t.text.trimmed().isEmpty() && taken != t.text && t.field != QLatin1String("NDS")) {
            out << QStringLiteral("invoice %1: line %2, typed «%3» into %4, the window took «%5»")
                       .arg(doc)
                       .arg(t.line)
                       .arg(shortText(t.text), t.field, shortText(taken));
        }
        ds->close();
        Q_UNUSED(ss);
    }
    tr.commit();
    typedInto[form].clear();
    return out;
}

// The outgoing document's window shows the rows of its document: each line's quantity is the
// stored one, and no stored line is missing from the window.
QStringList RandomClerk::checkOutgoingShown(TfrmRashodNaklad* f)
{
    QStringList out;
    const int doc = f->document().header.id;
    if (doc <= 0)
        return out;
    std::map<qint64, Decimal> shown;
    const kit::fb::MemTable& lines = f->document().lines;
    for (int r = 0; r < lines.rowCount(); ++r) {
        const kit::fb::Value q = lines.value(r, QStringLiteral("QNT"));
        if (!q.isNull() && !q.asDecimal().isZero())
            shown[lines.value(r, QStringLiteral("PRIHOD_DOC_TOVAR")).asInt64()] += q.asDecimal();
    }
    const std::map<qint64, Decimal> stored = storedOutgoing(doc);
    if (shown != stored) {
        QStringList a, b;
        for (const auto& [line, q] : shown)
            a << QStringLiteral("%1×%2").arg(line).arg(q.toShortString());
        for (const auto& [line, q] : stored)
            b << QStringLiteral("%1×%2").arg(line).arg(q.toShortString());
        out << QStringLiteral("outgoing document %1: the window shows %2, the database holds %3")
                   .arg(doc)
                   .arg(a.join(u' '), b.join(u' '));
    }
    return out;
}

// The inventory sheet's window shows the counted quantities the database holds.
QStringList RandomClerk::checkSheetShown(TfrmInventarization* f)
{
    QStringList out;
    const kit::fb::MemTable& rows = f->rows();
    kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
    for (int r = 0; r < rows.rowCount(); ++r) {
        const kit::fb::Value id = rows.value(r, QStringLiteral("ID"));
        if (id.isNull())
            continue;
        auto ds = kit::fb::query(tr, QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"),
                                 {{QStringLiteral("ID"), id}});
        if (!ds->next()) {
            out << QStringLiteral("inventory sheet: the window's row %1 is not in the database").arg(id.asInt64());
            continue;
        }
        const kit::fb::Value w = rows.value(r, QStringLiteral("REAL_BALANCE"));
        const Decimal shown = w.isNull() ? Decimal() : w.asDecimal();
        const Decimal stored = ds->field(0).isNull() ? Decimal() : ds->field(0).asDecimal();
        if (shown != stored)
            out << QStringLiteral("inventory sheet: row %1 counts %2 in the window, %3 in the database")
                       .arg(id.asInt64())
                       .arg(shown.toShortString(), stored.toShortString());
        ds->close();
    }
    tr.commit();
    return out;
}

bool RandomClerk::run(unsigned seed, int steps)
{
    random.seed(seed);
    clerk.random = &random;
    const bool all = qEnvironmentVariableIsSet("VELMORA_CLERK_ALL");
    const QString database = copyOfDemoDatabase(QStringLiteral("random-clerk-%1").arg(seed));
    installChangeLog(database);
    startProgram(database);
    if (HasFatalFailure())
        return false;
    typedInto.clear();
    outgoingTyped.clear();

    std::vector<std::string> log;
    struct Action {
        QString name;
        int weight;
        std::function<QString(QSet<QString>& allowed)> run;
    };
    auto invoiceKey = [](backoffice::TFormInvoice* f) { return QStringLiteral("P%1").arg(f->document().id()); };
    std::vector<Action> actions = {
        {QStringLiteral("open a demonstration invoice"), 4, [&](QSet<QString>&) {
             // Mostly one not posted yet (the demonstration's loaded and priced ones, those the
             // clerk made), else any of the demonstration's.
             const std::vector<qint64> docs =
                 clerk.pick(3) > 0 ? ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC WHERE COALESCE(STATUS_NAKLAD, 0) < 3 ORDER BY ID"))
                                   : ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC WHERE NUM_DOC STARTING WITH 'ДП-' ORDER BY ID"));
             if (docs.empty())
                 return QStringLiteral("none");
             const qint64 id = docs[size_t(clerk.pick(int(docs.size())))];
             main->OpenInvoice(int(id), QStringLiteral("Накладная"), true);
             return QStringLiteral("invoice %1").arg(id);
         }},
        {QStringLiteral("create an incoming invoice"), 1, [&](QSet<QString>& allowed) {
             main->action(QStringLiteral("ActDocs"))->trigger();
             QCoreApplication::processEvents();
             auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), true, 0));
             if (!list || list->createMenu()->actions().isEmpty())
                 return QStringLiteral("no document list");
             list->createMenu()->actions().first()->trigger();
             QCoreApplication::processEvents();
             // The new invoice's header is stored as it opens.
             for (backoffice::TFormInvoice* f : openInvoices())
                 if (f->isVisible())
                     allowed << invoiceKey(f);
             return QStringLiteral("Документы / Создать / %1").arg(list->createMenu()->actions().first()->text());
         }},
        {QStringLiteral("type into a cell"), 12, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f)
                 return QStringLiteral("no invoice open");
             activate(f);
             allowed << invoiceKey(f);
             return typeIntoInvoice(f, false);
         }},
        {QStringLiteral("type PRICE_DISTR"), 3, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f)
                 return QStringLiteral("no invoice open");
             activate(f);
             allowed << invoiceKey(f);
             return typeIntoInvoice(f, true);
         }},
        {QStringLiteral("add a line"), 3, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f || !f->ToolButtonAdd->isEnabled())
                 return QStringLiteral("no invoice to add to");
             activate(f);
             allowed << invoiceKey(f);
             f->ToolButtonAdd->click();
             return QStringLiteral("«Добавить» in invoice %1: %2 lines").arg(f->document().id()).arg(f->grid()->rowCount());
         }},
        {QStringLiteral("delete a line"), 2, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f || !f->ToolButtonDel->isEnabled() || f->grid()->rowCount() == 0)
                 return QStringLiteral("no line to delete");
             activate(f);
             allowed << invoiceKey(f);
             const int row = clerk.pick(f->grid()->rowCount());
             f->grid()->setCurrentIndex(f->grid()->model()->index(row, 0));
             f->ToolButtonDel->click();
             return QStringLiteral("«Удалить» row %1 of invoice %2").arg(row + 1).arg(f->document().id());
         }},
        {QStringLiteral("save"), 4, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f || !f->ToolButtonSave->isEnabled())
                 return QStringLiteral("nothing to save");
             activate(f);
             allowed << invoiceKey(f);
             f->ToolButtonSave->click();
             QCoreApplication::processEvents();
             allowed << invoiceKey(f);
             return QStringLiteral("«Сохранить» invoice %1").arg(f->document().id());
         }},
        {QStringLiteral("recalculate retail prices"), 1, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f || !f->ToolButtonRecalc->isEnabled())
                 return QStringLiteral("nothing to price");
             activate(f);
             allowed << invoiceKey(f);
             f->ToolButtonRecalc->click();
             return QStringLiteral("«Пересчитать розницу» invoice %1").arg(f->document().id());
         }},
        {QStringLiteral("post"), 2, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f || !f->MenuItemHold->isEnabled() || !f->MenuItemHold->isVisible())
                 return QStringLiteral("nothing to post");
             activate(f);
             allowed << invoiceKey(f);
             f->MenuItemHold->trigger();
             QCoreApplication::processEvents();
             allowed << invoiceKey(f);
             return QStringLiteral("«Провести» invoice %1").arg(f->document().id());
         }},
        {QStringLiteral("take back"), 1, [&](QSet<QString>& allowed) {
             auto* f = someInvoice();
             if (!f || !f->MenuItemResetHold->isEnabled() || !f->MenuItemResetHold->isVisible())
                 return QStringLiteral("nothing to take back");
             activate(f);
             allowed << invoiceKey(f);
             f->MenuItemResetHold->trigger();
             return QStringLiteral("«Снять проведение» invoice %1").arg(f->document().id());
         }},
        {QStringLiteral("close a window"), 1, [&](QSet<QString>& allowed) {
             const int n = main->PageControlForms->count();
             if (n <= 1)
                 return QStringLiteral("nothing to close");
             const int i = 1 + clerk.pick(n - 1);
             if (auto* f = qobject_cast<backoffice::TFormInvoice*>(main->tabForm(i)))
                 allowed << invoiceKey(f);
             const QString caption = main->PageControlForms->tabText(i);
             main->CloseTab(i);
             return QStringLiteral("close the tab «%1»").arg(caption);
         }},

        // --- outgoing documents ---
        {QStringLiteral("create an outgoing document"), 2, [&](QSet<QString>& allowed) {
             main->action(QStringLiteral("ActDocs"))->trigger();
             QCoreApplication::processEvents();
             auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), true, 0));
             if (!list)
                 return QStringLiteral("no document list");
             const std::vector<qint64> pays = ids(QStringLiteral("SELECT ID FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0 ORDER BY ID"));
             if (pays.empty())
                 return QStringLiteral("no pay type");
             const int pay = int(pays[size_t(clerk.pick(int(pays.size())))]);
             int id = 0;
             kit::ui::guarded([&] { id = list->CreateOutgoing(pay); }, list);
             QCoreApplication::processEvents();
             allowed << QStringLiteral("C%1").arg(id);
             return QStringLiteral("Документы / Создать расходную (вид оплаты %1): документ %2").arg(pay).arg(id);
         }},
        {QStringLiteral("add from the stock"), 4, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmRashodNaklad>();
             QAction* add = f ? commandOf(f, QStringLiteral("Добавить")) : nullptr;
             if (!add || !add->isEnabled() || !f->document().editable())
                 return QStringLiteral("no outgoing document to add to");
             activate(f);
             const int doc = f->document().header.id;
             allowed << QStringLiteral("C%1").arg(doc) << QStringLiteral("S*");
             const std::map<qint64, Decimal> before = storedOutgoing(doc);
             add->trigger();
             QCoreApplication::processEvents();
             const int now = f->document().header.id;
             allowed << QStringLiteral("C%1").arg(now);
             const std::map<qint64, Decimal> after = storedOutgoing(now);
             std::map<qint64, Decimal> expected = before;
             QStringList took;
             for (const Clerk::Picked& p : clerk.picked) {
                 expected[p.stockLine] += p.quantity;
                 // A pick onto a line with a typed quantity adds to it.
                 auto pending = outgoingTyped.find(now);
                 if (pending != outgoingTyped.end() && pending->second.count(p.stockLine))
                     pending->second[p.stockLine] += p.quantity;
                 took << QStringLiteral("«%1» of stock line %2").arg(shortText(p.typed)).arg(p.stockLine);
                 // Typed = taken: the dialog's quantity is the number typed.
                 const auto typed = numberOf(p.typed);
                 if (!typed || *typed != p.quantity)
                     stepProblems << QStringLiteral("«Ввод количества»: typed «%1», took %2").arg(shortText(p.typed), p.quantity.toShortString());
             }
             // Every pick the dialog took is in the document, or a message said why nothing was.
             // With quantities typed and not saved, the save of the pick writes them too: the
             // check of what was typed covers that document.
             const bool typedBefore = outgoingTyped.count(now) && !outgoingTyped[now].empty();
             if (!typedBefore && after != expected && !(after == before && !clerk.shown.isEmpty()))
                 stepProblems << QStringLiteral("outgoing document %1: took %2, the document holds other quantities")
                                     .arg(now)
                                     .arg(took.join(QStringLiteral(", ")));
             return QStringLiteral("«Добавить» in outgoing document %1: %2").arg(now).arg(took.isEmpty() ? QStringLiteral("nothing taken") : took.join(QStringLiteral(", ")));
         }},
        {QStringLiteral("type into an outgoing line"), 2, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmRashodNaklad>();
             if (!f || !f->document().editable() || f->grid()->rowCount() == 0)
                 return QStringLiteral("no outgoing line");
             activate(f);
             const int doc = f->document().header.id;
             allowed << QStringLiteral("C%1").arg(doc);
             kit::ui::DataGrid* grid = f->grid();
             const int column = grid->findColumn(QStringLiteral("QNT"));
             if (column < 0)
                 return QStringLiteral("no quantity column");
             const int viewRow = clerk.pick(grid->rowCount());
             const int row = grid->modelRow(viewRow);
             const qint64 stockLine = f->document().lines.value(row, QStringLiteral("PRIHOD_DOC_TOVAR")).asInt64();
             const kit::fb::Value before = f->document().lines.value(row, QStringLiteral("QNT"));
             const QString text = kNumbers[size_t(clerk.pick(int(kNumbers.size())))];
             const QString what = QStringLiteral("type «%1» into the quantity of row %2 (stock line %3) of outgoing document %4")
                                      .arg(shortText(text))
                                      .arg(viewRow + 1)
                                      .arg(stockLine)
                                      .arg(doc);
             const std::optional<QString> typed = typeIntoGrid(grid, viewRow, column, text);
             if (!typed)
                 return what + QStringLiteral(": read-only");
             int at = -1;
             for (int r = 0; r < f->document().lines.rowCount() && at < 0; ++r)
                 if (f->document().lines.value(r, QStringLiteral("PRIHOD_DOC_TOVAR")).asInt64() == stockLine)
                     at = r;
             if (at < 0)
                 return what + QStringLiteral(": the line is gone");
             const kit::fb::Value after = f->document().lines.value(at, QStringLiteral("QNT"));
             const bool changed = before.isNull() != after.isNull() || (!after.isNull() && before.asDecimal() != after.asDecimal());
             if (!changed)
                 return what + QStringLiteral(": kept");
             const auto number = numberOf(*typed);
             if (!number || after.isNull() || *number != after.asDecimal())
                 stepProblems << QStringLiteral("outgoing document %1, stock line %2: typed «%3», the window took «%4»")
                                     .arg(doc)
                                     .arg(stockLine)
                                     .arg(shortText(*typed), after.isNull() ? QString() : after.asString());
             outgoingTyped[doc][stockLine] = after.isNull() ? Decimal() : after.asDecimal();
             return what + QStringLiteral(": took «%1»").arg(after.isNull() ? QString() : after.asString());
         }},
        {QStringLiteral("save an outgoing document"), 1, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmRashodNaklad>();
             if (!f || !f->saveAction()->isEnabled())
                 return QStringLiteral("no outgoing document to save");
             activate(f);
             allowed << QStringLiteral("C%1").arg(f->document().header.id) << QStringLiteral("S*");
             f->saveAction()->trigger();
             QCoreApplication::processEvents();
             allowed << QStringLiteral("C%1").arg(f->document().header.id);
             return QStringLiteral("«Сохранить» outgoing document %1").arg(f->document().header.id);
         }},
        {QStringLiteral("post an outgoing document"), 1, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmRashodNaklad>();
             if (!f || !f->postAction()->isEnabled() || f->document().header.status == 3)
                 return QStringLiteral("no outgoing document to post");
             activate(f);
             const int doc = f->document().header.id;
             // The receiving point's invoice the posting makes is part of it.
             const qint64 lastInvoice = ids(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_PRIHOD_DOC")).front();
             allowed << QStringLiteral("C%1").arg(doc) << QStringLiteral("S*");
             f->postAction()->trigger();
             QCoreApplication::processEvents();
             allowSheetsSelling(doc, allowed);
             for (qint64 id : ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC WHERE ID > %1").arg(lastInvoice)))
                 allowed << QStringLiteral("P%1").arg(id);
             return QStringLiteral("«Провести накладную» outgoing document %1: state %2").arg(doc).arg(f->document().header.status);
         }},
        {QStringLiteral("take back an outgoing document"), 1, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmRashodNaklad>();
             if (!f || !f->takeBackAction()->isEnabled() || f->document().header.status != 3)
                 return QStringLiteral("no outgoing document to take back");
             activate(f);
             const int doc = f->document().header.id;
             // The receiving invoice the posting made goes with the taking back.
             int receiving = 0;
             kit::ui::guarded([&] { receiving = f->document().ReceivingInvoice(); }, f);
             allowed << QStringLiteral("C%1").arg(doc) << QStringLiteral("S*") << QStringLiteral("P%1").arg(receiving);
             f->takeBackAction()->trigger();
             QCoreApplication::processEvents();
             allowSheetsSelling(doc, allowed);
             return QStringLiteral("«Снять проведение» outgoing document %1: state %2").arg(doc).arg(f->document().header.status);
         }},
        // --- inventory ---
        {QStringLiteral("create an inventory sheet"), 2, [&](QSet<QString>& allowed) {
             const qint64 last = ids(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_INVENTARIZATION_LIST")).front();
             clerk.createSheet = true;
             clerk.sheetStorage = int(root->dm().DefaultStorageID);
             main->action(QStringLiteral("ActInventory"))->trigger();
             QCoreApplication::processEvents();
             const qint64 now = ids(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_INVENTARIZATION_LIST")).front();
             if (now > last)
                 allowed << QStringLiteral("I%1").arg(now);
             return QStringLiteral("Инвентаризация / Создать: sheet %1").arg(now > last ? now : 0);
         }},
        {QStringLiteral("count in a sheet"), 3, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmInventarization>();
             if (!f || f->rows().rowCount() == 0)
                 return QStringLiteral("no sheet to count in");
             activate(f);
             kit::ui::DataGrid* grid = f->grid();
             const int column = grid->findColumn(QStringLiteral("REAL_BALANCE"));
             if (column < 0)
                 return QStringLiteral("no counted column");
             const int viewRow = clerk.pick(grid->rowCount());
             const int row = grid->modelRow(viewRow);
             const kit::fb::Value id = f->rows().value(row, QStringLiteral("ID"));
             const int sheet = f->sheetId();
             allowed << QStringLiteral("I%1").arg(sheet);
             const kit::fb::Value before = f->rows().value(row, QStringLiteral("REAL_BALANCE"));
             const QString text = kNumbers[size_t(clerk.pick(int(kNumbers.size())))];
             const QString what = QStringLiteral("type «%1» into the count of row %2 (%3) of sheet %4")
                                      .arg(shortText(text))
                                      .arg(viewRow + 1)
                                      .arg(id.isNull() ? 0 : id.asInt64())
                                      .arg(sheet);
             const std::optional<QString> typed = typeIntoGrid(grid, viewRow, column, text);
             if (!typed)
                 return what + QStringLiteral(": read-only");
             const int at = id.isNull() ? -1 : f->rows().locate(u"ID", id);
             if (at < 0)
                 return what + QStringLiteral(": the row is gone");
             const kit::fb::Value after = f->rows().value(at, QStringLiteral("REAL_BALANCE"));
             const bool changed = before.isNull() != after.isNull() || (!after.isNull() && before.asDecimal() != after.asDecimal());
             if (changed) {
                 // Typed and taken = stored; a cleared count is 0, as a cleared number everywhere.
                 const auto number = typed->trimmed().isEmpty() ? std::optional<Decimal>(Decimal()) : numberOf(*typed);
                 if (!number || *number != after.asDecimal())
                     stepProblems << QStringLiteral("sheet row %1: typed «%2», the window took «%3»")
                                         .arg(id.asInt64())
                                         .arg(shortText(*typed), after.isNull() ? QString() : after.asString());
             }
             return what + (changed ? QStringLiteral(": took «%1»").arg(after.isNull() ? QString() : after.asString())
                                    : QStringLiteral(": kept"));
         }},
        {QStringLiteral("close a sheet"), 1, [&](QSet<QString>& allowed) {
             auto* f = someOf<TfrmInventarization>();
             if (!f || f->sheetId() <= 0)
                 return QStringLiteral("no sheet to close");
             activate(f);
             const int sheet = f->sheetId();
             const qint64 lastInvoice = ids(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_PRIHOD_DOC")).front();
             const qint64 lastCheck = ids(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_CHECK")).front();
             allowed << QStringLiteral("I%1").arg(sheet) << QStringLiteral("S*");
             kit::ui::guarded([f] { f->RefreshList(); }, f);
             const QString shownDifference = f->differenceLabel()->text();
             kit::ui::guarded([f] { f->FinishSheet(); }, f);
             QCoreApplication::processEvents();
             // The closing's documents are its own.
             for (qint64 id : ids(QStringLiteral("SELECT ID FROM TBL_PRIHOD_DOC WHERE ID > %1").arg(lastInvoice)))
                 allowed << QStringLiteral("P%1").arg(id);
             for (qint64 id : ids(QStringLiteral("SELECT ID FROM TBL_CHECK WHERE ID > %1").arg(lastCheck))) {
                 allowed << QStringLiteral("C%1").arg(id);
                 allowSheetsSelling(int(id), allowed);
             }
             const std::vector<qint64> made =
                 ids(QStringLiteral("SELECT COALESCE(INVOICE_ID, 0) FROM TBL_INVENTARIZATION_LIST WHERE ID = %1 UNION ALL "
                                    "SELECT COALESCE(SALE_INVOICE_ID, 0) FROM TBL_INVENTARIZATION_LIST WHERE ID = %1")
                         .arg(sheet));
             const bool closed = clerk.shown.filter(QStringLiteral("ведомость закрыта")).size() > 0;
             if (closed && made.size() == 2 && (made[0] > lastInvoice || made[1] > lastCheck)) {
                 // What the footer said is what the closing booked.
                 const Decimal booked = storedNumber(
                     QStringLiteral("SELECT COALESCE((SELECT SUM_CHECK FROM TBL_CHECK WHERE ID = :C), 0) - "
                                    "COALESCE((SELECT SUM_ROZN FROM TBL_PRIHOD_DOC WHERE ID = :I), 0) FROM RDB$DATABASE"),
                     {{QStringLiteral("C"), made[1]}, {QStringLiteral("I"), made[0]}});
                 if (backoffice::inventory::SheetTotals::money(booked) != shownDifference)
                     stepProblems << QStringLiteral("sheet %1: «Сумма расхождения» said %2, the closing booked %3")
                                         .arg(sheet)
                                         .arg(shownDifference, backoffice::inventory::SheetTotals::money(booked));
             }
             return QStringLiteral("«Завершить» sheet %1").arg(sheet);
         }},
        // --- ordering ---
        {QStringLiteral("load the price lists"), 1, [&](QSet<QString>&) {
             main->action(QStringLiteral("ActLoadPrice"))->trigger();
             QCoreApplication::processEvents();
             return QStringLiteral("«Обновить»");
         }},
        {QStringLiteral("order in the price window"), 3, [&](QSet<QString>& allowed) {
             main->OpenPriceGroupWindow(1);
             QCoreApplication::processEvents();
             auto* prices = someOf<TFormPriceList>();
             if (!prices)
                 return QStringLiteral("no price window");
             activate(prices);
             static const char* const stems[] = {"парацетамол", "ибупрофен", "аторвастатин", "глицин", "нимесулид"};
             if (prices->rows()->rowCount() == 0 || clerk.pick(4) == 0) {
                 prices->searchBox()->setText(QString::fromUtf8(stems[clerk.pick(int(std::size(stems)))]));
                 prices->TimerDelayTimer();
                 QCoreApplication::processEvents();
             }
             kit::ui::DataGrid* grid = prices->grid();
             if (grid->rowCount() == 0)
                 return QStringLiteral("no offers");
             std::vector<int> points;
             for (int c = 0; c < grid->columnCount(); ++c)
                 if (grid->column(c).fieldName.startsWith(QLatin1String("ZAKAZ_")))
                     points.push_back(c);
             if (points.empty())
                 return QStringLiteral("no point columns");
             allowed << QStringLiteral("Z0");
             const int column = points[size_t(clerk.pick(int(points.size())))];
             const int point = grid->column(column).fieldName.mid(6).toInt();
             const int viewRow = clerk.pick(grid->rowCount());
             const int row = grid->modelRow(viewRow);
             const qint64 offer = prices->rows()->value(row, u"ID").asInt64();
             const QString text = kNumbers[size_t(clerk.pick(int(kNumbers.size())))];
             const Decimal before = storedNumber(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 "
                                                                "AND ID_IN_PRICE_LIST = :O AND POINT_ID = :P"),
                                                 {{QStringLiteral("O"), offer}, {QStringLiteral("P"), point}});
             const QString what = QStringLiteral("type «%1» for point %2 into offer %3").arg(shortText(text)).arg(point).arg(offer);
             const std::optional<QString> typed = typeIntoGrid(grid, viewRow, column, text);
             if (!typed)
                 return what + QStringLiteral(": read-only");
             const Decimal after = storedNumber(QStringLiteral("SELECT SUM(COUNT_ZAKAZ) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 "
                                                               "AND ID_IN_PRICE_LIST = :O AND POINT_ID = :P"),
                                                {{QStringLiteral("O"), offer}, {QStringLiteral("P"), point}});
             // What the cell shows is what the current order holds.
             const int shownRow = [&] {
                 for (int r = 0; r < prices->rows()->rowCount(); ++r)
                     if (prices->rows()->value(r, u"ID").asInt64() == offer)
                         return r;
                 return -1;
             }();
             if (shownRow >= 0) {
                 const int field = prices->rows()->fieldIndex(QStringLiteral("ZAKAZ_%1").arg(point));
                 const QString cell = prices->rows()->index(shownRow, field).data(Qt::DisplayRole).toString();
                 const auto shownNumber = cell.trimmed().isEmpty() ? std::optional<Decimal>(Decimal()) : numberOf(cell);
                 if (!shownNumber || *shownNumber != after)
                     stepProblems << QStringLiteral("offer %1, point %2: the cell shows «%3», the current order holds %4")
                                         .arg(offer)
                                         .arg(point)
                                         .arg(cell, after.toShortString());
             }
             if (after != before) {
                 const auto number = numberOf(*typed);
                 if (!number || *number != after)
                     stepProblems << QStringLiteral("offer %1, point %2: typed «%3», the current order holds %4")
                                         .arg(offer)
                                         .arg(point)
                                         .arg(shortText(*typed), after.toShortString());
             }
             return what + QStringLiteral(": the order holds %1").arg(after.toShortString());
         }},
        {QStringLiteral("send the order"), 1, [&](QSet<QString>& allowed) {
             const std::vector<qint64> current = ids(QStringLiteral("SELECT ID FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0 ORDER BY ID"));
             allowed << QStringLiteral("Z0");
             main->action(QStringLiteral("ActSendOrder"))->trigger();
             QCoreApplication::processEvents();
             // Each number the log names holds lines now; no line of the current order vanished.
             static const QRegularExpression registered(QStringLiteral("Номер зарегистрированного заказа - (\\d+)"));
             QStringList numbers;
             for (const QString& l : clerk.sendingLog) {
                 const auto m = registered.match(l);
                 if (m.hasMatch()) {
                     numbers << m.captured(1);
                     allowed << QStringLiteral("Z") + m.captured(1);
                     if (ids(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = %1").arg(m.captured(1))).front() == 0)
                         stepProblems << QStringLiteral("the sending log names order %1, the archive holds no line of it").arg(m.captured(1));
                 }
             }
             for (qint64 id : current) {
                 const std::vector<qint64> where = ids(QStringLiteral("SELECT ZAKAZ_ID FROM TBL_ZAKAZ_TOVARS WHERE ID = %1").arg(id));
                 if (where.empty())
                     stepProblems << QStringLiteral("order line %1 vanished in the sending").arg(id);
                 else if (where.front() != 0 && !numbers.contains(QString::number(where.front())))
                     stepProblems << QStringLiteral("order line %1 went to order %2, the log does not name it").arg(id).arg(where.front());
             }
             return QStringLiteral("«Отправить заказ» (%1 lines): %2")
                 .arg(current.size())
                 .arg(clerk.sendingShown ? clerk.sendingLog.join(QStringLiteral(" / ")).left(300) : QStringLiteral("no sending window"));
         }},
        {QStringLiteral("copy from the archive"), 1, [&](QSet<QString>& allowed) {
             main->action(QStringLiteral("ActShowArhive"))->trigger();
             QCoreApplication::processEvents();
             auto* archive = someOf<TfrmArhiveZakaz>();
             if (!archive)
                 return QStringLiteral("no archive");
             activate(archive);
             QStringList days;
             for (int i = 0; i < archive->tree()->topLevelItemCount(); ++i)
                 if (QDate::fromString(archive->tree()->topLevelItem(i)->text(0), QStringLiteral("dd.MM.yyyy")).isValid())
                     days << archive->tree()->topLevelItem(i)->text(0);
             if (days.isEmpty())
                 return QStringLiteral("no day in the archive");
             const QString day = days[clerk.pick(int(days.size()))];
             const QDate date = QDate::fromString(day, QStringLiteral("dd.MM.yyyy"));
             if (!archive->selectPath({day}))
                 return QStringLiteral("no day «%1»").arg(day);
             allowed << QStringLiteral("Z0");
             const std::vector<qint64> currentBefore = ids(QStringLiteral("SELECT ID FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0"));
             const qint64 archived = ids(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID > 0 AND "
                                                        "CAST(DATA_TIME_SEND AS DATE) = '%1'")
                                             .arg(date.toString(Qt::ISODate)))
                                         .front();
             const qint64 archivedPacks = ids(QStringLiteral("SELECT COALESCE(SUM(COUNT_ZAKAZ), 0) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID > 0 "
                                                             "AND CAST(DATA_TIME_SEND AS DATE) = '%1'")
                                                  .arg(date.toString(Qt::ISODate)))
                                              .front();
             const qint64 packsBefore = ids(QStringLiteral("SELECT COALESCE(SUM(COUNT_ZAKAZ), 0) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).front();
             archive->copyToCurrentOrder();
             QCoreApplication::processEvents();
             const qint64 added = ids(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).front()
                                  - qint64(currentBefore.size());
             const bool copied = !clerk.shown.filter(QStringLiteral("Заказ загружен повторно")).isEmpty();
             // Every archived pack of the day arrived (as a line of its own or added to the line of
             // its offer and point) or is listed as lost, all its orders being ticked.
             qint64 lostPacks = 0;
             for (const LostLine& l : clerk.lostLines)
                 lostPacks += l.COUNT_ZAKAZ;
             const qint64 packsAfter = ids(QStringLiteral("SELECT COALESCE(SUM(COUNT_ZAKAZ), 0) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).front();
             if (copied && packsAfter - packsBefore + lostPacks != archivedPacks)
                 stepProblems << QStringLiteral("«В прайс» of %1: %2 archived packs, %3 arrived and %4 listed as lost")
                                     .arg(day)
                                     .arg(archivedPacks)
                                     .arg(packsAfter - packsBefore)
                                     .arg(lostPacks);
             if (copied && added + qint64(clerk.lostLines.size()) > archived)
                 stepProblems << QStringLiteral("«В прайс» of %1: %2 archived lines, %3 arrived and %4 listed as lost")
                                     .arg(day)
                                     .arg(archived)
                                     .arg(added)
                                     .arg(clerk.lostLines.size());
             return QStringLiteral("«В прайс» of %1 (%2 lines): %3 arrived, %4 lost").arg(day).arg(archived).arg(added).arg(clerk.lostLines.size());
         }},
        // --- the shortage list ---
        {QStringLiteral("import a shortage file"), 1, [&](QSet<QString>&) {
             main->action(QStringLiteral("ActDefecture"))->trigger();
             QCoreApplication::processEvents();
             auto* shortage = someOf<TFormDefecture>();
             if (!shortage)
                 return QStringLiteral("no shortage window");
             activate(shortage);
             QAction* load = nullptr;
             for (QAction* a : shortage->createMenu()->actions())
                 if (a->text() == QStringLiteral("Загрузить из файла"))
                     load = a;
             if (!load)
                 return QStringLiteral("no «Загрузить из файла»");
             const ShortageFile& file = shortageFiles()[size_t(clerk.pick(int(shortageFiles().size())))];
             const int filter = 1 + clerk.pick(3);
             const qint64 before = ids(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_DEFEC_HEADER")).front();
             clerk.nextFile = file.path;
             clerk.nextFilterIndex = filter;
             load->trigger();
             QCoreApplication::processEvents();
             const std::vector<qint64> made = ids(QStringLiteral("SELECT ID FROM TBL_DEFEC_HEADER WHERE ID > %1").arg(before));
             const QString name = QFileInfo(file.path).fileName();
             if (file.lines > 0) {
                 // A list as the file holds it, whatever the filter.
                 const qint64 lines = made.size() == 1 ? ids(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = %1").arg(made.front())).front() : -1;
                 if (made.size() != 1 || lines != file.lines)
                     stepProblems << QStringLiteral("«%1» under filter %2: %3 lists made, %4 lines (the file holds %5)")
                                         .arg(name)
                                         .arg(filter)
                                         .arg(made.size())
                                         .arg(lines)
                                         .arg(file.lines);
             } else {
                 // No list, and a word naming the file.
                 if (!made.empty())
                     stepProblems << QStringLiteral("«%1» is no shortage list, a list was made").arg(name);
                 if (clerk.shown.filter(name).isEmpty())
                     stepProblems << QStringLiteral("«%1» is no shortage list, nothing was said").arg(name);
             }
             return QStringLiteral("«Загрузить из файла» %1 under filter %2: %3").arg(name).arg(filter).arg(made.size());
         }},
    };

    auto fail = [&](const QString& what) {
        std::string replay;
        for (size_t i = 0; i < log.size(); ++i)
            replay += "  " + std::to_string(i + 1) + ": " + log[i] + "\n";
        ADD_FAILURE() << "seed " << seed << " (replay: VELMORA_CLERK_SEED=" << seed
                      << " VELMORA_CLERK_STEPS=" << log.size() << (all ? " VELMORA_CLERK_ALL=1" : "") << ")\n"
                      << what.toStdString() << "\nsteps:\n"
                      << replay;
    };

    int totalWeight = 0;
    for (const Action& a : actions)
        if (all || !kHeldBack.count(a.name))
            totalWeight += a.weight;
    changedDocuments();
    bool ok = true;
    for (int step = 0; step < steps && ok; ++step) {
        // The first step opens a document to work on.
        const Action* chosen = &actions[0];
        if (step > 0) {
            int w = clerk.pick(totalWeight);
            for (const Action& a : actions) {
                if (!all && kHeldBack.count(a.name))
                    continue;
                if (w < a.weight) {
                    chosen = &a;
                    break;
                }
                w -= a.weight;
            }
        }
        clerk.newStep();
        stepProblems.clear();
        sellingSheets.clear();
        QSet<QString> allowed;
        const int escaped = shell::ProgramApplication::escapedExceptions();
        QString what;
        QStringList problems;
        try {
            what = chosen->run(allowed);
            QCoreApplication::processEvents();
        } catch (const std::exception& e) {
            problems << QStringLiteral("an exception left the window: %1").arg(QString::fromUtf8(e.what()));
        }
        if (shell::ProgramApplication::escapedExceptions() != escaped)
            problems << QStringLiteral("an exception reached the top-level catch");
        QString line = chosen->name + QStringLiteral(": ") + what;
        if (!clerk.shown.isEmpty())
            line += QStringLiteral(" [") + clerk.shown.join(QStringLiteral(" | ")).left(300) + QLatin1Char(']');
        log.push_back(line.toStdString());
        problems << clerk.faults << stepProblems;

        // The documents the step did not work on are as they were.
        QElapsedTimer clock;
        clock.start();
        const QSet<QString> changed = changedDocuments();
        // A stock line's balance or reserve moves with the documents that take from it, and with
        // its own invoice.
        for (const QString& key : changed)
            if (!allowed.contains(key)
                && !(key.startsWith(u'S') && (allowed.contains(QStringLiteral("S*")) || allowed.contains(u'P' + key.mid(1)))))
                problems << QStringLiteral("document %1 changed").arg(key);
        const qint64 digestMs = clock.restart();

        // What the windows the step worked on hold once saved is in the database.
        const auto open = openInvoices();
        for (auto it = typedInto.begin(); it != typedInto.end();)
            it = std::find(open.begin(), open.end(), it->first) == open.end() ? typedInto.erase(it) : std::next(it);
        for (backoffice::TFormInvoice* f : open)
            if (allowed.contains(invoiceKey(f)))
                problems << checkInvoiceSaved(f);
        for (TfrmRashodNaklad* f : openOf<TfrmRashodNaklad>()) {
            const int doc = f->document().header.id;
            if (!allowed.contains(QStringLiteral("C%1").arg(doc)))
                continue;
            const QStringList differs = checkOutgoingShown(f);
            auto typed = outgoingTyped.find(doc);
            if (typed == outgoingTyped.end() || typed->second.empty()) {
                problems << differs;
                continue;
            }
            // Typed and not saved yet: the window may differ from its rows until a save.
            if (!differs.isEmpty())
                continue;
            // Saved: what was typed and taken is stored.
            const std::map<qint64, Decimal> stored = storedOutgoing(doc);
            for (const auto& [line, q] : typed->second) {
                const Decimal s = stored.count(line) ? stored.at(line) : Decimal();
                if (s != q)
                    problems << QStringLiteral("outgoing document %1, stock line %2: the window took %3, the database holds %4")
                                    .arg(doc)
                                    .arg(line)
                                    .arg(q.toShortString(), s.toShortString());
            }
            outgoingTyped.erase(typed);
        }
        for (TfrmInventarization* f : openOf<TfrmInventarization>())
            if (allowed.contains(QStringLiteral("I%1").arg(f->sheetId())) && !sellingSheets.count(f->sheetId()))
                problems << checkSheetShown(f);

        // The rules of the program's own writes, on the documents the step changed and the
        // stock lines they hold or take from.
        if (!changed.isEmpty()) {
            QStringList incoming{QStringLiteral("0")}, outgoing{QStringLiteral("0")};
            for (const QString& key : changed) {
                if (key.startsWith(u'P') || key.startsWith(u'S'))
                    incoming << key.mid(1);
                else if (key.startsWith(u'C'))
                    outgoing << key.mid(1);
            }
            const QString docs = incoming.join(u','), checks = outgoing.join(u',');
            kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
            problems << dbtest::stockViolations(tr, QStringLiteral("L.PRIHOD_DOC_ID IN (%1) OR L.ID IN (SELECT "
                                                                   "PRIHOD_DOC_TOVAR FROM TBL_CHECK_LINES WHERE CHECK_ID IN (%2))")
                                                        .arg(docs, checks))
                     << dbtest::documentSumViolations(tr, QStringLiteral("D.ID IN (%1)").arg(docs),
                                                      QStringLiteral("C.ID IN (%1)").arg(checks));
            tr.commit();
        }
        if (qEnvironmentVariableIsSet("VELMORA_CLERK_TIMING"))
            std::printf("step %d: digest %lld ms, checks %lld ms\n", step + 1, digestMs, clock.elapsed());
        if (!problems.isEmpty()) {
            fail(problems.join(QLatin1Char('\n')));
            ok = false;
        }
    }
    if (ok) {
        // The whole database at the end.
        kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
        const QStringList broken = dbtest::generatorsBehindIds(tr) + dbtest::stockViolations(tr) + dbtest::documentSumViolations(tr);
        tr.commit();
        if (!broken.isEmpty()) {
            fail(broken.join(QLatin1Char('\n')));
            ok = false;
        }
    }
    if (ok && qEnvironmentVariableIsSet("VELMORA_CLERK_VERBOSE")) {
        std::string replay;
        for (size_t i = 0; i < log.size(); ++i)
            replay += "  " + std::to_string(i + 1) + ": " + log[i] + "\n";
        std::printf("seed %u:\n%s", seed, replay.c_str());
    }
    // Whatever the clerk left open is closed without saving.
    clerk.faults.clear();
    stopProgram();
    QFile::remove(database);
    return ok;
}

// Found by the clerk (seed 6): the program ended while a cell of an invoice was being edited;
// destroying the window repainted the open editor's row from the document already gone.
TEST_F(RandomClerk, TheProgramEndsWhileAnInvoiceCellIsBeingEdited)
{
    auto* form = startOnFirstOpenInvoice(QStringLiteral("random-clerk-editing"));
    ASSERT_NE(form, nullptr);
    kit::ui::DataGrid* grid = form->grid();
    const QModelIndex cell = grid->model()->index(0, grid->findColumn(QStringLiteral("SERIES_TOVAR")));
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    QCoreApplication::processEvents();
    stopProgram();
    QFile::remove(faultDatabase);
}

// Found by the clerk: "2.5" typed into a line's VAT rate was cut to 2 by the whole-number column
// and stored without a word. A rate that is no whole percent from 0 to 100 is refused with a
// message naming the rate and the line; the line keeps its rate in the window and once saved.
TEST_F(RandomClerk, AVatRateThatIsNoWholePercentIsRefusedAndTheLineKeepsItsRate)
{
    auto* form = startOnFirstOpenInvoice(QStringLiteral("random-clerk-vat"));
    ASSERT_NE(form, nullptr);
    kit::ui::DataGrid* grid = form->grid();
    const int column = grid->findColumn(QStringLiteral("NDS"));
    ASSERT_GE(column, 0);
    const qint64 line = form->document().lines().value(grid->modelRow(0), QStringLiteral("ID")).asInt64();
    auto shownRate = [&] { return form->document().lines().value(form->document().rowOfLine(line), QStringLiteral("NDS")); };
    // A rate the line may hold first, so that every refusal below has a known value to keep.
    clerk.random = &random;
    clerk.newStep();
    ASSERT_TRUE(typeIntoGrid(grid, 0, column, QStringLiteral("10")));
    EXPECT_TRUE(clerk.shown.isEmpty()) << clerk.shown.join(u'|').toStdString();
    ASSERT_EQ(shownRate().asInt64(), 10);
    for (const char* typed : {"2.5", "2,5", "-1", "101", "абв", "1e1", "99999999999999"}) {
        SCOPED_TRACE(typed);
        clerk.newStep();
        const int row = grid->viewRow(form->document().rowOfLine(line));
        ASSERT_TRUE(typeIntoGrid(grid, row, column, QString::fromUtf8(typed)));
        QCoreApplication::processEvents();
        ASSERT_EQ(clerk.shown.size(), 1) << clerk.shown.join(u'|').toStdString();
        EXPECT_TRUE(clerk.shown[0].contains(QStringLiteral("НДС"))) << clerk.shown[0].toStdString();
        EXPECT_TRUE(clerk.shown[0].contains(QStringLiteral("Строка не изменена"))) << clerk.shown[0].toStdString();
        EXPECT_TRUE(clerk.faults.isEmpty()) << clerk.faults.join(u'|').toStdString();
        EXPECT_EQ(shownRate().asInt64(), 10);
    }
    clerk.newStep();
    form->ToolButtonSave->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(ids(QStringLiteral("SELECT NDS FROM TBL_PRIHOD_DOC_LINES WHERE ID = %1").arg(line)), std::vector<qint64>{10});
    stopProgram();
    QFile::remove(faultDatabase);
}

// A supplier price of 0 is kept as 1.00 by the invoice's rule for its lines: the cell shows
// 1.00 as soon as the clerk leaves it, and 1.00 is what is stored, so that what the window shows
// is what the database holds.
TEST_F(RandomClerk, ATypedZeroSupplierPriceShowsTheStoredOneAtOnce)
{
    auto* form = startOnFirstOpenInvoice(QStringLiteral("random-clerk-zero-price"));
    ASSERT_NE(form, nullptr);
    kit::ui::DataGrid* grid = form->grid();
    const int column = grid->findColumn(QStringLiteral("PRICE_DISTR"));
    ASSERT_GE(column, 0);
    clerk.random = &random;
    for (const char* typed : {"0", "0,00", ""}) {
        SCOPED_TRACE(typed);
        clerk.newStep();
        const qint64 line = form->document().lines().value(grid->modelRow(0), QStringLiteral("ID")).asInt64();
        ASSERT_TRUE(typeIntoGrid(grid, 0, column, QString::fromUtf8(typed)));
        QCoreApplication::processEvents();
        const int row = grid->viewRow(form->document().rowOfLine(line));
        EXPECT_EQ(grid->model()->index(row, column).data(Qt::DisplayRole).toString(), QStringLiteral("1,00"));
        EXPECT_EQ(form->document().lines().value(form->document().rowOfLine(line), QStringLiteral("PRICE_DISTR")).asDecimal(),
                  Decimal::fromScaled(100, 2));
        EXPECT_TRUE(clerk.faults.isEmpty()) << clerk.faults.join(u'|').toStdString();
        form->ToolButtonSave->click();
        QCoreApplication::processEvents();
        kit::fb::Transaction tr(db(), kit::fb::Transaction::Read);
        EXPECT_EQ(kit::fb::queryValue(tr, QStringLiteral("SELECT PRICE_DISTR FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"),
                                      {{QStringLiteral("ID"), line}})
                      .asDecimal(),
                  Decimal::fromScaled(100, 2));
        tr.commit();
    }
    stopProgram();
    QFile::remove(faultDatabase);
}

// Found by the clerk: a sale posted while an inventory sheet is open takes the sold packs off the
// sheet's counted quantity in the database, but the sheet's window kept showing the old count, and
// a price typed into that row then saved the old count back over the sale (the sold packs came
// back at the closing). The window shows the count the database holds once it is shown again, and
// a row saved from it keeps the sale.
TEST_F(RandomClerk, ASaleWhileTheSheetIsOpenIsShownAndNeverWrittenBackOver)
{
    const QString database = copyOfDemoDatabase(QStringLiteral("random-clerk-sale-in-sheet"));
    startProgram(database);
    ASSERT_FALSE(HasFatalFailure());
    // "Инвентаризация" -> "Создать" for the main point: counted = book on every row.
    {
        kit::ui::ScriptedPrompt script(true);
        const int storage = int(root->dm().DefaultStorageID);
        script.drive([storage](QDialog& d) {
            auto& sheets = dynamic_cast<TFormInventoryList&>(d);
            sheets.setCreateDialog([storage] {
                backoffice::inventory::CreateSheetOptions o;
                o.storageId = storage;
                return std::optional<backoffice::inventory::CreateSheetOptions>(o);
            });
            sheets.CreateSheet();
            sheets.accept();
        });
        ASSERT_TRUE(main->action(QStringLiteral("ActInventory"))->execute());
    }
    auto* sheet = openOf<TfrmInventarization>().empty() ? nullptr : openOf<TfrmInventarization>().back();
    ASSERT_NE(sheet, nullptr);
    const int sheetId = sheet->sheetId();
    // A counted row whose stock line holds at least five free packs.
    const std::vector<qint64> candidates =
        ids(QStringLiteral("SELECT I.ID FROM TBL_INVENTARIZATION I JOIN TBL_PRIHOD_DOC_LINES L ON L.ID = I.PRIHOD_DOC_TOVAR "
                           "WHERE I.INV_ID = %1 AND L.QNT_BALANCE >= 5 AND I.REAL_BALANCE >= 5 ORDER BY I.ID")
                .arg(sheetId));
    ASSERT_FALSE(candidates.empty());
    const qint64 rowId = candidates.front();
    const qint64 stockLine = ids(QStringLiteral("SELECT PRIHOD_DOC_TOVAR FROM TBL_INVENTARIZATION WHERE ID = %1").arg(rowId)).front();
    auto counted = [&] { return storedNumber(QStringLiteral("SELECT REAL_BALANCE FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), rowId}}); };
    auto shownCount = [&] {
        const int at = sheet->rows().locate(u"ID", kit::fb::Value(rowId));
        return at < 0 ? Decimal::fromInt(-1) : sheet->rows().value(at, u"REAL_BALANCE").asDecimal();
    };
    const Decimal before = counted();
    ASSERT_EQ(shownCount(), before);

    // An outgoing document sells two packs of that stock line and is posted.
    main->action(QStringLiteral("ActDocs"))->trigger();
    QCoreApplication::processEvents();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), true, 0));
    ASSERT_NE(list, nullptr);
    const int pay = int(ids(QStringLiteral("SELECT MIN(ID) FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0")).front());
    const int docId = list->CreateOutgoing(pay);
    auto* doc = qobject_cast<TfrmRashodNaklad*>(main->FindFormTab(QStringLiteral("TfrmRashodNaklad"), true, docId));
    ASSERT_NE(doc, nullptr);
    pickAndPost(doc, stockLine, QStringLiteral("2"));
    ASSERT_EQ(doc->document().header.status, 3);
    ASSERT_EQ(counted(), before - Decimal::fromInt(2)) << "the sale did not move the open sheet's count";

    // Back in the sheet: the window shows the count the database holds.
    activate(sheet);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownCount(), before - Decimal::fromInt(2));
    // A retail price typed into that row keeps the sale.
    kit::ui::DataGrid* grid = sheet->grid();
    const int at = sheet->rows().locate(u"ID", kit::fb::Value(rowId));
    ASSERT_GE(at, 0);
    clerk.random = &random;
    clerk.newStep();
    ASSERT_TRUE(typeIntoGrid(grid, grid->viewRow(at), grid->findColumn(QStringLiteral("PRICE_ROZN")), QStringLiteral("123,45")));
    EXPECT_TRUE(clerk.shown.isEmpty()) << clerk.shown.join(u'|').toStdString();
    EXPECT_EQ(storedNumber(QStringLiteral("SELECT PRICE_ROZN FROM TBL_INVENTARIZATION WHERE ID = :ID"), {{QStringLiteral("ID"), rowId}}),
              Decimal::fromScaled(12345, 2));
    EXPECT_EQ(counted(), before - Decimal::fromInt(2)) << "the row saved an old count over the sale";
    EXPECT_EQ(shownCount(), before - Decimal::fromInt(2));
    stopProgram();
    QFile::remove(database);
}

// Found by the clerk: posting a transfer opens the receiving point's invoice it made; taking the
// posting back deleted that invoice, and its window went on showing the deleted invoice and its
// line (a save from it was then refused as "deleted at another workplace"). The take-back now
// closes that window first, asking about its unsaved changes; "Отмена" keeps the window and
// leaves the posting as it was.
TEST_F(RandomClerk, TakingATransferBackClosesTheWindowOfTheInvoiceItDeletes)
{
    for (const kit::ui::Button answer : {kit::ui::Button::No, kit::ui::Button::Cancel}) {
        const bool closes = answer == kit::ui::Button::No;
        SCOPED_TRACE(closes ? "answered No" : "answered Cancel");
        const QString database = copyOfDemoDatabase(QStringLiteral("random-clerk-transfer-back"));
        startProgram(database);
        ASSERT_FALSE(HasFatalFailure());
        main->action(QStringLiteral("ActDocs"))->trigger();
        QCoreApplication::processEvents();
        auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), true, 0));
        ASSERT_NE(list, nullptr);
        const std::vector<qint64> transfers =
            ids(QStringLiteral("SELECT ID FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0 AND MAKE_INVOICE > 0 ORDER BY ID"));
        ASSERT_FALSE(transfers.empty());
        const int docId = list->CreateOutgoing(int(transfers.front()));
        auto* doc = qobject_cast<TfrmRashodNaklad*>(main->FindFormTab(QStringLiteral("TfrmRashodNaklad"), true, docId));
        ASSERT_NE(doc, nullptr);
        pickAndPost(doc, 0, QStringLiteral("1"));
        ASSERT_EQ(doc->document().header.status, 3);
        const int invoiceId = doc->document().ReceivingInvoice();
        ASSERT_GT(invoiceId, 0);
        const auto invoiceWindows = [&] {
            int n = 0;
            for (backoffice::TFormInvoice* f : openInvoices())
                n += f->document().id() == invoiceId;
            return n;
        };
        ASSERT_EQ(invoiceWindows(), 1) << "posting opens the receiving invoice";
        // The clerk types into the receiving invoice and leaves it unsaved.
        backoffice::TFormInvoice* invoice = nullptr;
        for (backoffice::TFormInvoice* f : openInvoices())
            if (f->document().id() == invoiceId)
                invoice = f;
        activate(invoice);
        clerk.random = &random;
        clerk.newStep();
        kit::ui::DataGrid* grid = invoice->grid();
        ASSERT_TRUE(typeIntoGrid(grid, 0, grid->findColumn(QStringLiteral("SERIES_TOVAR")), QStringLiteral("Б-1")));
        ASSERT_TRUE(invoice->document().modified());

        activate(doc);
        {
            kit::ui::ScriptedPrompt script(true);
            script.answer(answer);
            doc->takeBackAction()->trigger();
            QCoreApplication::processEvents();
            EXPECT_EQ(script.pending(), 0) << "the invoice window asks about its unsaved changes";
        }
        const std::int64_t stored =
            ids(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC WHERE ID = %1").arg(invoiceId)).front();
        if (closes) {
            EXPECT_EQ(doc->document().header.status, 2);
            EXPECT_EQ(stored, 0) << "the take-back deletes the receiving invoice";
            EXPECT_EQ(invoiceWindows(), 0) << "no window shows the deleted invoice";
        } else {
            EXPECT_EQ(doc->document().header.status, 3) << "the clerk kept the invoice: nothing is taken back";
            EXPECT_EQ(stored, 1);
            EXPECT_EQ(invoiceWindows(), 1);
        }
        stopProgram();
        QFile::remove(database);
    }
}

// Found by the clerk: an invoice made with "Документы" -> "Создать" -> "Приходную накладную" and
// then opened again (from the document list, or the hook that opens an invoice) got a second
// window on the same document. A line added in one window was not in the other, and posting from
// the other posted the line it never showed, its window still empty. Opening the document again
// brings back the window that makes it; the same for an outgoing document.
TEST_F(RandomClerk, ADocumentMadeInANewTabIsOpenedAgainInThatTab)
{
    const QString database = copyOfDemoDatabase(QStringLiteral("random-clerk-new-tab"));
    startProgram(database);
    ASSERT_FALSE(HasFatalFailure());
    main->action(QStringLiteral("ActDocs"))->trigger();
    QCoreApplication::processEvents();
    auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), true, 0));
    ASSERT_NE(list, nullptr);
    list->CreateIncoming();
    QCoreApplication::processEvents();
    const auto made = openInvoices();
    ASSERT_EQ(made.size(), 1u);
    const int invoice = made.front()->document().id();
    ASSERT_GT(invoice, 0);
    const int pay = int(ids(QStringLiteral("SELECT MIN(ID) FROM TBL_TYPES_PAY WHERE COALESCE(USE_KKM, 0) = 0")).front());
    const int outgoing = list->CreateOutgoing(pay);
    ASSERT_EQ(openOf<TfrmRashodNaklad>().size(), 1u);
    const int tabs = main->PageControlForms->count();
    EXPECT_EQ(main->OpenInvoice(invoice, QStringLiteral("Накладная"), true), made.front());
    EXPECT_EQ(main->OpenInvoice(outgoing, QStringLiteral("Накладная"), false), openOf<TfrmRashodNaklad>().front());
    EXPECT_EQ(main->PageControlForms->count(), tabs);
    EXPECT_EQ(openInvoices().size(), 1u);
    stopProgram();
    QFile::remove(database);
}

TEST_F(RandomClerk, WhatTheClerkTypesIsWhatIsStoredAndNothingElseChanges)
{
    const int steps = envInt("VELMORA_CLERK_STEPS", 100);
    std::vector<unsigned> seeds;
    if (qEnvironmentVariableIsSet("VELMORA_CLERK_SEED")) {
        seeds.push_back(unsigned(envInt("VELMORA_CLERK_SEED", 1)));
    } else {
        seeds = {5, 11, 2027};
        const int more = envInt("VELMORA_CLERK_SEEDS", 0);
        std::random_device device;
        for (int i = 0; i < more; ++i)
            seeds.push_back(device() % 1000000);
    }
    for (unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const bool clean = run(seed, steps);
        std::printf("seed %u: %d steps %s\n", seed, steps, clean ? "clean" : "FAILED");
        std::fflush(stdout);
        if (!clean && !qEnvironmentVariableIsSet("VELMORA_CLERK_GO_ON"))
            return;
    }
}

}  // namespace

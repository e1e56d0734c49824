// The incoming invoice typed by hand in the running program, on the demonstration database with
// the demonstration's scripts and simulator: a new invoice from the document list, lines added
// through the trade-name picker, names and producers chosen in the dictionaries, prices typed into
// the grid, saved. After each road the database is read back: what was typed is stored, the
// window shows the stored lines, no other document changed.
#include "test_paths.h"
#include "../db/proc_fixture.h"
#include "demo_program.h"

#include "backoffice/InvoiceDocument.h"
#include "backoffice/PricingScript.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmNakladList.h"
#include "core/UnitDM.h"
#include "exchange/InvoiceExchange.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/prompt.h"
#include "ordering/frmSelTradeName.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

using backoffice::TFormInvoice;

// Answers Yes (else OK) to every box and works the dialogs in the order the test hands them over;
// a dialog nobody expected is closed and remembered, as is every file dialog.
class Clerk : public kit::ui::PromptHandler, public ScriptedDialogs {
public:
    Clerk() : m_previous(kit::ui::installHandler(this)) {}
    ~Clerk() override { kit::ui::installHandler(m_previous); }

    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        boxes.push_back({r.icon, r.text});
        for (kit::ui::Button b : {kit::ui::Button::Yes, kit::ui::Button::Ok})
            if (r.buttons.testFlag(b))
                return b;
        return kit::ui::Button::Cancel;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override
    {
        ++fileDialogs;
        return {chosenFile};
    }
    int modal(QDialog& dialog) override { return workDialog(dialog); }
    // The boxes shown so far, one per line.
    QString texts() const
    {
        QStringList out;
        for (const auto& [icon, text] : boxes)
            out << text;
        return out.join(u'\n');
    }
    // No box with an error icon, none in English, no dialog nobody expected.
    void expectNoFailure(const char* step)
    {
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]{4,}"));
        for (const auto& [icon, text] : boxes) {
            EXPECT_NE(icon, kit::ui::Icon::Error) << step << ": " << text.toStdString();
            EXPECT_FALSE(latin.match(text).hasMatch()) << step << ": " << text.toStdString();
        }
        EXPECT_TRUE(unexpected.isEmpty()) << step << ": " << unexpected.join(u',').toStdString();
    }

    std::vector<std::pair<kit::ui::Icon, QString>> boxes;
    int fileDialogs = 0;
    QString chosenFile;   // what a file dialog answers (empty: cancelled)

private:
    kit::ui::PromptHandler* m_previous;
};

class InvoiceEditorOnDemo : public DemoProgramTest {
protected:
    void SetUp() override
    {
        layOutDemo(Network::Simulator);
        ASSERT_FALSE(HasFatalFailure());
        startProgram(copyOfDemoDatabase(QStringLiteral("invoice-editor")));
    }

    TDM& dm() { return root->dm(); }
    kit::fb::Value query(const QString& sql, const kit::fb::Params& params = {})
    {
        dm().Tr->commitRetaining();
        return dm().QueryValue(sql, params);
    }
    // Every stored field of every incoming document and line but those of `except`.
    QStringList othersDigest(int except)
    {
        dm().Tr->commitRetaining();
        QStringList out;
        for (const QString& sql : {QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID <> :ID ORDER BY ID"),
                                   QStringLiteral("SELECT * FROM TBL_PRIHOD_DOC WHERE ID <> :ID ORDER BY ID")}) {
            auto ds = dm().OpenQuery(sql, true, {{QStringLiteral("ID"), except}});
            while (ds->next()) {
                QString row;
                for (int f = 0; f < ds->fieldCount(); ++f)
                    row += ds->field(f).isNull() ? QStringLiteral("∅|") : ds->field(f).asString() + u'|';
                out << row;
            }
        }
        return out;
    }
    qint64 storedLines(int docId)
    {
        return query(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID"),
                     {{QStringLiteral("ID"), docId}})
            .asInt64();
    }
    kit::fb::Value storedLineValue(qint64 lineId, const char* field)
    {
        return query(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID").arg(QLatin1String(field)),
                     {{QStringLiteral("ID"), lineId}});
    }

    // The newest invoice window in the main window's tabs.
    TFormInvoice* newestInvoice()
    {
        for (int i = main->PageControlForms->count() - 1; i >= 0; --i)
            if (auto* w = qobject_cast<TFormInvoice*>(main->tabForm(i)))
                return w;
        return nullptr;
    }
    // "Документы" → "Создать" → "Приходную накладную". An invoice made before is closed first:
    // a new invoice's tab answers for every new invoice while it is open.
    TFormInvoice* createIncoming()
    {
        for (int i = main->PageControlForms->count() - 1; i > 0; --i)
            if (qobject_cast<TFormInvoice*>(main->tabForm(i)))
                main->CloseTab(i);
        QCoreApplication::processEvents();
        main->action(QStringLiteral("ActDocs"))->trigger();
        QCoreApplication::processEvents();
        auto* list = qobject_cast<TfrmNakladList*>(main->FindFormTab(QStringLiteral("TfrmNakladList"), false, 0));
        if (!list)
            return nullptr;
        for (QAction* a : list->createMenu()->actions())
            if (a->text() == QStringLiteral("Приходную накладную"))
                a->trigger();
        QCoreApplication::processEvents();
        return newestInvoice();
    }
    // "Добавить" with the trade-name picker worked by `work`.
    void addLine(TFormInvoice* form, std::function<void(TfrmSelTradeName&)> work)
    {
        clerk.drivers.push_back([work](QDialog& d) { work(dynamic_cast<TfrmSelTradeName&>(d)); });
        form->ToolButtonAdd->click();
        QCoreApplication::processEvents();
    }
    // The "…" of the name or producer column of `row`, the row named `name` chosen with OK.
    void pickFromDictionary(TFormInvoice* form, int row, bool producer, const QString& search, const QString& name)
    {
        clerk.drivers.push_back([search, name](QDialog& d) {
            auto& picker = dynamic_cast<TNameDictionaryPicker&>(d);
            picker.searchBox()->setText(search);
            picker.Search();
            QTableWidget* list = picker.list();
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, 0)->text() == name)
                    list->setCurrentCell(r, 0);
            ASSERT_EQ(list->currentItem() ? list->currentItem()->text() : QString(), name);
            picker.okButton()->click();
        });
        kit::ui::DataGrid* grid = form->grid();
        const int column = grid->findColumn(producer ? QStringLiteral("FABR_NAME") : QStringLiteral("TRADE_NAME"));
        grid->column(column).editButtons.at(0).onClick(row);
        QCoreApplication::processEvents();
    }
    // Types `text` into the cell of `field` in `row` through the grid's own editor and presses
    // Enter, as the clerk does.
    void typeIntoCell(TFormInvoice* form, int row, const QString& field, const QString& text)
    {
        kit::ui::DataGrid* grid = form->grid();
        const QModelIndex index = grid->model()->index(grid->viewRow(row), grid->findColumn(field));
        grid->setCurrentIndex(index);
        grid->edit(index);
        QCoreApplication::processEvents();
        QWidget* editor = nullptr;
        for (QWidget* child : grid->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                editor = child;
        ASSERT_NE(editor, nullptr) << field.toStdString();
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line)
            line = editor->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr) << field.toStdString();
        line->selectAll();
        line->insert(text);
        pressKey(line, Qt::Key_Return);
        QCoreApplication::processEvents();
        pressKey(grid, Qt::Key_Return);   // on to the next column
        QCoreApplication::processEvents();
    }
    // A dictionary name picked from the first rows of the local dictionary.
    QString someTradeName(int skip)
    {
        return query(QStringLiteral("SELECT FIRST 1 SKIP %1 TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID > 0 "
                                    "AND TRIM(TRADE_NAME) <> '' ORDER BY ID").arg(skip))
            .asString();
    }
    // Adds a line with a dictionary name through "в полном справочнике".
    void addDictionaryLine(TFormInvoice* form, const QString& name)
    {
        addLine(form, [name](TfrmSelTradeName& picker) {
            picker.sourceBox()->setCurrentIndex(1);
            picker.searchBox()->setText(name);
            picker.Search();
            QTableWidget* list = picker.list();
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, 0)->text() == name)
                    list->setCurrentCell(r, 0);
            list->setFocus();
            pressKey(list, Qt::Key_Return);
        });
    }

    Clerk clerk;
};

}  // namespace

// The clerk's road: a new invoice, a line added, its name chosen through "…", 333.33 typed into
// "Пост. с НДС" with Enter, saved; with the demonstration's pricing script in place.
TEST_F(InvoiceEditorOnDemo, AHandTypedPriceIsStoredOnItsOwnLineAndNoOtherDocumentChanges)
{
    TFormInvoice* form = createIncoming();
    ASSERT_NE(form, nullptr);
    const int id = form->invoiceId();
    ASSERT_GT(id, 0);
    ASSERT_TRUE(form->pricingScript()->hasText());
    const QStringList before = othersDigest(id);

    addDictionaryLine(form, someTradeName(3));
    addDictionaryLine(form, someTradeName(7));
    ASSERT_EQ(form->document().lines().rowCount(), 2) << clerk.texts().toStdString();
    const QString chosen = someTradeName(11);
    pickFromDictionary(form, 1, false, chosen.section(u' ', 0, 0), chosen);
    const kit::fb::MemTable& lines = form->document().lines();
    const qint64 lineId = lines.value(1, QStringLiteral("ID")).asInt64();
    const qint64 partyId = lines.value(1, QStringLiteral("PARTY_ID")).asInt64();
    const qint64 tradeId = lines.value(1, QStringLiteral("TRADE_NAME_ID")).asInt64();
    EXPECT_EQ(lines.value(1, QStringLiteral("TRADE_NAME")).asString(), chosen);

    typeIntoCell(form, 1, QStringLiteral("PRICE_DISTR"), QStringLiteral("333.33"));
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    QCoreApplication::processEvents();
    clerk.expectNoFailure("the road");

    // Typed = stored, on the line the clerk typed into; the script computed the highest price.
    EXPECT_EQ(storedLineValue(lineId, "PRIHOD_DOC_ID").asInt64(), id);
    EXPECT_EQ(storedLineValue(lineId, "PRICE_DISTR").asDecimal().toString(), QStringLiteral("333.33"));
    EXPECT_EQ(storedLineValue(lineId, "QNT").asDecimal(), kit::Decimal::fromInt(1));
    EXPECT_EQ(storedLineValue(lineId, "NDS").asInt64(), 10);
    EXPECT_EQ(storedLineValue(lineId, "PARTY_ID").asInt64(), partyId);
    EXPECT_EQ(storedLineValue(lineId, "TRADE_NAME_ID").asInt64(), tradeId);
    EXPECT_EQ(storedLineValue(lineId, "PRICE_MAX").asDecimal().toString(), QStringLiteral("500.00"));
    // The window shows the stored lines, and nothing else in the database moved.
    EXPECT_EQ(storedLines(id), 2);
    EXPECT_EQ(form->grid()->rowCount(), 2);
    EXPECT_EQ(form->document().lines().value(1, QStringLiteral("ID")).asInt64(), lineId);
    EXPECT_EQ(othersDigest(id), before);
    // Opened as "Новая накладная", the saved invoice's tab carries its number.
    EXPECT_EQ(main->PageControlForms->tabText(main->PageControlForms->currentIndex()),
              QStringLiteral("Приходная накладная №%1").arg(form->document().header(QStringLiteral("NUM_DOC")).asString()));
    EXPECT_FALSE(form->document().header(QStringLiteral("NUM_DOC")).asString().isEmpty());
    const QString artifacts = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
    QDir().mkpath(artifacts);
    window->resize(1600, 1000);
    QCoreApplication::processEvents();
    window->grab().save(artifacts + QStringLiteral("/invoice_typed_by_hand.png"), "PNG");
}

// A pricing script may compute a line's values but never its identity: a script that answers
// every field (as a "Change" function that ignores its argument does) changes no key, no other
// document's line, and a value the line may not hold is refused with the clerk's message.
TEST_F(InvoiceEditorOnDemo, APricingScriptNeverWritesKeysOrAnotherDocumentsLine)
{
    struct Case {
        const char* what;
        const char* script;
        bool refused;          // the script's values were refused (the typed price stays)
        const char* qnt;       // the stored quantity afterwards
        const char* reestr;    // the stored registry price afterwards
    };
    const Case cases[] = {
        // Every field gets the same number, the keys and the vat included: 500 % VAT is refused.
        {"every field", "function ChangePRICE_DISTR(Field: String): String;\n"
                        "begin Result := FloatToStr(Round(PRICE_DISTR * 150) / 100); end;\nbegin end.",
         true, "1.0000", "0.00"},
        // The keys and the name with good values beside them: the values are stored, no key.
        {"keys and values", "function ChangePRICE_DISTR(Field: String): String;\n"
                            "begin Result := '';\n"
                            "  if (Field = 'ID') or (Field = 'PRIHOD_DOC_ID') or (Field = 'PARTY_ID') or (Field = 'TRADE_NAME_ID')\n"
                            "     or (Field = 'FABR_NAME_ID') or (Field = 'QNT') or (Field = 'PRICE_REESTR') then Result := '18';\n"
                            "end;\nbegin end.",
         false, "18.0000", "18.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile script(QDir(programDir.path()).filePath(QStringLiteral("Scripts/CalcNaklad.pas")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(c.script);
        script.close();
        TFormInvoice* form = createIncoming();
        ASSERT_NE(form, nullptr);
        const int id = form->invoiceId();
        ASSERT_TRUE(form->pricingScript()->hasText());
        const QStringList before = othersDigest(id);
        addDictionaryLine(form, someTradeName(5));
        ASSERT_EQ(form->document().lines().rowCount(), 1);
        const kit::fb::MemTable& lines = form->document().lines();
        const qint64 lineId = lines.value(0, QStringLiteral("ID")).asInt64();
        const qint64 partyId = lines.value(0, QStringLiteral("PARTY_ID")).asInt64();
        const qint64 tradeId = lines.value(0, QStringLiteral("TRADE_NAME_ID")).asInt64();
        const kit::fb::Value fabrId = lines.value(0, QStringLiteral("FABR_NAME_ID"));
        clerk.boxes.clear();

        typeIntoCell(form, 0, QStringLiteral("PRICE_DISTR"), QStringLiteral("333.33"));
        ASSERT_TRUE(form->ToolButtonSaveClick(true));
        QCoreApplication::processEvents();

        EXPECT_EQ(clerk.texts().contains(backoffice::invoice_doc_msg::ScriptValueRefused.section(u'%', 0, 0).trimmed()),
                  c.refused)
            << clerk.texts().toStdString();
        EXPECT_EQ(storedLines(id), 1);
        EXPECT_EQ(form->grid()->rowCount(), 1);
        EXPECT_EQ(lines.value(0, QStringLiteral("ID")).asInt64(), lineId);
        EXPECT_EQ(storedLineValue(lineId, "PRIHOD_DOC_ID").asInt64(), id);
        EXPECT_EQ(storedLineValue(lineId, "PARTY_ID").asInt64(), partyId);
        EXPECT_EQ(storedLineValue(lineId, "TRADE_NAME_ID").asInt64(), tradeId);
        EXPECT_EQ(storedLineValue(lineId, "FABR_NAME_ID").isNull(), fabrId.isNull());
        EXPECT_EQ(storedLineValue(lineId, "NDS").asInt64(), 10);
        EXPECT_EQ(storedLineValue(lineId, "PRICE_DISTR").asDecimal().toString(), QStringLiteral("333.33"));
        EXPECT_EQ(storedLineValue(lineId, "QNT").asDecimal().toString(), QString::fromLatin1(c.qnt));
        EXPECT_EQ(storedLineValue(lineId, "PRICE_REESTR").asDecimal().toString(), QString::fromLatin1(c.reestr));
        EXPECT_EQ(othersDigest(id), before);
    }
}

// "Добавить" → "Выбор торгового наименования": a catalogue name chosen with OK, with a double
// click or with Enter gives the line that name.
TEST_F(InvoiceEditorOnDemo, ACatalogueNameChosenInThePickerNamesTheNewLine)
{
    // The reference catalogue as the full update loads it.
    ASSERT_NE(mdConnect, nullptr);
    ASSERT_GT(mdConnect->LoadReferenceCatalogue(true), 0);
    TFormInvoice* form = createIncoming();
    ASSERT_NE(form, nullptr);
    const QString catalogue = query(QStringLiteral("SELECT FIRST 1 TRIM(COALESCE(TRADE_NAME, '')) || ' ' || "
                                                   "TRIM(COALESCE(FULL_FORM_NAME, '')) FROM TBL_REESTR_NAMES "
                                                   "WHERE CHAR_LENGTH(TRIM(TRADE_NAME)) > 4 ORDER BY 1"))
                                  .asString();
    ASSERT_FALSE(catalogue.trimmed().isEmpty());
    const QString search = catalogue.section(u' ', 0, 0);
    enum class Way { Ok, DoubleClick, Enter };
    for (Way way : {Way::Ok, Way::DoubleClick, Way::Enter}) {
        SCOPED_TRACE(int(way));
        const int rows = form->document().lines().rowCount();
        QString chosen;
        addLine(form, [&](TfrmSelTradeName& picker) {
            EXPECT_EQ(picker.sourceBox()->currentIndex(), 0);   // "в едином справочнике"
            picker.searchBox()->setText(search);
            picker.Search();
            QTableWidget* list = picker.list();
            ASSERT_GT(list->rowCount(), 0);
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, 0)->text() == catalogue)
                    list->setCurrentCell(r, 0);
            chosen = picker.currentRow().name;
            if (way == Way::Ok) {
                for (QPushButton* b : picker.findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("ОК"))
                        b->click();
            } else if (way == Way::DoubleClick) {
                emit list->cellDoubleClicked(list->currentRow(), 0);
            } else {
                pressKey(list, Qt::Key_Return);
            }
        });
        ASSERT_EQ(form->document().lines().rowCount(), rows + 1) << clerk.texts().toStdString();
        const int row = form->document().lines().rowCount() - 1;
        EXPECT_EQ(chosen, catalogue);
        EXPECT_FALSE(form->document().lines().value(row, QStringLiteral("TRADE_NAME")).asString().trimmed().isEmpty());
        const qint64 tradeId = form->document().lines().value(row, QStringLiteral("TRADE_NAME_ID")).asInt64();
        EXPECT_GT(tradeId, 0);
        EXPECT_FALSE(query(QStringLiteral("SELECT FIRST 1 TRADE_NAME FROM TBL_TRADE_NAME WHERE SERVER_ID = :ID"),
                           {{QStringLiteral("ID"), tradeId}})
                         .asString()
                         .trimmed()
                         .isEmpty());
    }
    clerk.expectNoFailure("catalogue names");
}

// The dictionaries give the platform's id of a name, and the line takes that id: a name whose
// platform id equals another name's local id still names the line with itself.
TEST_F(InvoiceEditorOnDemo, NameAndProducerDictionariesGiveTheLineThePickedNamesPlatformId)
{
    struct Kind {
        bool producer;
        const char* table;
        const char* field;
        std::function<void(TDM&, qint64, const QString&)> add;
    };
    const Kind kinds[] = {
        {false, "TBL_TRADE_NAME", "TRADE_NAME", [](TDM& dm, qint64 id, const QString& n) { dm.AddUpdateTradeName(id, n); }},
        {true, "TBL_FABR_NAME", "FABR_NAME", [](TDM& dm, qint64 id, const QString& n) { dm.AddUpdateFabrName(id, n); }},
    };
    TFormInvoice* form = createIncoming();
    ASSERT_NE(form, nullptr);
    const int id = form->invoiceId();
    addDictionaryLine(form, someTradeName(2));
    ASSERT_EQ(form->document().lines().rowCount(), 1);
    const QStringList before = othersDigest(id);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.table);
        const QString table = QString::fromLatin1(k.table);
        // A first new name, then a second whose platform id is the first one's local id.
        k.add(dm(), 900777, QStringLiteral("Тестин-первый"));
        const qint64 firstLocal = query(QStringLiteral("SELECT ID FROM %1 WHERE SERVER_ID = 900777").arg(table)).asInt64();
        ASSERT_GT(firstLocal, 0);
        ASSERT_EQ(query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE SERVER_ID = :S").arg(table),
                        {{QStringLiteral("S"), firstLocal}})
                      .asInt64(),
                  0);
        const QString picked = QStringLiteral("Тестин таб. №1");
        k.add(dm(), firstLocal, picked);

        pickFromDictionary(form, 0, k.producer, QStringLiteral("Тестин"), picked);
        const kit::fb::MemTable& lines = form->document().lines();
        const QString idField = k.producer ? QStringLiteral("FABR_NAME_ID") : QStringLiteral("TRADE_NAME_ID");
        EXPECT_EQ(lines.value(0, QString::fromLatin1(k.field)).asString(), picked);
        EXPECT_EQ(lines.value(0, idField).asInt64(), firstLocal);
        ASSERT_TRUE(form->ToolButtonSaveClick(true));
        EXPECT_EQ(query(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :ID").arg(idField),
                        {{QStringLiteral("ID"), id}})
                      .asInt64(),
                  firstLocal);
    }
    clerk.expectNoFailure("dictionaries");
    EXPECT_EQ(othersDigest(id), before);
}

// A posted invoice takes no imported lines: "Импортировать накладную" is disabled, and the command
// reached otherwise says why, without asking for a file or changing anything.
TEST_F(InvoiceEditorOnDemo, ImportFollowsTheInvoicesState)
{
    const int posted = query(QStringLiteral("SELECT FIRST 1 ID FROM TBL_PRIHOD_DOC WHERE STATUS_NAKLAD = 3 ORDER BY ID")).asInt();
    ASSERT_GT(posted, 0);
    const QStringList before = othersDigest(0);
    auto* form = qobject_cast<TFormInvoice*>(main->OpenInvoice(posted, QStringLiteral("Накладная"), true));
    ASSERT_NE(form, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->MenuItemImport->isEnabled());
    form->ImportInvoice();
    EXPECT_EQ(clerk.fileDialogs, 0);
    EXPECT_TRUE(clerk.texts().contains(backoffice::invoice_window_msg::ImportPosted)) << clerk.texts().toStdString();
    EXPECT_EQ(othersDigest(0), before);

    // An invoice being made takes imported lines.
    TFormInvoice* fresh = createIncoming();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->MenuItemImport->isEnabled());
}

// An invoice file whose last line the database refuses (a series longer than its column) adds
// no line at all: the clerk is told why, and the invoice saved after it holds what the window
// shows, not the lines written before the refused one.
TEST_F(InvoiceEditorOnDemo, AnImportRefusedOnOneLineAddsNoLineOfTheFile)
{
    const int source = query(QStringLiteral("SELECT FIRST 1 D.ID FROM TBL_PRIHOD_DOC D WHERE D.STATUS_NAKLAD = 3 AND "
                                            "(SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID) >= 3 "
                                            "ORDER BY D.ID"))
                           .asInt();
    ASSERT_GT(source, 0);
    // The file as the program exports it, its last line given a series no column can hold.
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("invoice.xml"));
    ASSERT_NE(mdConnect, nullptr);
    ASSERT_TRUE(mdConnect->ExportInvoice(false, true, source, path, false));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = DecodeCp1251(file.readAll());
    file.close();
    static const QRegularExpression series(QStringLiteral("<SERIES\\s*/>|<SERIES>[^<]*</SERIES>"));
    QRegularExpressionMatch lastSeries;
    for (auto it = series.globalMatch(text); it.hasNext();)
        lastSeries = it.next();
    ASSERT_TRUE(lastSeries.hasMatch()) << text.toStdString();
    text.replace(lastSeries.capturedStart(), lastSeries.capturedLength(),
                 QStringLiteral("<SERIES>") + QString(60, u'Щ') + QStringLiteral("</SERIES>"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(EncodeCp1251(text));
    file.close();

    TFormInvoice* form = createIncoming();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    const int id = form->invoiceId();
    const QStringList before = othersDigest(id);
    clerk.boxes.clear();
    clerk.chosenFile = path;
    form->ImportInvoice();
    clerk.chosenFile.clear();
    EXPECT_EQ(clerk.fileDialogs, 1);
    ASSERT_EQ(clerk.boxes.size(), 1u) << clerk.texts().toStdString();
    const qint64 fileLines = storedLines(source);
    EXPECT_TRUE(clerk.boxes.front().second.startsWith(
        QStringLiteral("Файл «invoice.xml» не загружен: строка %1 накладной: ").arg(fileLines)))
        << clerk.texts().toStdString();
    EXPECT_EQ(form->document().lines().rowCount(), 0);

    // Saved after the refusal: the stored invoice is the one the window shows.
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    EXPECT_EQ(storedLines(id), 0);
    EXPECT_EQ(form->document().lines().rowCount(), 0);
    EXPECT_EQ(othersDigest(id), before);
}

// "Импортировать накладную" with files that hold no invoice, or one whose second line the
// database refuses: each is refused in Russian by the file's name, and the invoice keeps just
// its own line (an import cut short left its first lines, to be saved with the invoice).
TEST_F(InvoiceEditorOnDemo, AnImportFileThatIsNoInvoiceIsRefusedByNameAndAddsNoLine)
{
    const int posted = query(QStringLiteral("SELECT FIRST 1 D.ID FROM TBL_PRIHOD_DOC D WHERE D.STATUS_NAKLAD = 3 AND "
                                            "(SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES L WHERE L.PRIHOD_DOC_ID = D.ID) "
                                            "BETWEEN 2 AND 20 ORDER BY D.ID")).asInt();
    ASSERT_GT(posted, 0);
    QTemporaryDir dir;
    const QString exported = QDir(dir.path()).filePath(QStringLiteral("good.xml"));
    ASSERT_NE(mdConnect, nullptr);
    ASSERT_TRUE(mdConnect->ExportInvoiceXml(InvoiceQuery::Incoming, false, true, posted, exported));
    QFile goodFile(exported);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray good = goodFile.readAll();
    // The second line's customs number longer than its column.
    const qsizetype second = good.indexOf("<NUMGTD", good.indexOf("<NUMGTD") + 1);
    ASSERT_GT(second, 0);
    const qsizetype secondEnd =
        good.mid(second, 9) == "<NUMGTD/>" ? second + 9 : good.indexOf("</NUMGTD>", second) + 9;
    QByteArray longCustoms = good;
    longCustoms.replace(second, secondEnd - second, "<NUMGTD>" + QByteArray(80, '7') + "</NUMGTD>");
    QByteArray noise(20000, '\0');
    std::mt19937 random(57);
    for (char& c : noise)
        c = char(random() & 0xFF);

    TFormInvoice* form = createIncoming();
    ASSERT_NE(form, nullptr);
    const int id = form->invoiceId();
    addDictionaryLine(form, someTradeName(4));
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    ASSERT_EQ(storedLines(id), 1);
    const QStringList before = othersDigest(id);

    const QString notInvoice = QStringLiteral("в файле нет документа накладной: он пуст, обрезан, поврежден или это "
                                              "документ другого вида.");
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        QString told;
    } cases[] = {
        {"zero bytes", QStringLiteral("empty.xml"), QByteArray(), notInvoice},
        {"cut in the middle", QStringLiteral("cut.xml"), good.left(good.size() / 2), notInvoice},
        {"random bytes", QStringLiteral("noise.xml"), noise, notInvoice},
        {"another kind of document", QStringLiteral("other.xml"), "<Заказ><Строка/></Заказ>", notInvoice},
        {"garbage under an emoji name", QStringLiteral("накладная 😀.xml"), noise.left(500), notInvoice},
        {"a line the database refuses", QStringLiteral("customs.xml"), longCustoms,
         QStringLiteral("строка 2 накладной: Значение поля NUMGTD длиннее, чем позволяет база данных: 80 символов, "
                        "допустимо не более 50 («%1...»).")
             .arg(QString(40, u'7'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clerk.chosenFile = QDir(dir.path()).filePath(c.file);
        {
            QFile f(clerk.chosenFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        clerk.boxes.clear();
        form->ImportInvoice();
        QCoreApplication::processEvents();
        EXPECT_EQ(clerk.texts(), QStringLiteral("Файл «%1» не загружен: %2").arg(c.file, c.told))
            << clerk.texts().toStdString();
        EXPECT_EQ(form->document().lines().rowCount(), 1);
        // Saved now, the invoice holds its own line only.
        ASSERT_TRUE(form->ToolButtonSaveClick(true));
        EXPECT_EQ(storedLines(id), 1);
        EXPECT_EQ(othersDigest(id), before);
    }
    clerk.chosenFile.clear();

    // The good file is still taken whole.
    clerk.chosenFile = exported;
    clerk.boxes.clear();
    form->ImportInvoice();
    QCoreApplication::processEvents();
    EXPECT_EQ(clerk.texts(), QString());
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    EXPECT_EQ(storedLines(id), 1 + storedLines(posted));
    clerk.chosenFile.clear();
}

// Bad input in the lines and the header of an invoice being made: each refused value gets a
// Russian message and leaves the line and the header as stored; an accepted value is stored as
// typed; no other document changes.
TEST_F(InvoiceEditorOnDemo, BadInputInTheEditorIsToldInRussianAndStoredValuesMatchTheWindow)
{
    TFormInvoice* form = createIncoming();
    ASSERT_NE(form, nullptr);
    const int id = form->invoiceId();
    addDictionaryLine(form, someTradeName(4));
    ASSERT_EQ(form->document().lines().rowCount(), 1);
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    const qint64 lineId = form->document().lines().value(0, QStringLiteral("ID")).asInt64();
    const QStringList before = othersDigest(id);
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{4,}"));

    struct Cell {
        const char* field;
        QString text;
        bool accepted;
        const char* says = "";   // a part of the message, when it matters
    };
    // Text the database's code page has no place for: the editor drops those characters as they
    // are typed (naming them in its tool tip), and the rest is stored.
    const QString emoji = QStringLiteral("Серия 😀");
    const Cell cells[] = {
        {"QNT", QString(), false},          {"QNT", QStringLiteral("   "), false},
        {"QNT", QStringLiteral("абв"), false}, {"QNT", QStringLiteral("-5"), false},
        {"QNT", QStringLiteral("0"), false},   {"QNT", QStringLiteral("99999999999999999999"), false},
        {"QNT", QStringLiteral("1e9"), false}, {"QNT", QStringLiteral("2,5"), true},
        {"NDS", QStringLiteral("500"), false}, {"NDS", QStringLiteral("-1"), false},
        {"NDS", QStringLiteral("абв"), false}, {"NDS", QStringLiteral("20"), true},
        {"PRICE_DISTR", QStringLiteral("-1"), false}, {"PRICE_DISTR", QStringLiteral("абв"), false},
        {"PRICE_DISTR", QStringLiteral("99999999999999999"), false}, {"PRICE_DISTR", QStringLiteral("12,34"), true},
        {"SERIES_TOVAR", QString(60, u'Щ'), false, "«Серия»"}, {"SERIES_TOVAR", emoji, true},
        {"SERIES_TOVAR", QStringLiteral("АБ-12/7"), true},
        {"FASOVKA", QStringLiteral("-3"), false},   {"FASOVKA", QStringLiteral("10"), true},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(std::string(c.field) + " ← " + c.text.toStdString());
        clerk.boxes.clear();
        const QString field = QString::fromLatin1(c.field);
        const kit::fb::Value stored = storedLineValue(lineId, c.field);
        typeIntoCell(form, 0, field, c.text);
        EXPECT_TRUE(form->ToolButtonSaveClick(true));
        for (const auto& [icon, text] : clerk.boxes)
            EXPECT_FALSE(latin.match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(clerk.boxes.empty(), c.accepted) << clerk.texts().toStdString();
        EXPECT_TRUE(clerk.texts().contains(QString::fromUtf8(c.says))) << clerk.texts().toStdString();
        // Numbers compared as numbers: the window keeps the typed scale until it reloads.
        const auto text = [](const kit::fb::Value& v) {
            const auto d = kit::Decimal::tryParse(v.asString());
            return d ? d->toShortString() : v.asString();
        };
        const kit::fb::Value now = storedLineValue(lineId, c.field);
        const kit::fb::Value shown = form->document().lines().value(0, field);
        if (c.accepted)
            EXPECT_NE(text(now), text(stored));
        else
            EXPECT_EQ(text(now), text(stored));
        EXPECT_EQ(text(shown), text(now));
    }
    EXPECT_EQ(storedLineValue(lineId, "QNT").asDecimal().toString(), QStringLiteral("2.5000"));
    EXPECT_EQ(storedLineValue(lineId, "PRICE_DISTR").asDecimal().toString(), QStringLiteral("12.34"));
    EXPECT_EQ(storedLineValue(lineId, "SERIES_TOVAR").asString(), QStringLiteral("АБ-12/7"));

    // The header: a number with an emoji (the emoji dropped as typed), sums that are no numbers or
    // negative.
    struct Edit {
        QLineEdit* edit;
        const char* field;
        QString text;
        bool accepted;
    };
    const Edit edits[] = {
        {form->EditNumDoc, "NUM_DOC", QStringLiteral("Н-😀"), true},
        {form->EditNumDoc, "NUM_DOC", QStringLiteral("Н-15"), true},
        {form->EditSumDistrib, "SUM_BY_DISTRIB", QStringLiteral("абв"), false},
        {form->EditSumDistrib, "SUM_BY_DISTRIB", QStringLiteral("-5"), false},
        {form->EditSumDistrib, "SUM_BY_DISTRIB", QStringLiteral("1,234"), false},
        {form->EditSumDistrib, "SUM_BY_DISTRIB", QStringLiteral("99999999999999999999"), false},
        {form->EditSumDistrib, "SUM_BY_DISTRIB", QStringLiteral("45,60"), true},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::string(e.field) + " ← " + e.text.toStdString());
        clerk.boxes.clear();
        const QString old = query(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC WHERE ID = :ID").arg(QLatin1String(e.field)),
                                  {{QStringLiteral("ID"), id}})
                                .asString();
        e.edit->setFocus();
        e.edit->selectAll();
        e.edit->insert(e.text);
        emit e.edit->editingFinished();
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->ToolButtonSaveClick(true));
        for (const auto& [icon, text] : clerk.boxes)
            EXPECT_FALSE(latin.match(text).hasMatch()) << text.toStdString();
        EXPECT_EQ(clerk.boxes.empty(), e.accepted) << clerk.texts().toStdString();
        const QString now = query(QStringLiteral("SELECT %1 FROM TBL_PRIHOD_DOC WHERE ID = :ID").arg(QLatin1String(e.field)),
                                  {{QStringLiteral("ID"), id}})
                                .asString();
        if (e.accepted)
            EXPECT_NE(now, old);
        else
            EXPECT_EQ(now, old);
    }
    ASSERT_TRUE(form->ToolButtonSaveClick(true));
    EXPECT_EQ(query(QStringLiteral("SELECT NUM_DOC FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), id}}).asString(),
              QStringLiteral("Н-15"));
    EXPECT_EQ(storedLines(id), 1);
    EXPECT_EQ(othersDigest(id), before);
}

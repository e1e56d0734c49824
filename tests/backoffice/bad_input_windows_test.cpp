// Bad input typed into the back-office windows: every refusal is a Russian message naming what
// is wrong, the window keeps running and nothing changes; a value still in its cell editor when
// a command runs belongs to the document.
#include "answerer.h"
#include "stock_fixture.h"

#include "backoffice/FormSetRoznNac.h"
#include "backoffice/StockDocuments.h"
#include "backoffice/UnitFormInvoice.h"
#include "backoffice/frmKodein.h"
#include "backoffice/frmRashodNaklad.h"
#include "kit/ui/data_grid.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using stocktest::dec;

namespace {

// Opens the cell's editor, types the text into it and leaves it open (no Enter).
QLineEdit* typeIntoCell(kit::ui::DataGrid* grid, int modelRow, const QString& field, const QString& text)
{
    int column = -1;
    for (int c = 0; c < grid->columnCount(); ++c)
        if (grid->column(c).fieldName == field)
            column = c;
    EXPECT_GE(column, 0) << field.toStdString();
    const QModelIndex index = grid->model()->index(grid->viewRow(modelRow), column);
    grid->setFocus();
    grid->setCurrentIndex(index);
    grid->edit(index);
    QCoreApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor)
        editor = grid->viewport()->findChild<QLineEdit*>();
    EXPECT_NE(editor, nullptr);
    if (editor)
        editor->setText(text);
    return editor;
}

void pressEnter(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class BadInputWindows : public stocktest::StockTest {
protected:
    void SetUp() override
    {
        StockTest::SetUp();
        tradeName(1, QStringLiteral("Аспирин"));
        exec(QStringLiteral("INSERT INTO TBL_TYPES_PAY (ID, NAME_PAY, USE_KKM, MAKE_INVOICE) VALUES (70, 'Списание', 0, 0)"));
        commit();
    }
    kit::Decimal saleOf(int check)
    {
        return value(QStringLiteral("SELECT SUM(QNT_SALE) FROM TBL_CHECK_LINES WHERE CHECK_ID = :C"), {{QStringLiteral("C"), check}})
            .asDecimal();
    }
    // An open invoice (600) with one line (20): 5 packs of "Аспирин", in its window.
    std::unique_ptr<backoffice::TFormInvoice> openOneLineInvoice()
    {
        invoice(600, 1, 2);
        line({.id = 20, .doc = 600, .trade = 1, .qnt = "5", .priceDistr = "970.90", .priceRozn = "1000"});
        commit();
        backoffice::InvoiceWindowServices s;
        s.dm = dm.get();
        auto w = std::make_unique<backoffice::TFormInvoice>(s);
        w->SetInvoiceId(docId(600));
        return w;
    }
    backofficetest::Answerer answers;
};

// "Кол-во" typed and "Сохранить" pressed with the editor still open: the typed quantity is saved
// (before, the save reset the grid under the editor and kept the old 5).
TEST_F(BadInputWindows, AnOutgoingQuantityInItsEditorIsSavedAndBadOnesAreRefused)
{
    invoice(500, 1);
    line({.id = 10, .doc = 500, .trade = 1, .qnt = "200"});
    commit();
    kit::fb::Transaction tr(dm->DBVelmora);
    const int id = backoffice::CreateOutgoingDocument(tr, 70, 1, 1);
    tr.commit();
    {
        backoffice::OutgoingDocument doc(dm->DBVelmora, id);
        doc.Load();
        doc.AddPicked(lineId(10), dec("5"), dec("12"));
    }
    RashodNakladServices s;
    s.dm = dm.get();
    TfrmRashodNaklad w(s, id);
    w.resize(1000, 600);
    w.show();
    QCoreApplication::processEvents();

    for (const char* typedQnt : {"3", "15", "100"}) {
        typeIntoCell(w.grid(), 0, QStringLiteral("QNT"), QString::fromLatin1(typedQnt));
        w.saveAction()->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(saleOf(id), dec(typedQnt)) << typedQnt;
        EXPECT_FALSE(w.grid()->isEditing());
    }

    // Refused with the line named, by Enter or by the save; nothing changes.
    const struct {
        const char* text;
        const char* says;
    } bad[] = {{"-5", "Количество не может быть отрицательным: строка 1 «Аспирин»"},
               {"abc", "Количество не указано или не является числом: строка 1 «Аспирин»"},
               {"99999999", "Количество слишком велико"},
               {"0.00001", "точнее четырех знаков"}};
    for (const auto& b : bad) {
        for (const bool byEnter : {true, false}) {
            answers.texts.clear();
            QLineEdit* editor = typeIntoCell(w.grid(), 0, QStringLiteral("QNT"), QString::fromLatin1(b.text));
            if (byEnter && editor)
                pressEnter(editor);
            else
                w.saveAction()->trigger();
            QCoreApplication::processEvents();
            ASSERT_EQ(answers.texts.size(), 1) << b.text << ": " << answers.texts.join(u'|').toStdString();
            EXPECT_TRUE(answers.texts[0].contains(QString::fromUtf8(b.says))) << answers.texts[0].toStdString();
            EXPECT_EQ(saleOf(id), dec("100")) << b.text;
        }
    }
    // A quantity above the balance is the document's refusal, in Russian too.
    answers.texts.clear();
    typeIntoCell(w.grid(), 0, QStringLiteral("QNT"), QStringLiteral("250"));
    w.saveAction()->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.texts.size(), 1);
    EXPECT_TRUE(answers.texts[0].startsWith(QStringLiteral("Недостаточно остатка"))) << answers.texts[0].toStdString();
    EXPECT_EQ(saleOf(id), dec("100"));
}

// A negative quantity typed into a one-line invoice: a Russian message naming the line, the
// window goes on (before: the engine's English refusal, then a crash), nothing is stored.
TEST_F(BadInputWindows, ABadQuantityTypedIntoAnInvoiceIsRefusedAndTheWindowGoesOn)
{
    auto window = openOneLineInvoice();
    backoffice::TFormInvoice& w = *window;
    w.resize(1200, 700);
    w.show();
    QCoreApplication::processEvents();

    const struct {
        const char* field;
        const char* text;
        const char* says;
    } bad[] = {{"QNT", "-5", "Количество не может быть отрицательным: строка 1 «Аспирин»"},
               {"QNT", "0", "Количество должно быть больше нуля: строка 1"},
               {"QNT", "abc", "не подходит для столбца"},
               {"QNT", "99999999", "Количество слишком велико"},
               {"PRICE_DISTR", "-1", "Цена не может быть отрицательной: строка 1"},
               {"PRICE_ROZN", "12,3,4", "не подходит для столбца"}};
    for (const auto& b : bad) {
        answers.texts.clear();
        QLineEdit* editor = typeIntoCell(w.grid(), 0, QString::fromLatin1(b.field), QString::fromLatin1(b.text));
        ASSERT_NE(editor, nullptr);
        pressEnter(editor);
        ASSERT_EQ(answers.texts.size(), 1) << b.text << ": " << answers.texts.join(u'|').toStdString();
        EXPECT_TRUE(answers.texts[0].contains(QString::fromUtf8(b.says))) << answers.texts[0].toStdString();
        EXPECT_EQ(w.document().lines().value(0, QStringLiteral("QNT")).asDecimal(), dec("5"));
    }
    // The window still saves and posts; the stock line holds the 5 that were never changed.
    ASSERT_TRUE(w.ToolButtonSaveClick(false));
    w.PostInvoice();
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT STATUS_NAKLAD FROM TBL_PRIHOD_DOC WHERE ID = :ID"), {{QStringLiteral("ID"), docId(600)}}).asInt(), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT QNT_BALANCE FROM TBL_PRIHOD_DOC_LINES WHERE ID = :ID"), {{QStringLiteral("ID"), qlonglong(lineId(20))}}).asDecimal(), dec("5"));
}

// "Импортировать накладную" with a file beyond the limit (sparse: it takes no disk): refused by
// name and limit before it is read, the invoice as it was.
TEST_F(BadInputWindows, AnInvoiceFileTooLargeIsRefusedWithTheLimit)
{
    auto window = openOneLineInvoice();
    backoffice::TFormInvoice& w = *window;
    QTemporaryDir dir;
    answers.chosenFile = QDir(dir.path()).filePath(QStringLiteral("big.xml"));
    {
        QFile f(answers.chosenFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(16LL * 1024 * 1024 + 1));
    }
    w.ImportInvoice();
    EXPECT_EQ(answers.texts,
              QStringList{QStringLiteral("Файл «big.xml» не загружен: он больше 16 МБ, накладная такого размера не загружается.")});
    commit();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM TBL_PRIHOD_DOC_LINES WHERE PRIHOD_DOC_ID = :D"), {{QStringLiteral("D"), docId(600)}})
                  .asInt(),
              1);
}

// Quantities of the codeine report: from 0 up; negative, letters and numbers beyond the limit are
// refused with a message and the cell keeps its value (before, a huge number silently became 0).
TEST_F(BadInputWindows, CodeineQuantitiesAreRefusedWhenTheyAreNoCountOfPacks)
{
    KodeinServices s;
    s.dm = dm.get();
    TfrmKodein w(s);
    w.resize(800, 500);
    w.show();
    QCoreApplication::processEvents();
    QLineEdit* first = typeIntoCell(w.grid(), 0, QStringLiteral("QNT_IN"), QStringLiteral("12"));
    ASSERT_NE(first, nullptr);
    pressEnter(first);
    EXPECT_EQ(w.shownRows()[0].qntIn, dec("12"));
    for (const char* text : {"-5", "99999999999999999999999", "1e5", "abc"}) {
        answers.texts.clear();
        QLineEdit* editor = typeIntoCell(w.grid(), 0, QStringLiteral("QNT_IN"), QString::fromLatin1(text));
        ASSERT_NE(editor, nullptr);
        pressEnter(editor);
        ASSERT_EQ(answers.texts.size(), 1) << text;
        EXPECT_TRUE(answers.texts[0].startsWith(QStringLiteral("Количество "))) << answers.texts[0].toStdString();
        EXPECT_EQ(w.shownRows()[0].qntIn, dec("12")) << text;
    }
}

// A markup that is no percent ("3O" with a letter O, empty, negative, huge) keeps the markup dialog
// open with a message naming the field; nothing is priced (before, "3O" priced at 0 %).
TEST_F(BadInputWindows, AMarkupThatIsNoNumberIsRefused)
{
    backoffice::TfrmSetRoznNac d;
    d.SetFromSettings(dec("25"), dec("35"), dec("35"), dec("35"), 1);
    const struct {
        QLineEdit* field;
        const char* text;
        const char* says;
    } bad[] = {{d.edt10, "3O", "Наценка «На НДС 10%» «3O» не является числом"},
               {d.edtLive, "", "Наценка «На ЖНВЛС» не указана"},
               {d.edt0, "-5", "не может быть отрицательной"},
               {d.edt18, "100000", "больше 1000 %"},
               {d.edt18, "12.345", "точнее сотых"}};
    for (const auto& b : bad) {
        d.SetFromSettings(dec("25"), dec("35"), dec("35"), dec("35"), 1);
        b.field->setText(QString::fromUtf8(b.text));
        const auto check = d.CheckMarkups();
        EXPECT_EQ(check.field, b.field) << b.text;
        EXPECT_TRUE(check.message.contains(QString::fromUtf8(b.says))) << check.message.toStdString();
        answers.texts.clear();
        d.show();
        d.btnApply->click();
        EXPECT_TRUE(d.isVisible()) << b.text;
        ASSERT_EQ(answers.texts.size(), 1);
        d.hide();
    }
    d.SetFromSettings(dec("25"), dec("35"), dec("30,5"), dec("35"), 1);
    EXPECT_EQ(d.CheckMarkups().field, nullptr);
    EXPECT_EQ(d.markups().nds10, dec("30.5"));
}

}  // namespace

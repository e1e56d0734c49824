// The report designer: templates saved back read the same in the engine; a label template
// edited with the mouse, the keys and the property list prints as edited; bands and objects
// added, deleted and undone; typed values that do not fit are refused in Russian and change
// nothing; the window's data, variables and functions listed; the preview; closing with
// changes asks.
#include "test_paths.h"
#include "kit/report/designer.h"
#include "kit/report/fr3_reader.h"
#include "kit/report/preview.h"
#include "kit/report/report.h"
#include "kit/report/template_document.h"
#include "kit/ui/prompt.h"
#include "fr3_builder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace kit::report;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

QString reportsDir() { return (testpaths::dataDir() + QStringLiteral("/reports")); }

QStringList sampleTemplates()
{
    QStringList files;
    const QDir dir(reportsDir());
    for (const QString& f : dir.entryList({QStringLiteral("*.fr3")}, QDir::Files)) files << dir.filePath(f);
    return files;
}

const ReportObject* objectNamed(const ReportTemplate& t, const QString& name)
{
    for (const PageTemplate& p : t.pages)
        for (const Band& b : p.bands)
            for (const ReportObject& o : b.objects)
                if (o.name == name) return &o;
    return nullptr;
}

void key(QWidget* w, int k, Qt::KeyboardModifiers m = {})
{
    QKeyEvent press(QEvent::KeyPress, k, m);
    QApplication::sendEvent(w, &press);
}

void mouse(QWidget* w, QEvent::Type type, const QPointF& at)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

DesignerContext labelContext(const QString& file)
{
    DesignerContext c;
    c.fileName = file;
    c.title = u("Этикетка_Стандарт");
    c.dataSets = {{u("Этикетки для печати"),
                   {QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("PRICE_ROZN"), QStringLiteral("EAN13"),
                    QStringLiteral("EAN_INTERNAL")}}};
    c.variables = {u("AptName"), u("Поставщик")};
    c.functions = {{u("function GetPriceByID(PRiceID : integer) : real;"), u("Данные"), u("Получить цену по ID записи")},
                   {u("procedure SortByColumns(SortCols, SortOrder: string);"), u("Отчеты"), u("Сортировка набора данных по колонкам")}};
    c.bind = [](Report& r) {
        auto t = std::make_shared<TableSource>(u("Этикетки для печати"),
                                               QStringList{QStringLiteral("TRADE_NAME"), QStringLiteral("FABR_NAME"), QStringLiteral("PRICE_ROZN"),
                                                           QStringLiteral("EAN13"), QStringLiteral("EAN_INTERNAL")});
        t->appendRow({u("Йод р-р 5%"), u("Татхимфарм"), 45.0, QStringLiteral("4600000000015"), QStringLiteral("2000000123455")});
        r.addDataSet(t);
    };
    return c;
}

class Designer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(u("Этикетка_Стандарт.fr3"));
        ASSERT_TRUE(QFile::copy(QDir(reportsDir()).filePath(u("Этикетка_Стандарт.fr3")), file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        designer = std::make_unique<ReportDesigner>(TemplateDocument::fromFile(file), labelContext(file));
        designer->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        if (designer) {
            prompt.reset();   // its destructor puts the previous handler back
            prompt = std::make_unique<kit::ui::ScriptedPrompt>(true);
            if (designer->isModified()) prompt->answer(kit::ui::Button::No);
            designer->reject();
            designer.reset();
        }
    }
    // The first memo of the data band and its name.
    QString firstMemo() const
    {
        for (const Band& b : designer->currentTemplate().pages[0].bands)
            for (const ReportObject& o : b.objects)
                if (o.kind == ObjectKind::Memo && !o.text.isEmpty()) return o.name;
        return {};
    }

    QTemporaryDir dir;
    QString file;
    std::unique_ptr<ReportDesigner> designer;
    std::unique_ptr<kit::ui::ScriptedPrompt> prompt;
};

}  // namespace

// Every shipped and sample template, opened in the designer and saved, reads back the same in
// the engine; saving again writes the same bytes; what the engine skips is kept.
TEST(DesignerRoundTrip, SavedTemplatesReadBackIdentically)
{
    QStringList files = sampleTemplates();
    ASSERT_GE(files.size(), 8);
    QTemporaryDir dir;
    // A template with what the engine does not read: it must survive the designer too.
    const QString extra = dir.filePath(QStringLiteral("extra.fr3"));
    {
        QFile f(extra);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fr3::report(fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 0, 10, QStringLiteral("DataSet=\"D\" Other=\"x\""),
                                      fr3::memo(QStringLiteral("M"), 1, 2, 30, 5, u("Строка 1\nСтрока 2 [D.\"F\"]"),
                                                QStringLiteral("OnBeforePrint=\"MOnBeforePrint\" Visible=\"False\"")) +
                                          QStringLiteral("<TfrxShapeView Name=\"S\" Left=\"1\" Top=\"1\" Width=\"5\" Height=\"5\"/>")),
                            {QStringLiteral("D")}, QStringLiteral("<item Name=\"V\" Value=\"1+1\"/>"),
                            QStringLiteral("procedure MOnBeforePrint(Sender: TfrxComponent);\nbegin\nend;\n\nbegin\n\nend.")));
    }
    files << extra;
    for (const QString& source : files) {
        SCOPED_TRACE(source.toStdString());
        const ReportTemplate original = loadFr3(source);
        const TemplateDocument doc = TemplateDocument::fromFile(source);
        const QString saved = dir.filePath(QStringLiteral("saved.fr3"));
        doc.save(saved);
        const ReportTemplate again = loadFr3(saved);
        EXPECT_TRUE(again == original);
        EXPECT_EQ(again.warnings, original.warnings);
        EXPECT_EQ(TemplateDocument::fromFile(saved).toXml(), doc.toXml());
    }
    // The skipped shape is still in the file.
    const TemplateDocument doc = TemplateDocument::fromFile(extra);
    EXPECT_TRUE(doc.toXml().contains("TfrxShapeView"));
    EXPECT_TRUE(doc.toXml().contains("Other=\"x\""));
}

// A template nested thousands deep (objects the engine skips, each inside the previous one)
// opens in the designer and saves in a file of about its own size, read back the same: the
// file's indentation does not grow with the depth.
TEST(DesignerRoundTrip, ADeeplyNestedTemplateSavesInAFileOfItsOwnSize)
{
    QTemporaryDir dir;
    for (const int depth : {4000, 20000}) {
        SCOPED_TRACE(depth);
        QString chain;
        for (int i = 0; i < depth; ++i) chain += QStringLiteral("<TfrxShapeView Name=\"S%1\" Left=\"1\">").arg(i);
        for (int i = 0; i < depth; ++i) chain += QStringLiteral("</TfrxShapeView>");
        const QByteArray source = fr3::report(fr3::band(QStringLiteral("TfrxMasterData"), QStringLiteral("MD"), 0, 10,
                                                        QStringLiteral("DataSet=\"D\""), chain),
                                              {QStringLiteral("D")});
        const QString file = dir.filePath(QStringLiteral("deep.fr3"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(source);
        }
        DesignerContext context;
        context.fileName = file;
        auto designer = std::make_unique<ReportDesigner>(TemplateDocument::fromFile(file), context);
        ASSERT_TRUE(designer->save());
        const qint64 saved = QFileInfo(file).size();
        EXPECT_LT(saved, 2 * source.size()) << "source " << source.size() << " bytes, saved " << saved;
        const TemplateDocument again = TemplateDocument::fromFile(file);
        EXPECT_EQ(again.toXml(), designer->document().toXml());
        EXPECT_TRUE(loadFr3(file) == parseFr3(source));
        designer.reset();
    }
}

// A label template edited in the designer prints as edited: an object moved with the keys,
// another dragged with the mouse, a font changed through the property list; saved and read
// back, the rest of the template as it was.
TEST_F(Designer, AnEditedLabelPrintsAsEditedAndRoundTrips)
{
    const ReportTemplate before = designer->currentTemplate();
    const QString name = firstMemo();
    ASSERT_FALSE(name.isEmpty());
    const ReportObject* memo = objectNamed(before, name);
    designer->select(designer->findByName(name));
    ASSERT_NE(designer->selected(), nullptr);
    // Five pixels right and two down with the arrows, one pixel wider with Shift.
    for (int i = 0; i < 5; ++i) key(designer->canvas(), Qt::Key_Right);
    key(designer->canvas(), Qt::Key_Down, Qt::ControlModifier);   // ten pixels
    key(designer->canvas(), Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_TRUE(designer->applyText(QStringLiteral("Font.Size"), QStringLiteral("14")));
    designer->applyChoice(QStringLiteral("Font.Bold"), true);
    ASSERT_TRUE(designer->applyText(QStringLiteral("Font.Name"), QStringLiteral("DejaVu Serif")));

    // Another object dragged 20 pixels right with the mouse.
    QString other;
    for (const Band& b : before.pages[0].bands)
        for (const ReportObject& o : b.objects)
            if (o.name != name && o.kind != ObjectKind::Line && other.isEmpty()) other = o.name;
    ASSERT_FALSE(other.isEmpty());
    const QRectF r = designer->canvas()->rectOf(designer->findByName(other));
    ASSERT_TRUE(r.isValid());
    const QPointF at = r.center();
    mouse(designer->canvas(), QEvent::MouseButtonPress, at);
    EXPECT_EQ(designer->selected(), designer->findByName(other));
    mouse(designer->canvas(), QEvent::MouseMove, at + QPointF(10, 0));
    mouse(designer->canvas(), QEvent::MouseMove, at + QPointF(20 * designer->zoom(), 0));
    mouse(designer->canvas(), QEvent::MouseButtonRelease, at + QPointF(20 * designer->zoom(), 0));

    EXPECT_TRUE(designer->isModified());
    // A picture of the designer for a person to look at.
    QDir().mkpath((testpaths::binaryDir() + QStringLiteral("/artifacts")));
    designer->resize(1400, 900);
    QApplication::processEvents();
    designer->grab().save((testpaths::binaryDir() + QStringLiteral("/artifacts/designer_label.png")), "PNG");
    ASSERT_TRUE(designer->save());
    EXPECT_FALSE(designer->isModified());

    const ReportTemplate after = loadFr3(file);
    const ReportObject* moved = objectNamed(after, name);
    ASSERT_NE(moved, nullptr);
    EXPECT_NEAR(moved->left, memo->left + 5 / kPixelsPerMm, 1e-3);
    EXPECT_NEAR(moved->top, memo->top + 10 / kPixelsPerMm, 1e-3);
    EXPECT_NEAR(moved->width, memo->width + 1 / kPixelsPerMm, 1e-3);
    EXPECT_NEAR(moved->font.pointSize, 14 * 96.0 / 72.0 * 72.0 / 96.0, 0.4);
    EXPECT_TRUE(moved->font.bold);
    EXPECT_EQ(moved->font.family, QStringLiteral("DejaVu Serif"));
    EXPECT_NEAR(objectNamed(after, other)->left, objectNamed(before, other)->left + 20 / kPixelsPerMm, 1e-3);
    // Everything else as it was.
    ReportTemplate expected = before;
    for (PageTemplate& p : expected.pages)
        for (Band& b : p.bands)
            for (ReportObject& o : b.objects) {
                if (o.name == name) o = *moved;
                if (o.name == other) o = *objectNamed(after, other);
            }
    EXPECT_TRUE(after == expected);

    // It prints as edited.
    Report print;
    print.loadFromFile(file);
    labelContext(file).bind(print);
    print.setUnknownVariablesAsName(true);
    const PreparedReport& pages = print.prepare();
    ASSERT_FALSE(pages.pages.empty());
    bool found = false;
    for (const PreparedItem& i : pages.pages[0].items)
        if (i.kind == PreparedItem::Kind::Text && i.font.family == QStringLiteral("DejaVu Serif") && i.font.bold) {
            found = true;
            EXPECT_NEAR(i.rect.width(), moved->width, 1e-6);
        }
    EXPECT_TRUE(found);
}

TEST_F(Designer, BandsAndObjectsAreAddedDeletedAndUndone)
{
    const QByteArray start = designer->document().toXml();
    const int bands = int(designer->currentTemplate().pages[0].bands.size());
    XmlNode* footer = designer->addBand(QStringLiteral("TfrxPageFooter"));
    ASSERT_NE(footer, nullptr);
    ASSERT_EQ(int(designer->currentTemplate().pages[0].bands.size()), bands + 1);
    EXPECT_EQ(designer->currentTemplate().pages[0].bands.back().kind, BandKind::PageFooter);
    for (const char* cls : {"TfrxMemoView", "TfrxLineView", "TfrxPictureView", "TfrxBarCodeView"}) {
        designer->select(footer);
        ASSERT_NE(designer->addObject(QString::fromLatin1(cls)), nullptr) << cls;
    }
    ASSERT_EQ(designer->currentTemplate().pages[0].bands.back().objects.size(), 4u);
    // The new memo's text through the property list and a field from the data list.
    designer->select(designer->findByName(designer->currentTemplate().pages[0].bands.back().objects[0].name));
    ASSERT_TRUE(designer->applyText(QStringLiteral("Text"), u("Стр. [Page#]\n")));
    designer->insertIntoText(u("[Этикетки для печати.\"TRADE_NAME\"]"));
    EXPECT_EQ(designer->currentTemplate().pages[0].bands.back().objects[0].text,
              u("Стр. [Page#]\n[Этикетки для печати.\"TRADE_NAME\"]"));
    // Delete key on the canvas deletes the selection.
    key(designer->canvas(), Qt::Key_Delete);
    EXPECT_EQ(designer->currentTemplate().pages[0].bands.back().objects.size(), 3u);
    EXPECT_EQ(designer->selected(), nullptr);
    // Undo, step by step, back to where it started.
    ASSERT_TRUE(designer->undo());
    EXPECT_EQ(designer->currentTemplate().pages[0].bands.back().objects.size(), 4u);
    while (designer->undo()) {}
    EXPECT_EQ(designer->document().toXml(), start);
    EXPECT_FALSE(designer->isModified());
    // An object needs a band.
    prompt = std::make_unique<kit::ui::ScriptedPrompt>(true);
    designer->select(nullptr);
    EXPECT_EQ(designer->addObject(QStringLiteral("TfrxMemoView")), nullptr);
    ASSERT_EQ(prompt->log().size(), 1);
    EXPECT_EQ(prompt->log()[0].text, u("Выберите бэнд, в который добавить объект"));
}

TEST_F(Designer, TypedValuesThatDoNotFitAreRefusedInRussianAndChangeNothing)
{
    const QString name = firstMemo();
    designer->select(designer->findByName(name));
    const QByteArray start = designer->document().toXml();
    prompt = std::make_unique<kit::ui::ScriptedPrompt>(true);
    struct Case {
        const char* key;
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"Left", "", "Слева: Введите число"},
        {"Left", "  ", "Слева: Введите число"},
        {"Left", "abc", "Слева: \"abc\" не является числом"},
        {"Top", "-5", "Сверху: значение не может быть отрицательным"},
        {"Width", "0", "Ширина: значение должно быть больше нуля"},
        {"Height", "100000", "Высота: значение слишком велико (не более 2000)"},
        {"Font.Size", "0", "Размер шрифта: значение должно быть больше нуля"},
        {"Font.Size", "12pt", "Размер шрифта: \"12pt\" не является числом"},
        {"Frame.Width", "-1", "Толщина линии: значение не может быть отрицательным"},
        {"Name", "", "Имя объекта не может быть пустым"},
        {"Name", "1abc", "Имя \"1abc\" недопустимо: только буквы, цифры и знак _, и первой не цифра"},
    };
    for (const Case& c : cases) {
        prompt->clearLog();
        EXPECT_FALSE(designer->applyText(QString::fromLatin1(c.key), QString::fromUtf8(c.text))) << c.key << " " << c.text;
        ASSERT_EQ(prompt->log().size(), 1) << c.key << " " << c.text;
        EXPECT_EQ(prompt->log()[0].text, QString::fromUtf8(c.says));
        EXPECT_EQ(designer->document().toXml(), start);
    }
    // Another object's name is taken.
    QString other;
    for (const Band& b : designer->currentTemplate().pages[0].bands)
        if (other.isEmpty()) other = b.name;
    prompt->clearLog();
    EXPECT_FALSE(designer->applyText(QStringLiteral("Name"), other));
    ASSERT_EQ(prompt->log().size(), 1);
    EXPECT_EQ(prompt->log()[0].text, u("Имя \"%1\" уже есть в отчете").arg(other));
    EXPECT_FALSE(designer->isModified());
    // A value with a decimal comma fits.
    EXPECT_TRUE(designer->applyText(QStringLiteral("Left"), QStringLiteral("12,5")));
    EXPECT_NEAR(objectNamed(designer->currentTemplate(), name)->left, 12.5, 1e-4);
}

TEST_F(Designer, ListsTheWindowsDataVariablesAndFunctionsAndPreviews)
{
    QTreeWidget* tree = designer->dataTree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), u("Наборы данных"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), u("Этикетки для печати"));
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->childCount(), 5);
    QStringList variables;
    for (int i = 0; i < tree->topLevelItem(1)->childCount(); ++i) variables << tree->topLevelItem(1)->child(i)->text(0);
    EXPECT_TRUE(variables.contains(u("Поставщик")));
    EXPECT_TRUE(variables.contains(u("Page#")));
    QTreeWidgetItem* functions = tree->topLevelItem(2);
    ASSERT_EQ(functions->childCount(), 2);
    EXPECT_EQ(functions->child(0)->text(0), u("Данные"));
    QTreeWidgetItem* sort = functions->child(1)->child(0);
    EXPECT_EQ(sort->text(0), u("procedure SortByColumns(SortCols, SortOrder: string);"));
    tree->setCurrentItem(sort);
    EXPECT_EQ(designer->descriptionLabel()->text(), u("Сортировка набора данных по колонкам"));

    ReportPreview* preview = designer->preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->report().pageText(0).contains(u("Йод р-р 5%")));
    preview->close();
}

TEST_F(Designer, ClosingWithChangesAsks)
{
    designer->select(designer->findByName(firstMemo()));
    designer->moveSelected(3, 0);
    const QByteArray onDisk = [&] {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    kit::ui::ScriptedPrompt answers(true);
    answers.answer(kit::ui::Button::Cancel);
    designer->reject();
    EXPECT_TRUE(designer->isVisible());
    ASSERT_EQ(answers.log().size(), 1);
    EXPECT_EQ(answers.log()[0].text, u("Сохранить изменения в отчете?"));
    answers.answer(kit::ui::Button::Yes);
    designer->reject();
    EXPECT_FALSE(designer->isVisible());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_NE(f.readAll(), onDisk);
    designer.reset();
}

// The property list answers the keys as a person expects: Enter in a number field applies that
// field and opens no dialog (the keys typed next stay in the list), a typed font size shows as
// typed, and text typed into the "Текст" box is kept when another object is selected or the
// template is saved without pressing "Применить текст".
TEST_F(Designer, PropertyFieldsKeepTheirKeysAndTypedText)
{
    const QString name = firstMemo();
    ASSERT_FALSE(name.isEmpty());
    designer->select(designer->findByName(name));
    const QString colorBefore = designer->selected()->attribute(QStringLiteral("Font.Color"));

    // Any dialog that opens is noted and closed, so that a fault cannot hang the test.
    bool dialogOpened = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != designer.get()) {
            dialogOpened = true;
            modal->close();
        }
    });
    closer.start(20);

    auto typeInto = [&](const QString& field, const QString& text) {
        auto* e = designer->findChild<QLineEdit*>(QStringLiteral("prop_") + field);
        ASSERT_NE(e, nullptr) << field.toStdString();
        e->setFocus();
        e->selectAll();
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(e, &press);
        }
        key(e, Qt::Key_Return);
        QApplication::processEvents();
    };
    typeInto(QStringLiteral("Left"), QStringLiteral("12"));
    typeInto(QStringLiteral("Font.Size"), QStringLiteral("14"));
    // Keys typed after Enter went to the list, not to a colour dialog.
    typeInto(QStringLiteral("Top"), QStringLiteral("3"));
    closer.stop();
    EXPECT_FALSE(dialogOpened);
    EXPECT_EQ(designer->selected()->attribute(QStringLiteral("Font.Color")), colorBefore);
    EXPECT_EQ(designer->findChild<QLineEdit*>(QStringLiteral("prop_Font.Size"))->text(), QStringLiteral("14"));
    const ReportObject* edited = objectNamed(designer->currentTemplate(), name);
    ASSERT_NE(edited, nullptr);
    EXPECT_NEAR(edited->left, 12.0, 0.05);
    EXPECT_NEAR(edited->top, 3.0, 0.05);

    // Text typed and not applied survives selecting another object...
    auto* box = designer->findChild<QPlainTextEdit*>(QStringLiteral("prop_Text"));
    ASSERT_NE(box, nullptr);
    box->setPlainText(u("Новый текст [AptName]"));
    QString other;
    for (const Band& b : designer->currentTemplate().pages[0].bands)
        for (const ReportObject& o : b.objects)
            if (o.name != name && o.kind == ObjectKind::Memo && other.isEmpty()) other = o.name;
    ASSERT_FALSE(other.isEmpty());
    designer->select(designer->findByName(other));
    EXPECT_EQ(objectNamed(designer->currentTemplate(), name)->text, u("Новый текст [AptName]"));
    // ...and saving.
    box->setPlainText(u("Второй"));
    ASSERT_TRUE(designer->save());
    EXPECT_EQ(objectNamed(loadFr3(file), other)->text, u("Второй"));
}

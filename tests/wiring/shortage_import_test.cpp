// "Дефектура" → "Создать" → "Загрузить из файла" in the running program on the demonstration
// database, with the simulator matching the names: the demo's files under any filter of the file
// dialog are read by what they hold, a file that is no shortage list is refused with its name and
// the reason and makes no list, and a text file is read in its own code page: UTF-8 with or
// without the byte-order mark, the DOS code page or Windows-1251.
#include "test_paths.h"
#include "demo_database.h"
#include "demo_program.h"

#include "core/UnitDM.h"
#include "exchange/Utils.h"
#include "kit/text/charset_detect.h"
#include "kit/ui/prompt.h"
#include "ordering/FormDefecture.h"
#include "shell/ProgramRoot.h"
#include "shell/UMainForm.h"

#include <QAction>
#include <QFileInfo>
#include <QProgressDialog>
#include <QCoreApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

// Chooses the files the test hands over, reads every box (OK), closes any dialog.
class Clerk : public kit::ui::PromptHandler {
public:
    Clerk() : m_previous(kit::ui::installHandler(this)) {}
    ~Clerk() override { kit::ui::installHandler(m_previous); }
    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        boxes << r.text;
        return r.buttons.testFlag(kit::ui::Button::Ok) ? kit::ui::Button::Ok : kit::ui::Button::Cancel;
    }
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override
    {
        kit::ui::FileAnswer a;
        if (!files.empty()) {
            a = files.front();
            files.pop_front();
        }
        return a;
    }
    int modal(QDialog& dialog) override
    {
        dialog.reject();
        return dialog.result();
    }
    QStringList boxes;
    std::deque<kit::ui::FileAnswer> files;

private:
    kit::ui::PromptHandler* m_previous;
};

class ShortageImportInProgram : public DemoProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        network = Network::Simulator;
        startDemoSimulator(sim);
        ASSERT_FALSE(HasFatalFailure());
        startProgram(copyOfDemoDatabase(QStringLiteral("shortage-import")));
        ASSERT_FALSE(HasFatalFailure());
        main->action(QStringLiteral("ActDefecture"))->trigger();
        QCoreApplication::processEvents();
        for (int i = main->PageControlForms->count() - 1; i >= 0 && !shortage; --i)
            shortage = main->PageControlForms->widget(i)->findChild<TFormDefecture*>();
        ASSERT_NE(shortage, nullptr);
    }
    qint64 count(const QString& sql, const kit::fb::Params& params = {})
    {
        root->dm().Tr->commitRetaining();
        return root->dm().QueryValue(sql, params).asInt64();
    }
    // A picture of the window for the one who reads the run: build/artifacts/<name>.png.
    void shot(QWidget* w, const QString& name)
    {
        const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
        QDir().mkpath(dir);
        w->grab().save(dir + QStringLiteral("/shortage-import-") + name + QStringLiteral(".png"), "PNG");
    }
    QString demoFile(const char* name) const
    {
        return QDir(demoData().simulatorFolder).filePath(QStringLiteral("defecture/") + QLatin1String(name));
    }
    // "Создать" → "Загрузить из файла" with the file and the dialog's filter.
    void import(const QString& path, int filter)
    {
        clerk.files.push_back({path, filter});
        for (QAction* a : shortage->createMenu()->actions())
            if (a->text() == u("Загрузить из файла"))
                a->trigger();
        QCoreApplication::processEvents();
    }

    Clerk clerk;
    TFormDefecture* shortage = nullptr;
};

} // namespace

TEST_F(ShortageImportInProgram, TheFileDecidesItsFormatNotTheDialogsFilter)
{
    QTemporaryDir files;
    // The demo's text list again, in UTF-8 with the byte-order mark.
    QByteArray csv;
    {
        QFile f(demoFile("defect.csv"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        csv = f.readAll();
    }
    const QString bom = QDir(files.path()).filePath(QStringLiteral("utf8.csv"));
    {
        QFile f(bom);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF" + DecodeCp1251(csv).toUtf8());
    }
    // And as other programs write it: UTF-8 without the mark, and the DOS code page.
    const QString utf8 = QDir(files.path()).filePath(QStringLiteral("utf8-no-mark.csv"));
    const QString dos = QDir(files.path()).filePath(QStringLiteral("dos.csv"));
    for (const auto& [path, bytes] : {std::pair{utf8, DecodeCp1251(csv).toUtf8()},
                                      std::pair{dos, kit::ConvertCodePage(csv, kit::CpWin, kit::CpDos)}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const struct {
        QString path;
        int filter;  // 1 CSV, 2 DBF, 3 XML
        int lines;
    } cases[] = {{demoFile("defect.dbf"), 1, 8}, {demoFile("defect.xml"), 2, 6}, {demoFile("defect.csv"), 3, 8}, {bom, 1, 8},
                 {utf8, 1, 8},                   {dos, 1, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const qint64 before = count(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_DEFEC_HEADER"));
        import(c.path, c.filter);
        EXPECT_TRUE(clerk.boxes.isEmpty()) << clerk.boxes.join(u'\n').toStdString();
        clerk.boxes.clear();
        shot(main, QFileInfo(c.path).fileName());
        const qint64 id = count(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_DEFEC_HEADER"));
        ASSERT_GT(id, before);
        const kit::fb::Params h{{QStringLiteral("H"), id}};
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H"), h), c.lines);
        // Every name as the demo wrote it (a name read in the wrong code page is unknown to the
        // server): each one matched.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H AND TRADE_NAME_ID > 0 "
                                       "AND PRODUCER_ID > 0"),
                        h),
                  c.lines);
    }
}

TEST_F(ShortageImportInProgram, AFileThatIsNoListIsRefusedWithItsNameAndMakesNoList)
{
    QTemporaryDir files;
    auto write = [&files](const char* name, const QByteArray& bytes) {
        const QString path = QDir(files.path()).filePath(QString::fromUtf8(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    const struct {
        QString path;
        int filter;
        QString box;
    } cases[] = {
        {write("empty.csv", {}), 1, u("Файл «empty.csv» не загружен. Файл пуст.")},
        {write("note.xml", EncodeCp1251(u("Купить к пятнице\r\n"))), 3,
         u("Файл «note.xml» не загружен. Строка 1 файла: неверное количество «».")},
        {write("blank.dbf", "\r\n\r\n"), 2, u("Файл «blank.dbf» не загружен. В файле нет ни одной строки дефектуры.")},
    };
    const qint64 headers = count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER"));
    const qint64 lines = count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE"));
    for (const auto& c : cases) {
        import(c.path, c.filter);
        EXPECT_EQ(clerk.boxes, QStringList{c.box});
        clerk.boxes.clear();
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), headers);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), lines);
}

// The demo's list written over and over (VELMORA_BIG_IMPORT_MB, default 4 MB): "Отмена" in the
// progress window while it is read and while it is stored leaves no list; run to its end, every
// line is there with its ids.
TEST_F(ShortageImportInProgram, ABigFileCancelledLeavesNothingAndCompletedHasEveryLine)
{
    bool ok = false;
    const int mb = qEnvironmentVariableIntValue("VELMORA_BIG_IMPORT_MB", &ok);
    QByteArray csv;
    {
        QFile f(demoFile("defect.csv"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        csv = f.readAll();
    }
    QTemporaryDir files;
    const QString path = QDir(files.path()).filePath(QStringLiteral("big.csv"));
    qint64 lines = 0;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        while (f.size() < qint64(ok && mb > 0 ? mb : 4) * 1024 * 1024) {
            f.write(csv);
            lines += csv.count('\n');
        }
    }
    const qint64 headers = count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER"));
    const qint64 stored = count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE"));
    for (const char* stage : {"read", "stored"}) {
        SCOPED_TRACE(stage);
        // The progress window's "Отмена" pressed once the stage shows in it.
        QTimer poll;
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QProgressDialog* progress = shortage->importProgress();
            if (!progress || pressed)
                return;
            const QString want = QLatin1String(stage) == QLatin1String("read") ? u("Подготовка данных")
                                                                                : u("Сохранение дефектуры");
            if (progress->labelText().endsWith(want)) {
                shot(progress, QStringLiteral("progress-") + QLatin1String(stage));
                pressed = true;
                progress->cancel();
            }
        });
        poll.start(0);
        import(path, 1);
        poll.stop();
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(clerk.boxes.isEmpty()) << clerk.boxes.join(u'\n').toStdString();
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), headers);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE")), stored);
    }
    import(path, 1);
    EXPECT_TRUE(clerk.boxes.isEmpty()) << clerk.boxes.join(u'\n').toStdString();
    const qint64 id = count(QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM TBL_DEFEC_HEADER"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFEC_HEADER")), headers + 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM TBL_DEFECTURE WHERE HEADER_ID = :H AND TRADE_NAME_ID > 0"),
                    {{QStringLiteral("H"), id}}),
              lines);
    shot(main, QStringLiteral("big-done"));
}

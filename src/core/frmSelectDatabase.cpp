/*
 * Lists the database files of one folder and puts the chosen path into the command line.
 * chooseDatabase drives it: it reads the folder setting, builds the window, which fills its list
 * while being constructed, and shows it when the list has rows. The result starts as the current
 * database and chooseCurrent replaces it, but it reaches the command line only after OK.
 */
#include "core/frmSelectDatabase.h"

#include "core/CommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrmSelectDatabase::TfrmSelectDatabase(const QString& selectDb, const QString& programDir,
                                       const QString& currentDb, QWidget* parent)
    : kit::ui::Form(parent), m_result(currentDb)
{
    setCaption(QStringLiteral("Выбор базы данных"));
    setObjectName(QStringLiteral("frmSelectDatabase"));
    NameDB = new QListWidget(this);
    m_select = new QPushButton(QStringLiteral("Выбрать"), this);
    m_cancel = new QPushButton(QStringLiteral("Отмена выбора"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_select);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NameDB);
    layout->addLayout(buttons);
    resize(360, 280);

    // A text that is neither "1" nor an existing folder leaves m_folder empty, hence an empty list
    // and no window.
    if (selectDb == u"1")
        m_folder = programDir;
    else if (!selectDb.isEmpty() && QFileInfo(selectDb).isDir())
        m_folder = selectDb;
    if (!m_folder.isEmpty()) {
        // chooseCurrent joins folder and file name directly: "D:/base" becomes "D:/base/", then
        // "D:/base/main.fdb".
        if (!m_folder.endsWith(u'/'))
            m_folder += u'/';
        // The names come unsorted, so the row selected at the start need not be the first by name.
        const QStringList files =
            QDir(m_folder).entryList({QStringLiteral("*.fdb")}, QDir::Files | QDir::Readable, QDir::Unsorted);
        for (const QString& f : files)
            NameDB->addItem(f);
        if (NameDB->count() > 0)
            NameDB->setCurrentRow(0);
    }
    NameDB->setFocus();

    connect(m_select, &QPushButton::clicked, this, [this] {
        // The result has to be stored before done, as chooseDatabase reads it right after the
        // window closes.
        chooseCurrent();
        done(kit::ui::ModalOk);
    });
    connect(NameDB, &QListWidget::itemDoubleClicked, this, [this] { chooseCurrent(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kit::ui::ModalCancel); });
}

int TfrmSelectDatabase::count() const
{
    return NameDB->count();
}

void TfrmSelectDatabase::chooseCurrent()
{
    if (NameDB->currentItem())
        m_result = m_folder + NameDB->currentItem()->text();
}

bool chooseDatabase(CommandLineList& commandLine, const QString& programDir)
{
    const QString selectDb = commandLine.value(u"selectdb");
    if (selectDb.isEmpty())
        return false;
    TfrmSelectDatabase window(selectDb, programDir, commandLine.value(u"dbname"));
    if (window.count() == 0 || window.showModal() != kit::ui::ModalOk)
        return false;
    commandLine.setValue(u"dbname", window.result());
    return true;
}

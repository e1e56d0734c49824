/*
 * Asks the server for catalogue entries above the highest stored HISTORY_ID, writes them to
 * TBL_FORMS_SCRIPTS and notes which of them already have a file under the program folder. That
 * note, m_refresh, links the two halves: CheckNewPrintForms fills it, and UpdateChecked turns
 * indexes into it back into ids and paths for DownloadPrintForm. An index therefore holds only
 * until the next check rebuilds the list. Errors end inside the public methods and show only as a
 * zero, a false or a lower count.
 */
#include "exchange/PrintFormCatalogue.h"

#include "kit/xml/xml_parser.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"

#include <QDir>
#include <QSaveFile>

using kit::fb::Value;

QString PrintFormName::display(const QString& nameFs)
{
    // Works on a copy, because replace edits the string in place; UpdateChecked later reverses
    // this form to find the file again.
    QString s = nameFs;
    return s.replace(QLatin1Char('_'), QStringLiteral(" -> "));
}

QString PrintFormName::group(const QString& nameFs)
{
    // For "A_B_C" the last "_" is at 3, which gives "A_B"; a script name has none and gets an
    // empty group.
    const int at = nameFs.lastIndexOf(QLatin1Char('_'));
    return at < 0 ? QString() : nameFs.left(at);
}

QString PrintFormName::leaf(const QString& nameFs)
{
    // Without a "_" the search gives -1, so mid starts at 0 and returns the whole name.
    return nameFs.mid(nameFs.lastIndexOf(QLatin1Char('_')) + 1);
}

QString PrintFormName::localFile(const QString& programDir, const QString& nameFs)
{
    const QDir dir(programDir);
    return isScript(nameFs) ? dir.filePath(QStringLiteral("Scripts/") + nameFs + QStringLiteral(".pas"))
                            : dir.filePath(QStringLiteral("Forms/") + nameFs + QStringLiteral(".fr3"));
}

namespace {

// Names from the server become file names: nothing that leaves the folder.
bool safeName(const QString& name)
{
    // A blank name is refused too, since localFile would turn it into "Scripts/.pas".
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

}  // namespace

// The database is kept by reference and must outlive this object.
PrintFormCatalogue::PrintFormCatalogue(kit::fb::Database& db, std::function<QString(const QString& key)> scriptUrl,
                                       QString programDir, ProgressSink progress)
    : m_db(db), m_scriptUrl(std::move(scriptUrl)), m_programDir(std::move(programDir)), m_progress(std::move(progress))
{
}

int PrintFormCatalogue::CheckNewPrintForms()
{
    m_progress.log(ProgressSink::NewRow, QStringLiteral("Проверка новых печатных форм"));
    int read = 0;
    try {
        read = readCatalogue();
    } catch (...) {
        // The catalogue is a convenience: a failure never stops the update.
    }
    m_progress.bar(0, 0);
    m_progress.log(ProgressSink::RowDone);
    return read;
}

int PrintFormCatalogue::readCatalogue()
{
    // The highest stored HISTORY_ID is the point from which the server is asked for more. The
    // inner block ends the read transaction before the requests, so none stays open while the
    // network is slow.
    qint64 mark = 0;
    {
        kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
        mark = kit::fb::queryValue(tr, QStringLiteral("SELECT MAX(HISTORY_ID) FROM TBL_FORMS_SCRIPTS")).asInt64();
    }
    const QString last = QStringLiteral("&last_form=") + QString::number(mark);
    QStringList count;
    HttpGetList(m_scriptUrl(QStringLiteral("get_count_new_form")) + last, count);
    // Cleared only once the count request has come back: if that request raises, the previous list
    // stays usable.
    m_refresh.clear();
    bool ok = false;
    // An empty reply or a first line that is not a number leaves ok false and counts as nothing
    // new.
    const int announced = count.isEmpty() ? 0 : count.first().trimmed().toInt(&ok);
    if (!ok || announced <= 0)
        return 0;

    m_progress.log(ProgressSink::RowRename, QStringLiteral("Загрузка новых печатных форм"));
    QByteArray package;
    HttpGetStream(m_scriptUrl(QStringLiteral("get_new_form_list")) + last, package);
    if (package.size() <= 100)
        return 0;
    QByteArray listXml;
    TmdConnect::UnzipRequiredEntry(package, listXml, QStringLiteral("forms_list.xml"));
    CheckGatewayTimeout(listXml);
    TECXMLParser doc;
    doc.LoadFromBytes(listXml);
    TXMLItem* root = doc.RootItem();
    const int n = root->Count();

    // Opened after both downloads and the parsing, so the write transaction never waits for the
    // server.
    kit::fb::Transaction tr(m_db);
    kit::fb::Statement update(tr, QStringLiteral("UPDATE TBL_FORMS_SCRIPTS SET TYPE_FORM = :TYPE_FORM, HISTORY_ID = "
                                                 ":HISTORY_ID, NAME_FS = :NAME_FS, PICTURE_FS = :PICTURE_FS WHERE ID = :ID"));
    kit::fb::Statement insert(tr, QStringLiteral("INSERT INTO TBL_FORMS_SCRIPTS (ID, TYPE_FORM, HISTORY_ID, NAME_FS, "
                                                 "PICTURE_FS) VALUES (:ID, :TYPE_FORM, :HISTORY_ID, :NAME_FS, :PICTURE_FS)"));
    for (int i = 0; i < n; ++i) {
        m_progress.log(ProgressSink::RowStatus, QStringLiteral(" %1 из %2").arg(i).arg(n));
        m_progress.bar(i + 1, n);
        m_progress.events();
        TXMLItem* entry = root->Items(i);
        QString id, type, history, nameFs;
        TmdConnect::XmlChildValue(entry, QStringLiteral("ID"), id);
        TmdConnect::XmlChildValue(entry, QStringLiteral("TYPE_FORM"), type);
        TmdConnect::XmlChildValue(entry, QStringLiteral("HISTORY_ID"), history);
        TmdConnect::XmlChildValue(entry, QStringLiteral("NAME_FS"), nameFs);
        nameFs = nameFs.trimmed();
        bool idOk = false;
        // An empty id or one such as "12a" clears idOk, and the entry is skipped; it still counts
        // in the returned n.
        const int formId = id.trimmed().toInt(&idOk);
        if (!idOk || !safeName(nameFs)) {
            m_progress.log(ProgressSink::RowStatus, QStringLiteral("Пропущена запись каталога с недопустимым именем"));
            continue;
        }
        QByteArray picture;
        // The picture is looked up by the XML element's own name plus ".jpg". The result is not
        // checked: an entry without a picture is stored with NULL.
        TmdConnect::UnzipEntry(package, picture, QString::fromLatin1(entry->Name()) + QStringLiteral(".jpg"));
        // Both statements use the same parameter names and are filled together, so the insert is
        // ready if the update finds no row.
        for (kit::fb::Statement* st : {&update, &insert}) {
            st->set(u"ID", Value(formId));
            // A blank type becomes NULL, while text that is not a number becomes 0.
            st->set(u"TYPE_FORM", type.trimmed().isEmpty() ? Value() : Value(type.trimmed().toInt()));
            st->set(u"HISTORY_ID", Value(history.trimmed().toLongLong()));
            st->set(u"NAME_FS", Value(nameFs.left(150)));
            st->set(u"PICTURE_FS", picture.isEmpty() ? Value() : Value(picture));
        }
        // Zero updated rows means the id is not in the table yet.
        if (update.execute() == 0)
            insert.execute();
        // Only entries with a local file are offered for refresh; the others are just recorded in
        // the table. Name and id are appended as a pair, because UpdateChecked uses one index for
        // both lists.
        if (QFile::exists(PrintFormName::localFile(m_programDir, nameFs))) {
            m_refresh.names.append(PrintFormName::display(nameFs));
            m_refresh.ids.append(formId);
        }
    }
    // The rows keep the catalogue's ids: the table's generator moves past them, so that a row
    // numbered by the insert trigger never takes an id the catalogue already gave.
    kit::fb::execute(tr, QStringLiteral("EXECUTE BLOCK AS DECLARE M BIGINT; DECLARE D BIGINT; BEGIN "
                                        "M = (SELECT COALESCE(MAX(ID), 0) FROM TBL_FORMS_SCRIPTS); "
                                        "IF (GEN_ID(GEN_TBL_FORMS_SCRIPTS_ID, 0) < M) THEN "
                                        "D = GEN_ID(GEN_TBL_FORMS_SCRIPTS_ID, M - GEN_ID(GEN_TBL_FORMS_SCRIPTS_ID, 0)); END"));
    // Committed once for the whole list, so the next check's starting HISTORY_ID does not advance
    // on a list that failed halfway.
    tr.commit();
    return n;
}

bool PrintFormCatalogue::DownloadPrintForm(int formId, const QString& fileName)
{
    try {
        QByteArray package;
        HttpGetStream(m_scriptUrl(QStringLiteral("get_form")) + QStringLiteral("&num_form=") + QString::number(formId),
                      package);
        if (package.size() < 101)
            return false;
        QByteArray data;
        TmdConnect::UnzipRequiredEntry(package, data, QString::number(formId));
        // QSaveFile does not create folders, so a missing Scripts or Forms folder has to be made
        // first.
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        // Written whole under a temporary name and renamed: a broken download never leaves a
        // half-written template or script behind.
        QSaveFile out(fileName);
        // The order matters: commit is reached only when every byte was accepted, otherwise the
        // existing file stays as it was.
        return out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit();
    } catch (...) {
        return false;
    }
}

int PrintFormCatalogue::UpdateChecked(const QList<int>& indexes)
{
    int written = 0;
    for (const int i : indexes) {
        // Indexes outside the current list are passed over without stopping the rest.
        if (i < 0 || i >= m_refresh.names.size())
            continue;
        QString nameFs = m_refresh.names.at(i);
        // The underscores must be back before localFile is called, since it tells scripts from
        // templates by them: "A -> B" would go to Scripts as a .pas, "A_B" goes to Forms as a
        // .fr3.
        nameFs.replace(QStringLiteral(" -> "), QStringLiteral("_"));
        if (DownloadPrintForm(m_refresh.ids.at(i), PrintFormName::localFile(m_programDir, nameFs)))
            ++written;
    }
    // The list itself is left unchanged, so entries that failed can be tried again with the same
    // indexes.
    return written;
}

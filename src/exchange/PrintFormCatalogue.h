// The catalogue of print templates (.fr3) and pricing scripts (.pas) that the platform
// publishes: TBL_FORMS_SCRIPTS with a preview picture per entry, the refresh of local files
// that have newer versions, and the download of one entry.
#pragma once

#include "core/ProgressSink.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kit::fb {
class Database;
}

// Names of a catalogue entry.
struct PrintFormName {
    // "A_B_C" -> "A -> B -> C".
    static QString display(const QString& nameFs);
    // A pricing script has no "_" in its name.
    static bool isScript(const QString& nameFs) { return !nameFs.contains(QLatin1Char('_')); }
    // The group of a template: everything before the last "_"; its own name: what follows.
    static QString group(const QString& nameFs);
    static QString leaf(const QString& nameFs);
    // The local file: "Scripts/NAME.pas" or "Forms/NAME.fr3" under the program folder.
    static QString localFile(const QString& programDir, const QString& nameFs);
};

// Local files that have a newer version in the catalogue: display names (all ticked) and, in
// the same order, their entry ids.
struct PrintFormRefreshList {
    QStringList names;
    QList<int> ids;
    void clear()
    {
        names.clear();
        ids.clear();
    }
    bool isEmpty() const { return names.isEmpty(); }
};

class PrintFormCatalogue {
public:
    PrintFormCatalogue(kit::fb::Database& db, std::function<QString(const QString& key)> scriptUrl,
                       QString programDir, ProgressSink progress);

    // "Проверка новых печатных форм": reads the entries published since the last one known into
    // the catalogue and lists the local files they renew. Never raises: the refresh stops at the
    // first error and its protocol row is still marked done. The number of entries read.
    int CheckNewPrintForms();
    // Downloads one entry's file to fileName (written whole, then renamed). False on any error
    // or a reply of 100 bytes or less.
    bool DownloadPrintForm(int formId, const QString& fileName);
    // Downloads the given entries of the refresh list (by index) to their local files; the
    // number written.
    int UpdateChecked(const QList<int>& indexes);

    PrintFormRefreshList& refreshList() { return m_refresh; }
    const QString& programDir() const { return m_programDir; }

private:
    int readCatalogue();

    kit::fb::Database& m_db;
    std::function<QString(const QString&)> m_scriptUrl;
    QString m_programDir;
    ProgressSink m_progress;
    PrintFormRefreshList m_refresh;
};

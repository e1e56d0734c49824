// Advertising pictures: the full update keeps TBL_REKLAMA equal to the server's list; the main
// window shows the pictures one after another while an exchange runs, and "Просмотр реклам"
// pages through them.
#pragma once

#include "core/ProgressSink.h"
#include "kit/ui/form.h"

#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace kit::fb {
class Database;
}

// The advertising step of the full update. It handles its own errors: any failure ends it
// quietly and its protocol row is still marked done.
class AdvertisingLoader {
public:
    AdvertisingLoader(kit::fb::Database& db, std::function<QString(const QString& key)> scriptUrl,
                      ProgressSink progress);
    // Downloads the pictures the server lists and the table lacks, deletes those it no longer
    // lists. Returns the bytes received.
    qint64 LoadAds();

private:
    void load(qint64& bytes);

    kit::fb::Database& m_db;
    std::function<QString(const QString&)> m_scriptUrl;
    ProgressSink m_progress;
};

// The picture of one advertising row.
struct AdvertPicture {
    int serverId = 0;
    int seconds = 3;  // the row's display time; 0 or less counts as 3
    QByteArray image;
};

// Reading the pictures in SERVER_ID order, wrapping round at either end.
class AdvertSource {
public:
    explicit AdvertSource(kit::fb::Database& db) : m_db(db) {}
    // The first picture after currentId, or the first of all; serverId 0 when there is none.
    AdvertPicture next(int currentId);
    // The last picture before currentId, or the last of all.
    AdvertPicture previous(int currentId);

private:
    AdvertPicture first(const QString& sql, int currentId, const QString& wrapSql);
    kit::fb::Database& m_db;
};

// The banner of the main window's progress panel: shows the picture after the one the label
// shows (its property "tag") and returns the display time in seconds; 3 when there is no
// picture or anything fails.
int ShowNextBanner(AdvertSource& source, QLabel& image);

// "Просмотр реклам".
class TfrmReklamaView : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmReklamaView(kit::fb::Database& db, QWidget* parent = nullptr);

    void showNext();
    void showPrevious();
    int currentId() const { return m_current; }
    QLabel* picture() const { return m_picture; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void display(const AdvertPicture& p);

    AdvertSource m_source;
    int m_current = 0;
    QLabel* m_picture;
    QPushButton* m_next;
    QPushButton* m_previous;
};

/*
 * Keeps the table of advertising pictures in step with a server list and shows the stored
 * pictures. LoadAds wraps load, which reads the list, downloads packages for ids the table lacks,
 * deletes rows whose ids are no longer listed and commits once at the end. AdvertSource walks the
 * stored rows by id, wrapping round at both ends, and feeds both the banner label and the viewing
 * window. Both remember the id last shown, the label in its "tag" property and the window in
 * m_current, and a zero id means that there is no picture.
 */
#include "exchange/Advertising.h"

#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "kit/fb/fb.h"
#include "kit/ui/prompt.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

using kit::fb::Value;

namespace {

// The name=value lines of a picture's description.
QHash<QString, QString> descriptionValues(const QByteArray& bytes)
{
    // Names are stored in upper case, which the lookups in load rely on. The first "=" splits the
    // line, so a value may hold more of them: "http_addr = a?b=c" gives HTTP_ADDR with "a?b=c". A
    // line without a name is dropped, and of repeated names the last wins.
    QHash<QString, QString> values;
    for (const QString& line : SplitReplyLines(DecodeCp1251(bytes))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq).trimmed().toUpper(), line.mid(eq + 1).trimmed());
    }
    return values;
}

QDate dateOf(const QString& text)
{
    for (const char* format : {"dd.MM.yyyy", "yyyy-MM-dd", "dd.MM.yy"}) {
        QDate d = QDate::fromString(text.left(10), QLatin1String(format));
        if (d.isValid()) {
            // Qt reads a two-digit year as 19xx: "01.03.25" comes out as 1925 and is moved to
            // 2025.
            if (d.year() < 2000)
                d = d.addYears(100);
            return d;
        }
    }
    return {};
}

}  // namespace

AdvertisingLoader::AdvertisingLoader(kit::fb::Database& db, std::function<QString(const QString& key)> scriptUrl,
                                     ProgressSink progress)
    : m_db(db), m_scriptUrl(std::move(scriptUrl)), m_progress(std::move(progress))
{
}

qint64 AdvertisingLoader::LoadAds()
{
    m_progress.log(ProgressSink::NewRow, QStringLiteral("Проверка актуальности рекламных модулей"));
    // Declared outside the try, so a failure halfway still returns the bytes counted up to then.
    qint64 bytes = 0;
    try {
        load(bytes);
    } catch (...) {
        // Advertising never stops the update: whatever went wrong, the old pictures stay.
    }
    m_progress.bar(0, 0);
    m_progress.log(ProgressSink::RowDone);
    return bytes;
}

void AdvertisingLoader::load(qint64& bytes)
{
    QStringList lines;
    HttpGetList(m_scriptUrl(QStringLiteral("get_reklama_list")), lines);
    // The later check lets a reply of no lines at all pass, and the deletion loop would then
    // remove all pictures that have an id; this return prevents it.
    if (lines.join(QString()).trimmed().isEmpty())
        return;
    // A server list with blanks around an id names that id: the same trimmed text decides the
    // download and the deletion, so a listed picture is never downloaded and then deleted.
    QList<int> listed;
    for (const QString& line : lines) {
        bool ok = false;
        const int id = line.trimmed().toInt(&ok);
        // "12", " 12 " and a second "12" give one entry; words, zero and negative numbers give
        // none.
        if (ok && id > 0 && !listed.contains(id))
            listed.append(id);
    }
    if (lines.size() > 0 && listed.isEmpty())
        return;  // a list with no id at all is no list (an error page): keep what we have

    m_progress.log(ProgressSink::RowRename, QStringLiteral("Обновление рекламных модулей"));
    kit::fb::Transaction tr(m_db);
    QSet<int> present;
    {
        // Rows without SERVER_ID stay out of the set, so the deletion loop never touches them.
        auto rows = kit::fb::query(tr, QStringLiteral("SELECT SERVER_ID FROM TBL_REKLAMA WHERE SERVER_ID IS NOT NULL"));
        while (rows->next())
            present.insert(static_cast<int>(rows->field(0).asInt64()));
    }
    const int total = static_cast<int>(lines.size());
    int position = 0;
    for (const int id : listed) {
        m_progress.bar(++position, total);
        m_progress.events();
        // A stored id is skipped before its download, so an update fetches new ids alone.
        if (present.contains(id))
            continue;
        QByteArray package;
        HttpGetStream(m_scriptUrl(QStringLiteral("get_reklama")) + QStringLiteral("&reklama_id=") + QString::number(id),
                      package);
        // Counted before the size test, so a reply too small to use still belongs to the returned
        // total.
        bytes += package.size();
        if (package.size() <= 100)
            continue;  // nothing to show yet: asked for again at the next update
        QByteArray data;
        QByteArray picture;
        TmdConnect::UnzipRequiredEntry(package, data, QStringLiteral("data_reklama"));
        TmdConnect::UnzipEntry(package, picture, QStringLiteral("reklama"));
        const QHash<QString, QString> v = descriptionValues(data);
        bool ok = false;
        const int serverId = v.value(QStringLiteral("ID")).toInt(&ok);
        // The ID in the description wins over the listed one: with 12 listed and ID=15 the row is
        // stored under 15. A missing, unreadable or non-positive ID leaves 12.
        const int rowId = ok && serverId > 0 ? serverId : id;
        const Value endView = dateOf(v.value(QStringLiteral("END_VIEW")));
        // The same set serves both statements below, so the two have to use the same parameter
        // names.
        const kit::fb::Params params{{QStringLiteral("SERVER_ID"), Value(rowId)},
                                     {QStringLiteral("HTTP_ADDR"), Value(v.value(QStringLiteral("HTTP_ADDR")).left(150))},
                                     {QStringLiteral("REKLAMA_IMG"), Value(picture)},
                                     {QStringLiteral("REKLAMA_TEXT"), Value(v.value(QStringLiteral("REKLAMA_TEXT")).left(250))},
                                     {QStringLiteral("REKLAMA_KEYWORDS"),
                                      Value(v.value(QStringLiteral("REKLAMA_KEYWORDS")).left(500))},
                                     {QStringLiteral("END_VIEW"), endView}};
        // The row can exist although the listed id was not present, because the description may
        // name another id. The update is therefore tried first, and zero changed rows lead to the
        // insert.
        const std::int64_t updated = kit::fb::execute(
            tr,
            QStringLiteral("UPDATE TBL_REKLAMA SET HTTP_ADDR = :HTTP_ADDR, REKLAMA_IMG = :REKLAMA_IMG, "
                           "REKLAMA_TEXT = :REKLAMA_TEXT, REKLAMA_KEYWORDS = :REKLAMA_KEYWORDS, END_VIEW = :END_VIEW "
                           "WHERE SERVER_ID = :SERVER_ID"),
            params);
        if (updated == 0)
            kit::fb::execute(tr,
                             QStringLiteral("INSERT INTO TBL_REKLAMA (SERVER_ID, HTTP_ADDR, REKLAMA_IMG, REKLAMA_TEXT, "
                                            "REKLAMA_KEYWORDS, END_VIEW) VALUES (:SERVER_ID, :HTTP_ADDR, :REKLAMA_IMG, "
                                            ":REKLAMA_TEXT, :REKLAMA_KEYWORDS, :END_VIEW)"),
                             params);
    }
    // The set was read before the downloads, so ids inserted in this run are not candidates.
    for (const int id : present) {
        if (!listed.contains(id))
            kit::fb::execute(tr, QStringLiteral("DELETE FROM TBL_REKLAMA WHERE SERVER_ID = :ID"), {{QStringLiteral("ID"), Value(id)}});
    }
    tr.commit();
}

AdvertPicture AdvertSource::first(const QString& sql, int currentId, const QString& wrapSql)
{
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    AdvertPicture p;
    auto read = [&](const QString& text, bool withId) {
        auto rows = kit::fb::query(tr, text, withId ? kit::fb::Params{{QStringLiteral("ID"), Value(currentId)}}
                                                    : kit::fb::Params{});
        if (!rows->next())
            return false;
        p.serverId = static_cast<int>(rows->field(0).asInt64());
        const int seconds = static_cast<int>(rows->field(1).asInt64());
        // A zero or negative TIME_VIEW is shown for 3 seconds.
        p.seconds = seconds > 0 ? seconds : 3;
        p.image = rows->field(2).asBytes();
        return true;
    };
    // Wraps round when nothing lies beyond currentId: with ids 3 and 7, next(7) finds none and
    // takes 3, and previous(3) takes 7. With an empty table neither query fills the picture.
    if (!read(sql, true))
        read(wrapSql, false);
    tr.commit();
    return p;
}

AdvertPicture AdvertSource::next(int currentId)
{
    return first(QStringLiteral("SELECT FIRST 1 SERVER_ID, TIME_VIEW, REKLAMA_IMG FROM TBL_REKLAMA "
                                "WHERE SERVER_ID > :ID ORDER BY SERVER_ID"),
                 currentId,
                 QStringLiteral("SELECT FIRST 1 SERVER_ID, TIME_VIEW, REKLAMA_IMG FROM TBL_REKLAMA "
                                "WHERE SERVER_ID > 0 ORDER BY SERVER_ID"));
}

AdvertPicture AdvertSource::previous(int currentId)
{
    return first(QStringLiteral("SELECT FIRST 1 SERVER_ID, TIME_VIEW, REKLAMA_IMG FROM TBL_REKLAMA "
                                "WHERE SERVER_ID < :ID ORDER BY SERVER_ID DESC"),
                 currentId,
                 QStringLiteral("SELECT FIRST 1 SERVER_ID, TIME_VIEW, REKLAMA_IMG FROM TBL_REKLAMA "
                                "ORDER BY SERVER_ID DESC"));
}

int ShowNextBanner(AdvertSource& source, QLabel& image)
{
    try {
        // A label without the property gives 0, so the round starts at the lowest positive id.
        const AdvertPicture p = source.next(image.property("tag").toInt());
        if (p.serverId == 0)
            return 3;
        QPixmap pixmap;
        // Data that is no JPG leaves the pixmap null, but the tag still moves on, so the next call
        // goes past that picture.
        pixmap.loadFromData(p.image, "JPG");
        image.setPixmap(pixmap);
        image.setProperty("tag", p.serverId);
        return p.seconds;
    } catch (...) {
        // A failed read gives the same 3 seconds as an empty table; the tag is unchanged, so the
        // next call repeats the step.
        return 3;
    }
}

TfrmReklamaView::TfrmReklamaView(kit::fb::Database& db, QWidget* parent)
    : kit::ui::Form(parent), m_source(db)
{
    setCaption(QStringLiteral("Просмотр реклам"));
    setObjectName(QStringLiteral("frmReklamaView"));
    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_picture);
    scroll->setWidgetResizable(true);
    m_previous = new QPushButton(QStringLiteral("Предыдущая"), this);
    m_next = new QPushButton(QStringLiteral("Следующая"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    connect(m_next, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { showNext(); }, this); });
    connect(m_previous, &QPushButton::clicked, this, [this] { kit::ui::guarded([this] { showPrevious(); }, this); });
}

void TfrmReklamaView::showEvent(QShowEvent* event)
{
    kit::ui::Form::showEvent(event);
    // Viewing starts again at the lowest positive id instead of going on from the picture last
    // seen.
    m_current = 0;
    kit::ui::guarded([this] { showNext(); }, this);
}

void TfrmReklamaView::showNext()
{
    display(m_source.next(m_current));
}

void TfrmReklamaView::showPrevious()
{
    display(m_source.previous(m_current));
}

void TfrmReklamaView::display(const AdvertPicture& p)
{
    // m_current is kept here, so a later press searches from the same place.
    if (p.serverId == 0) {
        m_picture->clear();
        m_picture->setVisible(false);
        return;
    }
    m_current = p.serverId;
    QPixmap pixmap;
    pixmap.loadFromData(p.image, "JPG");
    m_picture->setPixmap(pixmap);
    m_picture->setVisible(true);
}

/*
 * Lets the user pick a trade name or a producer from the local database, or a name from the
 * server's list. setMode() chooses the kind and sets the starting text, onShow() fills the local
 * list, and choose() stores the picked name and its ID in m_name and m_id before accepting the
 * dialog. The local search runs after a typing pause or on Enter, the server search when its tab
 * is opened.
 */
#include "backoffice/frmFind.h"

#include "backoffice/InventoryCounting.h"
#include "kit/fb/database.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Counted from the last keystroke. Enter searches without waiting.
constexpr int kSearchDelayMs = 5000;
// The item data role under which both lists keep the ID that choose() reads.
constexpr int kIdRole = Qt::UserRole + 1;

// Splits the text at spaces, quotes, slashes and hyphens: но-шпа "форте" gives но, шпа and форте.
// Blank text gives an empty list.
QStringList words(const QString& text)
{
    QString t = text;
    for (QChar c : {u'\'', u'"', u'/', u'\\', u'-'})
        t.replace(c, u' ');
    return t.simplified().split(u' ', Qt::SkipEmptyParts);
}

}  // namespace

TfrmFind::TfrmFind(kit::fb::Database& db, std::function<QString(const QString&)> serverGet, QWidget* parent)
    : kit::ui::Form(parent), m_db(db), m_serverGet(std::move(serverGet))
{
    setCaption(QStringLiteral("Поиск"));
    m_text = new QLineEdit(this);
    m_tabs = new QTabWidget(this);
    m_local = new QListWidget(this);
    m_server = new QListWidget(this);
    m_tabs->addTab(m_local, QStringLiteral("В локальной базе данных"));
    m_tabs->addTab(m_server, QStringLiteral("В полной базе данных"));
    m_add = new QPushButton(QStringLiteral("Добавить"), this);
    auto* cancel = new QPushButton(QStringLiteral("Отменить добавление"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
    resize(560, 440);

    m_timer.setSingleShot(true);
    m_timer.setInterval(kSearchDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { kit::ui::guarded([this] { SearchLocal(); }, this); });
    // textEdited is emitted for the user's typing but not for setText(), so setMode() starts no
    // timer and updates the server tab itself.
    connect(m_text, &QLineEdit::textEdited, this, [this] {
        m_timer.start();
        updateServerTab();
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            kit::ui::guarded([this] { SearchServer(); }, this);
    });
    connect(m_add, &QPushButton::clicked, this, [this] { choose(); });
    connect(cancel, &QPushButton::clicked, this, &TfrmFind::reject);
    connect(m_local, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
    connect(m_server, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
    m_text->installEventFilter(this);
}

// Drops the previous answer, so a cancelled dialog leaves an empty name and ID 0.
void TfrmFind::setMode(bool producers, const QString& text)
{
    m_producers = producers;
    m_text->setText(text);
    m_name.clear();
    m_id = 0;
    updateServerTab();
}

bool TfrmFind::serverTabEnabled() const { return m_tabs->isTabEnabled(1); }

void TfrmFind::updateServerTab()
{
    // At least four characters are needed after trimming: "анал" opens the server tab, "ана " does
    // not.
    const bool enabled = m_text->text().trimmed().size() > 3;
    m_tabs->setTabEnabled(1, enabled);
    // A disabled tab must not stay in front, so the local list takes its place.
    if (!enabled && m_tabs->currentIndex() == 1)
        m_tabs->setCurrentIndex(0);
}

void TfrmFind::onShow()
{
    m_tabs->setCurrentIndex(0);
    SearchLocal();
    m_text->setFocus();
    // The text is selected so that typing replaces it.
    m_text->selectAll();
}

void TfrmFind::SearchLocal()
{
    m_timer.stop();
    const QString table = m_producers ? QStringLiteral("TBL_FABR_NAME") : QStringLiteral("TBL_TRADE_NAME");
    const QString field = m_producers ? QStringLiteral("FABR_NAME") : QStringLiteral("TRADE_NAME");
    // The condition that is true for each row lets every word be added in the same form, as AND.
    // With no words the whole table is listed.
    QString sql = QStringLiteral("SELECT SERVER_ID, %1 FROM %2 WHERE 1 = 1").arg(field, table);
    kit::fb::Params params;
    const QStringList w = words(m_text->text());
    for (int i = 0; i < w.size(); ++i) {
        // Each word must occur somewhere in the name, in any order, and CONTAINING ignores case.
        // "но-шпа форте" adds three conditions with W0, W1 and W2. The words travel as parameters;
        // only the fixed field name is put into the SQL text.
        sql += QStringLiteral(" AND %1 CONTAINING :W%2").arg(field).arg(i);
        params.push_back({QStringLiteral("W%1").arg(i), w[i]});
    }
    sql += QStringLiteral(" ORDER BY LOWER(%1)").arg(field);
    m_local->clear();
    kit::fb::Transaction tr(m_db, kit::fb::Transaction::Read);
    auto ds = kit::fb::query(tr, sql, params);
    while (ds->next()) {
        auto* item = new QListWidgetItem(ds->field(1).asString(), m_local);
        // A row without a SERVER_ID can still be chosen, and then gives ID 0.
        item->setData(kIdRole, ds->field(0).isNull() ? 0 : ds->field(0).asInt());
    }
    tr.commit();
    // The first match is made current so that the add button works without a click in the list.
    if (m_local->count() > 0)
        m_local->setCurrentRow(0);
}

void TfrmFind::SearchServer()
{
    // Cleared before the checks, so old results do not remain when no request can be made.
    m_server->clear();
    if (!serverTabEnabled() || !m_serverGet)
        return;
    QString reply;
    {
        // The busy cursor covers only the request, not the filling of the list.
        kit::ui::AppStartCursor busy;
        reply = m_serverGet(backoffice::inventory::FindTradeNamePath(m_text->text()));
    }
    for (const auto& n : backoffice::inventory::ParseServerNames(reply)) {
        auto* item = new QListWidgetItem(n.name, m_server);
        item->setData(kIdRole, n.id);
    }
    if (m_server->count() > 0)
        m_server->setCurrentRow(0);
}

// Takes the current item of the list on the open tab. With none, the dialog stays open.
void TfrmFind::choose()
{
    QListWidget* list = m_tabs->currentIndex() == 1 ? m_server : m_local;
    QListWidgetItem* item = list->currentItem();
    if (!item)
        return;
    m_name = item->text();
    m_id = item->data(kIdRole).toInt();
    accept();
}

bool TfrmFind::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            kit::ui::guarded([this] { SearchLocal(); }, this);
            m_local->setFocus();
            // The key is consumed here, so Enter in the text field searches and moves to the list
            // and does not reach the field itself.
            return true;
        }
    }
    return kit::ui::Form::eventFilter(watched, event);
}

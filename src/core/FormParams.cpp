/*
 * Reads the settings table into a tree with a root for shared settings and one for users, then
 * sections, then "name = value" leaves. The constructor lays out the window and builds the tree
 * once. The same routine fills the shared branch and each user's branch, and differs only in the
 * condition on the user column. Branches that turn out empty are removed after they have been
 * filled, since only the query shows whether there is anything in them.
 */
#include "core/FormParams.h"

#include "core/UnitDM.h"
#include "kit/ui/busy_guards.h"

#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

using kit::fb::Value;

namespace {

// A width or height of 0 leaves that dimension to the layout: (0, 41) gives a strip 41 pixels high
// across the window, (8, 0) a side bar 8 pixels wide.
QFrame* decorativePanel(QWidget* parent, int width, int height)
{
    auto* panel = new QFrame(parent);
    // Without this a child widget normally does not paint its own Window colour, and the palette
    // set below would not show.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(0xF7, 0xF3, 0xF5));  // 16119543 as the original stored it (BGR)
    panel->setPalette(pal);
    if (width > 0) panel->setFixedWidth(width);
    if (height > 0) panel->setFixedHeight(height);
    return panel;
}

QString text(const Value& v)
{
    return v.isNull() ? QString() : v.asString();
}

} // namespace

TFormParams::TFormParams(TDM& dm, QWidget* parent) : kit::ui::Form(parent), m_dm(dm)
{
    setCaption(QStringLiteral("Реестр параметров программы"));
    setObjectName(QStringLiteral("FormParams"));
    TVRegistry = new QTreeWidget(this);
    TVRegistry->setObjectName(QStringLiteral("TVRegistry"));
    TVRegistry->setHeaderHidden(true);
    TVRegistry->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(decorativePanel(this, 0, 41), 0, 0, 1, 3);
    layout->addWidget(decorativePanel(this, 8, 0), 1, 0);
    layout->addWidget(TVRegistry, 1, 1);
    layout->addWidget(decorativePanel(this, 8, 0), 1, 2);
    layout->addWidget(decorativePanel(this, 0, 41), 2, 0, 1, 3);
    resize(492, 269);
    build();
}

// Clearing the tree deletes its items, so both root pointers are assigned anew right after it,
// before anything uses them.
void TFormParams::build()
{
    kit::ui::AppStartCursor busy;
    TVRegistry->clear();
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    m_global = new QTreeWidgetItem(TVRegistry, {QStringLiteral("Глобальные параметры")});
    m_global->setIcon(0, folder);
    m_users = new QTreeWidgetItem(TVRegistry, {QStringLiteral("Параметры пользователей")});
    m_users->setIcon(0, folder);

    addSections(m_global, 0);
    if (m_global->childCount() == 0) {
        // Deleting an item also takes it out of the tree. The pointer must be nulled with it,
        // because globalRoot() hands it out; the users' root is kept even when it has no children.
        delete m_global;
        m_global = nullptr;
    }

    struct User {
        int id;
        QString name;
    };
    // The whole user list is read and its query closed before addSections() runs queries of its
    // own for each user.
    QList<User> users;
    {
        auto ds = m_dm.OpenQuery(QStringLiteral("SELECT ID, USERNAME FROM TBL_USERS"));
        while (ds->next())
            users.append({ds->field(0).asInt(), text(ds->field(1))});
        ds->close();
    }
    // The node is created first because addSections() needs a parent to fill. With three users of
    // whom one has settings, one node remains.
    for (const User& u : users) {
        auto* node = new QTreeWidgetItem(m_users, {u.name});
        node->setIcon(0, folder);
        addSections(node, u.id);
        if (node->childCount() == 0)
            delete node;
    }
}

void TFormParams::addSections(QTreeWidgetItem* parent, int userId)
{
    // The user condition and the section name both travel as parameters.
    const QString userCondition = userId == 0 ? QStringLiteral("USER_ID IS NULL") : QStringLiteral("USER_ID = :USER_ID");
    // Stays empty for the shared settings, whose condition has no :USER_ID placeholder to bind.
    // The text put into the queries through %1 is one of the two fixed conditions above, never
    // stored data.
    kit::fb::Params userParam;
    if (userId != 0)
        userParam.push_back({QStringLiteral("USER_ID"), Value(userId)});

    QStringList sections;
    {
        auto ds = m_dm.OpenQuery(
            QStringLiteral("SELECT DISTINCT ITEM_NAME FROM TBL_PROG_PARAMS WHERE %1 ORDER BY 1").arg(userCondition),
            false, userParam);
        while (ds->next())
            sections.append(text(ds->field(0)));
        ds->close();
    }
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon value = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString& section : sections) {
        auto* node = new QTreeWidgetItem(parent, {section});
        node->setIcon(0, folder);
        // A fresh copy for each section, so that every query gets exactly one ITEM_NAME; adding to
        // userParam itself would pile them up.
        kit::fb::Params p = userParam;
        p.push_back({QStringLiteral("ITEM_NAME"), Value(section)});
        auto ds = m_dm.OpenQuery(QStringLiteral("SELECT PARAM_NAME, VALUE_PARAM FROM TBL_PROG_PARAMS "
                                                "WHERE ITEM_NAME = :ITEM_NAME AND %1 ORDER BY 1")
                                     .arg(userCondition),
                                 false, p);
        while (ds->next()) {
            // Both texts go into one arg() call, which replaces them in a single pass, so a "%1"
            // inside a stored name or value stays as it is. A null value leaves nothing after the
            // equals sign.
            auto* leaf = new QTreeWidgetItem(node, {QStringLiteral("%1 = %2").arg(text(ds->field(0)), text(ds->field(1)))});
            leaf->setIcon(0, value);
        }
        ds->close();
    }
}

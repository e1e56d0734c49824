// The mail rules editor "Правила сообщений": the incoming and the outgoing rules of
// TBL_MAIL_RULES in two grids. Edits are written in the editor's own transaction; "Сохранить
// параметры" commits it, "Отменить изменения" rolls it back.
#pragma once

#include "kit/ui/form.h"

#include <functional>
#include <memory>

class QTableWidget;

namespace kit::fb {
class Database;
class Transaction;
}

inline const QString MsgRulesChanged =
    QStringLiteral("Вы внесли изменения в правила сортировщика писем. Сохранить их?");

class TfrmRuleList : public kit::ui::Form {
    Q_OBJECT
public:
    enum Column { ColActive, ColName, ColLast, ColFrom, ColSubject, ColExt, ColAction, ColPath, ColumnCount };

    TfrmRuleList(kit::fb::Database& db, QWidget* parent = nullptr);
    ~TfrmRuleList() override;

    // 1 incoming, 2 outgoing.
    QTableWidget* grid(int typeRule) const { return typeRule == 1 ? m_in : m_out; }
    // A new empty rule at the end of the grid (written once a field is entered).
    void addRule(int typeRule);
    void deleteRule(int typeRule);
    // The folder picker of "Путь назначения" for a row of the incoming grid.
    void chooseFolder(int row);
    void save();     // "Сохранить параметры"
    void cancel();   // "Отменить изменения"
    void reread();
    bool changed() const { return m_changed; }
    bool canClose() override;

    // The captions of the action choice of a grid.
    static QStringList actionCaptions(int typeRule);

private:
    void fill(QTableWidget* grid, int typeRule);
    void post(QTableWidget* grid, int typeRule, int row);
    QTableWidget* makeGrid(int typeRule);

    kit::fb::Database& m_db;
    std::unique_ptr<kit::fb::Transaction> m_tr;
    QTableWidget* m_in = nullptr;
    QTableWidget* m_out = nullptr;
    bool m_filling = false;
    bool m_changed = false;
};

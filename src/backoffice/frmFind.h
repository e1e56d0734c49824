// "Поиск": a trade name or producer chosen from the local dictionary, or a trade name from the
// platform's full list.
#pragma once

#include "kit/ui/form.h"

#include <QTimer>

#include <functional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace kit::fb {
class Database;
}

class TfrmFind : public kit::ui::Form {
    Q_OBJECT
public:
    // `serverGet` asks the platform for a script path and gives the reply text (empty on failure).
    TfrmFind(kit::fb::Database& db, std::function<QString(const QString& path)> serverGet, QWidget* parent = nullptr);

    // Trade names (false) or producers (true), and the text to start from.
    void setMode(bool producers, const QString& text);
    // The local search now.
    void SearchLocal();
    // "В полной базе данных": the platform's names for the trimmed text (only above 3 characters).
    void SearchServer();
    bool serverTabEnabled() const;

    QString chosenName() const { return m_name; }
    int chosenId() const { return m_id; }

    QLineEdit* text() const { return m_text; }
    QTabWidget* tabs() const { return m_tabs; }
    QListWidget* localList() const { return m_local; }
    QListWidget* serverList() const { return m_server; }
    QPushButton* addButton() const { return m_add; }

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose();
    void updateServerTab();

    kit::fb::Database& m_db;
    std::function<QString(const QString&)> m_serverGet;
    bool m_producers = false;
    QString m_name;
    int m_id = 0;
    QTimer m_timer;
    QLineEdit* m_text = nullptr;
    QTabWidget* m_tabs = nullptr;
    QListWidget* m_local = nullptr;
    QListWidget* m_server = nullptr;
    QPushButton* m_add = nullptr;
};

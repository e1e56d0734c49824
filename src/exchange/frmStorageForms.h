// "Печатные формы": the catalogue of published pricing scripts and print templates as a tree,
// the preview picture of the chosen entry, the catalogue refresh and the download of an entry.
#pragma once

#include "kit/ui/form.h"

#include <functional>

class ISettingsStore;
class PrintFormCatalogue;
class QLabel;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace kit::fb {
class Database;
}

class TfrmStorageForms : public kit::ui::Form {
    Q_OBJECT
public:
    struct Connection {
        std::function<bool()> connect;      // with the message when it fails
        std::function<void()> disconnect;
    };

    TfrmStorageForms(kit::fb::Database& db, PrintFormCatalogue& catalogue, ISettingsStore& store,
                     Connection connection, QWidget* parent = nullptr);
    ~TfrmStorageForms() override;

    // Re-reads the tree from the catalogue, keeping the chosen node where it can.
    void rebuild();
    // "Обновить": the catalogue refresh.
    void refresh();
    // "Загрузить": the chosen entry to its local file. True when it was written.
    bool download();

    QTreeWidget* tree() const { return m_tree; }
    QLabel* picture() const { return m_picture; }
    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* downloadButton() const { return m_download; }
    // The roots of the tree.
    static const QString ScriptsRoot;   // "Правила наценки"
    static const QString FormsRoot;     // "Формы печати"

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showPicture(QTreeWidgetItem* item);
    void saveTreeWidth();

    kit::fb::Database& m_db;
    PrintFormCatalogue& m_catalogue;
    ISettingsStore& m_store;
    Connection m_connection;
    QSplitter* m_splitter;
    QTreeWidget* m_tree;
    QLabel* m_picture;
    QPushButton* m_refresh;
    QPushButton* m_download;
};

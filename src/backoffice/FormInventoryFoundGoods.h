// "Поиск товара": goods counted that the sheet does not list (an unknown barcode or a typed
// name): names, quantity in whole packs and parts, prices, series and expiry; the sheet's rows
// of the same barcode or name are listed in "Партии в инвентаризации".
#pragma once

#include "backoffice/InventoryCounting.h"
#include "kit/ui/form.h"

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QTableWidget;

class TFormInventoryFoundGoods : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormInventoryFoundGoods(QWidget* parent = nullptr);

    // A sheet row offered in "Партии в инвентаризации".
    struct Batch {
        std::int64_t rowId = 0;
        QString ean13, tradeName, fabrName, series;
        int tradeNameId = 0, fabrNameId = 0;
        kit::Decimal book, counted;
    };
    void setBatches(const QList<Batch>& batches);
    // The row id of the current batch; nothing when the list is empty.
    std::optional<std::int64_t> currentBatch() const;

    void setBarcode(const QString& ean13);
    void setName(const QString& name, int id);
    void setProducer(const QString& name, int id);
    // whole packs "1" and parts empty.
    void resetQuantity();
    // The dialog's fields, with the quantity computed when "Добавить" was pressed (0 before).
    backoffice::inventory::FoundGoods goods() const;

    // The name search of the name field and of the producer, and the add-name command.
    std::function<void()> findName;
    std::function<void()> findProducer;
    std::function<void()> addName;

    QLineEdit* barcode() const { return m_ean; }
    QLineEdit* name() const { return m_name; }
    QLineEdit* producer() const { return m_fabr; }
    QLineEdit* whole() const { return m_whole; }
    QLineEdit* parts() const { return m_parts; }
    QLineEdit* fasovka() const { return m_fasovka; }
    QLineEdit* priceDistrib() const { return m_priceDistrib; }
    QLineEdit* priceRozn() const { return m_priceRozn; }
    QLineEdit* series() const { return m_series; }
    QLineEdit* gdate() const { return m_gdate; }
    QTableWidget* batches() const { return m_batches; }
    QPushButton* addButton() const { return m_add; }
    int nameId() const { return m_nameId; }
    int producerId() const { return m_fabrId; }

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateAdd();
    void add();
    void takeBatch(int row);

    QLineEdit* m_ean = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_fabr = nullptr;
    QLineEdit* m_whole = nullptr;
    QLineEdit* m_parts = nullptr;
    QLineEdit* m_fasovka = nullptr;
    QLineEdit* m_priceDistrib = nullptr;
    QLineEdit* m_priceRozn = nullptr;
    QLineEdit* m_series = nullptr;
    QLineEdit* m_gdate = nullptr;
    QTableWidget* m_batches = nullptr;
    QPushButton* m_add = nullptr;
    int m_nameId = 0;
    int m_fabrId = 0;
    kit::Decimal m_quantity;
    QList<Batch> m_batchRows;
};

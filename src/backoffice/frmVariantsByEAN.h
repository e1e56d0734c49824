// "Варианты по ШК": the names the platform knows for a barcode; the user confirms one.
#pragma once

#include "backoffice/InventoryCounting.h"
#include "kit/ui/form.h"

#include <optional>

class QTableWidget;

class TfrmVariantsByEAN : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmVariantsByEAN(const QList<backoffice::inventory::Ean13Candidate>& candidates, QWidget* parent = nullptr);
    // The current candidate's index (the first one until the user moves).
    int currentIndex() const;
    QTableWidget* grid() const { return m_grid; }

private:
    QTableWidget* m_grid = nullptr;
};

// Shows the picker modally: the index of the confirmed candidate, nothing on cancel.
std::optional<int> ChooseEan13Variant(const QList<backoffice::inventory::Ean13Candidate>& candidates, QWidget* parent);

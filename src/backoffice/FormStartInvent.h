// "Параметры инвентаризации": the counting parameters of a sheet and the server look-up switch.
#pragma once

#include "backoffice/InventorySheet.h"
#include "kit/ui/form.h"

class QCheckBox;

class TFormStartInvent : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormStartInvent(QWidget* parent = nullptr);

    // The stored flags are always shown as they are.
    void setFlags(const backoffice::inventory::CountingFlags& flags, bool useInternet);
    backoffice::inventory::CountingFlags flags() const;
    bool useInternet() const;

    QCheckBox* addIfFind() const { return m_addIfFind; }
    QCheckBox* internet() const { return m_internet; }

private:
    QCheckBox* m_addIfFind = nullptr;
    QCheckBox* m_qntZapros = nullptr;
    QCheckBox* m_findPrihod = nullptr;
    QCheckBox* m_addFromPrihod = nullptr;
    QCheckBox* m_internet = nullptr;
};

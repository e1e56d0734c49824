// "Выбрать фасовку": a counted balance of a split pack typed as a number of units.
#pragma once

#include "kit/text/decimal.h"
#include "kit/ui/form.h"

class QLabel;
class QLineEdit;

class TfrmSetFasovka : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmSetFasovka(QWidget* parent = nullptr);

    // Shows "/" + packing, the whole packs (empty when 0), the part and the units of `counted`.
    void setQuantity(const kit::Decimal& counted, int fasovka);
    // whole + part / packing of the units typed.
    kit::Decimal quantity() const;

    QLineEdit* units() const { return m_units; }
    QLineEdit* whole() const { return m_whole; }
    QLineEdit* part() const { return m_part; }
    QLabel* packLabel() const { return m_pack; }

private:
    void unitsChanged();

    int m_fasovka = 1;
    QLabel* m_pack = nullptr;
    QLineEdit* m_whole = nullptr;
    QLineEdit* m_part = nullptr;
    QLineEdit* m_units = nullptr;
};

// The dialog made at start-up and shared by the windows (none: each makes its own).
extern TfrmSetFasovka* frmSetFasovka;
// Makes the shared dialog (owned by the main window) and sets frmSetFasovka while it lives.
TfrmSetFasovka* MakeSharedSetFasovka();

// "Ввод количества": a quantity of a stock line in packs or in units of a pack, never above the
// balance. The entry takes a whole number; any other text stays as typed, with the reason it is
// refused shown under it and OK disabled. One instance is made at start-up.
#pragma once

#include "kit/text/decimal.h"
#include "kit/ui/form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfrmSelectQnt : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmSelectQnt(QWidget* parent = nullptr);

    // Values below 1 count as 1.
    void setFasovka(int packSize);
    void setBalance(const kit::Decimal& balance);
    void setText(const QString& text);
    // The chosen quantity in packs.
    kit::Decimal quantity() const { return m_quantity; }

    QLineEdit* entry() const { return m_entry; }
    QRadioButton* packs() const { return m_packs; }
    QRadioButton* units() const { return m_units; }
    QPushButton* okButton() const { return m_ok; }
    QLabel* resultLabel() const { return m_result; }
    QLabel* afterLabel() const { return m_after; }
    // Why the entry is refused; empty while it is a quantity OK takes.
    QLabel* problemLabel() const { return m_problem; }

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutChoices();
    void recompute();

    int m_pack = 1;
    kit::Decimal m_balance;
    kit::Decimal m_quantity;
    QLineEdit* m_entry = nullptr;
    QRadioButton* m_packs = nullptr;
    QRadioButton* m_units = nullptr;
    QLabel* m_before = nullptr;
    QLabel* m_after = nullptr;
    QLabel* m_result = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_ok = nullptr;
};

// The one quantity dialog of the run (null before start-up made it).
extern TfrmSelectQnt* frmSelectQnt;

// "Розничная наценка": the markups by category, the rounding step and the switches that choose
// which categories "Расценка" recalculates. One dialog for the program; each invoice window
// copies the settings into it when it is shown.
#pragma once

#include "backoffice/RetailPricing.h"
#include "kit/ui/form.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace backoffice {

class TfrmSetRoznNac : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmSetRoznNac(QWidget* parent = nullptr);

    // The settings' markups and step into the controls, every switch down ("Пересчитывать").
    void SetFromSettings(const kit::Decimal& vital, const kit::Decimal& nds0, const kit::Decimal& nds10,
                         const kit::Decimal& nds18, int roundIndex);
    // What the controls hold now (an unreadable markup counts as 0).
    PricingMarkups markups() const;
    // The first markup field that holds no percent from 0 to 1000 (empty, letters, negative,
    // too large, finer than hundredths) with the user's message; no field when all are good.
    // "Запустить пересчет" does not close the dialog while there is one.
    struct MarkupCheck {
        QLineEdit* field = nullptr;
        QString message;
    };
    MarkupCheck CheckMarkups() const;

    QLineEdit* edtLive = nullptr;
    QLineEdit* edt0 = nullptr;
    QLineEdit* edt10 = nullptr;
    QLineEdit* edt18 = nullptr;
    QComboBox* cbRoundPriceTo = nullptr;
    QToolButton* sbRecalcLive = nullptr;
    QToolButton* sbRecalc0 = nullptr;
    QToolButton* sbRecalc10 = nullptr;
    QToolButton* sbRecalc18 = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnClose = nullptr;

    static QString SwitchCaption(bool down);

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The program's one markup dialog (made on first use).
TfrmSetRoznNac& frmSetRoznNac();

}  // namespace backoffice

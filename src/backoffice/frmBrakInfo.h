// "Информации о письме": the texts of a rejected batch's letter.
#pragma once

#include "kit/ui/form.h"

class QLabel;
class TDM;

class TfrmBrakInfo : public kit::ui::Form {
    Q_OBJECT
public:
    TfrmBrakInfo(TDM& dm, qint64 code, QWidget* parent = nullptr);
    QLabel* text() const { return m_text; }

private:
    QLabel* m_text = nullptr;
};

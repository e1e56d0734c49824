/*
 * Shows the text lines of one batch code's letter, read once from the database in the constructor,
 * in a selectable label above a Close button.
 */
#include "backoffice/frmBrakInfo.h"

#include "core/UnitDM.h"
#include "backoffice/BrakList.h"
#include "kit/fb/database.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TfrmBrakInfo::TfrmBrakInfo(TDM& dm, qint64 code, QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("Информации о письме"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(420);
    layout->addWidget(m_text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role in a QDialogButtonBox, so its click arrives as rejected, not
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmBrakInfo::reject);
    layout->addWidget(buttons);
    kit::fb::Transaction tr(dm.DBVelmora, kit::fb::Transaction::Read);
    m_text->setText(backoffice::BrakInfoLines(tr, code).join(QLatin1Char('\n')));
    tr.commit();
}

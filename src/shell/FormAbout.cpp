/*
 * Builds the whole box in the constructor from the AboutInfo passed in: a painted logo, four
 * centred labels and an OK button that closes it. Later changes to the info do not reach an open
 * box.
 */
#include "shell/FormAbout.h"

#include "core/ProductLogo.h"
#include "kit/ui/prompt.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

const QString TFormAbout::SiteAddress = QStringLiteral("https://velmora.example/");

namespace {

class LogoView : public QWidget {
public:
    // A bare widget has no size hint of its own, so the fixed size is what makes the layout leave
    // room for the logo.
    explicit LogoView(QWidget* parent) : QWidget(parent) { setFixedSize(340, 100); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        DrawProductLogo(p, rect());
    }
};

}  // namespace

TFormAbout::TFormAbout(const AboutInfo& info, QWidget* parent) : kit::ui::Form(parent)
{
    setCaption(QStringLiteral("О программе Вельмора"));

    auto* logo = new LogoView(this);
    m_title = new QLabel(kit::ui::applicationTitle(), this);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    // Both values go in with one arg call, so a "%2" inside the first would not be replaced by the
    // second.
    m_version = new QLabel(QStringLiteral("Версия программы %1, версия базы %2")
                               .arg(info.programVersion, info.baseVersion),
                           this);
    m_update = new QLabel(QStringLiteral("Последнее обновление данных ") + info.lastUpdate, this);
    m_link = new QLabel(this);
    // %1 stands twice, as the link's target and as its text. Escaping keeps a quote or "&" in the
    // address from breaking the markup.
    m_link->setText(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff; text-decoration:underline;\">%1</a>")
                        .arg(SiteAddress.toHtmlEscaped()));
    m_link->setTextFormat(Qt::RichText);
    m_link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Without this a click would just emit linkActivated, which nothing here handles.
    m_link->setOpenExternalLinks(true);
    m_link->setCursor(Qt::PointingHandCursor);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormAbout::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    for (QLabel* l : {m_title, m_version, m_update, m_link}) {
        l->setAlignment(Qt::AlignHCenter);
        layout->addWidget(l);
    }
    layout->addSpacing(8);
    layout->addWidget(buttons);
}

/*
 * Shows a card with one distributor's contact data, read from TBL_DISTRIBS each time the window is
 * shown. The mail and site are buttons dressed as links; a click sends the button's text through
 * DistribMailUrl or DistribSiteUrl, and a resulting URL goes to the m_openUrl callback. Text that
 * yields no URL makes the click do nothing.
 */
#include "ordering/frmDistribData.h"

#include "core/UnitDM.h"
#include "kit/fb/database.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

std::optional<QUrl> DistribMailUrl(const QString& text)
{
    const QString address = text.trimmed();
    static const QRegularExpression plain(QStringLiteral("^[^@\\s:/?#&]+@[^@\\s:/?#&]+\\.[^@\\s:/?#&]+$"));
    if (address.size() <= 1 || !plain.match(address).hasMatch())
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    return url;
}

std::optional<QUrl> DistribSiteUrl(const QString& text)
{
    QString site = text.trimmed();
    if (site.size() <= 1 || site.contains(QRegularExpression(QStringLiteral("\\s"))))
        return std::nullopt;
    // No scheme: a host name as people write it on a card ("www.farm.ru").
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (!scheme.match(site).hasMatch())
        site = QStringLiteral("http://") + site;
    // StrictMode makes a malformed address invalid instead of letting QUrl correct it.
    const QUrl url(site, QUrl::StrictMode);
    const QString s = url.scheme().toLower();
    if (!url.isValid() || (s != QLatin1String("http") && s != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

TfrmDistribData::TfrmDistribData(TDM& dm, int distribId, std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : kit::ui::Form(parent), m_dm(dm), m_distribId(distribId), m_openUrl(std::move(openUrl))
{
    setCaption(QStringLiteral("Данные поставщика"));
    auto* layout = new QVBoxLayout(this);
    m_name = new QLabel(this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_city = new QLabel(this);
    layout->addWidget(m_name);
    layout->addWidget(m_city);
    auto* form = new QFormLayout;
    m_address = new QLabel(this);
    m_address->setWordWrap(true);
    // A long address wraps onto as many lines as it needs; its row grows with it.
    m_address->setMinimumWidth(QFontMetrics(m_address->font()).horizontalAdvance(QLatin1Char('0')) * 40);
    m_address->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_phone = new QLabel(this);
    m_mail = new QPushButton(this);
    m_site = new QPushButton(this);
    for (QPushButton* b : {m_mail, m_site}) {
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("text-align: left; color: blue; text-decoration: underline;"));
    }
    m_priceDate = new QLabel(this);
    form->addRow(QStringLiteral("Адрес:"), m_address);
    form->addRow(QStringLiteral("Телефон:"), m_phone);
    form->addRow(QStringLiteral("Email:"), m_mail);
    form->addRow(QStringLiteral("Сайт:"), m_site);
    form->addRow(QStringLiteral("Актуальность прайс-листа"), m_priceDate);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { done(kit::ui::ModalOk); });
    // Enter is "ОК", never the mail or site link that comes first in the window.
    setMainButton(ok);
    connect(m_mail, &QPushButton::clicked, this, [this] { openMail(); });
    connect(m_site, &QPushButton::clicked, this, [this] { openSite(); });
}

void TfrmDistribData::onShow()
{
    kit::fb::Transaction tr(m_dm.DBVelmora);
    kit::fb::Statement st(tr, QStringLiteral("SELECT NAME_DISTRIB, CITY_DISTRIB, ADDRESS_DISTRIB, PHONE_DISTRIB, "
                                             "EMAIL_TO_SEND_ZAKAZ, WWW_ADDRESS, LAST_PRICE_DATATIME FROM TBL_DISTRIBS "
                                             "WHERE ID = :ID"));
    st.set(QStringLiteral("ID"), m_distribId);
    auto ds = st.open();
    // The fields are read by position, from 0 for NAME_DISTRIB to 6 for LAST_PRICE_DATATIME, so
    // the SELECT and these lines must change together. If no row has this ID, the labels keep
    // their earlier texts.
    if (ds->next()) {
        m_name->setText(ds->field(0).asString());
        m_city->setText(ds->field(1).asString());
        m_address->setText(ds->field(2).asString());
        m_phone->setText(ds->field(3).asString());
        m_mail->setText(ds->field(4).asString());
        m_site->setText(ds->field(5).asString());
        const QDateTime last = ds->field(6).asDateTime();
        // A distributor without a valid price-list date gets an empty label.
        m_priceDate->setText(last.isValid() ? last.toString(QStringLiteral("dd.MM.yyyy hh:mm")) : QString());
    }
    // The result set belongs to the transaction, so it is released before the commit.
    ds.reset();
    tr.commit();
    // The card takes the height its texts now need (a wrapped address is never cut off).
    if (layout())
        layout()->activate();
    // The window only grows: at height 300 a needed 420 makes it 420, while a needed 200 leaves
    // 300. The layout is activated first so that sizeHint reflects the new texts.
    resize(width(), std::max(height(), sizeHint().height()));
}

void TfrmDistribData::openMail()
{
    if (const auto url = DistribMailUrl(m_mail->text()); url && m_openUrl)
        m_openUrl(*url);
}

void TfrmDistribData::openSite()
{
    if (const auto url = DistribSiteUrl(m_site->text()); url && m_openUrl)
        m_openUrl(*url);
}

// "Данные поставщика": one distributor's contact data; its e-mail address and web site open
// through the desktop.
#pragma once

#include "kit/ui/form.h"

#include <QUrl>
#include <functional>
#include <optional>

class TDM;
class QLabel;
class QPushButton;

// The address handed to the desktop for a card's e-mail text: "mailto:" + the address, only
// when the text is one plain address; nothing otherwise.
std::optional<QUrl> DistribMailUrl(const QString& text);
// The address handed to the desktop for a card's site text: an http or https address (a bare
// host name gets "http://"); nothing for any other scheme or a text that is no address.
std::optional<QUrl> DistribSiteUrl(const QString& text);

class TfrmDistribData : public kit::ui::Form {
    Q_OBJECT
public:
    TfrmDistribData(TDM& dm, int distribId, std::function<void(const QUrl&)> openUrl, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_name; }
    QLabel* cityLabel() const { return m_city; }
    QLabel* addressLabel() const { return m_address; }
    QLabel* phoneLabel() const { return m_phone; }
    QLabel* priceDateLabel() const { return m_priceDate; }
    QPushButton* mailButton() const { return m_mail; }
    QPushButton* siteButton() const { return m_site; }

    // A click on the e-mail address or on the web site.
    void openMail();
    void openSite();

protected:
    void onShow() override;

private:
    TDM& m_dm;
    int m_distribId;
    std::function<void(const QUrl&)> m_openUrl;
    QLabel* m_name;
    QLabel* m_city;
    QLabel* m_address;
    QLabel* m_phone;
    QLabel* m_priceDate;
    QPushButton* m_mail;
    QPushButton* m_site;
};

// The About box ("О программе Вельмора"), freed by its creator once closed. The main
// window's action reads the versions and the time of the last data update and hands them
// in; the box itself reads nothing.
#pragma once

#include "kit/ui/form.h"

class QLabel;

struct AboutInfo {
    QString programVersion;
    QString baseVersion;     // the schema version generator's value
    QString lastUpdate = QStringLiteral("-");  // setting Params/Last_Connected_Time
};

class TFormAbout : public kit::ui::Form {
    Q_OBJECT
public:
    // The product's web address, shown as a link that opens in the default browser.
    static const QString SiteAddress;

    explicit TFormAbout(const AboutInfo& info, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* versionLabel() const { return m_version; }
    QLabel* updateLabel() const { return m_update; }
    QLabel* linkLabel() const { return m_link; }

private:
    QLabel* m_title;
    QLabel* m_version;
    QLabel* m_update;
    QLabel* m_link;
};

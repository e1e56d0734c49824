// The registration requests of TmdConnect: this computer's registration in the chain's
// exchange system, the chain's points and registered computers.
#include "exchange/UDataConnect.h"

QString TmdConnect::registrationRequest(const QString& key, const QString& extraQuery)
{
    if (!Connect(true))
        return {};
    struct Hangup {
        TmdConnect* self;
        ~Hangup() { self->Disconnect(); }
    } hangup{this};
    // The computer name goes percent-encoded like every other query value: a name with blanks,
    // "&" or Cyrillic letters would otherwise break the query.
    const QString name = m_env.computerName ? m_env.computerName() : QString();
    const QString url = scriptUrl(key) + extraQuery + QStringLiteral("&local_name=") + UrlEncodeValue(name);
    QStringList lines;
    HttpGetList(url, lines);
    return lines.join(QLatin1Char('\n'));
}

QString TmdConnect::GetRegistration()
{
    return registrationRequest(QStringLiteral("check_register"), {});
}

QString TmdConnect::GetChainPoints()
{
    return registrationRequest(QStringLiteral("register_get_point_list"), {});
}

QString TmdConnect::GetChainComputers()
{
    return registrationRequest(QStringLiteral("register_get_comp_list"), {});
}

int TmdConnect::RegisterComputer(const QString& Name, int PointID)
{
    const QString reply = registrationRequest(
        QStringLiteral("register_computer"),
        QStringLiteral("&name_computer=") + UrlEncodeValue(Name) + QStringLiteral("&target_point=")
            + QString::number(PointID));
    bool ok = false;
    const int verdict = reply.section(QLatin1Char('\n'), 0, 0).trimmed().toInt(&ok);
    return ok ? verdict : 0;
}

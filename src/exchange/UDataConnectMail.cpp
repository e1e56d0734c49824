// The mail operations of the exchange module, handed to its mail part (MailExchange.h).
#include "exchange/MailExchange.h"
#include "exchange/UDataConnect.h"

#include <stdexcept>

namespace {

// Turns a missing mail part into an exception with a readable message, so the callers below can
// use the result without their own null check.
TMailExchange& need(TMailExchange* mail)
{
    if (!mail)
        throw std::runtime_error("Электронная почта: недоступно в этой версии программы");
    return *mail;
}

} // namespace

void TmdConnect::MailExchange(bool Receive, bool Send)
{
    need(m_mail).MailExchange(Receive, Send);
}

bool TmdConnect::SendMail(int MailID)
{
    return need(m_mail).SendMail(MailID);
}

bool TmdConnect::ShouldDeleteOnServer(const QDateTime& MessageDate) const
{
    return need(m_mail).ShouldDeleteOnServer(MessageDate);
}

QString TmdConnect::ExtractEmails(const QString& Text)
{
    // Called on the class and not through m_mail, so it works even when there is no mail part.
    return TMailExchange::ExtractEmails(Text);
}

int TmdConnect::ApplyMailRules(int MailID)
{
    return need(m_mail).ApplyMailRules(MailID);
}

/*
 * Runs a dial loop in which no attempt succeeds: an active connector throws ExchangeError once
 * OnDialFailed is unset or declines a retry, while an inactive one returns without dialling.
 */
#include "exchange/InetDial.h"

#include "exchange/Utils.h"

TInetDial::TInetDial(QWidget* ParentWnd, bool Active) : m_parent(ParentWnd), m_active(Active) {}

TInetDial::~TInetDial()
{
    Disconnect();
}

bool TInetDial::dialOnce(const QString& entryName)
{
    Q_UNUSED(entryName);
    ++m_attempts;
    return false;
}

void TInetDial::Connect(const QString& EntryName)
{
    if (!m_active)
        return;
    m_attempts = 0;
    for (;;) {
        if (dialOnce(EntryName)) {
            m_connected = true;
            return;
        }
        // Reset for every round, so a handler must ask for each further dial anew.
        bool retry = false;
        if (OnDialFailed)
            OnDialFailed(*this, retry);
        if (!retry)
            break;
    }
    throw ExchangeError(MsgDialFailed);
}

void TInetDial::Disconnect()
{
    if (!m_connected)
        return;
    // Hanging up the line: nothing to release on this system beyond the handle.
    m_handle = 0;
    m_connected = false;
}

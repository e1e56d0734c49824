// Connectors that open the line to the Internet before an exchange.
//
// The exchange module asks for a dial-up connection when the settings name one instead of a
// permanent connection. This system has no dial-up service: a dial always fails and raises
// "Не удалось соединится с интернетом.", so a dial-up setting is reported at once instead of
// being silently ignored. The permanent (direct) connection needs no connector.
#pragma once

#include <QString>

#include <functional>

class QWidget;

inline const QString MsgDialFailed = QStringLiteral("Не удалось соединится с интернетом.");

// The abstract connector.
class TCustomConnect {
public:
    virtual ~TCustomConnect() = default;
    // Opens the connection named EntryName; raises ExchangeError when it cannot.
    virtual void Connect(const QString& EntryName) = 0;
    // Closes the connection when one is open.
    virtual void Disconnect() = 0;
};

// The dial-up connector.
class TInetDial : public TCustomConnect {
public:
    // Asked after a failed dial; setting Retry dials again.
    using DialFailedEvent = std::function<void(TInetDial& sender, bool& Retry)>;

    explicit TInetDial(QWidget* ParentWnd = nullptr, bool Active = true);
    // Hangs up a connection that is still open.
    ~TInetDial() override;

    // Not active: nothing happens. Otherwise dials (asking OnDialFailed whether to try again
    // after each failure) and raises MsgDialFailed when no connection was made.
    void Connect(const QString& EntryName) override;
    // Hangs up when connected; otherwise nothing.
    void Disconnect() override;

    bool Connected() const { return m_connected; }
    bool Active() const { return m_active; }
    // How many dials were attempted by the last Connect.
    int DialAttempts() const { return m_attempts; }

    DialFailedEvent OnDialFailed;

private:
    // One dial; true when connected. There is no dial-up service here, so it never connects.
    bool dialOnce(const QString& entryName);

    quint32 m_handle = 0;
    bool m_connected = false;
    QWidget* m_parent = nullptr;
    bool m_active = true;
    int m_attempts = 0;
};

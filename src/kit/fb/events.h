// Firebird events (POST_EVENT) delivered to the UI thread as a Qt signal.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace kit::fb {

class Database;

// Listens for the given event names on an attachment. Each delivery arrives on the thread
// that owns this object (the UI thread) through a queued call, as eventReceived(name, count),
// where count is how many times the event was posted since the previous delivery. Events
// reach listeners only when the posting transaction commits.
// The database must stay attached while the listener is active; stop() or destroy the
// listener before detaching.
class EventListener : public QObject {
    Q_OBJECT
public:
    EventListener(Database& db, const QStringList& names, QObject* parent = nullptr);
    ~EventListener() override;

    void start();   // registers the names (no-op when active)
    void stop();    // cancels the registration
    bool isActive() const { return !m_blocks.empty(); }
    // The server has confirmed the registration (its first delivery, which reports no event,
    // has come): from now on every commit that posts a name is reported.
    bool isListening() const;
    QStringList names() const { return m_names; }

signals:
    void eventReceived(const QString& name, int count);

private:
    struct Block;
    class Callback;
    void queue(Block& block);
    void delivered(Block* block, const QByteArray& counts);

    Database& m_db;
    QStringList m_names;
    std::vector<std::unique_ptr<Block>> m_blocks;
};

} // namespace kit::fb

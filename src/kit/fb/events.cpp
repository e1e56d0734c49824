#include "kit/fb/events.h"

#include "kit/fb/database.h"
#include "kit/fb/internal.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

using namespace Firebird;

namespace kit::fb {

namespace {

constexpr int kNamesPerBlock = 15;   // the engine's limit for one event block

std::uint32_t countAt(const QByteArray& buf, qsizetype pos)
{
    const auto* p = reinterpret_cast<const unsigned char*>(buf.constData() + pos);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The listeners of each database object and whether their owners started them. A listener
// stays with its database object rather than with one attachment: the database ends the
// registrations before its attachment ends and has the started ones register again on the
// next attach (a reconnect after a lost connection keeps the windows listening). Listeners
// and their databases live on one thread; the mutex only keeps the table itself whole.
struct Registry {
    struct Entry {
        EventListener* listener;
        bool started = false;
    };
    std::mutex mutex;
    std::map<const void*, std::vector<Entry>> byDatabase;
    // Set on the thread where the registry itself stops and starts listeners.
    static inline thread_local bool following = false;

    static Registry& instance()
    {
        static Registry r;
        return r;
    }
    // The entries of a database, copied (a listener's start or stop may change the table).
    std::vector<Entry> entries(const void* db)
    {
        std::lock_guard guard(mutex);
        auto it = byDatabase.find(db);
        return it == byDatabase.end() ? std::vector<Entry>{} : it->second;
    }
    void setStarted(EventListener* l, bool started)
    {
        if (following)
            return;
        std::lock_guard guard(mutex);
        for (auto& [db, list] : byDatabase)
            for (Entry& e : list)
                if (e.listener == l)
                    e.started = started;
    }
    bool contains(const void* db, EventListener* l)
    {
        std::lock_guard guard(mutex);
        auto it = byDatabase.find(db);
        return it != byDatabase.end()
            && std::any_of(it->second.begin(), it->second.end(), [l](const Entry& e) { return e.listener == l; });
    }
};

} // namespace

namespace detail {

void attachmentEnding(const void* database)
{
    Registry& r = Registry::instance();
    const auto list = r.entries(database);
    r.following = true;
    for (const auto& e : list)
        if (r.contains(database, e.listener))
            e.listener->stop();
    r.following = false;
}

void attachmentMade(const void* database)
{
    Registry& r = Registry::instance();
    const auto list = r.entries(database);
    r.following = true;
    for (const auto& e : list) {
        if (!e.started || !r.contains(database, e.listener))
            continue;
        try {
            e.listener->start();
        } catch (const Error& err) {
            // The attachment itself is made; a listener that cannot register stays silent
            // until the next one rather than failing the connect.
            qWarning("Event registration after attach failed: %s", qPrintable(err.text()));
        }
    }
    r.following = false;
}

void databaseGone(const void* database)
{
    Registry& r = Registry::instance();
    std::lock_guard guard(r.mutex);
    r.byDatabase.erase(database);
}

} // namespace detail

// Called by the engine on its own thread: copies the counts and hands them to the owner's
// thread. The owner disowns it under the mutex before it goes away.
class EventListener::Callback final : public IEventCallbackImpl<Callback, CheckStatusWrapper> {
public:
    Callback(EventListener* owner, Block* block) : m_owner(owner), m_block(block), m_id(++s_lastId) {}

    // A number no other request of the process ever had: addresses of freed blocks and
    // callbacks come back for the next ones, numbers do not.
    std::uint64_t id() const { return m_id; }

    void addRef() override { ++m_refs; }
    int release() override
    {
        if (--m_refs == 0) {
            delete this;
            return 0;
        }
        return 1;
    }

    void eventCallbackFunction(unsigned length, const ISC_UCHAR* events) override
    {
        const QByteArray counts(reinterpret_cast<const char*>(events), qsizetype(length));
        std::lock_guard guard(m_mutex);
        if (!m_owner)
            return;
        QPointer<EventListener> owner(m_owner);
        Block* block = m_block;
        const std::uint64_t id = m_id;
        QMetaObject::invokeMethod(
            m_owner,
            [owner, block, id, counts] {
                // Only the request the block holds now speaks for it: a request it let go may
                // still report its end, or its counts of a server that has since restarted
                // (taken for the new request's, they would make it wait for counts the
                // restarted server only reaches much later).
                if (owner && current(owner, block, id))
                    owner->delivered(block, counts);
            },
            Qt::QueuedConnection);
    }

    void disown()
    {
        std::lock_guard guard(m_mutex);
        m_owner = nullptr;
    }
    // Whether the block is the owner's and this callback is of its pending request.
    static bool current(EventListener* owner, Block* block, std::uint64_t id);
    static void drop(Callback*& callback)
    {
        if (callback) {
            callback->disown();
            callback->release();
            callback = nullptr;
        }
    }

private:
    std::atomic<int> m_refs{1};
    std::mutex m_mutex;
    EventListener* m_owner;
    Block* m_block;
    const std::uint64_t m_id;
    static inline std::atomic<std::uint64_t> s_lastId{0};
};

struct EventListener::Block {
    QStringList names;
    QByteArray buffer;             // version byte, then per name: length, name, 4-byte count
    std::vector<qsizetype> countPos;
    Callback* callback = nullptr;
    std::uint64_t callbackId = 0;   // the id of `callback`, the pending request
    IEvents* events = nullptr;
    bool primed = false;           // the first delivery only reports the current counts
    // Requests that ended without a delivery (the engine's event channel of the attachment
    // broke) and were made again since the last delivery.
    int endedRequests = 0;

    ~Block()
    {
        if (events) {
            detail::Status st;
            events->cancel(&st);
            if (st.failed())
                events->release();
            events = nullptr;
        }
        Callback::drop(callback);
    }
};

bool EventListener::Callback::current(EventListener* owner, Block* block, std::uint64_t id)
{
    return std::any_of(owner->m_blocks.begin(), owner->m_blocks.end(), [&](const std::unique_ptr<Block>& b) {
        return b.get() == block && b->callbackId == id;
    });
}

EventListener::EventListener(Database& db, const QStringList& names, QObject* parent)
    : QObject(parent), m_db(db), m_names(names)
{
    Registry& r = Registry::instance();
    std::lock_guard guard(r.mutex);
    r.byDatabase[&db].push_back({this, false});
}

EventListener::~EventListener()
{
    stop();
    Registry& r = Registry::instance();
    std::lock_guard guard(r.mutex);
    for (auto it = r.byDatabase.begin(); it != r.byDatabase.end();) {
        std::erase_if(it->second, [this](const Registry::Entry& e) { return e.listener == this; });
        it = it->second.empty() ? r.byDatabase.erase(it) : std::next(it);
    }
}

void EventListener::start()
{
    if (!m_blocks.empty())
        return;
    // Started: also registered on every later attachment of the database, until stop().
    Registry::instance().setStarted(this, true);
    for (qsizetype from = 0; from < m_names.size(); from += kNamesPerBlock) {
        auto block = std::make_unique<Block>();
        block->names = m_names.mid(from, kNamesPerBlock);
        block->buffer.append(char(1));   // EPB_version1
        for (const QString& name : block->names) {
            const QByteArray n = name.toUtf8();
            if (n.isEmpty() || n.size() > 255)
                throw Error(QStringLiteral("Bad event name: %1").arg(name), Error::Kind::Usage);
            block->buffer.append(char(n.size()));
            block->buffer.append(n);
            block->countPos.push_back(block->buffer.size());
            block->buffer.append(4, '\0');
        }
        m_blocks.push_back(std::move(block));
        try {
            queue(*m_blocks.back());
        } catch (...) {
            m_blocks.clear();
            throw;
        }
    }
}

bool EventListener::isListening() const
{
    return !m_blocks.empty()
        && std::all_of(m_blocks.begin(), m_blocks.end(), [](const std::unique_ptr<Block>& b) { return b->primed; });
}

void EventListener::stop()
{
    Registry::instance().setStarted(this, false);
    m_blocks.clear();
}

void EventListener::queue(Block& block)
{
    detail::Status st;
    if (block.events) {
        block.events->release();
        block.events = nullptr;
    }
    // Each request has a callback of its own, so the end of one let go is not taken for the
    // end of the next.
    Callback::drop(block.callback);
    block.callback = new Callback(this, &block);
    block.callbackId = block.callback->id();
    IEvents* ev = m_db.handle()->queEvents(&st, block.callback, unsigned(block.buffer.size()),
                                           reinterpret_cast<const unsigned char*>(block.buffer.constData()));
    st.check();
    block.events = ev;
}

void EventListener::delivered(Block* block, const QByteArray& counts)
{
    // The block may have been dropped by stop() while the call was queued.
    bool known = false;
    for (const auto& b : m_blocks)
        known = known || b.get() == block;
    if (!known)
        return;
    if (counts.isEmpty()) {
        // The pending request ended without events: the engine lost the attachment's event
        // channel. While the attachment is there the request is made again (a few times in a
        // row at most; a lost attachment is registered anew by the next attach).
        if (block->endedRequests < 3) {
            ++block->endedRequests;
            try {
                queue(*block);
            } catch (const Error&) {
            }
        }
        return;
    }
    if (counts.size() != block->buffer.size())
        return;
    block->endedRequests = 0;
    std::vector<std::pair<QString, int>> fired;
    for (size_t i = 0; i < block->countPos.size(); ++i) {
        const qsizetype pos = block->countPos[i];
        const std::uint32_t before = countAt(block->buffer, pos);
        const std::uint32_t now = countAt(counts, pos);
        if (block->primed && now > before)
            fired.emplace_back(block->names[qsizetype(i)], int(now - before));
    }
    block->buffer = counts;
    block->primed = true;
    try {
        queue(*block);
    } catch (const Error&) {
        // The attachment is gone; the listener stays silent. The owner learns of the lost
        // connection from its next statement.
    }
    QPointer<EventListener> self(this);
    for (const auto& [name, count] : fired) {
        emit eventReceived(name, count);
        if (!self)
            return;
    }
}

} // namespace kit::fb

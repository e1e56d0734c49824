/*
 * Keeps text lines in a queue that sheds its oldest entries beyond a capacity, and reports
 * additions and drops by signal, though not a clear.
 */
#include "exchange/ConnectionLog.h"

#include "exchange/Utils.h"

ConnectionLog& ConnectionLog::instance()
{
    static ConnectionLog log;
    return log;
}

ConnectionLog::ConnectionLog(QObject* parent) : QObject(parent) {}

void ConnectionLog::append(const QString& line)
{
    m_lines.push_back(line);
    emit lineAppended(line);
    // Trimming follows lineAppended, so a listener that mirrors the log adds the line first and
    // then removes linesDropped lines from its top; during lineAppended count() can be one above
    // the capacity.
    enforceCapacity();
}

void ConnectionLog::addInetLog(const QString& text)
{
    append(QStringLiteral("[%1]:%2").arg(TransportTimeText(), text));
}

QStringList ConnectionLog::lines() const
{
    QStringList out;
    out.reserve(count());
    for (const QString& l : m_lines)
        out.append(l);
    return out;
}

void ConnectionLog::clear()
{
    m_lines.clear();
}

void ConnectionLog::setCapacity(int lines)
{
    m_capacity = lines < 1 ? 1 : lines;
    enforceCapacity();
}

void ConnectionLog::enforceCapacity()
{
    int dropped = 0;
    while (static_cast<int>(m_lines.size()) > m_capacity) {
        m_lines.pop_front();
        ++dropped;
    }
    if (dropped > 0)
        emit linesDropped(dropped);
}

// The connection log: text lines about every server request, shown by the settings window.
//
// Lines are appended by the HTTP transport and by the older exchange client. The list keeps
// at most capacity() lines; the oldest go first, so a long run cannot eat the memory.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class ConnectionLog : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultCapacity = 5000;

    // The program's one log.
    static ConnectionLog& instance();

    explicit ConnectionLog(QObject* parent = nullptr);

    // Appends a line as it is.
    void append(const QString& line);
    // Appends "[" + time + "]:" + text (no blank after the colon).
    void addInetLog(const QString& text);

    QStringList lines() const;
    int count() const { return static_cast<int>(m_lines.size()); }
    void clear();

    int capacity() const { return m_capacity; }
    // At least one line; dropping lines beyond the new capacity at once.
    void setCapacity(int lines);

signals:
    void lineAppended(const QString& line);
    // Emitted after the oldest lines were dropped to stay within the capacity.
    void linesDropped(int count);

private:
    void enforceCapacity();

    std::deque<QString> m_lines;
    int m_capacity = DefaultCapacity;
};

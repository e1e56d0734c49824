// Private helpers of the Firebird layer: status checking and the master interfaces.
#pragma once

#include "kit/fb/error.h"

#include <firebird/Interface.h>

namespace kit::fb::detail {

Firebird::IMaster* master();
// Whether a connection string reaches a server ("host:path") rather than a file of this computer.
bool isServerPath(const QString& databasePath);
Firebird::IUtil* util();
Firebird::IProvider* provider();

// The engine's library installs handlers of SIGTERM and SIGINT at its first attach: they shut
// every connection of the process down from a thread of their own and leave the process
// running, so a program in the middle of its start (a dialog open) neither ends nor works
// on, and its later detach waits on the engine that is shutting down. Held around every
// attach and create, this puts back the handlers the process had before the call.
class KeepSignalHandlers {
public:
    KeepSignalHandlers();
    ~KeepSignalHandlers();
    KeepSignalHandlers(const KeepSignalHandlers&) = delete;
    KeepSignalHandlers& operator=(const KeepSignalHandlers&) = delete;

private:
    struct Saved;
    Saved* m_saved;
};

// A reusable status: call, then check() throws Error on failure and resets the status.
class Status {
public:
    Status() : m_status(master()->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    Firebird::CheckStatusWrapper* operator&() { return &m_wrapper; }
    Firebird::CheckStatusWrapper* get() { return &m_wrapper; }
    bool failed() const { return (m_wrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
    void check()
    {
        if (failed()) {
            Error e = Error::fromStatusVector(m_wrapper.getErrors());
            m_wrapper.init();
            throw e;
        }
    }
    void reset() { m_wrapper.init(); }

private:
    Firebird::IStatus* m_status;
    Firebird::CheckStatusWrapper m_wrapper;
};

// Parameter-block builder owned for the scope.
class Xpb {
public:
    Xpb(unsigned kind);
    ~Xpb();
    Firebird::IXpbBuilder* operator->() { return m_b; }
    void string(unsigned char tag, const QString& value);
    void integer(unsigned char tag, int value);
    void tag(unsigned char tag);
    const unsigned char* buffer();
    unsigned length();
    Status& status() { return m_st; }

private:
    Status m_st;
    Firebird::IXpbBuilder* m_b;
};

// The event listeners of a database object (events.cpp) follow its attachments: their
// registrations end before an attachment ends (detach, drop, a lost connection let go, the
// object destroyed) and the started ones register again once a new attachment is made.
void attachmentEnding(const void* database);
void attachmentMade(const void* database);
void databaseGone(const void* database);

} // namespace kit::fb::detail

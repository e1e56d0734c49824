// The one exception type of the Firebird layer.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kit::fb {

class Error : public std::runtime_error {
public:
    // What the caller usually needs to decide: retry, tell the user which rule was broken, ...
    enum class Kind {
        Other,
        LostConnection,      // an open connection broke: read/write failure, shut down or deleted
        LoginFailed,         // the user name and password (also an empty one) were not accepted
        ServerUnreachable,   // no answer from the server's host (unknown host, no route, time-out)
        ConnectionRefused,   // the host answered but nothing listens on the port
        PermissionDenied,    // the engine may not open or create the file (or its folder)
        UniqueViolation,     // primary key / unique constraint / unique index
        ForeignKeyViolation,
        CheckViolation,
        UserException,       // EXCEPTION raised by PSQL; exceptionName() names it
        LockConflict,        // update conflict, deadlock, lock timeout
        Conversion,          // a bound value does not fit the parameter (raised by this layer)
        Usage,               // misuse of the layer (unknown parameter or field name, ...)
    };

    explicit Error(const QString& text, Kind kind = Kind::Other);
    Error(const QString& text, std::vector<std::intptr_t> gdsCodes, int sqlCode, const QString& sqlState,
          int osError = 0);

    // Builds the error from a Firebird status vector (IStatus::getErrors()).
    static Error fromStatusVector(const std::intptr_t* errors);

    Kind kind() const { return m_kind; }
    bool isLostConnection() const { return m_kind == Kind::LostConnection; }
    // Firebird's gdscodes in the order of the status vector (empty for errors raised here).
    const std::vector<std::intptr_t>& gdsCodes() const { return m_codes; }
    std::intptr_t gdsCode() const { return m_codes.empty() ? 0 : m_codes.front(); }
    bool hasGdsCode(std::intptr_t code) const;
    // A lock conflict that ended: the row this connection waited for was changed or removed by
    // a transaction that has committed meanwhile (as opposed to one still holding it when the
    // wait ran out). Running the statement again reads the row as that transaction left it.
    bool isChangedMeanwhile() const;
    int sqlCode() const { return m_sqlCode; }
    // The operating system's error number reported with the failure (errno), 0 when none.
    int osError() const { return m_osError; }
    // The engine could not open the database file because there is none at that path.
    bool isFileNotFound() const;
    QString sqlState() const { return m_sqlState; }
    // The formatted text (all lines of the status vector, joined with '\n').
    QString text() const { return m_text; }
    // The name of the user exception for Kind::UserException, else empty.
    QString exceptionName() const { return m_exceptionName; }
    // The message of the user exception (its text or the one given in EXCEPTION ... 'text').
    QString exceptionMessage() const { return m_exceptionMessage; }

    // Set once the program has dealt with the error (asked about a lost connection), so that
    // whoever catches it later does not ask again.
    bool handled() const { return m_handled; }
    void setHandled(bool handled = true) { m_handled = handled; }

private:
    void classify();

    QString m_text;
    Kind m_kind = Kind::Other;
    std::vector<std::intptr_t> m_codes;
    int m_sqlCode = 0;
    int m_osError = 0;
    QString m_sqlState;
    QString m_exceptionName;
    QString m_exceptionMessage;
    bool m_handled = false;
};

} // namespace kit::fb

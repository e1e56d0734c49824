// Server addressing: the look-up of the platform's current host and the URL of the server
// script for an operation key, with the pharmacy's identity appended.
//
// The settings window owns the live values (pharmacy code, installation key, test mode) and
// the hosts; it fills ServerAddressSettings and calls these functions.
#pragma once

#include <QString>
#include <QStringList>

class CommandLineList;
class ISettingsStore;

// Deployment hosts of the platform. Placeholders under the reserved .example domain until
// the platform's real addresses are configured.
inline const QString DefaultLookupServer = QStringLiteral("hosts.velmora.example");
inline const QString DefaultServerHost = QStringLiteral("server.velmora.example");
inline const QString DefaultWebHost = QStringLiteral("www.velmora.example");
inline const QString DefaultTestHost = QStringLiteral("test.velmora.example");
// The platform's mail server, the first host the settings window offers for mail.
inline const QString DefaultMailHost = QStringLiteral("mail.velmora.example");

struct ServerAddressSettings {
    QString lookupServer = DefaultLookupServer;  // answers /get_host.php with the current host
    QString defaultHost = DefaultServerHost;     // used when the look-up gives nothing
    QString webHost = DefaultWebHost;            // the platform's fixed web host
    QString testHost = DefaultTestHost;          // offered by the settings window in test mode
    QString userCode;                            // Params/UserCode, sent as user_code
    qint64 installationKey = -1;                 // sent as reg_code; -1 when there is none
    bool testMode = false;                       // scripts from version_test/
};

// Exchange protocol versions of the script folders.
inline constexpr int ProtocolVersion = 12;
inline constexpr int OldProtocolVersion = 10;

// The current server host: the first line of the look-up server's reply (one attempt), or the
// default host when the request fails, times out or its first line is blank. Never raises.
QString LookupHostName(const ServerAddressSettings& settings);
// The host a look-up reply names: its first line when that is a host name with an optional
// port, otherwise (an empty reply, a blank line, an error page) the default host.
QString HostFromLookupReply(const QStringList& lines, const QString& defaultHost);

// The script of an operation key (compared exactly); keys in no row give "get_data_new.php".
// For version 10 the keys that only version 12 knows also give "get_data_new.php".
QString ScriptOfKey(const QString& key, int version = ProtocolVersion);

// "http://" + host + "/client_scripts/" + folder + script + "?operation=" + key +
// "&user_code=" + code + "&reg_code=" + key, with the values percent-encoded.
QString BuildScriptUrl(const ServerAddressSettings& settings, const QString& host, const QString& key,
                       int version = ProtocolVersion);

// BuildScriptUrl with the host looked up anew.
QString GetScriptName(const ServerAddressSettings& settings, const QString& key);

// --- where the values come from ------------------------------------------------------------

// Settings-store keys (section "Params") of the platform's hosts; a missing key gives the
// built-in host above. The settings window does not show them: they are deployment values,
// and tests point them at the loopback simulator.
inline const QString LookupServerKey = QStringLiteral("LookupServer");
inline const QString DefaultServerHostKey = QStringLiteral("DefaultServerHost");
inline const QString WebHostKey = QStringLiteral("WebHost");
inline const QString TestHostKey = QStringLiteral("TestHost");

// The hosts read from the store, with the live identity values of the run.
ServerAddressSettings ReadServerAddressSettings(ISettingsStore& store, const QString& userCode,
                                                qint64 installationKey, bool testMode);

// The run is in test mode when a command-line argument is the word "test" (any case).
bool IsTestModeRun(const CommandLineList& commandLine);

// The hosts the settings window offers as "Адрес используемого сервера": the web host, and in
// test mode also the test host.
QStringList ServerHostChoices(const ServerAddressSettings& settings);

// The session mark request of start_connection.php: "http://" + host + "/client_scripts/version"
// + version + "/start_connection.php?subject=...&action=...&key_id=...&ver_client=...". There is
// no test-mode folder for it.
QString SessionMarkUrl(const QString& host, int version, const QString& subject, int action, qint64 keyId,
                       const QString& clientVersion);

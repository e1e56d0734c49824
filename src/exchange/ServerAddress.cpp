/*
 * Turns an operation key into the full URL of the server script that handles it.
 * ReadServerAddressSettings gathers the host names and the user's codes into one struct;
 * LookupHostName then asks the look-up server over HTTP for the current host, and BuildScriptUrl
 * joins host, version directory, script and query. GetScriptName runs the look-up and the building
 * in one call. The key table is the one piece of shared state: it is filled on first use and only
 * read afterwards.
 */
#include "exchange/ServerAddress.h"

#include "exchange/Utils.h"

#include "core/CommandLine.h"
#include "core/SettingsStore.h"

#include <QHash>
#include <QRegularExpression>

#include <exception>

namespace {

// One script and the operation keys it serves. With version12Only set, the row counts only when
// the version asked for equals ProtocolVersion.
struct ScriptRow {
    const char* script;
    bool version12Only;
    std::initializer_list<const char*> keys;
};

// Turns the rows round, from script with keys to key with script and flag, so that a look-up is
// one hash access. The static is filled once, on the first call, and the returned reference stays
// valid until the program ends.
const QHash<QString, std::pair<QString, bool>>& scriptTable()
{
    static const QHash<QString, std::pair<QString, bool>> table = [] {
        const ScriptRow rows[] = {
            {"check_version.php", false, {"check_version", "update_exe", "update_dll"}},
            {"get_reg_func.php", false,
             {"check_register", "name_list_register", "register_computer", "register_get_point_list",
              "register_get_comp_list", "get_en_params"}},
            {"get_conf_spr.php", false, {"region_info", "conf", "spr_list", "distrib_data", "point_codes", "svedenie"}},
            {"convert_to_standart.php", false, {"convert_to_standart"}},
            {"get_autozakaz_list.php", false, {"get_id_tn_names", "get_tn_names_list"}},
            {"get_autozakaz.php", false, {"get_tn_names"}},
            {"sopostav_autozakaz.php", false, {"sopostav_autozakaz"}},
            {"get_tn_by_id.php", false, {"get_tn_by_id"}},
            {"get_fn_by_id.php", false, {"get_fn_by_id"}},
            {"sopostav_tradenames.php", false, {"sopostav_tradenames"}},
            {"sopostav_fabrnames.php", false, {"sopostav_fabrnames"}},
            {"get_price.php", false, {"price"}},
            {"get_forms.php", false, {"get_count_new_form", "get_form", "get_new_form_list"}},
            {"get_reestr.php", false, {"last_reestr", "get_reestr"}},
            {"get_naklad_list.php", false, {"get_naklad_list"}},
            {"get_naklad.php", false, {"get_naklad"}},
            {"internal_naklad.php", false, {"internal_naklad"}},
            {"get_defectura_brak.php", false, {"get_defectura", "get_brak"}},
            {"check_brak.php", false, {"check_brak", "check_brak_packet"}},
            {"get_brak_letter.php", false, {"check_brak_letter", "get_brak_letter"}},
            {"get_annotation.php", false, {"get_addr_annotation"}},
            {"get_trade_name_list.php", false, {"get_lost_id_trade_names"}},
            {"get_trade_name.php", false, {"get_lost_id_trade_name"}},
            {"get_fabr_name_list.php", false, {"get_lost_id_fabr_names"}},
            {"add_tradename.php", false, {"add_trade_name"}},
            {"msg_error_tradename.php", false, {"MsgErrorTradeName"}},
            {"get_reklama.php", false, {"get_reklama_list", "get_reklama"}},
            {"get_announcement.php", false, {"get_announcement_list", "get_announcement", "get_announcement_attach"}},
            {"get_job_placement.php", false, {"get_job_placement_list", "get_job_placement"}},
            {"save_ostatok_list.php", false, {"save_ostatok_list"}},
            {"save_sales_list.php", false, {"save_sales_list"}},
            {"load_ostatki_by_point.php", false, {"load_ostatki_by_point"}},
            {"load_sales_by_point.php", false, {"load_sales_by_point"}},
            {"get_xyz_data.php", false, {"get_xyz_data"}},
            {"need_help.php", false, {"HelpNeed"}},
            {"save_otch.php", false, {"SaveOtch"}},
            {"zakazes_load.php", false, {"zakaz_list_on_date", "zakaz_load"}},
            {"save_task.php", true, {"save_task"}},
            {"check_task.php", true, {"check_task"}},
            {"get_task_result.php", true, {"get_task_result"}},
            {"docs.php", true, {"get_docs", "get_doc", "set_doc"}},
            {"get_sales_by_point.php", true, {"get_sales_by_point"}},
            {"get_def_names.php", true, {"get_def_names"}},
            {"get_point_data.php", true, {"get_point_data"}},
        };
        QHash<QString, std::pair<QString, bool>> t;
        // Each key must stand in one row only: insert replaces an earlier entry, so for a repeated
        // key the last row would win without any notice.
        for (const ScriptRow& row : rows)
            for (const char* key : row.keys)
                t.insert(QString::fromLatin1(key), {QString::fromLatin1(row.script), row.version12Only});
        return t;
    }();
    return table;
}

}  // namespace

// Sends a request on every call and keeps no result, so a caller that needs several URLs can look
// the host up once and pass it to BuildScriptUrl.
QString LookupHostName(const ServerAddressSettings& settings)
{
    QStringList lines;
    try {
        HttpGetList(QStringLiteral("http://") + settings.lookupServer + QStringLiteral("/get_host.php"), lines,
                    HttpMaxDepth);
    } catch (const std::exception&) {
        // A failed request is not reported to the caller; the configured default host takes its
        // place.
        return settings.defaultHost;
    }
    return HostFromLookupReply(lines, settings.defaultHost);
}

// Looks at the first line only. " host-1:8080 " gives "host-1:8080"; an empty list, a blank line
// or "<html>" gives defaultHost, which is returned as it is, without the pattern check.
QString HostFromLookupReply(const QStringList& lines, const QString& defaultHost)
{
    // A blank first line would give URLs without a host; blanks around a name are never part of it.
    const QString host = lines.isEmpty() ? QString() : lines.first().trimmed();
    // The transport hands over the body of any reply, an error page of the look-up server
    // included: only a host name (with an optional port) is taken as the current host.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9._-]+(:[0-9]{1,5})?$"));
    return hostName.match(host).hasMatch() ? host : defaultHost;
}

// Keys are compared with case, so "HelpNeed" is found and "helpneed" is not. An unknown key is no
// error: it goes to the general script.
QString ScriptOfKey(const QString& key, int version)
{
    const auto it = scriptTable().constFind(key);
    // The test for the end must come first, as the iterator may not be dereferenced there.
    // "save_task" gives save_task.php for ProtocolVersion and get_data_new.php for any other
    // version; "price" gives get_price.php for all versions.
    if (it == scriptTable().constEnd() || (it->second && version != ProtocolVersion))
        return QStringLiteral("get_data_new.php");
    return it->first;
}

// For key "price" and version 12 outside test mode the path is
// /client_scripts/version12/get_price.php, followed by ?operation=price and the two codes. The
// query is already open, so further parameters must be joined with "&".
QString BuildScriptUrl(const ServerAddressSettings& settings, const QString& host, const QString& key, int version)
{
    QString url = QStringLiteral("http://") + host + QStringLiteral("/client_scripts/");
    // Test mode changes the directory only; the script below is still chosen by version.
    url += settings.testMode ? QStringLiteral("version_test/") : QStringLiteral("version%1/").arg(version);
    url += ScriptOfKey(key, version);
    url += QStringLiteral("?operation=") + UrlEncodeValue(key);
    url += UrlParam(QStringLiteral("user_code"), settings.userCode);
    url += QStringLiteral("&reg_code=") + QString::number(settings.installationKey);
    return url;
}

// Returns a whole URL, not just a script name, and waits for the host look-up each time. The
// version is the default argument of BuildScriptUrl.
QString GetScriptName(const ServerAddressSettings& settings, const QString& key)
{
    return BuildScriptUrl(settings, LookupHostName(settings), key);
}

ServerAddressSettings ReadServerAddressSettings(ISettingsStore& store, const QString& userCode,
                                                qint64 installationKey, bool testMode)
{
    const QString params = QStringLiteral("Params");
    // A stored value that is empty or only blanks counts as not set and gives the default, so no
    // URL is built from a blank setting.
    auto host = [&](const QString& key, const QString& def) {
        const QString v = store.getParam(params, key, def).trimmed();
        return v.isEmpty() ? def : v;
    };
    ServerAddressSettings s;
    s.lookupServer = host(LookupServerKey, DefaultLookupServer);
    s.defaultHost = host(DefaultServerHostKey, DefaultServerHost);
    s.webHost = host(WebHostKey, DefaultWebHost);
    s.testHost = host(TestHostKey, DefaultTestHost);
    s.userCode = userCode;
    s.installationKey = installationKey;
    s.testMode = testMode;
    return s;
}

bool IsTestModeRun(const CommandLineList& commandLine)
{
    return commandLine.hasArgument(u"test");
}

// The web host is always first; the test host follows in test mode only, so the list has one or
// two entries and is never empty.
QStringList ServerHostChoices(const ServerAddressSettings& settings)
{
    QStringList hosts{settings.webHost};
    if (settings.testMode)
        hosts << settings.testHost;
    return hosts;
}

QString SessionMarkUrl(const QString& host, int version, const QString& subject, int action, qint64 keyId,
                       const QString& clientVersion)
{
    // All values go into one arg call, which fills the markers in a single pass. With chained
    // calls, a "%2" inside an encoded value such as "%20" could be taken for a marker and
    // overwritten. This form accepts strings only, hence the QString::number calls.
    return QStringLiteral("http://%1/client_scripts/version%2/start_connection.php?subject=%3&action=%4&key_id=%5"
                          "&ver_client=%6")
        .arg(host, QString::number(version), UrlEncodeValue(subject), QString::number(action),
             QString::number(keyId), UrlEncodeValue(clientVersion));
}

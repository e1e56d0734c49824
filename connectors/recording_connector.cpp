// A connector for tests: it appends every call with its arguments to a log file and answers
// as a script file tells it.
//
// Environment:
//   VELMORA_RECORDER_LOG     the log file; one line per call, fields separated by TAB, texts as
//                            the bytes received (TAB, CR, LF and '\' written as \t \r \n \\),
//                            times as the 64-bit file time in decimal, prices with two decimals.
//   VELMORA_RECORDER_SCRIPT  the script file; lines:
//       accept N     the next order part is registered under number N
//       refuse TEXT  the next order part is refused with TEXT (bytes as in the file)
//       offline      the connection check of the next order part fails
//       self N       SendDataToSelf returns N
//       codes        GetPointCodes writes "<codes/>" to its path and answers true
//       codes TEXT   GetPointCodes writes TEXT (a point-code list) to its path and answers true
//       hold PATH    SendOrderToDistrib, once logged, waits (up to a minute) until the file PATH
//                    exists before it answers: another process can act while a part is in flight
//   Order-part answers are taken in turn: the k-th connection check recorded in the log uses
//   the k-th answer line. Without a line for it the part is refused with "no scripted answer".
#include "velmora_connector.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_error;

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string escaped(const char* text)
{
    if (!text)
        return "<null>";
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += *p;
        }
    }
    return out;
}

std::string timeText(VelmoraFileTime t)
{
    const unsigned long long v = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return std::to_string(v);
}

void record(const std::vector<std::string>& fields)
{
    const std::string path = env("VELMORA_RECORDER_LOG");
    if (path.empty())
        return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out << '\t';
        out << fields[i];
    }
    out << '\n';
}

std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> result;
    if (path.empty())
        return result;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(line);
    }
    return result;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The answer line for the current order part: the k-th of the accept/refuse/offline lines,
// k being the number of connection checks already logged.
std::string partAnswer()
{
    int checks = 0;
    for (const std::string& l : lines(env("VELMORA_RECORDER_LOG")))
        if (startsWith(l, "CheckConnectToServer"))
            ++checks;
    int k = 0;
    for (const std::string& l : lines(env("VELMORA_RECORDER_SCRIPT"))) {
        if (startsWith(l, "accept ") || startsWith(l, "refuse") || l == "offline") {
            if (k == checks)
                return l;
            ++k;
        }
    }
    return std::string();
}

std::string g_answer;

}  // namespace

extern "C" {

VELMORA_CONNECTOR_EXPORT int32_t NewOrder(int32_t orderNumber, VelmoraFileTime now, const char* idClient,
                                          const char* pharmacyName, const char* codePoint,
                                          const char* addressPoint, const char* idPrice,
                                          const char* namePriceList, VelmoraFileTime lastPriceDateTime,
                                          VelmoraFileTime now2)
{
    g_error.clear();
    record({"NewOrder", std::to_string(orderNumber), timeText(now), escaped(idClient), escaped(pharmacyName),
            escaped(codePoint), escaped(addressPoint), escaped(idPrice), escaped(namePriceList),
            timeText(lastPriceDateTime), timeText(now2)});
    return 0;
}

VELMORA_CONNECTOR_EXPORT int32_t AddParameter(const char* name, const char* value)
{
    record({"AddParameter", escaped(name), escaped(value)});
    return 0;
}

VELMORA_CONNECTOR_EXPORT int32_t AddComment(const char* text)
{
    record({"AddComment", escaped(text)});
    return 0;
}

VELMORA_CONNECTOR_EXPORT int32_t AddLineOrder(const char* codeDistrib, const char* tradeName, const char* fabrName,
                                              int32_t quantity, double price)
{
    char priceText[64];
    std::snprintf(priceText, sizeof priceText, "%.2f", price);
    record({"AddLineOrder", escaped(codeDistrib), escaped(tradeName), escaped(fabrName), std::to_string(quantity),
            priceText});
    return 0;
}

VELMORA_CONNECTOR_EXPORT uint8_t CheckConnectToServer(int32_t mode)
{
    g_answer = partAnswer();
    record({"CheckConnectToServer", std::to_string(mode)});
    return g_answer == "offline" ? 0 : 1;
}

VELMORA_CONNECTOR_EXPORT int32_t SendOrderToDistrib(void)
{
    record({"SendOrderToDistrib"});
    for (const std::string& l : lines(env("VELMORA_RECORDER_SCRIPT"))) {
        if (!startsWith(l, "hold "))
            continue;
        const std::string path = l.substr(5);
        for (int i = 0; i < 3000 && !std::ifstream(path).good(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (startsWith(g_answer, "accept ")) {
        g_error.clear();
        return std::atoi(g_answer.c_str() + 7);
    }
    if (startsWith(g_answer, "refuse"))
        g_error = g_answer.size() > 7 ? g_answer.substr(7) : std::string();
    else
        g_error = "no scripted answer";
    return 0;
}

VELMORA_CONNECTOR_EXPORT const char* GetLastErrorStr(void)
{
    record({"GetLastErrorStr"});
    return g_error.c_str();
}

VELMORA_CONNECTOR_EXPORT int32_t SendDataToSelf(void)
{
    record({"SendDataToSelf"});
    int result = 0;
    for (const std::string& l : lines(env("VELMORA_RECORDER_SCRIPT")))
        if (startsWith(l, "self "))
            result = std::atoi(l.c_str() + 5);
    return result;
}

VELMORA_CONNECTOR_EXPORT uint8_t GetPointCodes(const char* path)
{
    record({"GetPointCodes", escaped(path)});
    for (const std::string& l : lines(env("VELMORA_RECORDER_SCRIPT")))
        if ((l == "codes" || l.rfind("codes ", 0) == 0) && path) {
            std::ofstream out(path, std::ios::binary);
            out << (l == "codes" ? std::string("<codes/>") : l.substr(6));
            return 1;
        }
    return 0;
}

}  // extern "C"

VELMORA_CONNECTOR_EXPORT const char* ConnectorVersion(void)
{
    return "1.0.0.1";
}

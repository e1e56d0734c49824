// The connector of the demonstration distributors: it sends each order part over HTTP to the
// distributors' order script of the platform server the pharmacy uses ("$SERVER$", host or
// host:port), POST /distrib/send_order.php?distrib_code=CODE, and registers the part under the
// number the script answers.
//
// The body is Windows-1251 text, one "name=value" per line (CR LF): distrib, client, point,
// price, comment, then one "line=" per order line with code, trade name, producer, quantity
// and price separated by TAB. The script answers the registered number (a positive integer)
// or a text saying why it refused the part.
#include "velmora_connector.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> g_params;
std::string g_head;
std::string g_lines;
int g_lineCount = 0;
std::string g_error;

// A UTF-8 text of this file as Windows-1251 bytes (the program reads error texts so).
std::string cp1251(const char* utf8)
{
    iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string in(utf8);
    std::string out(in.size() * 2 + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t left = in.size();
    size_t room = out.size();
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return utf8;
    out.resize(out.size() - room);
    return out;
}

std::string param(const char* name)
{
    const auto it = g_params.find(name);
    return it == g_params.end() ? std::string() : it->second;
}

// Blanks for the separators of the body, so that a text cannot start a line of its own.
std::string field(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return s;
}

// Splits "host" or "host:port" (port 80 by default).
void splitServer(const std::string& server, std::string& host, std::string& port)
{
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos) {
        host = server;
        port = "80";
    } else {
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
}

// A connected socket to the server (-1 when it cannot be reached); reads and writes time out
// after 15 seconds.
int connectTo(const std::string& server)
{
    std::string host, port;
    splitServer(server, host, port);
    if (host.empty())
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0)
            continue;
        timeval tv{15, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Posts the body; the reply's status and body. False when the server could not be reached.
bool post(const std::string& server, const std::string& target, const std::string& body, int& status,
          std::string& reply)
{
    const int fd = connectTo(server);
    if (fd < 0)
        return false;
    std::string request = "POST " + target + " HTTP/1.0\r\nHost: " + server +
                          "\r\nContent-Type: text/plain; charset=windows-1251\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::string answer;
    if (sendAll(fd, request)) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, size_t(n));
    }
    close(fd);
    const size_t end = answer.find("\r\n\r\n");
    if (answer.compare(0, 5, "HTTP/") != 0 || end == std::string::npos)
        return false;
    const size_t blank = answer.find(' ');
    status = std::atoi(answer.c_str() + blank + 1);
    reply = answer.substr(end + 4);
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n' || reply.back() == ' '))
        reply.pop_back();
    return true;
}

} // namespace

extern "C" {

int32_t NewOrder(int32_t orderNumber, VelmoraFileTime now, const char* idClient, const char* pharmacyName,
                 const char* codePoint, const char* addressPoint, const char* idPrice, const char* namePriceList,
                 VelmoraFileTime lastPriceDateTime, VelmoraFileTime now2)
{
    (void)orderNumber; (void)now; (void)lastPriceDateTime; (void)now2;
    g_params.clear();
    g_lines.clear();
    g_lineCount = 0;
    g_error.clear();
    g_head = "client=" + field(idClient) + "\r\npharmacy=" + field(pharmacyName) + "\r\npoint=" + field(codePoint) +
             "\r\naddress=" + field(addressPoint) + "\r\nprice=" + field(idPrice) + " " + field(namePriceList) + "\r\n";
    return 0;
}

int32_t AddParameter(const char* name, const char* value)
{
    if (name)
        g_params[name] = value ? value : "";
    return 0;
}

int32_t AddComment(const char* text)
{
    g_head += "comment=" + field(text) + "\r\n";
    return 0;
}

int32_t AddLineOrder(const char* codeDistrib, const char* tradeName, const char* fabrName, int32_t quantity,
                     double price)
{
    char number[64];
    std::snprintf(number, sizeof number, "%d\t%.2f", quantity, price);
    g_lines += "line=" + field(codeDistrib) + "\t" + field(tradeName) + "\t" + field(fabrName) + "\t" + number + "\r\n";
    ++g_lineCount;
    return 0;
}

uint8_t CheckConnectToServer(int32_t mode)
{
    (void)mode;
    const int fd = connectTo(param("$SERVER$"));
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int32_t SendOrderToDistrib(void)
{
    const std::string server = param("$SERVER$");
    const std::string code = param("$CODE_DISTRIB$");
    const std::string body = "distrib=" + code + "\r\n" + g_head + g_lines;
    int status = 0;
    std::string reply;
    if (server.empty()) {
        g_error = cp1251("Не задан адрес сервера для отправки заказа.");
        return 0;
    }
    if (!post(server, "/distrib/send_order.php?distrib_code=" + code, body, status, reply)) {
        g_error = cp1251("Нет связи с сервером поставщика ") + server;
        return 0;
    }
    char* end = nullptr;
    const long number = std::strtol(reply.c_str(), &end, 10);
    if (status != 200 || reply.empty() || *end != '\0' || number <= 0) {
        g_error = cp1251("Поставщик не принял заказ: ") + (reply.empty() ? std::to_string(status) : reply);
        return 0;
    }
    g_error.clear();
    return int32_t(number);
}

const char* GetLastErrorStr(void)
{
    return g_error.c_str();
}

int32_t SendDataToSelf(void)
{
    return 0;
}

uint8_t GetPointCodes(const char* path)
{
    (void)path;
    return 0;
}

} // extern "C"

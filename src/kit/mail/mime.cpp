// GMime (through GLib) names struct members "signals": it must come before Qt defines that word.
#include <gmime/gmime.h>

#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <QRegularExpression>
#include <QUrl>

#include <mutex>
#include <optional>
#include <vector>

namespace kit::mail {

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

QString fromUtf8(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

GMimeParserOptions* parserOptions()
{
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* fallback[] = {"utf-8", "windows-1251", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    return o;
}

// --- RFC 2047 words read word by word ----------------------------------------------------------
//
// GMime joins the text of adjacent encoded words of one charset before it decodes them, so that a
// character split between two words comes out whole; but a base64 word that ends in padding
// ("...IA==") then stops the decoding there, and the following words of a folded subject or name
// are lost ("Заявка на" of "Заявка на поставку лекарств"). The header block is therefore read
// here first: each run of adjacent encoded words is decoded word by word (bytes of neighbouring
// words of one charset joined before the charset is applied, which keeps a split character
// whole), and the run is written back as one UTF-8 word, which GMime reads as it is.

// The bytes an encoded word carries; nothing when it is no well-formed word.
std::optional<QByteArray> wordBytes(char encoding, const QByteArray& text)
{
    if (encoding == 'B' || encoding == 'b') {
        const auto r = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return std::nullopt;
        return r.decoded;
    }
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size()) {
            bool ok = false;
            const int v = text.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += char(v);
            i += 2;
        } else if (c == '=') {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

// Bytes of a charset as UTF-8; nothing when the charset is unknown or the bytes are not of it.
std::optional<QByteArray> toUtf8(const QByteArray& charset, const QByteArray& bytes)
{
    QByteArray name = charset;
    if (const qsizetype star = name.indexOf('*'); star >= 0)   // RFC 2231 language
        name.truncate(star);
    gsize written = 0;
    GError* error = nullptr;
    gchar* out = g_convert(bytes.constData(), gssize(bytes.size()), "UTF-8", name.constData(), nullptr, &written, &error);
    if (!out) {
        if (error)
            g_error_free(error);
        return std::nullopt;
    }
    QByteArray r(out, qsizetype(written));
    g_free(out);
    return r;
}

QByteArray oneWordPerRun(const QByteArray& value)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]+)\\?([BbQq])\\?([^?\\s]*)\\?="));
    const QString text = QString::fromLatin1(value);
    QByteArray out;
    qsizetype done = 0;
    auto it = word.globalMatch(text);
    struct Word {
        qsizetype start, end;
        QByteArray charset;
        std::optional<QByteArray> bytes;
    };
    std::vector<Word> run;
    auto flush = [&](qsizetype upTo) {
        if (run.empty())
            return;
        if (run.size() > 1) {
            QByteArray utf8;
            bool ok = true;
            for (size_t i = 0; i < run.size() && ok;) {
                QByteArray bytes;
                size_t j = i;
                for (; j < run.size() && run[j].charset.compare(run[i].charset, Qt::CaseInsensitive) == 0; ++j) {
                    ok = ok && run[j].bytes.has_value();
                    if (ok)
                        bytes += *run[j].bytes;
                }
                const auto converted = ok ? toUtf8(run[i].charset, bytes) : std::nullopt;
                ok = converted.has_value();
                if (ok)
                    utf8 += *converted;
                i = j;
            }
            if (ok) {
                out += value.mid(done, run.front().start - done);
                out += "=?UTF-8?B?" + utf8.toBase64() + "?=";
                done = run.back().end;
            }
        }
        run.clear();
        (void)upTo;
    };
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        // Only white space (folding included) between two words joins them into one run.
        if (!run.empty()) {
            const QString between = text.mid(run.back().end, start - run.back().end);
            bool blank = true;
            for (QChar c : between)
                blank = blank && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n');
            if (!blank)
                flush(start);
        }
        run.push_back({start, m.capturedEnd(), m.captured(1).toLatin1(),
                       wordBytes(m.captured(2).at(0).toLatin1(), m.captured(3).toLatin1())});
    }
    flush(text.size());
    out += value.mid(done);
    return out;
}

// The letter with each header's runs of encoded words made one word (the body untouched).
QByteArray normalizeHeaderWords(const QByteArray& raw)
{
    qsizetype end = raw.indexOf("\r\n\r\n");
    const qsizetype lfEnd = raw.indexOf("\n\n");
    if (end < 0 || (lfEnd >= 0 && lfEnd < end))
        end = lfEnd;
    const QByteArray head = end < 0 ? raw : raw.left(end);
    if (!head.contains("=?"))
        return raw;
    // Logical headers: a line and its continuation lines (beginning with a blank or a tab).
    QByteArray out;
    qsizetype at = 0;
    while (at < head.size()) {
        qsizetype stop = at;
        for (;;) {
            const qsizetype nl = head.indexOf('\n', stop);
            if (nl < 0) {
                stop = head.size();
                break;
            }
            stop = nl + 1;
            if (stop >= head.size() || (head[stop] != ' ' && head[stop] != '\t'))
                break;
        }
        out += oneWordPerRun(head.mid(at, stop - at));
        at = stop;
    }
    return end < 0 ? out : out + raw.mid(end);
}

GMimeMessage* parse(const QByteArray& raw0, GMimeParserOptions* opts)
{
    initGMime();
    const QByteArray raw = normalizeHeaderWords(raw0);
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, opts);
    g_object_unref(parser);
    return msg;
}

QStringList addressList(InternetAddressList* list)
{
    QStringList out;
    if (!list)
        return out;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        char* s = internet_address_to_string(a, nullptr, FALSE);
        out << fromUtf8(s);
        g_free(s);
    }
    return out;
}

QByteArray contentBytes(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray out(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(mem);
    return out;
}

void readHeaders(GMimeMessage* msg, LetterHeaders& h)
{
    h.messageId = fromUtf8(g_mime_message_get_message_id(msg));
    h.from = addressList(g_mime_message_get_from(msg)).join(QStringLiteral(", "));
    h.replyTo = addressList(g_mime_message_get_reply_to(msg)).join(QStringLiteral(", "));
    h.to = addressList(g_mime_message_get_to(msg));
    h.cc = addressList(g_mime_message_get_cc(msg));
    h.subject = fromUtf8(g_mime_message_get_subject(msg));
    if (GDateTime* d = g_mime_message_get_date(msg)) {
        h.date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(d)).toLocalTime();
    }
}

struct Walk {
    Letter* letter;
    GMimePart* plain = nullptr;
    GMimePart* html = nullptr;
};

void visit(GMimeObject*, GMimeObject* part, gpointer user)
{
    auto* w = static_cast<Walk*>(user);
    if (!GMIME_IS_PART(part))
        return;   // containers and attached messages as such are not shown
    GMimePart* p = GMIME_PART(part);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* filename = g_mime_part_get_filename(p);
    const bool isText = type && g_mime_content_type_is_type(type, "text", "*");
    if (!filename && isText && !g_mime_part_is_attachment(p)) {
        if (g_mime_content_type_is_type(type, "text", "html")) {
            if (!w->html)
                w->html = p;
        } else if (!w->plain) {
            w->plain = p;
        }
        return;
    }
    Attachment a;
    a.fileName = fromUtf8(filename);
    if (a.fileName.isEmpty())
        a.fileName = fromUtf8(g_mime_object_get_content_type_parameter(part, "name"));
    a.data = contentBytes(p);
    w->letter->attachments << a;
}

void addAddresses(InternetAddressList* list, const QString& text)
{
    const QByteArray utf8 = text.trimmed().toUtf8();
    if (utf8.isEmpty())
        return;
    if (InternetAddressList* parsed = internet_address_list_parse(nullptr, utf8.constData())) {
        const int n = internet_address_list_length(parsed);
        // Names are written as UTF-8 words: every character a name may hold has its bytes.
        for (int i = 0; i < n; ++i) {
            InternetAddress* a = internet_address_list_get_address(parsed, i);
            internet_address_set_charset(a, "utf-8");
            // A "mailbox" that is only a name ("Аптека") would be written as raw 8-bit text: it
            // becomes the name of an empty address, written as an encoded word.
            if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
                const QByteArray addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
                bool ascii = true;
                for (char ch : addr)
                    ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
                const char* name = internet_address_get_name(a);
                if (!ascii && (!name || !*name)) {
                    internet_address_set_name(a, addr.constData());
                    internet_address_mailbox_set_addr(INTERNET_ADDRESS_MAILBOX(a), "");
                }
            }
        }
        if (n > 0) {
            internet_address_list_append(list, parsed);
            g_object_unref(parsed);
            return;
        }
        g_object_unref(parsed);
    }
    // Not an address list at all: kept as the one mailbox it names.
    InternetAddress* a = internet_address_mailbox_new(nullptr, utf8.constData());
    internet_address_list_add(list, a);
    g_object_unref(a);
}

// The domain of the sender's mailbox for the Message-ID: letters, digits, '-' and '.' only (an
// international domain in its ASCII form), "apteka1" when there is none.
QByteArray messageIdDomain(InternetAddressList* from)
{
    QByteArray domain;
    if (from && internet_address_list_length(from) > 0) {
        InternetAddress* a = internet_address_list_get_address(from, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const QString addr = fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
            const qsizetype at = addr.lastIndexOf(QLatin1Char('@'));
            if (at >= 0)
                domain = QUrl::toAce(addr.mid(at + 1).trimmed());
        }
    }
    static const QRegularExpression good(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    if (domain.isEmpty() || !good.match(QString::fromLatin1(domain)).hasMatch())
        domain = "apteka1";
    return domain;
}

} // namespace

bool parseHeaders(const QByteArray& raw, LetterHeaders& out)
{
    GMimeParserOptions* opts = parserOptions();
    QByteArray block = raw;
    // A header block alone still needs its blank line to be a message.
    if (!block.contains("\r\n\r\n") && !block.contains("\n\n"))
        block += "\r\n\r\n";
    GMimeMessage* msg = parse(block, opts);
    g_mime_parser_options_free(opts);
    if (!msg)
        return false;
    out = {};
    readHeaders(msg, out);
    g_object_unref(msg);
    return true;
}

bool parseLetter(const QByteArray& raw, Letter& out)
{
    GMimeParserOptions* opts = parserOptions();
    GMimeMessage* msg = parse(raw, opts);
    g_mime_parser_options_free(opts);
    if (!msg)
        return false;
    out = {};
    readHeaders(msg, out.headers);
    Walk w{&out};
    if (GMimeObject* body = g_mime_message_get_mime_part(msg)) {
        if (GMIME_IS_PART(body))
            visit(nullptr, body, &w);
        else
            g_mime_message_foreach(msg, &visit, &w);
    }
    if (GMimePart* text = w.plain ? w.plain : w.html) {
        out.body = contentBytes(text);
        out.bodyIsHtml = !w.plain;
        out.bodyCharset = fromUtf8(g_mime_object_get_content_type_parameter(GMIME_OBJECT(text), "charset"));
    }
    g_object_unref(msg);
    return true;
}

ComposedLetter composeLetter(const NewLetter& letter)
{
    initGMime();
    GMimeMessage* msg = g_mime_message_new(TRUE);
    // Each field may hold a list with display names ("Отдел <a1@x.local>, b2@y.local"): parsed
    // into addresses, whose names GMime writes as RFC 2047 words.
    addAddresses(g_mime_message_get_from(msg), letter.from);
    for (const QString& to : letter.to)
        addAddresses(g_mime_message_get_to(msg), to);
    // What Windows-1251 cannot write becomes '?', so the text is the same wherever it is read.
    const QString subject = kit::decode(kit::Codepage::Windows1251,
                                        kit::encodeLenient(kit::Codepage::Windows1251, letter.subject).bytes);
    g_mime_message_set_subject(msg, subject.toUtf8().constData(), "windows-1251");
    const QDateTime when = letter.date.isValid() ? letter.date : QDateTime::currentDateTime();
    GDateTime* date = g_date_time_new_from_unix_local(when.toSecsSinceEpoch());
    g_mime_message_set_date(msg, date);
    g_date_time_unref(date);
    const QByteArray domain = messageIdDomain(g_mime_message_get_from(msg));
    char* id = g_mime_utils_generate_message_id(domain.constData());
    g_mime_message_set_message_id(msg, id);
    ComposedLetter out;
    out.messageId = QString::fromUtf8(id);
    g_free(id);

    auto makePart = [](const char* type, const char* subtype, const QByteArray& data) {
        GMimePart* part = g_mime_part_new_with_type(type, subtype);
        GMimeStream* s = g_mime_stream_mem_new_with_buffer(data.constData(), size_t(data.size()));
        GMimeDataWrapper* w = g_mime_data_wrapper_new_with_stream(s, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, w);
        g_object_unref(w);
        g_object_unref(s);
        return part;
    };
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    {
        QByteArray text = kit::encodeLenient(kit::Codepage::Windows1251, letter.text).bytes;
        text.replace("\r\n", "\n");
        text.replace('\n', "\r\n");
        GMimePart* part = makePart("text", "plain", text);
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "windows-1251");
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    for (const Attachment& a : letter.attachments) {
        GMimePart* part = makePart("application", "octet-stream", a.data);
        g_mime_part_set_filename(part, a.fileName.toUtf8().constData());
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    g_mime_message_set_mime_part(msg, GMIME_OBJECT(mixed));
    g_object_unref(mixed);
    g_mime_object_encode(GMIME_OBJECT(msg), GMIME_ENCODING_CONSTRAINT_7BIT);

    GMimeFormatOptions* fo = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(fo, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), fo, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    out.data = QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(mem);
    g_mime_format_options_free(fo);
    g_object_unref(msg);
    return out;
}

QString mailbox(const QString& name, const QString& address)
{
    const QString n = name.trimmed();
    const QString a = address.trimmed();
    if (n.isEmpty())
        return a;
    static const QRegularExpression special(QStringLiteral("[()<>\\[\\]:;@\\\\,.\"]"));
    QString shown = n;
    if (special.match(n).hasMatch()) {
        shown.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        shown.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        shown = QLatin1Char('"') + shown + QLatin1Char('"');
    }
    return shown + QStringLiteral(" <") + a + QLatin1Char('>');
}

QByteArray toSevenBit(const QByteArray& raw)
{
    GMimeParserOptions* opts = parserOptions();
    GMimeMessage* msg = parse(raw, opts);
    g_mime_parser_options_free(opts);
    if (!msg)
        return raw;
    g_mime_object_encode(GMIME_OBJECT(msg), GMIME_ENCODING_CONSTRAINT_7BIT);
    GMimeFormatOptions* fo = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(fo, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), fo, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    QByteArray out(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(mem);
    g_mime_format_options_free(fo);
    g_object_unref(msg);
    return out;
}

QString safeFileName(const QString& name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    s = s.section(QLatin1Char('/'), -1);
    QString clean;
    for (QChar c : s)
        if (c.unicode() >= 0x20 && c != QChar(0x7F) && c != QLatin1Char(':'))
            clean += c;
    clean = clean.trimmed();
    while (clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    clean = clean.trimmed();
    if (clean.isEmpty())
        clean = QStringLiteral("attachment");
    return clean;
}

} // namespace kit::mail

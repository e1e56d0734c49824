// GMime (through GLib) names struct members "signals": it must come before Qt defines that word.
#include <gmime/gmime.h>

#include "kit/mail/mime.h"
#include "kit/text/codepage.h"

#include <mutex>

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

GMimeMessage* parse(const QByteArray& raw, GMimeParserOptions* opts)
{
    initGMime();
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
    const QByteArray from = letter.from.trimmed().toUtf8();
    g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, nullptr, from.constData());
    for (const QString& to : letter.to)
        g_mime_message_add_mailbox(msg, GMIME_ADDRESS_TYPE_TO, nullptr, to.trimmed().toUtf8().constData());
    // What Windows-1251 cannot write becomes '?', so the text is the same wherever it is read.
    const QString subject = kit::decode(kit::Codepage::Windows1251,
                                        kit::encodeLenient(kit::Codepage::Windows1251, letter.subject).bytes);
    g_mime_message_set_subject(msg, subject.toUtf8().constData(), "windows-1251");
    const QDateTime when = letter.date.isValid() ? letter.date : QDateTime::currentDateTime();
    GDateTime* date = g_date_time_new_from_unix_local(when.toSecsSinceEpoch());
    g_mime_message_set_date(msg, date);
    g_date_time_unref(date);
    const int at = letter.from.indexOf(QLatin1Char('@'));
    const QByteArray domain = at >= 0 ? letter.from.mid(at + 1).trimmed().toUtf8() : QByteArray("apteka1");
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

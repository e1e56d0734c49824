#include "ordering/PriceNameIndex.h"

#include "kit/fb/database.h"
#include "kit/text/letter_case.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <climits>

namespace {

// More names than this in one fetch and the statement would outgrow the database's list of
// values; such a search runs the statement alone.
constexpr int kMaxIdsPerFetch = 1400;

QString rightTrimmed(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return n == s.size() ? s : s.left(n);
}

// Every character of Windows-1251 that is not a control character, once.
QString codePageLetters()
{
    QString out;
    QStringDecoder dec("windows-1251");
    QStringEncoder enc("windows-1251");
    for (int b = 0x21; b <= 0xFF; ++b) {
        const QByteArray one(1, char(b));
        const QString c = dec.decode(one);
        if (c.size() != 1 || c.at(0) == QChar::ReplacementCharacter || c.at(0).unicode() < 0x20
            || (c.at(0).unicode() >= 0x80 && c.at(0).unicode() < 0xA0))
            continue;
        if (QByteArray(enc.encode(c)) != one)
            continue;
        out += c;
    }
    return out;
}

} // namespace

void PriceNameIndex::clear()
{
    m_built = false;
    m_names.clear();
    m_mnns.clear();
    m_upper.clear();
}

QString PriceNameIndex::fold(QStringView text) const
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'a' && c <= u'z')
            d[i] = QChar(char16_t(c - 32));
        else if (c < 0x80)
            d[i] = QChar(c);
        else
            d[i] = QChar(m_upper.value(c, c));
    }
    return out;
}

void PriceNameIndex::rebuild(kit::fb::Transaction& tr)
{
    clear();
    // The letter cases as the database itself maps them (CONTAINING compares upper cases and
    // the name order compares lower cases), so that the index agrees with it letter for letter.
    const QString letters = codePageLetters();
    QHash<char16_t, char16_t> lower;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
                                         "SELECT UPPER(CAST(:S AS VARCHAR(300) CHARACTER SET WIN1251)), "
                                         "LOWER(CAST(:S AS VARCHAR(300) CHARACTER SET WIN1251)) FROM RDB$DATABASE"),
                                 {{QStringLiteral("S"), letters}});
        QString up, low;
        if (ds->next()) {
            up = ds->field(0).asString();
            low = ds->field(1).asString();
        }
        if (up.size() != letters.size() || low.size() != letters.size()) {
            up = kit::toUpper(letters);
            low = kit::toLower(letters);
        }
        for (qsizetype i = 0; i < letters.size(); ++i) {
            if (up[i] != letters[i])
                m_upper.insert(letters[i].unicode(), up[i].unicode());
            if (low[i] != letters[i])
                lower.insert(letters[i].unicode(), low[i].unicode());
        }
    }
    auto lowered = [&lower](const QString& s) {
        QString out = s;
        for (QChar& c : out)
            c = QChar(lower.value(c.unicode(), c.unicode()));
        return out;
    };

    // Names in the database's LOWER(TRADE_NAME) order; names equal in lower case share a place.
    QHash<QString, int> byText;
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT TRADE_NAME, TRADE_NAME_ID, DISTRIB_ID, COUNT(*) FROM TBL_PRICE_CROSS "
            "WHERE CHAR_LENGTH(TRADE_NAME) > 1 "
            "GROUP BY TRADE_NAME, TRADE_NAME_ID, DISTRIB_ID ORDER BY LOWER(TRADE_NAME)"));
        QString lastLower;
        int group = -1;
        while (ds->next()) {
            const QString text = rightTrimmed(ds->field(0).asString());
            const QString low = lowered(text);
            if (group < 0 || low != lastLower) {
                ++group;
                lastLower = low;
            }
            auto it = byText.find(text);
            int index;
            if (it == byText.end()) {
                index = int(m_names.size());
                byText.insert(text, index);
                Name n;
                n.text = text;
                n.folded = fold(text);
                n.group = group;
                m_names.push_back(std::move(n));
            } else {
                index = it.value();
            }
            Name& n = m_names[size_t(index)];
            const bool nullId = ds->field(1).isNull();
            n.nullId = n.nullId || nullId;
            n.offers.push_back({nullId ? PriceSearchNullId : ds->field(1).asInt(),
                                ds->field(2).isNull() ? INT_MIN : ds->field(2).asInt(), ds->field(3).asInt()});
        }
    }
    // International names and the trade names that carry them.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT MNN, TRADE_NAME FROM TBL_PRICE_CROSS WHERE MNN IS NOT NULL AND CHAR_LENGTH(TRADE_NAME) > 1 "
            "GROUP BY MNN, TRADE_NAME"));
        QHash<QString, int> byMnn;
        while (ds->next()) {
            const auto name = byText.constFind(rightTrimmed(ds->field(1).asString()));
            if (name == byText.constEnd())
                continue;
            const QString folded = fold(ds->field(0).asString());
            auto it = byMnn.find(folded);
            if (it == byMnn.end()) {
                it = byMnn.insert(folded, int(m_mnns.size()));
                m_mnns.push_back({folded, {}});
            }
            std::vector<int>& names = m_mnns[size_t(it.value())].names;
            if (names.empty() || names.back() != name.value())
                names.push_back(name.value());
        }
        for (Mnn& m : m_mnns) {
            std::sort(m.names.begin(), m.names.end());
            m.names.erase(std::unique(m.names.begin(), m.names.end()), m.names.end());
        }
    }
    m_built = true;
}

std::size_t PriceNameIndex::memoryBytes() const
{
    std::size_t b = sizeof(*this) + m_names.capacity() * sizeof(Name) + m_mnns.capacity() * sizeof(Mnn);
    for (const Name& n : m_names)
        b += std::size_t(n.text.capacity() + n.folded.capacity()) * sizeof(QChar) + n.offers.capacity() * sizeof(Offers);
    for (const Mnn& m : m_mnns)
        b += std::size_t(m.folded.capacity()) * sizeof(QChar) + m.names.capacity() * sizeof(int);
    b += std::size_t(m_upper.capacity()) * (2 * sizeof(char16_t) + sizeof(void*));
    return b;
}

std::vector<int> PriceNameIndex::candidates(const PriceSearchRequest& r, bool& all) const
{
    std::vector<int> out;
    all = false;
    if (r.byTradeName) {
        const QStringList words = PriceSearchWords(r.text);
        if (words.isEmpty())
            all = true;
        std::vector<QString> folded;
        for (const QString& w : words)
            folded.push_back(fold(w));
        for (size_t i = 0; i < m_names.size(); ++i) {
            const QString& f = m_names[i].folded;
            if (std::all_of(folded.begin(), folded.end(), [&f](const QString& w) { return f.contains(w); }))
                out.push_back(int(i));
        }
        return out;
    }
    const QString t = r.text.trimmed();
    if (t.isEmpty()) {
        all = true;
        for (size_t i = 0; i < m_names.size(); ++i)
            out.push_back(int(i));
        return out;
    }
    const QString f = fold(t);
    std::vector<char> hit(m_names.size(), 0);
    for (const Mnn& m : m_mnns)
        if (m.folded.contains(f))
            for (int n : m.names)
                hit[size_t(n)] = 1;
    for (size_t i = 0; i < hit.size(); ++i)
        if (hit[i])
            out.push_back(int(i));
    return out;
}

QStringList PriceNameIndex::matchingNames(const QString& text, bool byTradeName) const
{
    PriceSearchRequest r;
    r.text = text;
    r.byTradeName = byTradeName;
    bool all = false;
    QStringList out;
    for (int i : candidates(r, all))
        out << m_names[size_t(i)].text;
    return out;
}

int PriceNameIndex::rowsInWindow(const Name& n, const PriceSearchRequest& r) const
{
    int sum = 0;
    for (const Offers& o : n.offers) {
        bool in;
        if (r.distribId > 0)
            in = o.distribId == r.distribId;
        else
            in = o.distribId == 0
                || std::find(r.groupDistribs.begin(), r.groupDistribs.end(), o.distribId) != r.groupDistribs.end();
        if (in)
            sum += o.count;
    }
    return sum;
}

PriceSearchRows PriceNameIndex::search(const PriceSearchRequest& request, const QueryRunner& run) const
{
    m_lastStatements = 0;
    const int want = request.maxRows > 0 ? request.maxRows : PriceSearchMaxRows;
    if (!m_built) {
        ++m_lastStatements;
        return run(BuildPriceSearch(request), want);
    }
    bool all = false;
    std::vector<int> names = candidates(request, all);
    // Names without a row in the window's distributors cannot give rows.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](int i) { return rowsInWindow(m_names[size_t(i)], request) == 0; }),
                names.end());
    if (PriceSortField(request.sortField) == QLatin1String("TRADE_NAME"))
        return walkInNameOrder(request, std::move(names), run);
    return fetchRestricted(request, names, run);
}

PriceSearchRows PriceNameIndex::fetchRestricted(const PriceSearchRequest& r, const std::vector<int>& names,
                                                const QueryRunner& run) const
{
    const int want = r.maxRows > 0 ? r.maxRows : PriceSearchMaxRows;
    QSet<int> ids;
    for (int i : names)
        for (const Offers& o : m_names[size_t(i)].offers)
            ids.insert(o.tradeNameId);
    ++m_lastStatements;
    if (ids.size() > kMaxIdsPerFetch)
        return run(BuildPriceSearch(r), want);
    PriceSearchRequest q = r;
    q.restrictNames = true;
    q.tradeNameIds.assign(ids.begin(), ids.end());
    std::sort(q.tradeNameIds.begin(), q.tradeNameIds.end());
    return run(BuildPriceSearch(q), want);
}

PriceSearchRows PriceNameIndex::walkInNameOrder(const PriceSearchRequest& r, std::vector<int> names,
                                                const QueryRunner& run) const
{
    const int want = r.maxRows > 0 ? r.maxRows : PriceSearchMaxRows;
    const bool desc = r.direction == 2;
    // The statement's first key: 1 for a name whose upper case starts with the text.
    const QString t = r.text.trimmed().toUpper();
    auto rank = [&](int i) { return t.isEmpty() || m_names[size_t(i)].folded.startsWith(t) ? 1 : 2; };
    struct Key {
        int rank, group;
        bool operator==(const Key&) const = default;
    };
    std::vector<std::pair<Key, int>> order;
    order.reserve(names.size());
    for (int i : names)
        order.push_back({{rank(i), m_names[size_t(i)].group}, i});
    std::sort(order.begin(), order.end(), [desc](const auto& a, const auto& b) {
        const auto ka = std::pair(a.first.rank, a.first.group);
        const auto kb = std::pair(b.first.rank, b.first.group);
        return desc ? kb < ka : ka < kb;
    });

    PriceSearchRows out;
    bool haveFields = false;
    size_t pos = 0;
    long long factor = 1;
    while (pos < order.size() && int(out.rows.size()) < want) {
        // Whole places of the order only: rows of names sharing a place interleave.
        const long long target = (want - int(out.rows.size())) * factor;
        long long chunkRows = 0;
        QSet<int> ids;
        QSet<QString> texts;
        const size_t first = pos;
        while (pos < order.size()) {
            if (pos > first && !(order[pos].first == order[pos - 1].first)
                && (chunkRows >= target || ids.size() >= kMaxIdsPerFetch / 2))
                break;
            const Name& n = m_names[size_t(order[pos].second)];
            chunkRows += rowsInWindow(n, r);
            for (const Offers& o : n.offers)
                ids.insert(o.tradeNameId);
            texts.insert(n.text);
            ++pos;
        }
        if (ids.size() > kMaxIdsPerFetch) {
            m_lastStatements = 1;
            return run(BuildPriceSearch(r), want);
        }
        PriceSearchRequest q = r;
        q.restrictNames = true;
        q.tradeNameIds.assign(ids.begin(), ids.end());
        std::sort(q.tradeNameIds.begin(), q.tradeNameIds.end());
        q.maxRows = INT_MAX;
        ++m_lastStatements;
        PriceSearchRows part = run(BuildPriceSearch(q), -1);
        if (!haveFields) {
            out.fields = part.fields;
            haveFields = true;
        }
        const int tn = int(part.fields.indexOf(QStringLiteral("TRADE_NAME")));
        for (auto& row : part.rows) {
            if (int(out.rows.size()) >= want)
                break;
            // A name id may carry other names too (a catalogue name beside the dictionary's):
            // those rows belong to their own place in the order.
            if (tn >= 0 && !texts.contains(rightTrimmed(row[size_t(tn)].asString())))
                continue;
            out.rows.push_back(std::move(row));
        }
        factor *= 4;
    }
    if (!haveFields) {
        PriceSearchRequest q = r;
        q.restrictNames = true;
        q.tradeNameIds.clear();
        ++m_lastStatements;
        out = run(BuildPriceSearch(q), want);
    }
    return out;
}

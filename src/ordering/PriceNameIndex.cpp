#include "ordering/PriceNameIndex.h"

#include "kit/fb/database.h"
#include "kit/text/decimal.h"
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
    m_lower.clear();
    m_byText.clear();
}

QByteArray PriceNameIndex::sortKey(const QString& text) const
{
    QString low = text;
    for (QChar& c : low)
        c = QChar(m_lower.value(c.unicode(), c.unicode()));
    QStringEncoder enc("windows-1251");
    return enc.encode(low);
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

namespace {

// Byte order of the database's WIN1251 texts: the shorter text is padded with blanks.
int comparePadded(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? uchar(a[i]) : uchar(' ');
        const unsigned char y = i < b.size() ? uchar(b[i]) : uchar(' ');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

void PriceNameIndex::rebuild(kit::fb::Transaction& tr)
{
    clear();
    // The letter cases as the database itself maps them (CONTAINING compares upper cases and
    // the name order compares lower cases), so that the index agrees with it letter for letter.
    const QString letters = codePageLetters();
    QHash<char16_t, char16_t>& lower = m_lower;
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

    readRows(tr, QStringLiteral("TBL_PRICE_CROSS C"), QString());
    finish();
}

void PriceNameIndex::update(kit::fb::Transaction& tr, const std::vector<int>& distribIds)
{
    if (!m_built) {
        rebuild(tr);
        return;
    }
    // The changed distributors' offers are read again; names left without offers stay listed
    // (a name without rows in the window is skipped by every search) and international names
    // keep their old links (the statement checks the MNN itself).
    for (Name& n : m_names)
        n.offers.erase(std::remove_if(n.offers.begin(), n.offers.end(),
                                      [&](const Offers& o) {
                                          return std::find(distribIds.begin(), distribIds.end(), o.distribId)
                                              != distribIds.end();
                                      }),
                       n.offers.end());
    if (distribIds.empty()) {
        finish();
        return;
    }
    QStringList ids;
    for (int id : distribIds)
        ids << QString::number(id);
    // Through the indexed distributor of the price lines to their consolidated rows: only the
    // changed distributors' rows are read, not the whole table.
    readRows(tr, QStringLiteral("TBL_PRICE_LISTS P JOIN TBL_PRICE_CROSS C ON C.ID = P.ID AND C.DISTRIB_ID = P.DISTRIB_ID"),
             QStringLiteral(" AND P.DISTRIB_ID IN (%1)").arg(ids.join(QLatin1Char(','))));
    finish();
}

void PriceNameIndex::readRows(kit::fb::Transaction& tr, const QString& from, const QString& andWhere)
{
    // Reading every row's text would cost more than the searches save, and grouping by the texts
    // themselves overflows the database's sort memory: the rows are grouped by small keys (name
    // id, distributor, hash and length of the text), and each group's text is read from its first
    // row by key in the same statement.
    QHash<QString, int>& byText = m_byText;
    auto nameOf = [&](const QString& stored) {
        const QString text = rightTrimmed(stored);
        auto it = byText.constFind(text);
        if (it != byText.constEnd())
            return it.value();
        const int index = int(m_names.size());
        byText.insert(text, index);
        Name n;
        n.text = text;
        n.folded = fold(text);
        m_names.push_back(std::move(n));
        return index;
    };
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT G.TN, G.D, G.N, X.TRADE_NAME FROM (SELECT C.TRADE_NAME_ID TN, C.DISTRIB_ID D, COUNT(*) N, "
            "MIN(C.ID) R FROM %1 WHERE CHAR_LENGTH(C.TRADE_NAME) > 1%2 "
            "GROUP BY C.TRADE_NAME_ID, C.DISTRIB_ID, HASH(C.TRADE_NAME), CHAR_LENGTH(C.TRADE_NAME)) G "
            "JOIN TBL_PRICE_CROSS X ON X.ID = G.R").arg(from, andWhere));
        while (ds->next()) {
            const int id = ds->field(0).isNull() ? PriceSearchNullId : ds->field(0).asInt();
            Name& n = m_names[size_t(nameOf(ds->field(3).asString()))];
            n.nullId = n.nullId || id == PriceSearchNullId;
            n.offers.push_back({id, ds->field(1).isNull() ? INT_MIN : ds->field(1).asInt(), ds->field(2).asInt()});
        }
    }

    // International names and the trade names that carry them, read the same way.
    {
        auto ds = kit::fb::query(tr, QStringLiteral(
            "SELECT X.MNN, X.TRADE_NAME FROM (SELECT MIN(C.ID) R FROM %1 "
            "WHERE C.MNN IS NOT NULL AND CHAR_LENGTH(C.TRADE_NAME) > 1%2 "
            "GROUP BY HASH(C.MNN), CHAR_LENGTH(C.MNN), C.TRADE_NAME_ID, HASH(C.TRADE_NAME), CHAR_LENGTH(C.TRADE_NAME)) G "
            "JOIN TBL_PRICE_CROSS X ON X.ID = G.R").arg(from, andWhere));
        QHash<QString, int> byMnn;
        for (size_t i = 0; i < m_mnns.size(); ++i)
            byMnn.insert(m_mnns[i].folded, int(i));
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
            m_mnns[size_t(it.value())].names.push_back(name.value());
        }
    }
}

void PriceNameIndex::finish()
{
    // The place of each name in the LOWER(TRADE_NAME) order: lower-case bytes of Windows-1251,
    // the shorter padded with blanks; names equal in that order share their place.
    {
        std::vector<QByteArray> keys(m_names.size());
        for (size_t i = 0; i < m_names.size(); ++i)
            keys[i] = sortKey(m_names[i].text);
        std::vector<int> order(m_names.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::sort(order.begin(), order.end(),
                  [&keys](int a, int b) { return comparePadded(keys[size_t(a)], keys[size_t(b)]) < 0; });
        int group = -1;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k == 0 || comparePadded(keys[size_t(order[k - 1])], keys[size_t(order[k])]) != 0)
                ++group;
            m_names[size_t(order[k])].group = group;
        }
    }

    for (Mnn& m : m_mnns) {
        std::sort(m.names.begin(), m.names.end());
        m.names.erase(std::unique(m.names.begin(), m.names.end()), m.names.end());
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
    b += std::size_t(m_upper.capacity() + m_lower.capacity()) * (2 * sizeof(char16_t) + sizeof(void*));
    b += std::size_t(m_byText.capacity()) * (sizeof(QString) + sizeof(int) + sizeof(void*));   // texts shared with the names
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
        if (!m_names[size_t(i)].offers.empty())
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
        // The rows of the chunk's names, fetched unsorted by name id and ordered here: the
        // statement's sort of wide rows costs more than the whole fetch.
        PriceSearchRequest q = r;
        q.restrictNames = true;
        q.tradeNameIds.assign(ids.begin(), ids.end());
        std::sort(q.tradeNameIds.begin(), q.tradeNameIds.end());
        q.unordered = true;
        ++m_lastStatements;
        PriceSearchRows part = run(BuildPriceSearch(q), -1);
        if (!haveFields) {
            out.fields = part.fields;
            haveFields = true;
        }
        const int cTrade = int(part.fields.indexOf(QStringLiteral("TRADE_NAME")));
        const int cRank = int(part.fields.indexOf(QStringLiteral("ORDER_FIRST")));
        const int cFabr = int(part.fields.indexOf(QStringLiteral("FABR_NAME")));
        const int cPrice = int(part.fields.indexOf(QStringLiteral("PRICE")));
        const int cId = int(part.fields.indexOf(QStringLiteral("ID")));
        struct Keyed {
            int rank, group;
            bool fabrNull;
            QByteArray fabr;
            kit::Decimal price;
            std::int64_t id;
            size_t row;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(part.rows.size());
        QHash<QString, QByteArray> fabrKeys;
        for (size_t i = 0; i < part.rows.size(); ++i) {
            const auto& row = part.rows[i];
            // A name id may carry other names too (a catalogue name beside the dictionary's):
            // those rows belong to their own place in the order.
            const QString text = rightTrimmed(row[size_t(cTrade)].asString());
            if (!texts.contains(text))
                continue;
            Keyed k;
            k.rank = row[size_t(cRank)].asInt();
            k.group = m_names[size_t(m_byText.value(text))].group;
            const kit::fb::Value& f = row[size_t(cFabr)];
            k.fabrNull = f.isNull();
            if (!k.fabrNull) {
                const QString fs = f.asString();
                auto it = fabrKeys.constFind(fs);
                if (it == fabrKeys.constEnd())
                    it = fabrKeys.insert(fs, sortKey(fs));
                k.fabr = it.value();
            }
            k.price = row[size_t(cPrice)].asDecimal();
            k.id = row[size_t(cId)].asInt64();
            k.row = i;
            keyed.push_back(std::move(k));
        }
        // The statement's order: rank, LOWER(TRADE_NAME), LOWER(FABR_NAME) (NULL first), PRICE,
        // ID; descending is the exact reverse.
        auto less = [](const Keyed& a, const Keyed& b) {
            if (a.rank != b.rank)
                return a.rank < b.rank;
            if (a.group != b.group)
                return a.group < b.group;
            if (a.fabrNull != b.fabrNull)
                return a.fabrNull;
            if (!a.fabrNull) {
                const int c = comparePadded(a.fabr, b.fabr);
                if (c != 0)
                    return c < 0;
            }
            if (a.price != b.price)
                return a.price < b.price;
            return a.id < b.id;
        };
        if (desc)
            std::sort(keyed.begin(), keyed.end(), [&less](const Keyed& a, const Keyed& b) { return less(b, a); });
        else
            std::sort(keyed.begin(), keyed.end(), less);
        for (const Keyed& k : keyed) {
            if (int(out.rows.size()) >= want)
                break;
            out.rows.push_back(std::move(part.rows[k.row]));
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

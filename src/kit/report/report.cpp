/*
 * Turns a loaded template and its datasets into prepared pages, and answers the expressions met on
 * the way. Report holds the state those expressions read: dataset cursors, page and line numbers,
 * and the aggregate range. prepare() copies the template into m_work, and Engine walks the copy's
 * bands, setting cursor and range before it prints a band and then asking Report for the values of
 * its objects. ReportScope leads the evaluator back to the same state. A value is thus right only
 * for the moment it is evaluated, so cursor and range must be set before the band is placed.
 */
#include "kit/report/report.h"

#include "kit/report/display_format.h"
#include "kit/report/ean13.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kit::report {

QString PreparedReport::pageText(int page) const
{
    QStringList parts;
    // The page number here counts from zero, unlike m_page, which starts at 1. A number outside
    // the prepared pages gives an empty text.
    if (page < 0 || page >= int(pages.size())) return {};
    for (const PreparedItem& i : pages[std::size_t(page)].items)
        if (!i.text.isEmpty()) parts << i.text;
    return parts.join(QLatin1Char('\n'));
}

// The names, fields and functions expressions see while this report is prepared.
class Report::ReportScope : public Scope {
public:
    explicit ReportScope(Report& r) : m_r(r) {}
    std::optional<QVariant> variable(const QString& name) override { return m_r.variableValue(name); }
    std::optional<QVariant> field(const QString& dataSet, const QString& field) override
    {
        // An unknown dataset or field gives nullopt rather than an exception, so each caller
        // decides: evaluateBracket throws, while variableValue goes on to the evaluator.
        DataSource* d = m_r.dataSet(dataSet);
        if (!d) return std::nullopt;
        const int c = d->fieldIndex(field);
        if (c < 0) return std::nullopt;
        // Cursors are keyed by the dataset's own name in upper case, not by the name asked for. A
        // lookup through a component name therefore reaches the same row. A dataset without a
        // cursor is read at row 0.
        const auto it = m_r.m_cursor.find(d->name().toUpper());
        return d->value(it == m_r.m_cursor.end() ? 0 : it->second, c);
    }
    std::optional<QVariant> call(const QString& name, const QList<QVariant>& args) override
    {
        if (!m_r.m_functions) return std::nullopt;
        return m_r.m_functions(name, args);
    }
    // The evaluator gets the working copy, so what a script changes lasts for one preparing and
    // never reaches m_template.
    ReportTemplate* templateObjects() override { return &m_r.m_work; }

private:
    Report& m_r;
};

Report::Report() : m_evaluator(std::make_shared<BasicEvaluator>()) {}
Report::~Report() = default;

// Only the template, its file name and the pages go. Datasets, evaluator and handlers stay for the
// next template.
void Report::clear()
{
    m_template = {};
    m_loaded = false;
    m_fileName.clear();
    m_prepared = {};
}

void Report::loadFromFile(const QString& fileName)
{
    clear();
    setTemplate(loadFr3(fileName));
    // Set last, because clear() empties the name and a load that throws must leave it empty.
    m_fileName = fileName;
}

void Report::loadFromXml(const QByteArray& xml, const QString& source)
{
    clear();
    setTemplate(parseFr3(xml, source));
    m_fileName = source;
}

void Report::setTemplate(ReportTemplate t)
{
    m_prepared = {};
    m_template = std::move(t);
    m_loaded = true;
}

void Report::addDataSet(std::shared_ptr<DataSource> data)
{
    if (!data) return;
    for (auto& d : m_data)
        if (d->name().compare(data->name(), Qt::CaseInsensitive) == 0) {
            // Replacing in place keeps the dataset's position, so firstDataSet() still answers
            // with the same slot. Raw pointers got earlier from dataSet() may dangle after this,
            // since the report gives up its share of the old object.
            d = std::move(data);
            return;
        }
    m_data.push_back(std::move(data));
}

DataSource* Report::dataSet(const QString& name) const
{
    const QString n = name.trimmed();
    for (const auto& d : m_data)
        if (d->name().compare(n, Qt::CaseInsensitive) == 0) return d.get();
    // A name that is no dataset's user name may be a component name from the template, which is
    // mapped to the user name and looked up again. An entry that maps to itself is not followed,
    // as it would recurse without end.
    const auto comp = m_template.datasetComponents.find(n);
    if (comp != m_template.datasetComponents.end() && comp.value() != n) return dataSet(comp.value());
    return nullptr;
}

DataSource* Report::firstDataSet() const
{
    return m_data.empty() ? nullptr : m_data.front().get();
}

void Report::setEvaluator(std::shared_ptr<Evaluator> evaluator)
{
    // Null brings BasicEvaluator back, so m_evaluator is never empty and the rest of the code uses
    // it unchecked.
    m_evaluator = evaluator ? std::move(evaluator) : std::make_shared<BasicEvaluator>();
}

namespace {

// Counts nested evaluations of template variables. With A defined as B and B as A, each lookup
// goes one level deeper; the 33rd throws instead of exhausting the stack.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth)
    {
        if (++d > 32) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // taken back here. Otherwise m_depth would stay too high for later lookups.
            --d;
            throw ReportError(QStringLiteral("Переменные отчета ссылаются друг на друга по кругу"));
        }
    }
    ~DepthGuard() { --d; }
};

// Splits a call's argument text at the commas outside quotes, brackets and <...>.
QStringList splitArgs(const QString& s)
{
    QStringList out;
    int depth = 0;
    bool quote = false, dquote = false;
    int start = 0;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('\'') && !dquote) quote = !quote;
        else if (c == QLatin1Char('"') && !quote) dquote = !dquote;
        else if (quote || dquote) continue;
        else if (c == QLatin1Char('(') || c == QLatin1Char('<') || c == QLatin1Char('[')) ++depth;
        else if (c == QLatin1Char(')') || c == QLatin1Char('>') || c == QLatin1Char(']')) --depth;
        else if (c == QLatin1Char(',') && depth == 0) {
            out << s.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    out << s.mid(start).trimmed();
    return out;
}

}  // namespace

// System names are tested first, so a template variable called Date or Page is not reached.
// Template variables come from m_template, not from the working copy, and one with a blank value
// is passed over so that a handler can supply it.
std::optional<QVariant> Report::variableValue(const QString& name)
{
    const QString n = name.trimmed();
    if (n == QLatin1String("Page#") || n.compare(QLatin1String("Page"), Qt::CaseInsensitive) == 0) return m_page;
    if (n == QLatin1String("TotalPages#") || n.compare(QLatin1String("TotalPages"), Qt::CaseInsensitive) == 0) return m_totalPages;
    if (n == QLatin1String("Line#") || n.compare(QLatin1String("Line"), Qt::CaseInsensitive) == 0) return m_line;
    if (n.compare(QLatin1String("Date"), Qt::CaseInsensitive) == 0) return m_now.date();
    if (n.compare(QLatin1String("Time"), Qt::CaseInsensitive) == 0) return m_now.time().toString(QStringLiteral("hh:mm:ss"));
    if (n.compare(QLatin1String("Now"), Qt::CaseInsensitive) == 0) return m_now;
    for (const auto& [vn, value] : m_template.variables) {
        if (vn.compare(n, Qt::CaseInsensitive) != 0 || value.trimmed().isEmpty()) continue;
        // Evaluating the value may come back into variableValue through the scope, so the guard
        // must live until the value is returned.
        DepthGuard g(m_depth);
        ReportScope scope(*this);
        const QString v = value.trimmed();
        static const QRegularExpression field(QStringLiteral(R"re(^<?\s*([^<>"]+?)\s*\.\s*"([^"]+)"\s*>?$)re"));
        const auto m = field.match(v);
        if (m.hasMatch())
            if (const auto f = scope.field(m.captured(1), m.captured(2))) return f;
        return m_evaluator->evaluate(v, scope);
    }
    for (const auto& h : m_variableHandlers)
        if (h)
            if (auto v = h(n)) return v;
    if (m_unknownAsName) return n;
    return std::nullopt;
}

namespace {
// Matches one field reference and nothing more, with or without the angle brackets. The part
// before the dot admits no quotes, so A."x" + B."y" does not match and goes to the evaluator as an
// expression.
const QRegularExpression& fieldRef()
{
    static const QRegularExpression re(QStringLiteral(R"re(^<?\s*([^<>"'\[\]]+?)\s*\.\s*"([^"]+)"\s*>?$)re"));
    return re;
}
const QRegularExpression& aggregate()
{
    static const QRegularExpression re(QStringLiteral(R"re(^(SUM|COUNT|AVG|MIN|MAX)\s*\((.*)\)$)re"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re;
}
const QRegularExpression& nameLike()
{
    static const QRegularExpression re(QStringLiteral(R"re(^[\p{L}\p{N}_#№ ]+$)re"));
    return re;
}
}  // namespace

namespace {

QVariant evaluateBracket(Report& r, const QString& expression, Scope& scope, Evaluator& ev,
                         const std::function<QVariant(const QString&, const QStringList&)>& aggregateOf)
{
    // The order of the tests matters: field, aggregate, plain name, then evaluator. A text that is
    // a field reference never falls through; if the field is missing, the error names it here.
    const QString e = expression.trimmed();
    if (e.isEmpty()) return {};
    if (const auto m = fieldRef().match(e); m.hasMatch()) {
        if (const auto v = scope.field(m.captured(1), m.captured(2))) return *v;
        throw ReportError(QStringLiteral("Нет поля %1.\"%2\"").arg(m.captured(1).trimmed(), m.captured(2)));
    }
    // An aggregate inside an aggregate's argument has no rows of its own to run over: the
    // evaluator takes it (and names it as unknown).
    if (aggregateOf)
        if (const auto m = aggregate().match(e); m.hasMatch()) return aggregateOf(m.captured(1).toUpper(), splitArgs(m.captured(2)));
    // Only texts of letters, digits, spaces and the signs _ # № are tried as variable names, and
    // one that nobody knows still goes to the evaluator. When unknown names stand for themselves,
    // variableValue answers them all and the evaluator is not asked.
    if (nameLike().match(e).hasMatch())
        if (const auto v = r.variableValue(e)) return *v;
    return ev.evaluate(e, scope);
}

}  // namespace

// SUM/COUNT/AVG/MIN/MAX(expression) over the rows of the range the band being printed closes.
QVariant Report::aggregate(const QString& fn, const QStringList& args)
{
    ReportScope scope(*this);
    const AggregateRange range = m_range;
    // A master band that repeats by a row count has no dataset, so there are no rows to read and
    // the result is zero.
    if (!range.data) return fn == QLatin1String("COUNT") ? QVariant(0) : QVariant(0.0);
    // COUNT is the length of the range and does not look at its argument, so rows whose expression
    // is not a number count as well.
    if (fn == QLatin1String("COUNT")) return range.to - range.from;
    const QString key = range.data->name().toUpper();
    const int saved = m_cursor.count(key) ? m_cursor[key] : 0;
    double sum = 0, mn = 0, mx = 0;
    int n = 0;
    for (int row = range.from; row < range.to; ++row) {
        m_cursor[key] = row;
        // Moving the cursor makes the same expression read each row in turn. Only the first
        // argument is used. The empty last parameter sends a nested aggregate to the evaluator, so
        // this function does not re-enter itself through the bracket.
        const QVariant v = evaluateBracket(*this, args.value(0), scope, *m_evaluator, {});
        const auto x = toNumber(v);
        // Values that are no number are left out of the sum and of n. With 10, such a value and
        // 20, SUM is 30, AVG 15, MIN 10 and MAX 20, while COUNT is 3. With no number at all the
        // results are 0.
        if (!x) continue;
        sum += *x;
        mn = n == 0 ? *x : std::min(mn, *x);
        mx = n == 0 ? *x : std::max(mx, *x);
        ++n;
    }
    // Objects printed after this one must see the band's own row again, not the last row of the
    // range.
    m_cursor[key] = saved;
    if (fn == QLatin1String("SUM")) return sum;
    if (fn == QLatin1String("AVG")) return n ? sum / n : 0.0;
    if (fn == QLatin1String("MIN")) return mn;
    return mx;
}

QVariant Report::expressionValue(const QString& expression)
{
    ReportScope scope(*this);
    return evaluateBracket(*this, expression, scope, *m_evaluator,
                           [this](const QString& fn, const QStringList& args) { return aggregate(fn, args); });
}

QString Report::expandText(const QString& text, const DisplayFormat& format, const QString& open, const QString& close)
{
    if (!text.contains(open)) return text;
    ReportScope scope(*this);
    auto aggregateOf = [this](const QString& fn, const QStringList& args) { return aggregate(fn, args); };
    QString out;
    out.reserve(text.size());
    int i = 0;
    const int len = int(text.size());
    while (i < len) {
        const int k = int(text.indexOf(open, i));
        if (k < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, k - i);
        int depth = 1;
        bool quote = false;
        int j = k + int(open.size());
        // Looks for the matching closing delimiter, skipping text in single quotes and counting
        // nested pairs. In "No [Page#]!" k is 3 and j stops at 9, so the expression is the 5
        // characters from position 4 and copying goes on at 10. The closing delimiter is tested
        // first, so equal delimiters pair up instead of nesting.
        for (; j < len; ++j) {
            const QChar c = text[j];
            if (c == QLatin1Char('\'')) quote = !quote;
            else if (!quote && QStringView(text).mid(j).startsWith(close)) {
                if (--depth == 0) break;
            } else if (!quote && QStringView(text).mid(j).startsWith(open)) ++depth;
        }
        // An opening delimiter that is never closed is no expression: the rest is printed as it
        // stands, delimiter included.
        if (j >= len) {
            out += QStringView(text).mid(k);
            break;
        }
        const QString expr = text.mid(k + open.size(), j - k - open.size());
        out += formatValue(evaluateBracket(*this, expr, scope, *m_evaluator, aggregateOf), format);
        i = j + int(close.size());
    }
    return out;
}

// Lays the bands of the working template out on pages, running the handlers of bands and
// objects at their events.
class Report::Engine {
public:
    explicit Engine(Report& r) : m_r(r) {}

    PreparedReport run()
    {
        // Bands are held by pointer into m_work, so the lists of pages and bands must not be
        // replaced or resized while an Engine runs. run() moves the result out, hence a new Engine
        // for each pass.
        for (PageTemplate& p : m_r.m_work.pages) runPage(p);
        return std::move(m_out);
    }

private:
    struct Section {
        std::vector<Band*> headers;
        std::vector<Band*> groupHeaders;
        Band* master = nullptr;
        std::vector<Band*> groupFooters;  // innermost first
        std::vector<Band*> footers;
    };

    // Runs the handler procedure of an event; an empty name is no handler.
    void handler(const QString& procedure, const QString& sender)
    {
        if (procedure.isEmpty()) return;
        ReportScope scope(m_r);
        m_r.m_evaluator->runHandler(procedure, sender, scope);
    }

    void runPage(PageTemplate& p)
    {
        m_p = &p;
        Band *title = nullptr, *summary = nullptr;
        m_pageHeader = m_pageFooter = nullptr;
        std::vector<Band*> data;
        // Of each fixed kind the first band counts and further ones are ignored. The remaining
        // bands go through the section logic below.
        for (Band& b : p.bands) {
            switch (b.kind) {
            case BandKind::ReportTitle: title = title ? title : &b; break;
            case BandKind::PageHeader: m_pageHeader = m_pageHeader ? m_pageHeader : &b; break;
            case BandKind::PageFooter: m_pageFooter = m_pageFooter ? m_pageFooter : &b; break;
            case BandKind::ReportSummary: summary = summary ? summary : &b; break;
            default: data.push_back(&b);
            }
        }
        // Sections are formed from the order on the design sheet, not from the order in the file.
        // The stable sort keeps the file's order for bands at the same height.
        std::stable_sort(data.begin(), data.end(), [](const Band* a, const Band* b) { return a->designTop < b->designTop; });
        std::vector<Section> sections;
        Section cur;
        bool afterMaster = false;
        for (Band* b : data) {
            const bool opening = b->kind == BandKind::Header || b->kind == BandKind::GroupHeader || b->kind == BandKind::MasterData;
            // A header, group header or master band that follows a master band opens the next
            // section. Header, Master, Footer, Master gives two sections, with the footer in the
            // first. A section is stored only once it has a master, so runSection can use s.master
            // unchecked.
            if (afterMaster && opening) {
                sections.push_back(cur);
                cur = {};
                afterMaster = false;
            }
            switch (b->kind) {
            case BandKind::Header: cur.headers.push_back(b); break;
            case BandKind::GroupHeader: cur.groupHeaders.push_back(b); break;
            case BandKind::MasterData: cur.master = b; afterMaster = true; break;
            case BandKind::GroupFooter: cur.groupFooters.push_back(b); break;
            default: cur.footers.push_back(b); break;
            }
        }
        if (cur.master) sections.push_back(cur);

        // The report title comes first on the first page, the page header under it.
        startPage(title != nullptr);
        if (title) {
            printBand(*title);
            placePageHeader();
        }
        for (const Section& s : sections) runSection(s);
        if (summary) {
            // The summary aggregates over the rows of the last section that had any. Cursors still
            // stand on that section's last row.
            m_r.m_range = m_lastRange;
            printBand(*summary);
        }
        finishPage(true);
    }

    void setRow(DataSource* d, int row)
    {
        // Expressions read the cursor, while m_row serves the page bookkeeping in startPage. Both
        // must move together, also when there is no dataset.
        if (d) m_r.m_cursor[d->name().toUpper()] = row;
        m_row = row;
    }

    void runSection(const Section& s)
    {
        DataSource* d = nullptr;
        if (!s.master->dataSet.isEmpty()) {
            d = m_r.dataSet(s.master->dataSet);
            if (!d) throw ReportError(QStringLiteral("Набор данных \"%1\" не передан отчету").arg(s.master->dataSet));
        }
        const int rows = d ? d->rowCount() : s.master->rowCount;
        // Without rows the whole section is left out, headers and footers too, and m_lastRange
        // keeps its earlier value.
        if (rows <= 0) return;
        m_data = d;
        m_pageFirstRow = 0;
        m_printedRow = -1;
        setRow(d, 0);
        m_r.m_range = {d, 0, rows};
        for (Band* h : s.headers) printBand(*h);
        const std::size_t n = s.groupHeaders.size();
        std::vector<QString> values(n);
        std::vector<int> starts(n, 0);
        // Headers are stored outermost first and footers innermost first, so the index is
        // mirrored: with two groups, level 0 takes footer 1 and level 1 takes footer 0. If there
        // is only one footer, it belongs to the innermost group and level 0 gets null.
        auto footerOf = [&](std::size_t level) -> Band* {
            const std::size_t innermostIndex = n - 1 - level;
            return innermostIndex < s.groupFooters.size() ? s.groupFooters[innermostIndex] : nullptr;
        };
        for (int row = 0; row < rows; ++row) {
            setRow(d, row);
            m_r.m_line = row + 1;
            if (n > 0) {
                std::vector<QString> now(n);
                for (std::size_t j = 0; j < n; ++j)
                    now[j] = valueToText(condition(s.groupHeaders[j]->condition));
                // k is the outermost level whose value changed; every level inside it closes and
                // opens again even if its own value is the same. On row 0 it is 0, so all groups
                // open. With no change it is n, and neither loop below runs.
                std::size_t k = 0;
                if (row > 0) {
                    k = n;
                    for (std::size_t j = 0; j < n; ++j)
                        if (now[j] != values[j]) {
                            k = j;
                            break;
                        }
                }
                if (row > 0 && k < n) {
                    // Footers of the closing groups must print fields from the last row of the
                    // group, so cursor and line number step back for them. For group values A, A,
                    // B the change is found at row 2: the footer prints at row 1 over rows [0, 2),
                    // and then the new group starts at 2.
                    setRow(d, row - 1);
                    m_r.m_line = row;
                    for (std::size_t j = n; j-- > k;) {
                        m_r.m_range = {d, starts[j], row};
                        if (Band* f = footerOf(j)) printBand(*f);
                    }
                    setRow(d, row);
                    m_r.m_line = row + 1;
                }
                for (std::size_t j = k; j < n; ++j) {
                    starts[j] = row;
                    values[j] = now[j];
                    // A group header prints before the group's end is known; an aggregate in it
                    // covers just the group's first row.
                    m_r.m_range = {d, row, row + 1};
                    printBand(*s.groupHeaders[j]);
                }
            }
            // The range grows with each row, so SUM in a master band is a running total: values 5,
            // 7 and 9 print 5, 12 and 21.
            m_r.m_range = {d, 0, row + 1};
            handler(s.master->onAfterData, s.master->name);
            printBand(*s.master);
            // Set after printing on purpose. If printBand breaks the page before this row, the
            // footer of the finished page must still end at the row before.
            m_printedRow = row;
        }
        // The loop closes a group only when a later row differs, so the groups still open at the
        // end are closed here, innermost first.
        setRow(d, rows - 1);
        for (std::size_t j = n; j-- > 0;) {
            m_r.m_range = {d, starts[j], rows};
            if (Band* f = footerOf(j)) printBand(*f);
        }
        m_r.m_range = {d, 0, rows};
        for (Band* f : s.footers) printBand(*f);
        m_lastRange = m_r.m_range;
    }

    QVariant condition(const QString& text)
    {
        if (text.trimmed().isEmpty()) return {};
        // The condition is stored without delimiters; the brackets make expandText treat it as one
        // expression. Group values are then compared as text.
        return m_r.expandText(QLatin1Char('[') + text + QLatin1Char(']'));
    }

    // A page header or footer: its handlers around it; false when its handler hid it.
    bool placeFixed(Band& b, double top)
    {
        handler(b.onBeforePrint, b.name);
        if (!b.visible) return false;
        place(b, top);
        handler(b.onAfterPrint, b.name);
        return true;
    }

    void placePageHeader()
    {
        if (m_pageHeader && (m_r.m_page > 1 || m_pageHeader->printOnFirstPage) && placeFixed(*m_pageHeader, m_y))
            m_y += m_pageHeader->height;
        // Where the first band of this page goes. printBand compares m_y with it to tell whether
        // anything was printed below the title and header.
        m_contentTop = m_y;
    }

    void startPage(bool headerLater = false)
    {
        // Numbering runs on through all template pages of the report, so "first page" means the
        // first of the whole output.
        m_r.m_page = int(m_out.pages.size()) + 1;
        PreparedPage page;
        page.width = m_p->paperWidth;
        page.height = m_p->paperHeight;
        m_out.pages.push_back(std::move(page));
        m_y = m_p->topMargin;
        m_pageFirstRow = m_row;
        if (!headerLater) placePageHeader();
        else m_contentTop = m_y;
        // The footer's height is reserved on each page while it is visible, even where finishPage
        // will not print it. A 297 high paper with a bottom margin of 10 and a footer of 12 leaves
        // bands room down to 275, where finishPage puts the footer.
        m_bottom = m_p->paperHeight - m_p->bottomMargin - (m_pageFooter && m_pageFooter->visible ? m_pageFooter->height : 0);
    }

    void finishPage(bool last)
    {
        if (!m_pageFooter || (last && !m_pageFooter->printOnLastPage)) return;
        if (m_r.m_page == 1 && !m_pageFooter->printOnFirstPage) return;
        const AggregateRange saved = m_r.m_range;
        // Aggregates in a page footer cover the rows since the page started, up to the last one
        // printed. The maximum turns a page without a printed row into an empty range instead of a
        // negative one. The band that caused the break needs its own range afterwards, hence the
        // saving and restoring.
        m_r.m_range = {m_data, m_pageFirstRow, std::max(m_pageFirstRow, m_printedRow + 1)};
        placeFixed(*m_pageFooter, m_p->paperHeight - m_p->bottomMargin - m_pageFooter->height);
        m_r.m_range = saved;
    }

    void printBand(Band& b)
    {
        // Runs for a hidden band too, so a handler can show it again. It comes before the page
        // break, so it still sees the old page number, while the band's texts see the new one.
        handler(b.onBeforePrint, b.name);
        if (!b.visible) return;
        const bool somethingOnPage = m_y > m_contentTop + 1e-6;
        // A band is never split. One higher than the page is placed on an empty page as it is,
        // since breaking again would only yield blank pages. The small tolerance keeps rounding in
        // the summed heights from pushing out a band that fits exactly.
        if (somethingOnPage && (b.startNewPage || m_y + b.height > m_bottom + 1e-6)) {
            finishPage(false);
            startPage();
        }
        place(b, m_y);
        m_y += b.height;
        handler(b.onAfterPrint, b.name);
    }

    QVariant fieldValue(const ReportObject& o)
    {
        DataSource* d = m_r.dataSet(o.dataSet);
        if (!d) throw ReportError(QStringLiteral("Набор данных \"%1\" не передан отчету").arg(o.dataSet));
        const int c = d->fieldIndex(o.dataField);
        if (c < 0) throw ReportError(QStringLiteral("Нет поля %1.\"%2\"").arg(o.dataSet, o.dataField));
        const auto it = m_r.m_cursor.find(d->name().toUpper());
        return d->value(it == m_r.m_cursor.end() ? 0 : it->second, c);
    }

    QString fieldText(const ReportObject& o) { return formatValue(fieldValue(o), o.format); }

    static bool isZeroText(const QString& t)
    {
        const auto n = toNumber(t);
        return n && *n == 0;
    }

    // A number or a date: what spreadsheet exports keep as a value.
    static bool keepsValue(const QVariant& v)
    {
        if (!v.isValid() || v.isNull()) return false;
        if (v.metaType().id() == QMetaType::QDate || v.metaType().id() == QMetaType::QDateTime) return true;
        // Must come before toNumber, or a text of digits such as 007 would be kept as a number and
        // lose its zeros.
        if (v.metaType().id() == QMetaType::Bool || v.metaType().id() == QMetaType::QString) return false;
        return toNumber(v).has_value();
    }

    // The memo's text and, when the text is one expression or a field, its value.
    void memoText(ReportObject& o, PreparedItem& it)
    {
        if (o.text.isEmpty() && !o.dataField.isEmpty()) {
            it.value = fieldValue(o);
            it.text = formatValue(it.value, o.format);
        } else if (o.allowExpressions && o.text.startsWith(o.openDelimiter) && o.text.endsWith(o.closeDelimiter)
                   && o.text.size() > o.openDelimiter.size() + o.closeDelimiter.size()
                   && o.text.indexOf(o.openDelimiter, o.openDelimiter.size()) < 0
                   && o.text.indexOf(o.closeDelimiter) == o.text.size() - o.closeDelimiter.size()) {
            // One expression and nothing else: the value is kept beside its text.
            it.value = m_r.expressionValue(o.text.mid(o.openDelimiter.size(),
                                                      o.text.size() - o.openDelimiter.size() - o.closeDelimiter.size()));
            it.text = formatValue(it.value, o.format);
        } else {
            it.text = o.allowExpressions ? m_r.expandText(o.text, o.format, o.openDelimiter, o.closeDelimiter) : o.text;
        }
        // Judged by the formatted text, so a small value that the format shows as zero is blanked
        // too.
        if (o.hideZeros && isZeroText(it.text)) {
            it.text.clear();
            it.value.clear();
        }
        if (!keepsValue(it.value)) it.value.clear();
    }

    void place(Band& b, double top)
    {
        const double left = m_p->leftMargin;
        for (ReportObject& o : b.objects) {
            // A handler may set the text for this printing; the template's own comes back after.
            const QString ownText = o.text;
            // Restores on every way out of the loop body, including continue and an exception.
            // Only text and value come back: visibility, font or position set by a handler stay
            // for later rows until a handler changes them again.
            struct Restore {
                ReportObject& o;
                const QString& text;
                ~Restore()
                {
                    o.text = text;
                    o.value.clear();
                }
            } restore{o, ownText};
            handler(o.onBeforePrint, o.name);
            if (!o.visible) continue;
            PreparedItem it;
            switch (o.kind) {
            case ObjectKind::Memo: {
                it.kind = PreparedItem::Kind::Text;
                memoText(o, it);
                if (!o.onAfterData.isEmpty()) {
                    // The handler sees the text with its data and may change it.
                    o.text = it.text;
                    o.value = it.value;
                    handler(o.onAfterData, o.name);
                    // Once the handler has changed the text, the kept value no longer belongs to
                    // it and must not go into an export.
                    if (o.text != it.text) {
                        it.text = o.text;
                        it.value.clear();
                    }
                    if (!o.visible) continue;
                }
                it.font = o.font;
                it.hAlign = o.hAlign;
                it.vAlign = o.vAlign;
                it.wordWrap = o.wordWrap;
                it.frame = o.frame;
                it.fill = o.fill;
                it.format = o.format;
                break;
            }
            case ObjectKind::Line:
                handler(o.onAfterData, o.name);
                it.kind = PreparedItem::Kind::Line;
                it.lineWidth = o.frame.width;
                it.lineColor = o.frame.color;
                break;
            case ObjectKind::Picture:
                handler(o.onAfterData, o.name);
                it.kind = PreparedItem::Kind::Picture;
                it.image = o.picture;
                it.keepAspect = o.keepAspect;
                it.frame = o.frame;
                break;
            case ObjectKind::Barcode: {
                QString value;
                // The source is chosen in this order: the object's expression, its field, its
                // text. A blank expression counts as none.
                if (!o.expression.trimmed().isEmpty()) {
                    QString e = o.expression.trimmed();
                    value = m_r.expandText(QLatin1Char('[') + e + QLatin1Char(']'));
                } else if (!o.dataField.isEmpty()) {
                    value = fieldText(o);
                } else {
                    value = m_r.expandText(o.text, {}, o.openDelimiter, o.closeDelimiter);
                }
                if (!o.onAfterData.isEmpty()) {
                    o.text = value;
                    handler(o.onAfterData, o.name);
                    value = o.text;
                    if (!o.visible) continue;
                }
                const QString code = ean13Complete(value);
                it.font = o.font;
                it.frame = o.frame;
                it.fill = o.fill;
                if (code.isEmpty()) {
                    // Not an EAN-13: the text itself, centred in the barcode's place.
                    it.kind = PreparedItem::Kind::Text;
                    it.text = value.trimmed();
                    it.hAlign = HAlign::Center;
                    it.vAlign = VAlign::Center;
                } else {
                    it.kind = PreparedItem::Kind::Barcode;
                    it.text = code;
                    it.showText = o.showText;
                }
                break;
            }
            }
            // The geometry as the handlers left it.
            it.rect = QRectF(left + o.left, top + o.top, o.width, o.height);
            // The item goes on the page opened last, so startPage must have run before. It is
            // stored before onAfterPrint, whose changes therefore show only from the next printing
            // on.
            m_out.pages.back().items.push_back(std::move(it));
            handler(o.onAfterPrint, o.name);
        }
    }

    Report& m_r;
    PreparedReport m_out;
    PageTemplate* m_p = nullptr;
    Band* m_pageHeader = nullptr;
    Band* m_pageFooter = nullptr;
    double m_y = 0, m_contentTop = 0, m_bottom = 0;
    DataSource* m_data = nullptr;
    int m_row = 0, m_pageFirstRow = 0, m_printedRow = -1;
    AggregateRange m_lastRange;
};

const PreparedReport& Report::prepare()
{
    // Cleared first, so a preparing that throws leaves no pages of an earlier one.
    m_prepared = {};
    if (!m_loaded) throw ReportError(QStringLiteral("Шаблон отчета не загружен"));
    // Taken once, so all pages and both passes show the same moment.
    m_now = m_fixedNow ? *m_fixedNow : QDateTime::currentDateTime();
    m_cursor.clear();
    m_page = 1;
    m_totalPages = 0;
    m_line = 0;
    m_range = {};
    // Every preparing starts from the template as loaded: what the script and the handlers of
    // the last one changed is gone.
    m_work = m_template;
    // Empties the working copy on return and on an exception alike; the prepared pages hold their
    // own data.
    struct DropWork {
        ReportTemplate& work;
        ~DropWork() { work = {}; }
    } dropWork{m_work};
    if (m_startHook) m_startHook(*this);
    {
        ReportScope scope(*this);
        m_evaluator->runScript(m_work.script, scope);
    }
    // Searches the object texts as the script left them, which is why it comes after runScript.
    bool needTotal = false;
    for (const PageTemplate& p : m_work.pages)
        for (const Band& b : p.bands)
            for (const ReportObject& o : b.objects)
                if (o.text.contains(QLatin1String("TotalPages"), Qt::CaseInsensitive)) needTotal = true;
    if (needTotal) {
        // First pass: count the pages. The second starts from the template as the main block
        // left it, not as the first pass's handlers did.
        const ReportTemplate afterMain = m_work;
        // During this pass TotalPages still reads 0, and its pages are thrown away once counted.
        // The handlers run in both passes, the script's main block only once.
        m_totalPages = int(Engine(*this).run().pages.size());
        // Rows, range and line number go back to where they stood before the first pass. The page
        // number needs no reset, as startPage derives it from the pages of the new Engine.
        m_cursor.clear();
        m_range = {};
        m_line = 0;
        m_work = afterMain;
    }
    m_prepared = Engine(*this).run();
    if (!needTotal) m_totalPages = int(m_prepared.pages.size());
    return m_prepared;
}

}  // namespace kit::report

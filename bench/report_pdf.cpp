// A lines report of 5,000 rows with eight memos each, prepared and exported to PDF, beside the
// same texts drawn straight onto a QPdfWriter at the same places (the baseline, same run).
// The goal: the report within three times the baseline.
#include "kit/report/render.h"
#include "kit/report/report.h"

#include <QApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kit::report;

namespace {

constexpr int kRows = 5000;
constexpr int kMemos = 8;
constexpr double kRowHeight = 5;     // mm
constexpr double kMemoWidth = 23.75; // mm: eight across 190 mm

// QString::number writes a decimal point whatever the locale, so the result can go into an XML
// attribute as it is.
QString px(double mm)
{
    return QString::number(mm * kPixelsPerMm, 'f', 5);
}

const char* const kFields[kMemos] = {"ID", "TRADE_NAME", "FABR_NAME", "SERIES", "GDATE", "QNT", "PRICE", "SUMMA"};

QByteArray linesTemplate()
{
    QString memos;
    // The eight memos stand side by side: the last starts at 7 * 23.75 = 166.25 mm and ends at 190
    // mm, the width left between the two 10 mm margins. The index goes in first through its own
    // arg(); the other five texts go in together, in one pass. That matters for the "%2.2n" of the
    // last two fields: inserted text is not searched again, so its %2 stays a number format and is
    // not taken for a placeholder.
    for (int i = 0; i < kMemos; ++i)
        memos += QStringLiteral("<TfrxMemoView Name=\"M%1\" Left=\"%2\" Top=\"0\" Width=\"%3\" Height=\"%4\" Font.Name=\"DejaVu Sans\" "
                                "Font.Height=\"-11\" Frame.Typ=\"15\" Text=\"[Строки.&quot;%5&quot;]\"%6/>")
                     .arg(i)
                     .arg(px(i * kMemoWidth), px(kMemoWidth), px(kRowHeight), QString::fromLatin1(kFields[i]),
                          i >= 6 ? QStringLiteral(" DisplayFormat.FormatStr=\"%2.2n\" DisplayFormat.Kind=\"fkNumeric\"") : QString());
    // One arg() call fills all three places here too, because memos still carries "%2.2n"; chained
    // calls would replace the %2 inside it.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"210\" "
                          "PaperHeight=\"297\" LeftMargin=\"10\" RightMargin=\"10\" TopMargin=\"10\" BottomMargin=\"10\">"
                          "<TfrxMasterData Name=\"MD\" Height=\"%1\" DataSet=\"Строки\">%2</TfrxMasterData>"
                          "<TfrxPageFooter Name=\"PF\" Height=\"%1\"><TfrxMemoView Name=\"F\" Left=\"0\" Top=\"0\" Width=\"%3\" "
                          "Height=\"%1\" Text=\"Страница [Page#] из [TotalPages#]\"/></TfrxPageFooter></TfrxReportPage></TfrxReport>")
        .arg(px(kRowHeight), memos, px(190))
        .toUtf8();
}

std::shared_ptr<TableSource> lines()
{
    QStringList fields;
    for (const char* f : kFields) fields << QString::fromLatin1(f);
    auto t = std::make_shared<TableSource>(QStringLiteral("Строки"), fields);
    // The values must follow the order of kFields, as appendRow takes them by position. They
    // depend on r alone, so both benchmarks draw equal texts. Row 25 has quantity 25 % 20 + 1 = 6,
    // price 10.5 + 25 = 35.5 and sum 213.
    for (int r = 0; r < kRows; ++r)
        t->appendRow({r + 1, QStringLiteral("Товар №%1 таб.").arg(r), QStringLiteral("Завод %1").arg(r % 97),
                      QStringLiteral("S%1").arg(r % 1000), QDate(2027, 1, 1).addDays(r % 700), r % 20 + 1, 10.5 + r % 300,
                      (10.5 + r % 300) * (r % 20 + 1)});
    return t;
}

void BM_ReportPrepareAndPdf(benchmark::State& state)
{
    // The rows are made once, outside the timed loop; building and parsing the template, preparing
    // and exporting are timed in each pass.
    const auto data = lines();
    QTemporaryDir dir;
    for (auto _ : state) {
        Report r;
        r.loadFromXml(linesTemplate());
        r.addDataSet(data);
        exportPdf(r.prepare(), dir.filePath(QStringLiteral("r.pdf")));
    }
}
BENCHMARK(BM_ReportPrepareAndPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same texts, fonts, frames and places drawn directly.
void BM_BaselineDirectPdf(benchmark::State& state)
{
    const auto data = lines();
    QTemporaryDir dir;
    for (auto _ : state) {
        QPdfWriter w(dir.filePath(QStringLiteral("b.pdf")));
        w.setResolution(600);
        w.setPageSize(QPageSize(QPageSize::A4));
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        // Declared after the writer, so destroyed before it: painting ends while its device still
        // exists, and finishing the document falls within the timed pass.
        QPainter p(&w);
        // Dots per millimetre at the resolution set above, about 23.62. With zero page margins,
        // the 10 mm offsets below count from the paper's edge.
        const double k = 600 / 25.4;
        QFont f(QStringLiteral("DejaVu Sans"));
        // 11 pixels at 96 per inch are 8.25 points or 2.91 mm, which makes 68.75 dots, rounded to
        // 69.
        f.setPixelSize(int(std::lround(11 * 72.0 / 96 * 25.4 / 72 * k)));
        p.setFont(f);
        // 297 mm less two margins leaves 277, and one row's height is kept for the footer: 272 / 5
        // = 54.4, so 54 rows a page and 93 pages in all.
        const int perPage = int((277 - kRowHeight) / kRowHeight);
        for (int r = 0; r < kRows; ++r) {
            // The painter already starts on a first page, so row 0 must not ask for one.
            if (r > 0 && r % perPage == 0) w.newPage();
            const double y = 10 + (r % perPage) * kRowHeight;
            for (int c = 0; c < kMemos; ++c) {
                const QRectF rect((10 + c * kMemoWidth) * k, y * k, kMemoWidth * k, kRowHeight * k);
                p.drawRect(rect);
                p.drawText(rect.adjusted(2, 1, -2, -1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                           data->value(r, c).toString());
            }
        }
    }
}
BENCHMARK(BM_BaselineDirectPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application object is made, so it must be set before that; no display
    // is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

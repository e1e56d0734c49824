/*
 * Draws prepared pages with QPainter and sends them to a PDF file or a printer. Items are stored
 * in millimetres, and paintPage takes the scale k in device pixels per millimetre, so one drawing
 * path serves screen, PDF and paper. exportPdf and printReport derive k from their device's
 * resolution, set a page layout before starting a page, and then call paintPage for it. Failures
 * leave as ReportError, while a cancelled print dialog is a plain false.
 */
#include "kit/report/render.h"

#include "kit/report/ean13.h"
#include "kit/report/fr3_reader.h"
#include "kit/ui/prompt.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

namespace kit::report {

namespace {

// Inner gaps of a memo: two pixels across, one down, as the designer draws them.
constexpr double kGapX = 2.0 / kPixelsPerMm;
constexpr double kGapY = 1.0 / kPixelsPerMm;

// Sets the size in pixels worked out from pxPerMm, so the device's own DPI plays no part and text
// scales with the millimetre layout. 12 pt is 4.23 mm, which is 16 pixels at 96 per inch and 8 at
// half that zoom. The minimum of 1 is there because Qt rejects a pixel size of zero.
QFont fontFor(const FontStyle& style, double pxPerMm)
{
    QFont f(style.family);
    f.setBold(style.bold);
    f.setItalic(style.italic);
    f.setUnderline(style.underline);
    f.setStrikeOut(style.strikeOut);
    const double px = style.pointSize * 25.4 / 72.0 * pxPerMm;
    f.setPixelSize(std::max(1, int(std::lround(px))));
    return f;
}

QRectF toDevice(const QRectF& r, double k)
{
    return QRectF(r.left() * k, r.top() * k, r.width() * k, r.height() * k);
}

void drawFrame(QPainter& p, const QRectF& r, const Frame& frame, double k)
{
    if (!frame.lines) return;
    QPen pen(frame.color);
    // At least half a pixel, so thin lines stay visible at small scales: 0.1 mm at 3.78 pixels per
    // mm would be 0.38.
    pen.setWidthF(std::max(0.5, frame.width * k));
    p.setPen(pen);
    if (frame.lines & FrameLeft) p.drawLine(r.topLeft(), r.bottomLeft());
    if (frame.lines & FrameRight) p.drawLine(r.topRight(), r.bottomRight());
    if (frame.lines & FrameTop) p.drawLine(r.topLeft(), r.topRight());
    if (frame.lines & FrameBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void drawText(QPainter& p, const PreparedItem& it, const QRectF& r, double k)
{
    if (it.fill.isValid()) p.fillRect(r, it.fill);
    if (!it.text.isEmpty()) {
        p.setFont(fontFor(it.font, k));
        p.setPen(it.font.color);
        int flags = 0;
        switch (it.hAlign) {
        case HAlign::Left: flags |= Qt::AlignLeft; break;
        case HAlign::Right: flags |= Qt::AlignRight; break;
        case HAlign::Center: flags |= Qt::AlignHCenter; break;
        case HAlign::Block: flags |= Qt::AlignJustify; break;
        }
        switch (it.vAlign) {
        case VAlign::Top: flags |= Qt::AlignTop; break;
        case VAlign::Bottom: flags |= Qt::AlignBottom; break;
        case VAlign::Center: flags |= Qt::AlignVCenter; break;
        }
        if (it.wordWrap) flags |= Qt::TextWordWrap;
        // The gaps are in millimetres, so they scale with k: at 600 dpi they come to 12.5 and 6.25
        // device pixels.
        const QRectF inner = r.adjusted(kGapX * k, kGapY * k, -kGapX * k, -kGapY * k);
        p.save();
        p.setClipRect(r);
        QRectF box = inner;
        if (it.wordWrap) {
            // Wrapped text taller than the object (a long producer in a one-line cell) shows the
            // whole lines that fit, from the top, inside the frame; centred, its first and last
            // lines ran over the frame's lines into the rows around it.
            const QRectF needed = p.boundingRect(inner, flags, it.text);
            const double line = QFontMetricsF(p.font()).lineSpacing();
            // The half pixel absorbs rounding, so text that just fits is not cut. If not even one
            // line fits, this branch is skipped and the text is drawn in the normal way, clipped
            // to the object.
            if (needed.height() > inner.height() + 0.5 && line <= inner.height() + 0.5) {
                // With 20 pixels of inner height and lines of 15, text of three lines shows
                // floor(20.5 / 15) = 1 line, so shown is 15 and centring moves top down by 2.5.
                const double shown = std::floor((inner.height() + 0.5) / line) * line;
                double top = inner.top();
                if (it.vAlign == VAlign::Center)
                    top += (inner.height() - shown) / 2;
                else if (it.vAlign == VAlign::Bottom)
                    top += inner.height() - shown;
                p.setClipRect(QRectF(inner.left(), top, inner.width(), shown), Qt::IntersectClip);
                // The alignment has already gone into top. Leaving the centre or bottom flag on
                // would shift the text again and bring other lines than the first ones into the
                // clip.
                flags = (flags & ~int(Qt::AlignVertical_Mask)) | Qt::AlignTop;
                box = QRectF(inner.left(), top, inner.width(), needed.height());
            }
        }
        p.drawText(box, flags, it.text);
        p.restore();
    }
    // Drawn after restore, because the pen straddles the rectangle's edge and the text clip would
    // cut off its outer half.
    drawFrame(p, r, it.frame, k);
}

void drawBarcode(QPainter& p, const PreparedItem& it, const QRectF& r, double k)
{
    if (it.fill.isValid()) p.fillRect(r, it.fill);
    const QString modules = ean13Modules(it.text);
    // 7 modules before the symbol hold the first digit; 95 for the symbol itself.
    const double m = r.width() / 102.0;
    // The digits get a quarter of the height but no more than nine modules, so a tall narrow
    // symbol does not get oversized digits.
    const double textH = it.showText ? std::min(r.height() * 0.25, m * 9) : 0;
    const double barH = r.height() - textH;
    // The guard bars reach halfway down into the digit strip; without digits all bars have the
    // same height.
    const double guardH = it.showText ? barH + textH * 0.5 : barH;
    const double x0 = r.left() + 7 * m;
    p.save();
    // An outline would widen the bars and narrow the gaps between them.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int i = 0; i < modules.size();) {
        if (modules[i] != QLatin1Char('1')) {
            ++i;
            continue;
        }
        // Joins neighbouring dark modules into one rectangle, so antialiasing leaves no pale seams
        // inside a bar. A run from i = 4 to j = 7 becomes one bar three modules wide.
        int j = i;
        while (j < modules.size() && modules[j] == QLatin1Char('1')) ++j;
        // Start guard in modules 0 to 2, middle in 45 to 49, end in 92 to 94.
        const bool guard = i < 3 || (i >= 45 && i < 50) || i >= 92;
        p.drawRect(QRectF(x0 + i * m, r.top(), (j - i) * m, guard ? guardH : barH));
        i = j;
    }
    if (it.showText) {
        FontStyle fs = it.font;
        QFont f = fontFor(fs, k);
        // Replaces the size from the item's font, which then supplies only family and style; the
        // digits must fit the strip.
        f.setPixelSize(std::max(1, int(textH * 0.9)));
        p.setFont(f);
        p.setPen(Qt::black);
        const double ty = r.top() + barH;
        p.drawText(QRectF(r.left(), ty, 7 * m, textH), Qt::AlignHCenter | Qt::AlignBottom, it.text.left(1));
        // Six digits of seven modules each make 42, starting right after the start guard; the
        // second group starts after the middle guard, at module 50.
        p.drawText(QRectF(x0 + 3 * m, ty, 42 * m, textH), Qt::AlignHCenter | Qt::AlignBottom, it.text.mid(1, 6));
        p.drawText(QRectF(x0 + 50 * m, ty, 42 * m, textH), Qt::AlignHCenter | Qt::AlignBottom, it.text.mid(7, 6));
    }
    p.restore();
    drawFrame(p, r, it.frame, k);
}

}  // namespace

// Expects the painter's origin at the page's top left corner. Items are painted in list order, so
// later ones cover earlier ones. Pen and font are not restored for the caller.
void paintPage(QPainter& p, const PreparedPage& page, double k)
{
    for (const PreparedItem& it : page.items) {
        const QRectF r = toDevice(it.rect, k);
        switch (it.kind) {
        case PreparedItem::Kind::Text: drawText(p, it, r, k); break;
        case PreparedItem::Kind::Line: {
            QPen pen(it.lineColor);
            pen.setWidthF(std::max(0.5, it.lineWidth * k));
            p.setPen(pen);
            p.drawLine(r.topLeft(), r.bottomRight());
            break;
        }
        case PreparedItem::Kind::Picture: {
            if (!it.image.isNull()) {
                QRectF target = r;
                if (it.keepAspect) {
                    QSizeF s = QSizeF(it.image.size()).scaled(r.size(), Qt::KeepAspectRatio);
                    // The scaled picture sits in the top left corner, not the centre: a square
                    // image in a 40 by 20 mm object takes the left 20 by 20 mm, while the frame
                    // still surrounds the whole object.
                    target = QRectF(r.topLeft(), s);
                }
                p.drawImage(target, it.image);
            }
            drawFrame(p, r, it.frame, k);
            break;
        }
        case PreparedItem::Kind::Barcode: drawBarcode(p, it, r, k); break;
        }
    }
}

namespace {

// QPageLayout wants the size in portrait form plus an orientation and swaps the sides itself. A
// page of 297 by 210 is therefore passed as 210 by 297 with Landscape.
QPageLayout layoutOf(const PreparedPage& page)
{
    const bool landscape = page.width > page.height;
    const QSizeF portrait = landscape ? QSizeF(page.height, page.width) : QSizeF(page.width, page.height);
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

}  // namespace

void exportPdf(const PreparedReport& report, const QString& fileName, const QString& title)
{
    if (report.pages.empty()) throw ReportError(QStringLiteral("В отчете нет страниц"));
    // Written beside the target first, so a failed export never leaves half a file in its place.
    const QString tmp = fileName + QStringLiteral(".part");
    {
        QPdfWriter w(tmp);
        w.setResolution(600);
        w.setCreator(QStringLiteral("Velmora"));
        if (!title.isEmpty()) w.setTitle(title);
        w.setPageLayout(layoutOf(report.pages.front()));
        // Declared after the writer, so if painting throws, the painter is destroyed before the
        // device it paints on.
        QPainter p;
        if (!p.begin(&w)) throw ReportError(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
        const double k = w.resolution() / 25.4;
        for (std::size_t i = 0; i < report.pages.size(); ++i) {
            if (i > 0) {
                // A layout takes effect with the next page, so it has to be set before newPage.
                // The first page is opened by begin and needs no newPage.
                w.setPageLayout(layoutOf(report.pages[i]));
                w.newPage();
            }
            paintPage(p, report.pages[i], k);
        }
        // The painter ends here and the writer goes with the block, which closes the temporary
        // file before it is renamed.
        p.end();
    }
    // QFile::rename does not overwrite an existing file, so the target has to go first.
    QFile::remove(fileName);
    if (!QFile::rename(tmp, fileName)) {
        QFile::remove(tmp);
        throw ReportError(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
    }
}

bool printReport(const PreparedReport& report, const PrintOptions& options)
{
    if (report.pages.empty()) throw ReportError(QStringLiteral("В отчете нет страниц"));
    QPrinter printer(QPrinter::HighResolution);
    if (!options.printerName.isEmpty()) {
        if (QPrinterInfo::printerInfo(options.printerName).isNull())
            throw ReportError(QStringLiteral("Принтер \"%1\" не найден").arg(options.printerName));
        printer.setPrinterName(options.printerName);
    }
    printer.setDocName(options.documentName);
    // Puts the origin at the paper's corner instead of the printable area's, since item positions
    // are measured from the page corner.
    printer.setFullPage(true);
    printer.setPageLayout(layoutOf(report.pages.front()));
    if (options.showDialog) {
        QPrintDialog dialog(&printer, options.parent);
        dialog.setWindowTitle(QStringLiteral("Печать"));
        dialog.setMinMax(1, int(report.pages.size()));
        if (kit::ui::runModal(dialog) != QDialog::Accepted) return false;
    }
    int from = 1, to = int(report.pages.size());
    // Page numbers here start at 1, and 0 means not set. For a report of 5 pages, a request for 2
    // to 9 prints 2 to 5.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(1, printer.fromPage());
        to = std::min(to, printer.toPage() > 0 ? printer.toPage() : to);
    }
    QPainter p;
    if (!p.begin(&printer)) throw ReportError(QStringLiteral("Принтер недоступен"));
    // Read after the dialog, where the user may have chosen another printer with another
    // resolution.
    const double k = printer.resolution() / 25.4;
    for (int i = from; i <= to; ++i) {
        if (i > from) {
            printer.setPageLayout(layoutOf(report.pages[std::size_t(i - 1)]));
            printer.newPage();
        }
        paintPage(p, report.pages[std::size_t(i - 1)], k);
    }
    p.end();
    return true;
}

}  // namespace kit::report

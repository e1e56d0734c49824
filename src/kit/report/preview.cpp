/*
 * Shows a prepared report in a window of its own and passes it on to the printer or to an export.
 * The window owns the report, and the page widget reads it through a reference, drawing with the
 * same paintPage that print and PDF output use. A zoom picked in the box goes through
 * ReportPreview::setZoom to the page widget, which resizes itself inside the scroll area. Printing
 * and exporting run inside guarded and pass their result out through a flag set at the end of the
 * lambda.
 */
#include "kit/report/preview.h"

#include "kit/report/fr3_reader.h"
#include "kit/report/render.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kit::report {

// The pages drawn one under another on a grey ground.
class PreviewPages : public QWidget {
public:
    PreviewPages(const PreparedReport& r, QWidget* parent) : QWidget(parent), m_r(r) {}

    // Fixes the widget's size to the widest page and the summed heights, with a gap around each
    // page; the scroll area takes its range from that size. One A4 page at zoom 1 is 793.7 by
    // 1122.5 pixels, so the widget becomes 817 by 1146.
    void setZoom(double z)
    {
        m_zoom = z;
        double w = 0, h = kGap;
        for (const PreparedPage& p : m_r.pages) {
            w = std::max(w, p.width * k());
            h += p.height * k() + kGap;
        }
        setFixedSize(int(w + 2 * kGap), int(h));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(128, 128, 128));
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        double y = kGap;
        for (const PreparedPage& page : m_r.pages) {
            // Gap and scale must match those in setZoom, or the last pages would run past the
            // widget's bottom edge.
            const QRectF r((width() - page.width * k()) / 2, y, page.width * k(), page.height * k());
            p.fillRect(r, Qt::white);
            // paintPage draws from the origin and leaves its pen and font behind, so each page
            // gets its own translation, undone afterwards.
            p.save();
            p.translate(r.topLeft());
            paintPage(p, page, k());
            p.restore();
            y += r.height() + kGap;
        }
    }

private:
    static constexpr double kGap = 12;
    // Pixels per millimetre at the current zoom, about 3.78 at 100%.
    double k() const { return m_zoom * 96.0 / 25.4; }
    // A reference, not a copy: the report has to outlive painting. ReportPreview passes its own
    // m_report member.
    const PreparedReport& m_r;
    double m_zoom = 1;
};

ReportPreview::ReportPreview(PreparedReport report, QString title, QWidget* parent)
    : QWidget(parent, Qt::Window), m_report(std::move(report)), m_title(std::move(title))
{
    setWindowTitle(QStringLiteral("Предварительный просмотр - ") + m_title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    auto* printButton = new QToolButton(this);
    printButton->setText(QStringLiteral("Печать"));
    printButton->setObjectName(QStringLiteral("btnPrint"));
    auto* exportButton = new QToolButton(this);
    exportButton->setText(QStringLiteral("Экспорт"));
    exportButton->setObjectName(QStringLiteral("btnExport"));
    exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* exportMenu = new QMenu(exportButton);
    exportMenu->setObjectName(QStringLiteral("mnuExport"));
    for (const ExportFormatInfo& f : exportFormats()) {
        QAction* a = exportMenu->addAction(QStringLiteral("Экспорт в ") + f.name);
        a->setObjectName(QStringLiteral("actExport") + f.name);
        const ExportFormat format = f.format;
        connect(a, &QAction::triggered, this, [this, format] { exportTo(format); });
    }
    exportButton->setMenu(exportMenu);
    m_zoomBox = new QComboBox(this);
    m_zoomBox->setObjectName(QStringLiteral("cbZoom"));
    for (int z : {50, 75, 100, 150, 200}) m_zoomBox->addItem(QStringLiteral("%1%").arg(z), z / 100.0);
    // Index 2 is 100%, the same as the initial m_zoom. The change signal is connected only at the
    // end of the constructor, because its handler reaches m_pages, which does not exist yet here.
    m_zoomBox->setCurrentIndex(2);
    auto* pages = new QLabel(QStringLiteral("Страниц: %1").arg(m_report.pages.size()), this);
    bar->addWidget(printButton);
    bar->addWidget(exportButton);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("Масштаб:"), this));
    bar->addWidget(m_zoomBox);
    bar->addSpacing(12);
    bar->addWidget(pages);
    bar->addStretch();
    layout->addLayout(bar);
    m_scroll = new QScrollArea(this);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pages = new PreviewPages(m_report, m_scroll);
    m_scroll->setWidget(m_pages);
    layout->addWidget(m_scroll);
    m_pages->setZoom(m_zoom);
    resize(900, 700);

    // Esc and Ctrl+W close the preview, as they close the program's other windows.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* closing = new QAction(this);
        closing->setShortcut(key);
        closing->setShortcutContext(Qt::WindowShortcut);
        connect(closing, &QAction::triggered, this, &QWidget::close);
        addAction(closing);
    }

    connect(printButton, &QToolButton::clicked, this, [this] { print(); });
    connect(m_zoomBox, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The index is -1 when nothing is selected, and there is no zoom to read then.
        if (i >= 0) setZoom(m_zoomBox->itemData(i).toDouble());
    });
}

void ReportPreview::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    m_pages->setZoom(m_zoom);
}

bool ReportPreview::print()
{
    bool done = false;
    kit::ui::guarded(
        [&] {
            PrintOptions o;
            o.documentName = m_title;
            o.parent = this;
            // Stays false when the print dialog is cancelled or printReport throws.
            done = printReport(m_report, o);
        },
        this);
    return done;
}

bool ReportPreview::exportTo(ExportFormat format)
{
    bool done = false;
    // Cleared before the dialog, so a cancelled or failed export does not show the files of an
    // earlier one.
    m_lastExport.clear();
    const ExportFormatInfo& info = exportFormatInfo(format);
    kit::ui::guarded(
        [&] {
            const kit::ui::FileAnswer a = kit::ui::saveFile(QStringLiteral("Экспорт в ") + info.name, info.filter, 1,
                                                            m_title + QLatin1Char('.') + info.extension, info.extension, this);
            if (!a.accepted()) return;
            // Created after the file dialog has been answered, so it covers only the writing.
            kit::ui::AppStartCursor busy;
            ExportOptions options;
            options.title = m_title;
            m_lastExport = exportReport(m_report, format, a.path, options);
            done = true;
        },
        this);
    return done;
}

ReportPreview* showPreview(const PreparedReport& report, const QString& title, QWidget* parent)
{
    auto* w = new ReportPreview(report, title, parent);
    // The returned pointer dangles once the user closes the window; a caller that keeps it needs a
    // guarded pointer such as QPointer.
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    return w;
}

}  // namespace kit::report

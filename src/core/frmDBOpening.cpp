/*
 * Shows a frameless window that stays on top and that callers drive by pushing progress and status
 * text into it. Both setters run the event loop, so the window repaints even while the caller's
 * own long work blocks it. A one-second timer runs from showEvent to hideEvent and hides the
 * window once the main window is visible. The child widgets hold the state, and the getters read
 * it back from them.
 */
#include "core/frmDBOpening.h"

#include "core/ProductLogo.h"
#include "kit/ui/form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 480;
constexpr int kHeight = 290;
constexpr int kLogoHeight = 120;
}  // namespace

TfrmDBOpening::TfrmDBOpening(const QString& programVersion, const QString& pharmacyName,
                             QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // close() deletes the object, so it must be created with new; hide(), which the timer and
    // setStatus use, leaves it alive and reusable.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);

    m_version = new QLabel(QStringLiteral("v ") + programVersion, this);
    m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_version->setStyleSheet(QStringLiteral("color: #5f7a6c;"));
    m_pharmacy = new QLabel(pharmacyName, this);
    m_pharmacy->setAlignment(Qt::AlignCenter);
    QFont nameFont = m_pharmacy->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.25);
    nameFont.setBold(true);
    m_pharmacy->setFont(nameFont);
    m_pharmacy->setStyleSheet(QStringLiteral("color: #1d5a40;"));
    m_status = new QLabel(this);
    m_status->setStyleSheet(QStringLiteral("color: #333333;"));
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(14);

    auto* layout = new QVBoxLayout(this);
    // The top margin of 16 + 120 = 136 pixels keeps the labels below the logo, which paintEvent
    // draws from y = 20 to y = 132.
    layout->setContentsMargins(24, 16 + kLogoHeight, 24, 18);
    layout->setSpacing(6);
    layout->addWidget(m_version);
    layout->addWidget(m_pharmacy);
    layout->addStretch(1);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TfrmDBOpening::checkMainWindow);
}

void TfrmDBOpening::setProgress(int position, int maximum)
{
    // The maximum goes first because QProgressBar ignores a value outside its range: with a
    // maximum of 100, setProgress(150, 200) would lose the 150 in the other order.
    if (maximum != 0 && maximum != m_progress->maximum())
        m_progress->setMaximum(maximum);
    m_progress->setValue(position);
    // Timers and slots can run inside this call, so a caller must be ready for its own code to be
    // re-entered here.
    QCoreApplication::processEvents();
}

void TfrmDBOpening::setStatus(const QString& text, bool hideIfMainVisible)
{
    m_status->setText(text);
    if (hideIfMainVisible && mainWindowVisible())
        hide();
    QCoreApplication::processEvents();
}

int TfrmDBOpening::position() const
{
    return m_progress->value();
}

int TfrmDBOpening::maximum() const
{
    return m_progress->maximum();
}

QString TfrmDBOpening::status() const
{
    return m_status->text();
}

QString TfrmDBOpening::versionText() const
{
    return m_version->text();
}

QString TfrmDBOpening::pharmacyName() const
{
    return m_pharmacy->text();
}

bool TfrmDBOpening::mainWindowVisible() const
{
    QWidget* main = kit::ui::mainWindow();
    // The splash must not count as the main window, or it would hide itself.
    return main && main != this && main->isVisible();
}

void TfrmDBOpening::checkMainWindow()
{
    update();
    if (mainWindowVisible())
        hide();
}

void TfrmDBOpening::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QScreen* s = screen()) {
        QRect frame = geometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    m_timer.start();
}

void TfrmDBOpening::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void TfrmDBOpening::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of the one-pixel pen on pixel centres, so the
    // antialiased border stays sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient background(r.topLeft(), r.bottomLeft());
    background.setColorAt(0.0, QColor(255, 255, 255));
    background.setColorAt(0.55, QColor(244, 250, 246));
    background.setColorAt(1.0, QColor(222, 238, 228));
    p.setPen(QPen(QColor(120, 170, 140), 1));
    p.setBrush(background);
    p.drawRect(r);
    // A thin accent band along the top edge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(36, 140, 88));
    p.drawRect(QRectF(1, 1, width() - 2, 5));
    DrawProductLogo(p, QRect(24, 20, width() - 48, kLogoHeight - 8));
}

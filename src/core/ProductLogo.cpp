#include "core/ProductLogo.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

void DrawProductLogo(QPainter& painter, const QRect& area)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Fit a 340 x 100 design into the area.
    const qreal scale = qMin(area.width() / 340.0, area.height() / 100.0);
    const qreal w = 340 * scale;
    const qreal h = 100 * scale;
    painter.translate(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
    painter.scale(scale, scale);

    // The tile: a rounded square with a soft green gradient and a thin darker rim.
    const QRectF tile(4, 4, 92, 92);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0.0, QColor(72, 178, 112));
    fill.setColorAt(1.0, QColor(22, 120, 74));
    painter.setPen(QPen(QColor(16, 92, 56), 2));
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, 18, 18);

    // The cross, white with rounded ends, and a light highlight on the tile's upper half.
    QPainterPath cross;
    cross.setFillRule(Qt::WindingFill);
    cross.addRoundedRect(QRectF(38, 18, 24, 64), 5, 5);
    cross.addRoundedRect(QRectF(18, 38, 64, 24), 5, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(cross.simplified());
    QLinearGradient gloss(QPointF(0, 6), QPointF(0, 50));
    gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setBrush(gloss);
    painter.drawRoundedRect(QRectF(8, 8, 84, 42), 14, 14);

    // The name, in the largest size up to 40 px that fits the 228 units beside the tile.
    const QString name = QStringLiteral("Вельмора");
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    int px = 40;
    for (; px > 12; --px) {
        font.setPixelSize(px);
        if (QFontMetricsF(font).horizontalAdvance(name) <= 228)
            break;
    }
    painter.setFont(font);
    painter.setPen(QColor(22, 96, 64));
    painter.drawText(QRectF(108, 14, 232, 52), Qt::AlignLeft | Qt::AlignVCenter, name);
    QFont small(font);
    small.setPixelSize(13);
    small.setBold(false);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    painter.setFont(small);
    painter.setPen(QColor(96, 120, 108));
    painter.drawText(QRectF(110, 64, 190, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("VELMORA"));
    painter.restore();
}

// The product logo, drawn rather than loaded: a green pharmacy cross on a rounded tile
// with the product name beside it. Used by the start-up splash and the About box.
#pragma once

#include <QRect>

class QPainter;

// Paints the logo scaled into `area`, keeping its proportions (about 3:1), centred.
void DrawProductLogo(QPainter& painter, const QRect& area);

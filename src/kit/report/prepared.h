// A prepared report: pages of items placed in millimetres, ready for the preview, the printer
// or a PDF file.
#pragma once

#include "kit/report/report_model.h"

#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QString>

#include <vector>

namespace kit::report {

struct PreparedItem {
    enum class Kind { Text, Line, Picture, Barcode } kind = Kind::Text;
    QRectF rect;  // mm from the page's top left corner
    // text (also the digits under a barcode)
    QString text;
    FontStyle font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    Frame frame;
    QColor fill;
    // line: from rect's top left to its bottom right
    double lineWidth = 0.26;
    QColor lineColor = Qt::black;
    // picture
    QImage image;
    bool keepAspect = true;
    // barcode: 13 digits
    bool showText = true;
};

struct PreparedPage {
    double width = 210, height = 297;  // mm
    std::vector<PreparedItem> items;
};

struct PreparedReport {
    std::vector<PreparedPage> pages;
    // All texts of a page in placing order, for checks and searches.
    QString pageText(int page) const;
};

}  // namespace kit::report

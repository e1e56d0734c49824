// A prepared report: pages of items placed in millimetres, ready for the preview, the printer
// or a PDF file.
#pragma once

#include "kit/report/report_model.h"

#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <vector>

namespace kit::report {

struct PreparedItem {
    enum class Kind { Text, Line, Picture, Barcode } kind = Kind::Text;
    QRectF rect;  // mm from the page's top left corner
    // text (also the digits under a barcode)
    QString text;
    // The value behind a text that shows one number or date (a field, or a memo holding one
    // expression): spreadsheet exports write it as a number or a date. Invalid otherwise.
    QVariant value;
    // The format the text was made with (spreadsheet exports derive the cell's format from it).
    DisplayFormat format;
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

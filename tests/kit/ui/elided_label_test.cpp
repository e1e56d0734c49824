/*
 * Checks a one-line label that cuts its text to fit instead of pushing its window wider. Each
 * elide mode gets its own window with the label beside a button, squeezed to 300 pixels. The
 * sizes, the cut text and the tooltip are checked first, then a short text replaces the long one
 * in the same label.
 */
#include "kit/ui/elided_label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPushButton>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using kit::ui::ElidedLabel;

// A label and a button side by side in a window, as the information lines of the windows are laid out.
struct Line {
    // Owns the label and the button as its children, so both raw pointers are valid as long as the
    // Line exists.
    QWidget window;
    ElidedLabel* label;
    QPushButton* button;
    explicit Line(Qt::TextElideMode mode)
    {
        auto* l = new QHBoxLayout(&window);
        label = new ElidedLabel(mode, &window);
        button = new QPushButton(QStringLiteral("Печать"), &window);
        // Stretch 1 hands the spare width to the label, while the button has none and keeps its
        // hinted size.
        l->addWidget(label, 1);
        l->addWidget(button);
    }
};

TEST(ElidedLabel, LongTextNeverWidensTheWindowAndStaysWholeInTextAndTooltip)
{
    // 300 letters of more than a pixel each cannot fit into 300 pixels, so the text is cut
    // whatever the font.
    const QString longText = QStringLiteral("По запросу «%1» ничего не найдено.").arg(QString(300, QChar(u'ж')));
    struct Case {
        Qt::TextElideMode mode;
        const char* keptStart;
        const char* keptEnd;
    } const cases[] = {
        {Qt::ElideRight, "По запросу", ""},
        {Qt::ElideMiddle, "По запросу", "найдено."},
    };
    for (const Case& c : cases) {
        Line line(c.mode);
        line.label->setText(longText);
        // A layout whose minimum were wider than 300 would force the window to grow, which the
        // width checks below would catch.
        line.window.resize(300, 40);
        line.window.show();
        QApplication::processEvents();
        EXPECT_LE(line.window.minimumSizeHint().width(), 300) << c.mode;
        EXPECT_LE(line.window.width(), 300) << c.mode;
        EXPECT_LE(line.button->geometry().right(), line.window.width()) << c.mode;
        EXPECT_GE(line.button->width(), line.button->minimumSizeHint().width()) << c.mode;
        EXPECT_EQ(line.label->text(), longText);
        EXPECT_TRUE(line.label->isElided());
        const QString shown = line.label->shownText();
        EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.keptStart))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.keptEnd))) << shown.toStdString();
        EXPECT_LE(line.label->fontMetrics().horizontalAdvance(shown), line.label->width());

        // The whole text in the tooltip while it is cut.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), line.label->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(line.label, &help);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), longText);
        QToolTip::hideText();

        // Wide enough again: the text is shown whole.
        line.label->setText(QStringLiteral("Аспирин"));
        QApplication::processEvents();
        EXPECT_FALSE(line.label->isElided());
        EXPECT_EQ(line.label->shownText(), QStringLiteral("Аспирин"));
    }
}

}  // namespace

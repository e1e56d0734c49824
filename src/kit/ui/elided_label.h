// A label for text of any length that must not widen its window: it may shrink below its text,
// draws what does not fit with an ellipsis, and then shows the whole text as its tooltip.
#pragma once

#include <QLabel>

namespace kit::ui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    // The text as drawn at the current width (text() keeps the whole text).
    QString shownText() const;
    // The whole text does not fit the current width.
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    Qt::TextElideMode m_mode;
};

}  // namespace kit::ui

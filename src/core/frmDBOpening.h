// The start-up splash: logo, program version, pharmacy name, a status line and a progress
// bar. It is shown while the database opens, the schema is upgraded, the windows are
// created and the data is packed at exit.
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

class TfrmDBOpening : public QWidget {
    Q_OBJECT
public:
    // `pharmacyName` is the setting Params/NameApt; blank while the data module does not exist.
    explicit TfrmDBOpening(const QString& programVersion, const QString& pharmacyName = {},
                           QWidget* parent = nullptr);

    // Moves the bar to `position`; a non-zero `maximum` different from the current one
    // becomes the new maximum. Pending events run at once so the splash repaints.
    void setProgress(int position, int maximum = 0);
    // Shows `text` in the status line. With `hideIfMainVisible` the splash hides when the
    // main window is already visible. Pending events run at once.
    void setStatus(const QString& text, bool hideIfMainVisible = false);

    int position() const;
    int maximum() const;
    QString status() const;
    QString versionText() const;
    QString pharmacyName() const;

    // The timer's work, once a second while shown: repaint, and hide as soon as the main
    // window is visible.
    void checkMainWindow();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool mainWindowVisible() const;

    QLabel* m_version;
    QLabel* m_pharmacy;
    QLabel* m_status;
    QProgressBar* m_progress;
    QTimer m_timer;
};

/*
 * Checks the start-up window: its progress and texts, when it gives way to the main window, that
 * closing frees it, and that it draws its logo. Hiding depends on the main window registered
 * through kit::ui::setMainWindow: both a status with the flag set and checkMainWindow leave the
 * splash up until that window is visible. The registration is shared by the whole program, so the
 * test that sets it also clears it. The last test writes its picture to the artifacts directory
 * under the build tree.
 */
#include "test_paths.h"
#include "core/frmDBOpening.h"
#include "kit/ui/form.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

TEST(DBOpening, ProgressTakesANewMaximumOnlyWhenOneIsGiven)
{
    TfrmDBOpening splash(QStringLiteral("3.0.2"));
    splash.setProgress(1, 35);
    EXPECT_EQ(splash.maximum(), 35);
    EXPECT_EQ(splash.position(), 1);
    splash.setProgress(7);  // no maximum: keeps 35
    EXPECT_EQ(splash.maximum(), 35);
    EXPECT_EQ(splash.position(), 7);
    // A new maximum may come with a lower position: the bar goes back from 7 to 2 as a new count
    // begins.
    splash.setProgress(2, 10);
    EXPECT_EQ(splash.maximum(), 10);
    EXPECT_EQ(splash.position(), 2);
    EXPECT_EQ(splash.versionText(), QStringLiteral("v 3.0.2"));
    EXPECT_TRUE(splash.pharmacyName().isEmpty());
}

TEST(DBOpening, HidesOnlyOnceTheMainWindowIsVisible)
{
    QWidget main;
    kit::ui::setMainWindow(&main);
    TfrmDBOpening splash(QStringLiteral("3.0.2"), QStringLiteral("Аптека №1"));
    splash.show();

    splash.setStatus(QStringLiteral("Подготовка модулей..."), true);
    EXPECT_EQ(splash.status(), QStringLiteral("Подготовка модулей..."));
    EXPECT_TRUE(splash.isVisible());  // main window not shown yet
    splash.checkMainWindow();
    EXPECT_TRUE(splash.isVisible());

    main.show();
    splash.setStatus(QStringLiteral("Загрузка"));  // without the flag it stays
    EXPECT_TRUE(splash.isVisible());
    splash.checkMainWindow();  // the timer's check
    EXPECT_FALSE(splash.isVisible());

    splash.show();
    splash.setStatus(QStringLiteral("Готово"), true);
    EXPECT_FALSE(splash.isVisible());
    // main is a local variable, so its address must be withdrawn before it goes out of scope, or
    // later code would find a dangling main window.
    kit::ui::setMainWindow(nullptr);
}

TEST(DBOpening, ClosingFreesIt)
{
    // Created with new and without a parent, so nothing but its own close can free it. QPointer
    // turns null once the object is destroyed.
    QPointer<TfrmDBOpening> splash = new TfrmDBOpening(QStringLiteral("3.0.2"));
    splash->show();
    splash->close();
    // A deferred delete waits for the event loop, and none runs in this test. Sending the posted
    // DeferredDelete events by hand carries it out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

TEST(DBOpening, ScreenshotIsSavedForReview)
{
    TfrmDBOpening splash(QStringLiteral("3.0.2"), QStringLiteral("Аптека \"Здоровье\""));
    splash.show();
    splash.setProgress(12, 35);
    splash.setStatus(QStringLiteral("Подготовка модулей..."));
    const QImage image = splash.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Equal sizes hold at a device pixel ratio of 1; on a scaled display the grabbed image has
    // more pixels than the widget has units.
    EXPECT_EQ(image.size(), splash.size());

    const QString dir = (testpaths::binaryDir() + QStringLiteral("/artifacts"));
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/splash.png")));
    // The logo drew something: the image is not one flat colour.
    const QRgb corner = image.pixel(image.width() / 2, 4);
    // Walks along row 70 from x = 30 to 129 and stops at the first pixel that differs from the
    // background sample near the top edge. If the logo moves out of that strip, these numbers must
    // follow it.
    bool varied = false;
    for (int x = 30; x < 130 && !varied; ++x)
        varied = image.pixel(x, 70) != corner;
    EXPECT_TRUE(varied);
}

}  // namespace

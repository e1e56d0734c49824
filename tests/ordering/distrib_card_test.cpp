// The distributor's card: its data, and only mail and web addresses reach the desktop.
#include "ordering_windows_fixture.h"

#include "ordering/frmDistribData.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

// Passes address texts to the two functions that build a mail or web link, then runs the card
// window itself against the fixture's database. The window tests write the distributor row with ID
// 2 and commit it before the card is built. The card receives a callback that collects links in a
// list, so a test can tell which links were opened, and in what order, without a desktop.
TEST(DistribCardAddresses, OnlyPlainMailAndWebAddressesAreHandedToTheDesktop)
{
    const struct {
        const char* text;
        const char* mail;   // nullptr: refused
    } mails[] = {
        {"zakaz@farm.ru", "mailto:zakaz@farm.ru"},
        {"  zakaz@farm.ru ", "mailto:zakaz@farm.ru"},
        {"", nullptr},
        {"z", nullptr},
        {"zakaz@farm.ru?attach=/etc/passwd", nullptr},
        {"file:///etc/passwd", nullptr},
        {"a@b@c.ru", nullptr},
        {"zakaz farm@farm.ru", nullptr},
    };
    for (const auto& c : mails) {
        const auto url = DistribMailUrl(QString::fromUtf8(c.text));
        if (c.mail) {
            // The assertion ends the test on an empty result, because the next line dereferences
            // the optional.
            ASSERT_TRUE(url.has_value()) << c.text;
            EXPECT_EQ(url->toString(), QString::fromUtf8(c.mail)) << c.text;
        } else {
            EXPECT_FALSE(url.has_value()) << c.text;
        }
    }
    const struct {
        const char* text;
        const char* site;
    } sites[] = {
        {"www.farm.ru", "http://www.farm.ru"},
        {"https://farm.ru/price", "https://farm.ru/price"},
        {"HTTP://farm.ru", "http://farm.ru"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"C:\\Program Files\\run.exe", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"w", nullptr},
        {"farm ru", nullptr},
    };
    for (const auto& c : sites) {
        const auto url = DistribSiteUrl(QString::fromUtf8(c.text));
        if (c.site) {
            ASSERT_TRUE(url.has_value()) << c.text;
            EXPECT_EQ(url->toString(), QString::fromUtf8(c.site)) << c.text;
        } else {
            EXPECT_FALSE(url.has_value()) << c.text;
        }
    }
}

class DistribCardTest : public ordtest::OrderingTest {};

TEST_F(DistribCardTest, ShowsTheDistributorAndOpensItsAddresses)
{
    // Name and city are not set here, so the values expected for them below come from the
    // fixture's own row.
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET ADDRESS_DISTRIB = 'ул. Мира, 1', PHONE_DISTRIB = '22-33-44', "
                        "EMAIL_TO_SEND_ZAKAZ = 'zakaz@farm.ru', WWW_ADDRESS = 'www.farm.ru', "
                        "LAST_PRICE_DATATIME = '2026-12-10 08:15:00' WHERE ID = 2"));
    dm->Tr->commitRetaining();
    QList<QUrl> opened;
    // The callback holds a reference to the list, so the list is declared before the card and
    // outlives it.
    TfrmDistribData card(*dm, 2, [&](const QUrl& url) { opened << url; });
    card.show();
    EXPECT_EQ(card.nameLabel()->text(), QStringLiteral("Здравторг"));
    EXPECT_EQ(card.cityLabel()->text(), QStringLiteral("Тверь"));
    EXPECT_EQ(card.addressLabel()->text(), QStringLiteral("ул. Мира, 1"));
    EXPECT_EQ(card.priceDateLabel()->text(), QStringLiteral("10.12.2026 08:15"));
    card.mailButton()->click();
    card.siteButton()->click();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("mailto:zakaz@farm.ru")), QUrl(QStringLiteral("http://www.farm.ru"))}));
    card.hide();
}

// Enter closes the card with "ОК" and opens no link (the mail link came first in the window and
// took Enter); Esc closes it too.
TEST_F(DistribCardTest, EnterIsOkNotTheMailLinkAndEscCloses)
{
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET EMAIL_TO_SEND_ZAKAZ = 'zakaz@farm.ru', WWW_ADDRESS = 'www.farm.ru' WHERE ID = 2"));
    dm->Tr->commitRetaining();
    // The key press closes the card, so each key gets a new card and an empty list.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        QList<QUrl> opened;
        TfrmDistribData card(*dm, 2, [&](const QUrl& url) { opened << url; });
        card.show();
        QCoreApplication::processEvents();
        // If no child holds the focus, the key goes to the card itself; sendEvent needs a real
        // receiver.
        QWidget* focus = card.focusWidget() ? card.focusWidget() : &card;
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(focus, &down);
        QCoreApplication::processEvents();
        EXPECT_TRUE(opened.isEmpty()) << key;
        EXPECT_FALSE(card.isVisible()) << key;
        EXPECT_EQ(card.result(), key == Qt::Key_Return ? kit::ui::ModalOk : kit::ui::ModalCancel);
    }
}

// A long address wraps and the card grows to hold every line: nothing of it is cut off at the
// top or the bottom, also when the card first appears at a small size.
TEST_F(DistribCardTest, ALongAddressIsShownWhole)
{
    exec(QStringLiteral("UPDATE TBL_DISTRIBS SET ADDRESS_DISTRIB = :A WHERE ID = 2"),
         {{QStringLiteral("A"), QStringLiteral("г. Тверь, Октябрьский проспект, дом 101, корпус 3, строение 2, "
                                               "офис 415, вход со двора, этаж 3")}});
    dm->Tr->commitRetaining();
    TfrmDistribData card(*dm, 2, {});
    // The size is set before the first show and is too small for the wrapped text, so the card has
    // to grow by itself.
    card.resize(300, 120);
    card.show();
    QCoreApplication::processEvents();
    QLabel* address = card.addressLabel();
    ASSERT_TRUE(address->wordWrap());
    // heightForWidth gives the height the wrapped text needs at the label's actual width; a lower
    // label would lose lines.
    EXPECT_GE(address->height(), address->heightForWidth(address->width()));
    EXPECT_GE(card.height(), card.minimumSizeHint().height());
    // The label lies inside the card, top and bottom.
    const QRect inCard(address->mapTo(&card, QPoint(0, 0)), address->size());
    // mapTo turns the label's corner into card coordinates, since its own position is relative to
    // its direct parent.
    EXPECT_TRUE(card.rect().contains(inCard)) << inCard.y() << "+" << inCard.height() << " in " << card.height();
    card.hide();
}

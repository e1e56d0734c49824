// Plain helpers of the main window: the toolbar setting, the listing of the chain's points
// and their codes, the menu layout file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Params/ToolBarBootons when nothing is stored.
inline const QString DefaultToolBarButtons = QStringLiteral("-16;-1;14;18;-1;21;20;-1;2;4;1;-1;11;10;-10;");

// The toolbar's items from the leftmost: the tokens (each followed by ";") from the last one
// down to the first, until a token is 0, empty or not a number. -1 is a separator.
QList<int> toolBarTags(const QString& setting);
// The items the toolbar dialog lists, from the top: the tokens from the first one on, each
// put at the top of the list, until a token is 0, empty or not a number.
QList<int> toolBarDialogTags(const QString& setting);
// The setting for a list of items shown from the top (leftmost) down: the values from the
// bottom item to the top one, each followed by ";".
QString toolBarSetting(const QList<int>& topDown);

// The lines the command "Загрузить список торговых точек" produces from the point-code list
// XML (Windows-1251 bytes). `distribName` gives the name of the distributor with a code.
QStringList pointCodesListing(const QByteArray& xml, const std::function<QString(const QString& code)>& distribName);

// A whole number of days from a setting's text; an empty or unreadable text gives `def`.
int daysSetting(const QString& text, int def);

// The layout of the main menu: menus by caption, each with its action names in order ("-" for
// a separator).
struct MenuLayout {
    struct Menu {
        QString caption;
        QStringList items;
        friend bool operator==(const Menu&, const Menu&) = default;
    };
    QList<Menu> menus;
    friend bool operator==(const MenuLayout&, const MenuLayout&) = default;
};

// "toolbars.bin": a small binary file of our own (a magic number, a version, the menus).
QByteArray encodeMenuLayout(const MenuLayout& layout);
// Nothing when the bytes are not such a file.
std::optional<MenuLayout> decodeMenuLayout(const QByteArray& bytes);

// The picture of every command of the main window (menu, toolbar, group bar, desktop) and of
// the group bar's items that are not commands: a glyph of the icon theme (kit/ui/theme_pictures)
// in the colour of the command's family. A clerk finds a command by its picture, so no two
// commands share one unless the table below says so on purpose.
#pragma once

#include <QIcon>
#include <QRgb>
#include <QString>

#include <vector>

namespace shell {

struct PictureRow {
    const char* key;    // an action's component name, or one of the item keys below
    const char* glyph;  // the theme's glyph name (freedesktop naming)
    QRgb colour;
    // The key whose picture this one shows on purpose (the same command seen from another
    // place); null for a picture of its own.
    const char* sameAs = nullptr;
};

// Items of the group bar and icons of the desktop that are not actions.
inline constexpr char PictureMailWindow[] = "item:mail-window";
inline constexpr char PictureDistribConfig[] = "item:distributor-settings";
inline constexpr char PicturePrintForms[] = "item:print-forms";
inline constexpr char PicturePriceGroup[] = "item:price-group";
inline constexpr char PictureDistributorPrice[] = "item:distributor-price";
inline constexpr char PictureUserReport[] = "item:user-report";
inline constexpr char PictureScript[] = "item:script";
inline constexpr char PictureUnknownCommand[] = "item:unknown-command";

const std::vector<PictureRow>& PictureTable();

// The picture of a key of the table: the theme's glyph, or, on a computer without the theme,
// a square of the colour with the glyph's first letter. A null icon for a key not in the table.
QIcon PictureOf(const QString& key);

// The picture of a desktop icon: kind 0 the picture of the first action with that tag (of
// `actionName`, found by the caller), 1 a price-list group, 2 a distributor's price list,
// 3 a script; an action the program lacks gets the unknown-command picture.
QIcon DesktopPicture(int kind, const QString& actionName);

}  // namespace shell

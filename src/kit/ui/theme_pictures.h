// Pictures of commands taken from a freedesktop icon theme installed with the program's
// packages. The program looks them up itself in the theme's folders (the theme name and the
// search path are fixed here, not taken from a desktop session), so the toolbar shows the same
// pictures under any desktop, under Xvfb and offscreen in the tests.
//
// The theme's pictures are one-colour glyphs ("name-symbolic"); each is painted in the colour
// its command is given, so commands of one family share a colour and tell apart by the glyph.
#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

namespace kit::ui {

// "Adwaita".
QString pictureThemeName();
// The folders that hold icon themes: those of XDG_DATA_DIRS (or /usr/local/share and
// /usr/share when unset), each with "/icons", in that order.
QStringList pictureSearchPaths();
// The pixel sizes a picture is made in (16, 24, 32, 48).
const QList<int>& pictureSizes();

// The file of the theme's glyph `name` at `size` pixels; empty when the theme lacks it.
QString themePictureFile(const QString& name, int size);

// The glyph `name` in every size of pictureSizes() the theme has, painted in `tint`; a null
// icon when the theme has it in no size. Pictures are made once per name and colour.
QIcon themePicture(const QString& name, const QColor& tint);

}  // namespace kit::ui

// The pictures of the commands: the table of glyphs and colours, and the theme they come from.
#include "shell/ActionPictures.h"
#include "kit/ui/theme_pictures.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

QImage imageOf(const QIcon& icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// Every glyph of the table is in the installed theme at the sizes the toolbar uses, found by
// the program's own search (no desktop session: the tests run offscreen), so no command falls
// back to the plain lettered square; and it is drawn in full colour somewhere, as a half
// transparent glyph reads as a greyed-out command.
TEST(ActionPictures, EveryGlyphOfTheTableIsInTheThemeAndNoneLooksGreyed)
{
    for (const shell::PictureRow& r : shell::PictureTable()) {
        for (int size : {16, 32})
            EXPECT_FALSE(kit::ui::themePictureFile(QString::fromLatin1(r.glyph), size).isEmpty())
                << r.key << " " << r.glyph << " " << size;
        const QImage image = imageOf(shell::PictureOf(QString::fromUtf8(r.key)), 32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += image.pixelColor(x, y).alpha() == 255;
        EXPECT_GT(opaque, 0) << r.key << " " << r.glyph;
    }
}

// Two keys share a picture only where the table says so; a key appears once.
TEST(ActionPictures, NoTwoKeysShareAPictureUnlessTheTableSaysSo)
{
    QSet<QString> keys;
    std::map<std::pair<std::string, QRgb>, std::string> owner;
    std::map<std::string, const shell::PictureRow*> byKey;
    for (const shell::PictureRow& r : shell::PictureTable()) {
        EXPECT_FALSE(keys.contains(QString::fromUtf8(r.key))) << r.key;
        keys.insert(QString::fromUtf8(r.key));
        byKey[r.key] = &r;
    }
    for (const shell::PictureRow& r : shell::PictureTable()) {
        if (r.sameAs) {
            ASSERT_TRUE(byKey.count(r.sameAs)) << r.key << " -> " << r.sameAs;
            EXPECT_EQ(shell::PictureOf(QString::fromUtf8(r.key)).cacheKey(),
                      shell::PictureOf(QString::fromUtf8(r.sameAs)).cacheKey())
                << r.key;
            continue;
        }
        const auto [it, fresh] = owner.emplace(std::make_pair(std::string(r.glyph), r.colour), r.key);
        EXPECT_TRUE(fresh) << r.key << " has the picture of " << it->second;
    }
    // And the pictures drawn differ as the rows do.
    std::map<QByteArray, std::string> drawn;
    for (const shell::PictureRow& r : shell::PictureTable()) {
        if (r.sameAs)
            continue;
        const QImage image = imageOf(shell::PictureOf(QString::fromUtf8(r.key)), 32);
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        const auto [it, fresh] = drawn.emplace(bytes, r.key);
        EXPECT_TRUE(fresh) << r.key << " looks like " << it->second;
    }
    EXPECT_TRUE(shell::PictureOf(QStringLiteral("ActNoSuchCommand")).isNull());
}

// The theme's grey glyph is painted in the colour of the command's family: its drawn pixels
// take the colour, its transparent ones stay transparent, at every size.
TEST(ActionPictures, GlyphsArePaintedInTheFamilyColour)
{
    const QColor tint(0x1f, 0x6f, 0xb5);
    const QIcon icon = kit::ui::themePicture(QStringLiteral("view-refresh"), tint);
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32}) {
        const QImage image = imageOf(icon, size);
        ASSERT_EQ(image.size(), QSize(size, size));
        int opaque = 0, clear = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(c.rgb(), tint.rgb()) << size << " " << x << "," << y;
                } else if (c.alpha() == 0) {
                    ++clear;
                }
            }
        EXPECT_GT(opaque, size);  // a glyph was drawn ...
        EXPECT_GT(clear, size);   // ... not a filled square
    }
    EXPECT_TRUE(kit::ui::themePicture(QStringLiteral("no-such-glyph"), tint).isNull());
}

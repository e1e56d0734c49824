/*
 * Builds tinted icons from the symbolic PNG files of an icon theme. themePicture asks
 * themePictureFile for a file at each size, recolours what it finds and caches the finished icon
 * by name and tint. Sizes without a file are left out, so an icon can hold fewer pixmaps than
 * there are sizes, or none.
 */
#include "kit/ui/theme_pictures.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace kit::ui {

namespace {

// The folders of a size in the theme where its glyphs lie.
const char* const kContexts[] = {"actions", "apps", "categories", "devices", "emblems", "emotes",
                                 "legacy", "mimetypes", "places", "status", "ui"};

QImage tinted(const QString& file, const QColor& tint)
{
    QImage image(file);
    if (image.isNull())
        return image;
    // QPainter cannot draw on indexed images, and SourceIn needs an alpha channel to work with.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The glyph's coverage stays, its colour becomes the tint.
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
    p.end();
    return image;
}

}  // namespace

QString pictureThemeName()
{
    return QStringLiteral("Adwaita");
}

QStringList pictureSearchPaths()
{
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.trimmed().isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList out;
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Cleaning makes "/usr/share" and "/usr/share/" the same path, so the duplicate check
        // catches both.
        const QString path = QDir::cleanPath(d + QStringLiteral("/icons"));
        if (!out.contains(path))
            out << path;
    }
    // The packages' own place is searched last whatever XDG_DATA_DIRS says.
    if (!out.contains(QStringLiteral("/usr/share/icons")))
        out << QStringLiteral("/usr/share/icons");
    return out;
}

const QList<int>& pictureSizes()
{
    static const QList<int> sizes{16, 24, 32, 48};
    return sizes;
}

// Returns the first match, going through roots in search order and then contexts in array order.
// For "go-up" at 16 a candidate is
// /usr/share/icons/Adwaita/16x16/actions/go-up-symbolic.symbolic.png. Empty when nothing matches.
QString themePictureFile(const QString& name, int size)
{
    if (name.isEmpty())
        return {};
    const QString sizeDir = QStringLiteral("%1x%1").arg(size);
    const QString file = name + QStringLiteral("-symbolic.symbolic.png");
    for (const QString& root : pictureSearchPaths()) {
        const QDir theme(root + QLatin1Char('/') + pictureThemeName() + QLatin1Char('/') + sizeDir);
        if (!theme.exists())
            continue;
        for (const char* context : kContexts) {
            const QString path = theme.filePath(QString::fromLatin1(context) + QLatin1Char('/') + file);
            if (QFileInfo::exists(path))
                return path;
        }
    }
    return {};
}

QIcon themePicture(const QString& name, const QColor& tint)
{
    // Shared by all callers without a lock; like the QPixmap work below, it belongs to the GUI
    // thread.
    static QHash<QString, QIcon> made;
    // HexArgb keeps the alpha, so tints that differ only in opacity get separate entries.
    const QString key = name + QLatin1Char('|') + tint.name(QColor::HexArgb);
    if (auto it = made.constFind(key); it != made.constEnd())
        return *it;
    QIcon icon;
    for (int size : pictureSizes()) {
        const QString file = themePictureFile(name, size);
        if (file.isEmpty())
            continue;
        const QImage image = tinted(file, tint);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    // An icon without pixmaps is stored too: a missing name is not searched for again, and a file
    // added later goes unnoticed while the program runs.
    made.insert(key, icon);
    return icon;
}

}  // namespace kit::ui

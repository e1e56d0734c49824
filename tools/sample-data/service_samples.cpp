// Sample data of the platform's smaller services: advertising, the template catalogue, the
// chain's registration service and the support request.
#include "sample-data/sample_data.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringEncoder>

namespace sample_data {

namespace {

// Fills the simulator's folder with the replies for advertising, templates, registration and
// support, and adds the routes that serve them. WriteServiceSamples empties and recreates its
// three subfolders, writes the pictures and their texts, then gathers one catalogue line for each
// published template and writes the list once all of them are stored. The routes come last, so
// they are added only when the files they name exist. A failed check ends the run with false and a
// message, and what was written before stays on disk.
QByteArray cp1251(const QString& text)
{
    QStringEncoder e("windows-1251");
    return e.encode(text);
}

// Encodes in memory, through a buffer device laid over the byte array, at quality 85 of 100, so
// that a picture passes through write like any other bytes.
QByteArray encodeJpeg(const QImage& image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return jpeg;
}

// A picture with a coloured background and a caption, as JPEG.
QByteArray picture(int width, int height, QColor colour, const QString& caption)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so the fill is needed even when a caption is drawn
    // over it.
    image.fill(colour);
    // Text needs fonts, which need a GUI application; without one the picture stays plain.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return encodeJpeg(image);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont font = p.font();
    // The letter height follows the picture by integer division: 160 pixels give 26, 220 give 36.
    font.setPixelSize(height / 6);
    font.setBold(true);
    p.setFont(font);
    // The margin of 10 pixels on each side leaves 460 x 140 of a 480 x 160 picture; longer
    // captions wrap inside it.
    p.drawText(image.rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap, caption);
    // Painting has to end before the image is encoded, because the painter would otherwise still
    // be active on it during the save.
    p.end();
    return encodeJpeg(image);
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure too, since the number of bytes written is compared with
    // the size asked for.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

bool WriteServiceSamples(const QString& dirPath, QString* error)
{
    // Returns false so that a caller can write `return fail(...)`; a null error pointer just drops
    // the message.
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QDir dir(dirPath);
    for (const char* folder : {"reklama", "forms", "dlls"}) {
        // Clearing first keeps pictures and templates with ids of an earlier run from being left
        // beside the new ones.
        QDir(dir.filePath(QLatin1String(folder))).removeRecursively();
        if (!dir.mkpath(QLatin1String(folder)))
            return fail(QStringLiteral("cannot create %1").arg(QLatin1String(folder)));
    }

    // Three advertising pictures.
    const struct {
        int id;
        QColor colour;
        const char* caption;
    } ads[] = {
        {5, QColor(0, 120, 80), "Витамины осени: скидка 10%"},
        {9, QColor(30, 70, 160), "Новая линия дерматокосметики"},
        {12, QColor(170, 60, 40), "Сезон простуд: всё для аптечки"},
    };
    for (const auto& ad : ads) {
        const QString base = dir.filePath(QStringLiteral("reklama/%1").arg(ad.id));
        const QString caption = QString::fromUtf8(ad.caption);
        // The picture and its text share the id as base name, such as 5.jpg and 5.txt. The caption
        // is substituted last, so the percent sign in "10%" is not searched for placeholders.
        if (!write(base + QStringLiteral(".jpg"), picture(480, 160, ad.colour, caption))
            || !write(base + QStringLiteral(".txt"),
                      cp1251(QStringLiteral("ID=%1\r\nHTTP_ADDR=http://127.0.0.1/\r\nREKLAMA_TEXT=%2\r\n"
                                            "REKLAMA_KEYWORDS=аптека\r\nEND_VIEW=31.12.2099\r\n")
                                 .arg(ad.id)
                                 .arg(caption))))
            return fail(QStringLiteral("cannot write the advertising pictures"));
    }

    // The template and script catalogue: a pricing script and every sample print template, each
    // named group + "_" + name: the windows' templates ("Текущий заказ_Заказанные позиции"), the
    // invoice labels ("Этикетка_..."), the price tag ("Ценник_Стандарт") and the stock label
    // ("Этикетка товара_Стандарт") of the print list.
    QStringList catalogue;
    int history = 1;
    // Adds the line id|type|history|name, for example "101|2|1|НаценкаСтандарт", and writes the
    // data and preview under the id. The history number rises with each call. The line is added
    // before the files, but a failed write ends the function before the catalogue is saved.
    auto publish = [&](int id, int type, const QString& name, const QByteArray& data) {
        catalogue << QStringLiteral("%1|%2|%3|%4").arg(id).arg(type).arg(history++).arg(name);
        // The name is copied because replace changes its string in place; "Ценник_Стандарт" is
        // captioned "Ценник -> Стандарт" while the catalogue keeps the underscore.
        return write(dir.filePath(QStringLiteral("forms/%1.dat").arg(id)), data)
               && write(dir.filePath(QStringLiteral("forms/%1.jpg").arg(id)),
                        picture(320, 220, QColor(90, 90, 110), QString(name).replace(QLatin1Char('_'), QStringLiteral(" -> "))));
    };
    if (!publish(101, 2, QStringLiteral("НаценкаСтандарт"), cp1251(QStringLiteral("// Розничная наценка по умолчанию\r\nbegin\r\nend.\r\n"))))
        return fail(QStringLiteral("cannot write the template catalogue"));
    int id = 102;
    const QDir reports(QStringLiteral(VELMORA_SAMPLE_REPORTS));
    // Sorting by name makes the ids from 102 upwards repeatable for the same set of files. A new
    // template that sorts earlier shifts the ids of those after it.
    for (const QFileInfo& fi : reports.entryInfoList({QStringLiteral("*_*.fr3")}, QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (!f.open(QIODevice::ReadOnly) || !publish(id++, 1, fi.completeBaseName(), f.readAll()))
            return fail(QStringLiteral("cannot write the template catalogue"));
    }
    if (!write(dir.filePath(QStringLiteral("forms/catalogue.txt")), catalogue.join(QLatin1Char('\n')).toUtf8()))
        return fail(QStringLiteral("cannot write the template catalogue"));

    // A chain of 30 points for the registration service.
    QStringList points;
    // Gives "101=Аптека №1" to "130=Аптека №30". This list and the catalogue are UTF-8, unlike the
    // advertising texts in Windows-1251.
    for (int i = 1; i <= 30; ++i)
        points << QStringLiteral("%1=Аптека №%2").arg(100 + i).arg(i);
    if (!write(dir.filePath(QStringLiteral("points.txt")), points.join(QLatin1Char('\n')).toUtf8()))
        return fail(QStringLiteral("cannot write points.txt"));

    QFile routes(dir.filePath(QStringLiteral("routes.txt")));
    // Append keeps the routes already in the file, and each call adds this block again, so the
    // caller decides when routes.txt starts empty.
    if (!routes.open(QIODevice::Append))
        return fail(QStringLiteral("cannot write routes.txt"));
    // The folder and file names in the last column are relative to dirPath and must match those
    // created above. The dlls folder is only created here, with nothing put in it.
    routes.write("# Advertising, the template catalogue, registration, the support request, libraries.\n"
                 "/client_scripts/version12/get_reklama.php    *  200  reklama   reklama\n"
                 "/client_scripts/version12/get_forms.php      *  200  forms     forms\n"
                 "/client_scripts/version12/get_reg_func.php   *  200  register  points.txt\n"
                 "/client_scripts/version12/need_help.php      *  200  text      1\n"
                 "/client_scripts/version12/check_version.php  update_dll  200  dll  dlls\n"
                 "# The wrong-position report and the registration of new trade names (their ids).\n"
                 "/client_scripts/version12/msg_error_tradename.php  MsgErrorTradeName  200  text  1\n"
                 "/client_scripts/version12/add_tradename.php        add_trade_name     200  text  900001\n"
                 "/client_scripts/version10/add_tradename.php        *                  200  text  900002\n");
    return true;
}

}  // namespace sample_data

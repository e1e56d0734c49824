/*
 * Gives commands and other items of the main window their icons from one static table that maps a
 * key to a theme glyph and a family colour. PictureOf looks a key up, asks the theme for the
 * glyph, falls back to a drawn badge and keeps the result in a cache. DesktopPicture turns a
 * desktop icon's kind into such a key and replaces a missing action picture with the
 * unknown-command one. To give a new command a picture, add a row to the table; the lookup code
 * needs no change.
 */
#include "shell/ActionPictures.h"

#include "kit/ui/theme_pictures.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace shell {

namespace {

// The colour of each family of commands (the menus and groups they belong to).
constexpr QRgb Update = 0xff1f6fb5;     // "Файл": updates and the program itself
// The values are 0xAARRGGBB and PictureOf keeps the alpha through QColor::fromRgba. A colour
// written without the leading ff would have alpha 0 and be fully transparent.
constexpr QRgb Setup = 0xff55606b;      // "Вид", "Сервис": settings and the program's own panels
constexpr QRgb Prices = 0xff2e8b3d;     // "Прайс-листы"
constexpr QRgb Mail = 0xffd2691e;       // "Электронная почта"
constexpr QRgb Orders = 0xff7b4bb5;     // "Заказы"
constexpr QRgb Help = 0xff14837f;       // "Справка", registration and support
constexpr QRgb Stock = 0xff8b5a2b;      // "Склад"
constexpr QRgb Analysis = 0xffb03a7a;   // "Анализ ассортимента"
constexpr QRgb Reports = 0xffc0392b;    // "Отчеты", the report editor; and "Выход"
constexpr QRgb Reference = 0xff2c3e8f;  // "Справочная информация"
constexpr QRgb Directory = 0xff6b7d1f;  // the directories

QIcon badge(const QString& glyph, const QColor& colour)
{
    // A plain picture for a computer whose icon theme is missing: the colour of the family
    // and the first letter of the glyph's name.
    QIcon icon;
    // Each size is drawn separately and added to the same icon, so small pictures keep a readable
    // letter instead of being scaled down.
    for (int size : kit::ui::pictureSizes()) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        // The half-pixel inset keeps the antialiased edge inside the pixmap. For size 20 the
        // square runs from 0.5 to 19.5 with a corner radius of 4.
        p.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 5.0, size / 5.0);
        QFont f = p.font();
        // The multiplication must come first in integer arithmetic: size 16 gives 32 / 3 = 10
        // pixels, while 2 / 3 on its own would be 0.
        f.setPixelSize(size * 2 / 3);
        f.setBold(true);
        p.setFont(f);
        // The pen was switched off so that the square has no outline; the text needs it back.
        p.setPen(Qt::white);
        // Only the first letter is shown, so badges tell families apart better than commands:
        // "document-new" and "document-send" both become a D in the colour of Orders.
        p.drawText(pm.rect(), Qt::AlignCenter, glyph.left(1).toUpper());
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace

const std::vector<PictureRow>& PictureTable()
{
    // Built once, on the first call, and shared by reference afterwards. Rows with three values
    // leave sameAs null. PictureOf takes the first row with a matching key, so a second row with
    // the same key would never be reached.
    static const std::vector<PictureRow> rows{
        // Файл
        {"ActLoadPrice", "view-refresh", Update},
        {"ActLoadPoints", "network-workgroup", Update},
        {"ActSavePrice", "document-save", Prices},
        {"ActionSaveCurrOrder", "document-save-as", Orders},
        {"ActUpdateExe", "software-update-available", Update},
        {"ActUpdateBack", "document-revert", Update},
        {"ActExit", "application-exit", Reports},
        // Вид
        {"ActGroopTools", "sidebar-show", Setup},
        {"ActTools", "view-more-horizontal", Setup},
        {"ActGroupToolsSetting", "preferences-other", Setup},
        // Прайс-листы
        {"ActSelectedPrice", "x-office-spreadsheet", Prices},
        {"ActShowPriceInfo", "appointment-soon", Prices},
        {"ActOptions", "view-grid", Prices},
        // Электронная почта
        {"ActLoadEMail", "mail-unread", Mail},
        {"ActSendEMail", "mail-send", Mail},
        {"ActRuleConfig", "emblem-system", Mail},
        // Заказы
        {"ActCurrentZakaz", "view-list-bullet", Orders},
        {"ActNewZakaz", "document-new", Orders},
        {"ActDistribDefectura", "action-unavailable", Orders},
        {"ActShowArhive", "document-open-recent", Orders},
        {"ActSendOrder", "document-send", Orders},
        {"ActClearCurrOrder", "edit-clear-all", Orders},
        {"ActLoadDefectura", "network-receive", Orders},
        {"ActSummZakaz", "accessories-calculator", Orders},
        {"ActDefecture", "task-due", Orders},
        {"ActExpectedItems", "starred", Orders},
        // Сервис
        {"ActSettingsMenu", "open-menu", Setup},
        {"ActSetting", "preferences-system", Setup},
        {"ActDBSetting", "drive-harddisk", Setup},
        {"RegInfo", "contact-new", Help},
        {"ActNeedHelp", "help-faq", Help},
        {"ActionUsers", "system-users", Setup},
        {"ActManagerReport", "document-page-setup", Reports},
        {"ActParamsRegistry", "document-properties", Setup},
        // Справка
        {"ActInfoList", "text-x-generic", Help},
        {"RemoteDesk", "preferences-desktop-remote-desktop", Help},
        {"ActAbout", "help-about", Help},
        // Склад
        {"ActDocs", "folder-documents", Stock},
        {"ActBalanse", "package-x-generic", Stock},
        {"ActCheckBrak", "edit-find", Stock},
        {"ActInventory", "checkbox-checked", Stock},
        {"ActTrading", "computer", Stock},
        {"ActDiscount", "value-decrease", Stock},
        {"ActCards", "x-office-address-book", Stock},
        {"ActSructAssort", "view-app-grid", Stock},
        {"ActMaking", "applications-science", Stock},
        {"ActSales", "document-print", Stock},
        // Анализ ассортимента
        {"ActAnalizeBalance", "x-office-presentation", Analysis},
        {"ActAnalizeSales", "view-sort-descending", Analysis},
        {"ActPurchase", "list-add", Analysis},
        // Отчеты
        {"ActReportBrak", "dialog-warning", Reports},
        {"ActReportKdn", "security-high", Reports},
        // Справочная информация
        {"ActReestrPrices", "accessories-dictionary", Reference},
        {"ActBrakList", "process-stop", Reference},
        {"ActViewReklama", "image-x-generic", Reference},
        // Справочники
        {"ActionClients", "avatar-default", Directory},
        {"ActionReason", "insert-text", Directory},
        {"ActionGoods", "insert-object", Directory},
        {"ActionGroupsGoods", "folder", Directory},
        // Items of the group bar and the desktop that are not actions. A price-list group shows
        // the picture of "Основной прайс-лист", which opens the default group's list.
        {PictureMailWindow, "mail-send-receive", Mail},
        {PictureDistribConfig, "network-server", Setup},
        {PicturePrintForms, "printer", Setup},
        {PicturePriceGroup, "x-office-spreadsheet", Prices, "ActSelectedPrice"},
        {PictureDistributorPrice, "folder-remote", Prices},
        {PictureUserReport, "x-office-document", Reports},
        {PictureScript, "utilities-terminal", Setup},
        {PictureUnknownCommand, "application-x-executable", Setup},
    };
    return rows;
}

// The cache has no lock, so calls belong on the GUI thread, where QPixmap has to be used anyway.
// An icon stays cached until the program ends, so a later change of theme does not alter pictures
// already made.
QIcon PictureOf(const QString& key)
{
    static QHash<QString, QIcon> made;
    if (auto it = made.constFind(key); it != made.constEnd())
        return *it;
    for (const PictureRow& r : PictureTable()) {
        // The keys are compared exactly, including case, so a renamed action loses its picture
        // until its row is renamed too.
        if (key != QString::fromUtf8(r.key))
            continue;
        // The row's own glyph and colour are not used here: PicturePriceGroup returns the icon of
        // "ActSelectedPrice". The icon is cached under the target key only, and the alias is
        // resolved again at each call. Following sameAs must end at a row without one, since a
        // loop would recurse without end.
        if (r.sameAs)
            return PictureOf(QString::fromUtf8(r.sameAs));
        const QString glyph = QString::fromLatin1(r.glyph);
        // A null icon means the theme could not supply the glyph, and the badge takes its place.
        // Whichever was used is cached.
        QIcon icon = kit::ui::themePicture(glyph, QColor::fromRgba(r.colour));
        if (icon.isNull())
            icon = badge(glyph, QColor::fromRgba(r.colour));
        made.insert(key, icon);
        return icon;
    }
    // Unknown keys are not cached, so each request for one scans the whole table again.
    return {};
}

QIcon DesktopPicture(int kind, const QString& actionName)
{
    switch (kind) {
    case 0: {
        // An empty name skips the lookup. A name without a row gives a null icon, and both cases
        // end at the unknown-command picture, so the desktop icon is not left blank.
        const QIcon icon = actionName.isEmpty() ? QIcon() : PictureOf(actionName);
        return icon.isNull() ? PictureOf(QString::fromUtf8(PictureUnknownCommand)) : icon;
    }
    case 1: return PictureOf(QString::fromUtf8(PicturePriceGroup));
    case 2: return PictureOf(QString::fromUtf8(PictureDistributorPrice));
    case 3: return PictureOf(QString::fromUtf8(PictureScript));
    // Kinds outside 0 to 3 also get a visible picture instead of a null icon.
    default: return PictureOf(QString::fromUtf8(PictureUnknownCommand));
    }
}

}  // namespace shell

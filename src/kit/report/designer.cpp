/*
 * Edits a report template on screen: a canvas draws the page and takes mouse and keys, a side
 * panel shows the selected node's properties, and both write into the XML tree m_doc. An edit runs
 * in a fixed order: snapshot stores the XML for undo, the attributes are set, then changed parses
 * the tree again into m_tpl, redraws and refills the panel. m_selected points into the tree and
 * must be dropped or looked up again when its node goes or the tree is replaced. The tree holds
 * positions in template pixels, while m_tpl and the panel use millimetres.
 */
#include "kit/report/designer.h"

#include "kit/report/fr3_reader.h"
#include "kit/report/preview.h"
#include "kit/report/render.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kit::report {

namespace {

// Upper limit in millimetres for a position or size typed in the panel; applyText refuses 2001.
constexpr double kMaxMm = 2000;
constexpr double kGap = 20;        // canvas pixels around the page
constexpr double kHandle = 3;      // half the side of a resize handle
constexpr double kCaptionWidth = 190;   // the bands' names right of the page

// Reads a numeric attribute with either a comma or a point as the decimal mark, so "18,9" gives
// 18.9. A missing or unreadable value gives def.
double px(const XmlNode& n, const char* key, double def = 0)
{
    bool ok = false;
    QString v = n.attribute(QLatin1String(key)).trimmed();
    v.replace(QLatin1Char(','), QLatin1Char('.'));
    const double d = v.toDouble(&ok);
    return ok ? d : def;
}

void setPx(XmlNode& n, const char* key, double pixels)
{
    n.setAttribute(QLatin1String(key), pixelsText(pixels));
}

// Keeps one decimal, so the panel may show less than the tree stores. applyText allows for this by
// comparing the shown texts before it writes.
QString mmText(double pixels)
{
    return QString::number(pixels / kPixelsPerMm, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Packs red into the lowest byte, green into the next and blue into the third: red 255, green 128,
// blue 0 gives 255 + 128 * 256 = 33023. Transparency is not kept.
qint64 colorValueOf(const QColor& c)
{
    return qint64(c.red()) | (qint64(c.green()) << 8) | (qint64(c.blue()) << 16);
}

// The reverse of colorValueOf. 0x1FFFFFFF is 536870911, the number applyChoice writes for "no
// fill"; it gives def, as do negative and unreadable values. Passing an invalid QColor as def
// therefore lets the caller recognise an absent fill.
QColor colorOfValue(const QString& text, const QColor& def)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v == 0x1FFFFFFF) return def;
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The attribute may hold a number or a set of names. A number is taken as it is;
// "[fsBold,fsItalic]" gives 1 | 2 = 3. applyChoice writes the result back as a number, so a set of
// names turns into a number at the first change of style.
int fontStyleBits(const XmlNode& n)
{
    const QString style = n.attribute(QStringLiteral("Font.Style"));
    bool ok = false;
    const int bits = style.toInt(&ok);
    if (ok) return bits;
    int b = 0;
    if (style.contains(QLatin1String("fsBold"))) b |= 1;
    if (style.contains(QLatin1String("fsItalic"))) b |= 2;
    if (style.contains(QLatin1String("fsUnderline"))) b |= 4;
    if (style.contains(QLatin1String("fsStrikeOut"))) b |= 8;
    return b;
}

// Works like fontStyleBits, but a number is cut to its low four bits, one for each side of the
// frame.
int frameBits(const XmlNode& n)
{
    const QString typ = n.attribute(QStringLiteral("Frame.Typ"));
    bool ok = false;
    const int bits = typ.toInt(&ok);
    if (ok) return bits & 15;
    int b = 0;
    if (typ.contains(QLatin1String("ftLeft"))) b |= FrameLeft;
    if (typ.contains(QLatin1String("ftRight"))) b |= FrameRight;
    if (typ.contains(QLatin1String("ftTop"))) b |= FrameTop;
    if (typ.contains(QLatin1String("ftBottom"))) b |= FrameBottom;
    return b;
}

// Class names in the template with the captions shown for them. The order here is the order of the
// toolbar's band menu, and a class that is not listed is shown under its class name.
const std::pair<const char*, const char*> kBandKinds[] = {
    {"TfrxReportTitle", "Заголовок отчета"}, {"TfrxPageHeader", "Заголовок страницы"}, {"TfrxHeader", "Заголовок данных"},
    {"TfrxGroupHeader", "Заголовок группы"}, {"TfrxMasterData", "Данные"},            {"TfrxGroupFooter", "Подвал группы"},
    {"TfrxFooter", "Подвал данных"},         {"TfrxPageFooter", "Подвал страницы"},    {"TfrxReportSummary", "Итог отчета"},
};

QString bandCaption(const QString& cls)
{
    for (const auto& [c, caption] : kBandKinds)
        if (cls == QLatin1String(c)) return QString::fromUtf8(caption);
    return cls;
}

// A sample code for drawing barcodes whose value comes at printing.
const QString kSampleEan = QStringLiteral("2000000000008");

// Turns a template object into the item type that paintPage draws, so the canvas and the preview
// share one painter. Common looks are copied for every kind, the rest by kind. The rectangle is
// left unset, because only paintEvent knows where the band puts the object.
PreparedItem designItem(const ReportObject& o)
{
    PreparedItem it;
    it.font = o.font;
    it.frame = o.frame;
    it.fill = o.fill;
    it.hAlign = o.hAlign;
    it.vAlign = o.vAlign;
    it.wordWrap = o.wordWrap;
    switch (o.kind) {
    case ObjectKind::Memo:
        it.kind = PreparedItem::Kind::Text;
        // A memo bound to a field but without text of its own shows the reference, such as
        // [Goods."Price"], so it does not look empty on the canvas.
        it.text = o.text.isEmpty() && !o.dataField.isEmpty() ? QStringLiteral("[%1.\"%2\"]").arg(o.dataSet, o.dataField) : o.text;
        break;
    case ObjectKind::Barcode:
        it.kind = PreparedItem::Kind::Barcode;
        it.text = kSampleEan;
        it.showText = o.showText;
        break;
    case ObjectKind::Line:
        // A line has no thickness or colour of its own; both come from the frame settings.
        it.kind = PreparedItem::Kind::Line;
        it.lineWidth = o.frame.width;
        it.lineColor = o.frame.color;
        break;
    case ObjectKind::Picture:
        it.kind = PreparedItem::Kind::Picture;
        it.image = o.picture;
        it.keepAspect = o.keepAspect;
        break;
    }
    return it;
}

}  // namespace

// --- the canvas ------------------------------------------------------------------------------

DesignCanvas::DesignCanvas(ReportDesigner& designer) : QWidget(&designer), m_d(designer)
{
    setObjectName(QStringLiteral("designCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events would come only while a button is held, and the cursor could
    // not change over a resize handle.
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(128, 128, 128));
    setPalette(pal);
}

// Screen pixels per millimetre at the current zoom, for values from m_tpl. Attributes in the tree
// are already in pixels and need the zoom alone, as in mouseMoveEvent.
double DesignCanvas::k() const
{
    return m_d.m_zoom * kPixelsPerMm;
}

QPointF DesignCanvas::pageOrigin() const
{
    return {kGap, kGap};
}

// The height follows the lowest band when it reaches below the paper, with 5 mm to spare, so such
// a band can still be scrolled to and its edge grabbed. Without a page a fixed size is returned.
QSize DesignCanvas::sizeHint() const
{
    if (m_d.m_page >= int(m_d.m_tpl.pages.size())) return {400, 400};
    const PageTemplate& p = m_d.m_tpl.pages[std::size_t(m_d.m_page)];
    double bottom = p.paperHeight;
    for (const Band& b : p.bands) bottom = std::max(bottom, p.topMargin + b.designTop + b.height + 5);
    // Room right of the page for the bands' names.
    return QSize(int(p.paperWidth * k() + 2 * kGap + kCaptionWidth), int(bottom * k() + 2 * kGap));
}

// The scroll area does not resize its widget, so the canvas has to set its own size whenever the
// zoom, the page or a band changes.
void DesignCanvas::relayout()
{
    setFixedSize(sizeHint());
    update();
}

// Pairs tree nodes with parsed bands and objects by position, so toTemplate must keep the order in
// which TemplateDocument lists them. Each band is followed by its objects: painting walks the list
// forwards and hit-testing backwards. The band and object pointers lead into m_tpl and are valid
// only until the next rebuildModel; the node pointers outlive it.
std::vector<DesignCanvas::Placed> DesignCanvas::placed() const
{
    std::vector<Placed> out;
    const auto pages = m_d.m_doc.pages();
    if (m_d.m_page >= int(pages.size()) || m_d.m_page >= int(m_d.m_tpl.pages.size())) return out;
    const PageTemplate& p = m_d.m_tpl.pages[std::size_t(m_d.m_page)];
    const auto bandNodes = TemplateDocument::bands(*pages[std::size_t(m_d.m_page)]);
    const QPointF o = pageOrigin();
    for (std::size_t j = 0; j < p.bands.size() && j < bandNodes.size(); ++j) {
        const Band& b = p.bands[j];
        // A band spans the width between the margins. Its height is at least one screen pixel, so
        // that a flat band can still be seen and hit.
        const QRectF br(o.x() + p.leftMargin * k(), o.y() + (p.topMargin + b.designTop) * k(),
                        (p.paperWidth - p.leftMargin - p.rightMargin) * k(), std::max(1.0, b.height * k()));
        out.push_back({bandNodes[j], &b, nullptr, br});
        const auto objectNodes = TemplateDocument::objects(*bandNodes[j]);
        for (std::size_t i = 0; i < b.objects.size() && i < objectNodes.size(); ++i) {
            const ReportObject& ob = b.objects[i];
            // Object positions count from the band's top left corner, so moving a band carries its
            // objects along without touching their attributes.
            out.push_back({objectNodes[i], &b, &ob,
                           QRectF(br.left() + ob.left * k(), br.top() + ob.top * k(), ob.width * k(), ob.height * k())});
        }
    }
    return out;
}

// Gives an empty rectangle for a node that is not on the current page.
QRectF DesignCanvas::rectOf(const XmlNode* node) const
{
    for (const Placed& p : placed())
        if (p.node == node) return p.rect;
    return {};
}

// Paints in layers: paper and margins, the bands, the objects of all bands, their dotted bounds,
// and last the selection. Objects are kept out of the band pass so that a later band cannot cover
// an object that hangs out of an earlier one.
void DesignCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 128, 128));
    if (m_d.m_page >= int(m_d.m_tpl.pages.size())) return;
    const PageTemplate& page = m_d.m_tpl.pages[std::size_t(m_d.m_page)];
    const QPointF o = pageOrigin();
    p.fillRect(QRectF(o.x(), o.y(), page.paperWidth * k(), page.paperHeight * k()), Qt::white);
    p.setPen(QPen(QColor(200, 200, 200), 1, Qt::DashLine));
    p.drawRect(QRectF(o.x() + page.leftMargin * k(), o.y() + page.topMargin * k(),
                      (page.paperWidth - page.leftMargin - page.rightMargin) * k(),
                      (page.paperHeight - page.topMargin - page.bottomMargin) * k()));
    const auto items = placed();
    QFont captionFont = font();
    captionFont.setPixelSize(10);
    // Bands: a tinted area with the band's name and kind.
    for (const Placed& pl : items) {
        if (pl.object) continue;
        p.fillRect(pl.rect, QColor(240, 244, 250));
        p.setPen(QPen(QColor(150, 170, 200), 1));
        p.drawLine(pl.rect.bottomLeft(), pl.rect.bottomRight());
        // The band's name beside the page, where no object covers it.
        p.setFont(captionFont);
        // The caption gets at least 14 pixels of height, so the name of a very low band stays
        // readable; the coloured bar beside it keeps the band's true height.
        const QRectF caption(o.x() + page.paperWidth * k() + 6, pl.rect.top(), kCaptionWidth - 10, std::max(14.0, pl.rect.height()));
        p.fillRect(QRectF(caption.left() - 2, caption.top(), 3, pl.rect.height()), QColor(150, 170, 200));
        p.setPen(QColor(235, 235, 235));
        p.drawText(caption.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   pl.band->name + QStringLiteral(": ") + bandCaption(pl.node->name) +
                       (pl.band->dataSet.isEmpty() ? QString() : QStringLiteral(" [") + pl.band->dataSet + QLatin1Char(']')));
    }
    // Objects, drawn as the preview draws them, their bounds dotted.
    PreparedPage objects;
    objects.width = page.paperWidth;
    objects.height = page.paperHeight;
    for (const Placed& pl : items) {
        if (!pl.object) continue;
        PreparedItem it = designItem(*pl.object);
        // Converts the screen position back to millimetres from the paper's corner, since the
        // painter is moved by the page origin below and paintPage scales by k() again. Leaving the
        // origin in would shift the objects twice.
        it.rect = QRectF((pl.rect.left() - o.x()) / k(), (pl.rect.top() - o.y()) / k(), pl.object->width, pl.object->height);
        objects.items.push_back(it);
    }
    p.save();
    p.translate(o);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPage(p, objects, k());
    p.restore();
    for (const Placed& pl : items) {
        if (!pl.object) continue;
        // A line gets no dotted bounds, as they would run along a horizontal or vertical line
        // itself.
        if (pl.object->kind != ObjectKind::Line) {
            p.setPen(QPen(QColor(170, 170, 170), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(pl.rect);
        }
        // A picture object without an image would show as an empty box, so it is labelled.
        if (pl.object->kind == ObjectKind::Picture && pl.object->picture.isNull()) {
            p.setPen(QColor(120, 120, 120));
            p.drawText(pl.rect, Qt::AlignCenter, QStringLiteral("Рисунок"));
        }
    }
    // The selection with its handles.
    for (const Placed& pl : items) {
        // The comparison is by tree node, which keeps the selection in place when m_tpl has been
        // parsed again.
        if (pl.node != m_d.m_selected) continue;
        p.setPen(QPen(QColor(0, 120, 215), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(pl.rect);
        if (pl.object) {
            p.setBrush(QColor(0, 120, 215));
            const QRectF r = pl.rect;
            const QPointF hs[] = {r.topLeft(),     {r.center().x(), r.top()},    r.topRight(), {r.right(), r.center().y()},
                                  r.bottomRight(), {r.center().x(), r.bottom()}, r.bottomLeft(), {r.left(), r.center().y()}};
            for (const QPointF& h : hs) p.drawRect(QRectF(h.x() - kHandle, h.y() - kHandle, 2 * kHandle, 2 * kHandle));
        }
    }
}

// Handles are numbered clockwise from the top left corner: 0 top left, 1 top, 2 top right, 3
// right, 4 bottom right, 5 bottom, 6 bottom left, 7 left. mouseMoveEvent picks cursor and sides by
// these numbers and paintEvent lists the same points, so the three must change together. Bands
// have no handles and give -1.
int DesignCanvas::handleAt(const QPointF& pos) const
{
    if (!m_d.m_selected) return -1;
    for (const Placed& pl : placed()) {
        if (pl.node != m_d.m_selected || !pl.object) continue;
        const QRectF r = pl.rect;
        const QPointF hs[] = {r.topLeft(),     {r.center().x(), r.top()},    r.topRight(), {r.right(), r.center().y()},
                              r.bottomRight(), {r.center().x(), r.bottom()}, r.bottomLeft(), {r.left(), r.center().y()}};
        // The catch area is one pixel wider than the drawn square. On a flat line several handles
        // coincide and the lowest number wins, so its left end acts as handle 0 and its right end
        // as handle 2.
        for (int i = 0; i < 8; ++i)
            if (std::abs(pos.x() - hs[i].x()) <= kHandle + 1 && std::abs(pos.y() - hs[i].y()) <= kHandle + 1) return i;
    }
    return -1;
}

// Tries the targets in order: a handle of the selection, an object, the lower edge of a band, the
// inside of a band, and last empty ground, which clears the selection. Handles come first because
// they stick out of their object and may lie over a neighbour.
void DesignCanvas::mousePressEvent(QMouseEvent* event)
{
    // A panel field that loses the focus applies its value, which can rebuild m_tpl. So the placed
    // items are read after this line.
    setFocus();
    if (event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    m_pressAt = pos;
    m_dragSnapshot = false;
    m_drag = Drag::None;
    m_handle = handleAt(pos);
    if (m_handle >= 0) {
        XmlNode* n = m_d.m_selected;
        // The start geometry is taken from the attributes in template pixels, not from the screen
        // rectangle, so each step of the drag is computed from the same exact start and rounding
        // does not add up.
        m_startGeometry = QRectF(px(*n, "Left"), px(*n, "Top"), px(*n, "Width"), px(*n, "Height"));
        m_drag = Drag::Resize;
        return;
    }
    const auto items = placed();
    // Objects above bands, the last drawn first; a line is caught a few pixels around.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!it->object || !it->rect.normalized().adjusted(-3, -3, 3, 3).contains(pos)) continue;
        // select may apply waiting text and so rebuild m_tpl. After it, the object and band
        // pointers in items must not be used; the node pointer still holds.
        m_d.select(it->node);
        XmlNode* n = it->node;
        m_startGeometry = QRectF(px(*n, "Left"), px(*n, "Top"), px(*n, "Width"), px(*n, "Height"));
        m_drag = Drag::Move;
        return;
    }
    for (const Placed& pl : items) {
        if (pl.object) continue;
        // The lower edge is caught 3 pixels to either side. Objects were tried before, so one that
        // lies on the edge is picked instead of the edge.
        if (std::abs(pos.y() - pl.rect.bottom()) <= 3 && pos.x() >= pl.rect.left() && pos.x() <= pl.rect.right()) {
            m_d.select(pl.node);
            m_startGeometry = QRectF(0, px(*pl.node, "Top"), 0, px(*pl.node, "Height"));
            m_drag = Drag::BandHeight;
            return;
        }
    }
    // A click inside a band selects it without starting a drag.
    for (const Placed& pl : items)
        if (!pl.object && pl.rect.contains(pos)) {
            m_d.select(pl.node);
            return;
        }
    m_d.select(nullptr);
}

void DesignCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (m_drag == Drag::None) {
        const int h = handleAt(pos);
        // Opposite handles share a cursor: corners 0 and 4 one diagonal, 2 and 6 the other, 1 and
        // 5 vertical, 3 and 7 horizontal.
        setCursor(h == 0 || h == 4 ? Qt::SizeFDiagCursor
                  : h == 2 || h == 6 ? Qt::SizeBDiagCursor
                  : h == 1 || h == 5 ? Qt::SizeVerCursor
                  : h == 3 || h == 7 ? Qt::SizeHorCursor
                                     : Qt::ArrowCursor);
        return;
    }
    XmlNode* n = m_d.m_selected;
    if (!n) return;
    // Template pixels are screen pixels at zoom 1.
    const double dx = std::round((pos.x() - m_pressAt.x()) / m_d.m_zoom);
    const double dy = std::round((pos.y() - m_pressAt.y()) / m_d.m_zoom);
    // The undo step is taken once, at the first real movement and before any attribute is written.
    // The whole drag is thus undone in one go, and a click that moves nothing leaves no step
    // behind.
    if (!m_dragSnapshot) {
        if (dx == 0 && dy == 0) return;
        m_d.snapshot();
        m_dragSnapshot = true;
    }
    const QRectF g = m_startGeometry;
    if (m_drag == Drag::Move) {
        setPx(*n, "Left", std::max(0.0, g.x() + dx));
        setPx(*n, "Top", std::max(0.0, g.y() + dy));
    } else if (m_drag == Drag::BandHeight) {
        setPx(*n, "Height", std::max(1.0, g.height() + dy));
    } else {
        // A line may shrink to zero in either direction, which is how it becomes exactly
        // horizontal or vertical. Other objects keep at least one pixel.
        const bool line = n->name == QLatin1String("TfrxLineView");
        const double minSize = line ? 0 : 1;
        double l = g.left(), t = g.top(), r = g.left() + g.width(), b = g.top() + g.height();
        // Each handle moves only the sides it touches, and a side stops short of the opposite one.
        // With left 10, right 50 and a pull of 60 to the right, the left side stops at 49 and the
        // width is 1.
        if (m_handle == 0 || m_handle == 6 || m_handle == 7) l = std::min(r - minSize, l + dx);
        if (m_handle == 2 || m_handle == 3 || m_handle == 4) r = std::max(l + minSize, r + dx);
        if (m_handle == 0 || m_handle == 1 || m_handle == 2) t = std::min(b - minSize, t + dy);
        if (m_handle == 4 || m_handle == 5 || m_handle == 6) b = std::max(t + minSize, b + dy);
        setPx(*n, "Left", std::max(0.0, l));
        setPx(*n, "Top", std::max(0.0, t));
        setPx(*n, "Width", r - l);
        setPx(*n, "Height", b - t);
    }
    // Called on each step, so the canvas and the panel's numbers follow the mouse.
    m_d.changed();
}

// Nothing is written here, because each move has already been applied. Clearing the drag state
// sends later moves back to choosing the cursor.
void DesignCanvas::mouseReleaseEvent(QMouseEvent*)
{
    m_drag = Drag::None;
    m_handle = -1;
}

// Arrows move the selection by one template pixel, with Ctrl by 10; Shift resizes instead, so
// Ctrl+Shift+Right widens an object by 10. Each key press is an undo step of its own. Keys not
// handled here go on to the base class and from there to the dialog.
void DesignCanvas::keyPressEvent(QKeyEvent* event)
{
    int dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    case Qt::Key_Delete:
        kit::ui::guarded([this] { m_d.deleteSelected(); }, &m_d);
        return;
    default: QWidget::keyPressEvent(event); return;
    }
    if (!m_d.m_selected) return;
    const int step = event->modifiers() & Qt::ControlModifier ? 10 : 1;
    if (event->modifiers() & Qt::ShiftModifier) m_d.resizeSelected(dx * step, dy * step);
    else m_d.moveSelected(dx * step, dy * step);
}

// --- the designer ----------------------------------------------------------------------------

ReportDesigner::ReportDesigner(TemplateDocument document, DesignerContext context, QWidget* parent)
    : QDialog(parent), m_doc(std::move(document)), m_ctx(std::move(context))
{
    setObjectName(QStringLiteral("ReportDesigner"));
    // Qt replaces the [*] with its mark for unsaved changes when setWindowModified is on, and
    // hides it otherwise.
    setWindowTitle(QStringLiteral("Редактор отчетов") +
                   (m_ctx.title.isEmpty() ? QString() : QStringLiteral(" - ") + m_ctx.title) + QStringLiteral("[*]"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    m_undo.clear();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    layout->addWidget(bar);
    // Makes a toolbar action whose work runs inside guarded. The work is copied into the
    // connection, so it outlives this call. With a window shortcut the key works wherever in the
    // dialog the focus is.
    auto command = [this, bar](const QString& text, const QString& name, const QKeySequence& key, std::function<void()> work) {
        QAction* a = bar->addAction(text);
        a->setObjectName(name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, [this, work] { kit::ui::guarded(work, this); });
        return a;
    };
    command(QStringLiteral("Сохранить"), QStringLiteral("actSave"), QKeySequence::Save, [this] { save(); });
    command(QStringLiteral("Отменить"), QStringLiteral("actUndo"), QKeySequence::Undo, [this] { undo(); });
    command(QStringLiteral("Просмотр"), QStringLiteral("actPreview"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { preview(); });
    bar->addSeparator();
    auto* bandButton = new QToolButton(bar);
    bandButton->setText(QStringLiteral("Бэнд"));
    bandButton->setPopupMode(QToolButton::InstantPopup);
    auto* bandMenu = new QMenu(bandButton);
    bandMenu->setObjectName(QStringLiteral("mnuBands"));
    for (const auto& [cls, caption] : kBandKinds) {
        QAction* a = bandMenu->addAction(QString::fromUtf8(caption));
        const QString c = QString::fromLatin1(cls);
        connect(a, &QAction::triggered, this, [this, c] { kit::ui::guarded([&] { addBand(c); }, this); });
    }
    bandButton->setMenu(bandMenu);
    bar->addWidget(bandButton);
    command(QStringLiteral("Текст"), QStringLiteral("actAddMemo"), {}, [this] { addObject(QStringLiteral("TfrxMemoView")); });
    command(QStringLiteral("Рисунок"), QStringLiteral("actAddPicture"), {}, [this] { addObject(QStringLiteral("TfrxPictureView")); });
    command(QStringLiteral("Линия"), QStringLiteral("actAddLine"), {}, [this] { addObject(QStringLiteral("TfrxLineView")); });
    command(QStringLiteral("Штрих-код"), QStringLiteral("actAddBarcode"), {}, [this] { addObject(QStringLiteral("TfrxBarCodeView")); });
    command(QStringLiteral("Удалить"), QStringLiteral("actDelete"), {}, [this] { deleteSelected(); });
    bar->addSeparator();
    m_pageBox = new QComboBox(bar);
    bar->addWidget(new QLabel(QStringLiteral(" Страница: "), bar));
    bar->addWidget(m_pageBox);
    // activated comes only from the user's own choice, so filling the box in code does not change
    // the page. The zoom box and the panel's combo boxes rely on the same signal.
    connect(m_pageBox, &QComboBox::activated, this, [this](int i) { setPageIndex(i); });
    auto* zoomBox = new QComboBox(bar);
    // Each item carries its factor as data, so 75% gives 0.75. Index 2 below is the 100% entry.
    for (int z : {50, 75, 100, 150, 200}) zoomBox->addItem(QStringLiteral("%1%").arg(z), z / 100.0);
    zoomBox->setCurrentIndex(2);
    bar->addWidget(new QLabel(QStringLiteral(" Масштаб: "), bar));
    bar->addWidget(zoomBox);
    connect(zoomBox, &QComboBox::activated, this, [this, zoomBox](int i) {
        m_zoom = zoomBox->itemData(i).toDouble();
        m_canvas->relayout();
    });

    auto* split = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(split, 1);
    m_scroll = new QScrollArea(split);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_canvas = new DesignCanvas(*this);
    m_scroll->setWidget(m_canvas);
    auto* side = new QTabWidget(split);
    split->setStretchFactor(0, 1);

    // The property list.
    auto* propsScroll = new QScrollArea(side);
    propsScroll->setWidgetResizable(true);
    m_props = new QWidget(propsScroll);
    auto* propsLayout = new QVBoxLayout(m_props);
    m_selectionLabel = new QLabel(m_props);
    m_selectionLabel->setWordWrap(true);
    propsLayout->addWidget(m_selectionLabel);
    m_form = new QFormLayout;
    propsLayout->addLayout(m_form);
    propsLayout->addStretch();
    propsScroll->setWidget(m_props);
    side->addTab(propsScroll, QStringLiteral("Свойства"));

    // Makes a line edit tied to one property key. editingFinished comes with Enter and with loss
    // of focus, also when nothing was typed, so applyText has to cope with unchanged values. When
    // it refuses the input, the panel is filled again to show what is stored.
    auto textField = [this](const QString& label, const QString& key) {
        auto* e = new QLineEdit(m_props);
        e->setObjectName(QStringLiteral("prop_") + key);
        m_form->addRow(label, e);
        connect(e, &QLineEdit::editingFinished, this, [this, e, key] {
            if (m_filling || !m_selected) return;
            kit::ui::guarded([&] {
                if (!applyText(key, e->text())) fillProperties();
            }, this);
        });
        return e;
    };
    // toggled also fires when fillProperties ticks the box. Without the m_filling test, showing a
    // node would write its values back and add undo steps.
    auto check = [this](const QString& label, const QString& key) {
        auto* c = new QCheckBox(label, m_props);
        c->setObjectName(QStringLiteral("prop_") + key);
        connect(c, &QCheckBox::toggled, this, [this, key](bool on) {
            if (!m_filling) kit::ui::guarded([&] { applyChoice(key, on); }, this);
        });
        return c;
    };
    auto colorButton = [this](const QString& label, const QString& key) {
        auto* b = new QPushButton(m_props);
        b->setObjectName(QStringLiteral("prop_") + key);
        m_form->addRow(label, b);
        connect(b, &QPushButton::clicked, this, [this, key] {
            kit::ui::guarded([&] {
                QColorDialog dialog(this);
                dialog.setWindowTitle(QStringLiteral("Цвет"));
                // Only an accepted and valid colour is applied; cancelling leaves the node and the
                // undo list as they were.
                if (kit::ui::runModal(dialog) == QDialog::Accepted && dialog.selectedColor().isValid())
                    applyChoice(key, colorValueOf(dialog.selectedColor()));
            }, this);
        });
        return b;
    };
    auto combo = [this](const QString& label, const QString& key, const QList<QPair<QString, QString>>& items) {
        auto* c = new QComboBox(m_props);
        c->setObjectName(QStringLiteral("prop_") + key);
        for (const auto& [caption, value] : items) c->addItem(caption, value);
        m_form->addRow(label, c);
        connect(c, &QComboBox::activated, this, [this, c, key](int) {
            if (!m_filling) kit::ui::guarded([&] { applyChoice(key, c->currentData()); }, this);
        });
        return c;
    };
    m_name = textField(QStringLiteral("Имя"), QStringLiteral("Name"));
    m_left = textField(QStringLiteral("Слева, мм"), QStringLiteral("Left"));
    m_top = textField(QStringLiteral("Сверху, мм"), QStringLiteral("Top"));
    m_width = textField(QStringLiteral("Ширина, мм"), QStringLiteral("Width"));
    m_height = textField(QStringLiteral("Высота, мм"), QStringLiteral("Height"));
    m_fontName = new QFontComboBox(m_props);
    m_fontName->setObjectName(QStringLiteral("prop_Font.Name"));
    m_form->addRow(QStringLiteral("Шрифт"), m_fontName);
    // This signal also fires when fillProperties sets the font, hence the m_filling test. The font
    // is applied as soon as it is picked, without waiting for Enter.
    connect(m_fontName, &QFontComboBox::currentFontChanged, this, [this](const QFont& f) {
        if (!m_filling) kit::ui::guarded([&] { applyText(QStringLiteral("Font.Name"), f.family()); }, this);
    });
    m_fontSize = textField(QStringLiteral("Размер шрифта"), QStringLiteral("Font.Size"));
    auto* styleRow = new QWidget(m_props);
    auto* styleLayout = new QHBoxLayout(styleRow);
    styleLayout->setContentsMargins(0, 0, 0, 0);
    m_bold = check(QStringLiteral("Жирный"), QStringLiteral("Font.Bold"));
    m_italic = check(QStringLiteral("Курсив"), QStringLiteral("Font.Italic"));
    m_underline = check(QStringLiteral("Подчеркнутый"), QStringLiteral("Font.Underline"));
    // Adding the boxes to this layout makes styleRow their parent. fillProperties depends on that
    // when it hides the whole row through the parent of one box; the frame boxes below work the
    // same way.
    for (QCheckBox* c : {m_bold, m_italic, m_underline}) styleLayout->addWidget(c);
    m_form->addRow(QStringLiteral("Начертание"), styleRow);
    m_fontColor = colorButton(QStringLiteral("Цвет текста"), QStringLiteral("Font.Color"));
    auto* frameRow = new QWidget(m_props);
    auto* frameLayout = new QHBoxLayout(frameRow);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLeft = check(QStringLiteral("слева"), QStringLiteral("Frame.Left"));
    m_frameRight = check(QStringLiteral("справа"), QStringLiteral("Frame.Right"));
    m_frameTop = check(QStringLiteral("сверху"), QStringLiteral("Frame.Top"));
    m_frameBottom = check(QStringLiteral("снизу"), QStringLiteral("Frame.Bottom"));
    for (QCheckBox* c : {m_frameLeft, m_frameRight, m_frameTop, m_frameBottom}) frameLayout->addWidget(c);
    m_form->addRow(QStringLiteral("Рамка"), frameRow);
    m_frameWidth = textField(QStringLiteral("Толщина линии, пикс."), QStringLiteral("Frame.Width"));
    m_frameColor = colorButton(QStringLiteral("Цвет линии"), QStringLiteral("Frame.Color"));
    m_fill = colorButton(QStringLiteral("Заливка"), QStringLiteral("Color"));
    // NoFill is a key of the panel, not an attribute of the template: applyChoice turns it into a
    // value of Color.
    m_noFill = check(QStringLiteral("Без заливки"), QStringLiteral("NoFill"));
    m_form->addRow(QString(), m_noFill);
    m_hAlign = combo(QStringLiteral("По горизонтали"), QStringLiteral("HAlign"),
                     {{QStringLiteral("по левому краю"), QStringLiteral("haLeft")}, {QStringLiteral("по правому краю"), QStringLiteral("haRight")},
                      {QStringLiteral("по центру"), QStringLiteral("haCenter")}, {QStringLiteral("по ширине"), QStringLiteral("haBlock")}});
    m_vAlign = combo(QStringLiteral("По вертикали"), QStringLiteral("VAlign"),
                     {{QStringLiteral("сверху"), QStringLiteral("vaTop")}, {QStringLiteral("снизу"), QStringLiteral("vaBottom")},
                      {QStringLiteral("по центру"), QStringLiteral("vaCenter")}});
    m_wordWrap = check(QStringLiteral("Перенос слов"), QStringLiteral("WordWrap"));
    m_form->addRow(QString(), m_wordWrap);
    m_formatKind = combo(QStringLiteral("Формат"), QStringLiteral("DisplayFormat.Kind"),
                         {{QStringLiteral("текст"), QStringLiteral("fkText")}, {QStringLiteral("число"), QStringLiteral("fkNumeric")},
                          {QStringLiteral("дата и время"), QStringLiteral("fkDateTime")}});
    m_format = textField(QStringLiteral("Строка формата"), QStringLiteral("DisplayFormat.FormatStr"));
    // The blank first entry lets the user remove the binding to a dataset.
    m_dataSet = combo(QStringLiteral("Набор данных"), QStringLiteral("DataSet"), {{QString(), QString()}});
    for (const auto& [name, fields] : m_ctx.dataSets) m_dataSet->addItem(name, name);
    m_dataField = combo(QStringLiteral("Поле"), QStringLiteral("DataField"), {{QString(), QString()}});
    m_expression = textField(QStringLiteral("Выражение"), QStringLiteral("Expression"));
    m_showText = check(QStringLiteral("Показывать цифры"), QStringLiteral("ShowText"));
    m_form->addRow(QString(), m_showText);
    m_condition = textField(QStringLiteral("Условие группы"), QStringLiteral("Condition"));
    m_newPage = check(QStringLiteral("С новой страницы"), QStringLiteral("StartNewPage"));
    m_form->addRow(QString(), m_newPage);
    m_text = new QPlainTextEdit(m_props);
    m_text->setObjectName(QStringLiteral("prop_Text"));
    m_text->setMinimumHeight(90);
    m_form->addRow(QStringLiteral("Текст"), m_text);
    m_applyText = new QPushButton(QStringLiteral("Применить текст"), m_props);
    m_form->addRow(QString(), m_applyText);
    connect(m_applyText, &QPushButton::clicked, this,
            [this] { kit::ui::guarded([&] { applyText(QStringLiteral("Text"), m_text->toPlainText()); }, this); });
    // Text typed into the box is applied on its own when the selection or the page changes and
    // before the template is saved; the button applies it at once.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_filling) m_textPending = true;
    });
    m_loadPicture = new QPushButton(QStringLiteral("Загрузить рисунок..."), m_props);
    m_form->addRow(QString(), m_loadPicture);
    connect(m_loadPicture, &QPushButton::clicked, this, [this] {
        kit::ui::guarded([&] {
            const kit::ui::FileAnswer a = kit::ui::openFile(QStringLiteral("Рисунок"),
                                                            QStringLiteral("Рисунки|*.png;*.jpg;*.jpeg;*.bmp;*.gif"), 1, {}, this);
            if (!a.accepted()) return;
            QImage img(a.path);
            if (img.isNull()) {
                refuse(QStringLiteral("Файл \"%1\" не является рисунком").arg(a.path));
                return;
            }
            QByteArray png;
            QBuffer b(&png);
            b.open(QIODevice::WriteOnly);
            img.save(&b, "PNG");
            // The attribute holds hexadecimal text: one byte with the length of the class name,
            // the name, then the image bytes. "TPngImage" has 9 characters, so the text begins
            // with 09. The picture is stored as PNG whatever format the file had.
            const QByteArray cls = "TPngImage";
            // Taken after the file has been read as an image, so a refused file leaves no undo
            // step. The button is shown only while a picture is selected, and the line below
            // counts on that selection.
            snapshot();
            m_selected->setAttribute(QStringLiteral("Picture.PropData"),
                                     QString::fromLatin1((QByteArray(1, char(cls.size())) + cls + png).toHex().toUpper()));
            changed();
        }, this);
    });
    // Enter in a property's field applies that field; it never presses a button of the list
    // (a colour button would open its dialog and take the keys typed next).
    for (QPushButton* b : m_props->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // The window's data, variables and functions.
    auto* dataPage = new QWidget(side);
    auto* dataLayout = new QVBoxLayout(dataPage);
    m_dataTree = new QTreeWidget(dataPage);
    m_dataTree->setHeaderHidden(true);
    dataLayout->addWidget(m_dataTree, 1);
    m_description = new QLabel(dataPage);
    m_description->setWordWrap(true);
    m_description->setMinimumHeight(60);
    m_description->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    dataLayout->addWidget(m_description);
    side->addTab(dataPage, QStringLiteral("Данные"));
    // Tree items keep the text to insert under UserRole and the description under the role after
    // it. Headings have no text to insert, so a double click on them changes nothing in the
    // template.
    connect(m_dataTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        m_description->setText(item ? item->data(0, Qt::UserRole + 1).toString() : QString());
    });
    connect(m_dataTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const QString insert = item ? item->data(0, Qt::UserRole).toString() : QString();
        if (!insert.isEmpty()) kit::ui::guarded([&] { insertIntoText(insert); }, this);
    });
    fillDataTree();
    m_fontName->setMinimumWidth(120);
    side->setMinimumWidth(400);
    split->setSizes({880, 430});
    resize(1320, 880);

    // The baseline is the tree's own output rather than the text of the file. changed compares
    // against the same kind of output, so a file that is merely laid out differently does not
    // count as modified.
    m_savedXml = m_doc.toXml();
    // The model has to be parsed first: the page list, the canvas size and the panel below read
    // from m_tpl.
    rebuildModel();
    m_pageBox->clear();
    for (std::size_t i = 0; i < m_tpl.pages.size(); ++i) m_pageBox->addItem(QString::number(i + 1));
    m_canvas->relayout();
    fillProperties();
}

ReportDesigner::~ReportDesigner() = default;

void ReportDesigner::fillDataTree()
{
    m_dataTree->clear();
    auto* sets = new QTreeWidgetItem(m_dataTree, {QStringLiteral("Наборы данных")});
    for (const auto& [name, fields] : m_ctx.dataSets) {
        auto* ds = new QTreeWidgetItem(sets, {name});
        for (const QString& f : fields) {
            auto* item = new QTreeWidgetItem(ds, {f});
            item->setData(0, Qt::UserRole, QStringLiteral("[%1.\"%2\"]").arg(name, f));
        }
    }
    auto* vars = new QTreeWidgetItem(m_dataTree, {QStringLiteral("Переменные")});
    QStringList names = m_ctx.variables;
    for (const auto& [name, value] : m_tpl.variables) names << name;
    for (const char* system : {"Date", "Time", "Page#", "TotalPages#", "Line#"}) names << QString::fromLatin1(system);
    // A name the program supplies may also be one of the built-in ones; it is listed once.
    names.removeDuplicates();
    for (const QString& v : names) {
        auto* item = new QTreeWidgetItem(vars, {v});
        item->setData(0, Qt::UserRole, QLatin1Char('[') + v + QLatin1Char(']'));
    }
    auto* functions = new QTreeWidgetItem(m_dataTree, {QStringLiteral("Функции")});
    QMap<QString, QTreeWidgetItem*> categories;
    for (const DesignerFunction& f : m_ctx.functions) {
        // The map gives a null pointer for a new category and the reference stores the node made
        // for it, so functions of one category share a branch even when they are not listed
        // together.
        QTreeWidgetItem*& cat = categories[f.category];
        if (!cat) cat = new QTreeWidgetItem(functions, {f.category});
        auto* item = new QTreeWidgetItem(cat, {f.declaration});
        // Takes the name out of a declaration: "function Round2(X: Double)" gives Round2 and the
        // inserted text [Round2()]. A declaration that does not start with function or procedure
        // is shown but inserts nothing.
        static const QRegularExpression nameOf(QStringLiteral(R"re(^\s*(?:function|procedure)\s+([\p{L}_][\p{L}\p{N}_]*))re"),
                                               QRegularExpression::CaseInsensitiveOption);
        const auto m = nameOf.match(f.declaration);
        item->setData(0, Qt::UserRole, m.hasMatch() ? QLatin1Char('[') + m.captured(1) + QStringLiteral("()]") : QString());
        item->setData(0, Qt::UserRole + 1, f.description);
        item->setToolTip(0, f.description);
    }
    m_dataTree->expandToDepth(1);
}

// Replaces the parsed model, so pointers into the old one, such as those returned by placed, are
// dead afterwards. If the current page no longer exists, for example after an undo, the first one
// is shown.
void ReportDesigner::rebuildModel()
{
    m_tpl = m_doc.toTemplate();
    if (m_page >= int(m_tpl.pages.size())) m_page = 0;
}

// Must be called before the first attribute is changed, since it stores the tree as it stands. The
// XML is kept as text, so a stored step does not depend on any node pointer. Beyond 200 steps the
// oldest is dropped.
void ReportDesigner::snapshot()
{
    m_undo.push_back(m_doc.toXml());
    if (m_undo.size() > 200) m_undo.removeFirst();
}

// Closes an edit. The model is rebuilt first because the canvas and the panel read it. The
// modified mark comes from comparing the XML with the saved state, so undoing back to that state
// clears it.
void ReportDesigner::changed()
{
    rebuildModel();
    m_modified = m_doc.toXml() != m_savedXml;
    setWindowModified(m_modified);
    m_canvas->relayout();
    fillProperties();
}

// The result is false by design, so a check can warn and leave with one return statement.
bool ReportDesigner::refuse(const QString& text)
{
    kit::ui::showWarning(text, this);
    return false;
}

// Writes waiting text into the node selected at this moment, so it has to run before m_selected
// moves to another node. The flag is cleared before applyText, because that leads through changed
// and fillProperties back to this method and would otherwise repeat without end.
void ReportDesigner::commitPendingText()
{
    if (!m_textPending || !m_selected) return;
    m_textPending = false;
    applyText(QStringLiteral("Text"), m_text->toPlainText());
}

// An index outside the page list is ignored. Waiting text is written while the old node is still
// selected; the selection is then dropped, because the canvas draws only nodes of the current
// page.
void ReportDesigner::setPageIndex(int page)
{
    if (page < 0 || page >= int(m_tpl.pages.size())) return;
    commitPendingText();
    m_page = page;
    m_selected = nullptr;
    m_canvas->relayout();
    fillProperties();
}

void ReportDesigner::select(XmlNode* node)
{
    // The box still holds the old node's text, so it is written before the pointer changes;
    // afterwards it would land in the newly selected node.
    if (node != m_selected) commitPendingText();
    m_selected = node;
    m_canvas->update();
    fillProperties();
}

// Searches the current page only, each band before its objects, and compares names with regard to
// case.
XmlNode* ReportDesigner::findByName(const QString& name) const
{
    const auto pages = m_doc.pages();
    if (m_page >= int(pages.size())) return nullptr;
    for (XmlNode* b : TemplateDocument::bands(*pages[std::size_t(m_page)])) {
        if (b->attribute(QStringLiteral("Name")) == name) return b;
        for (XmlNode* o : TemplateDocument::objects(*b))
            if (o->attribute(QStringLiteral("Name")) == name) return o;
    }
    return nullptr;
}

// For a selected object this is the band that holds it, so a new object can be added while a
// neighbour is selected. Null when nothing is selected or the parent is no band.
XmlNode* ReportDesigner::selectedBand() const
{
    if (!m_selected) return nullptr;
    if (TemplateDocument::isBandClass(m_selected->name)) return m_selected;
    XmlNode* p = m_doc.parentOf(m_selected);
    return p && TemplateDocument::isBandClass(p->name) ? p : nullptr;
}

XmlNode* ReportDesigner::addBand(const QString& cls)
{
    const auto pages = m_doc.pages();
    if (m_page >= int(pages.size())) return nullptr;
    snapshot();
    XmlNode* band = m_doc.addBand(*pages[std::size_t(m_page)], cls);
    // A new data band is bound to the program's first dataset, where there is one. This happens
    // after the snapshot, so one undo removes both the band and its binding.
    if (cls == QLatin1String("TfrxMasterData") && m_ctx.dataSets.size() > 0) setDataSetOf(*band, m_ctx.dataSets.front().first);
    m_selected = band;
    changed();
    return band;
}

// The band check comes before the snapshot, so a refusal leaves no undo step. The new object
// becomes the selection, and another one added straight after goes into the same band.
XmlNode* ReportDesigner::addObject(const QString& cls)
{
    XmlNode* band = selectedBand();
    if (!band) {
        refuse(QStringLiteral("Выберите бэнд, в который добавить объект"));
        return nullptr;
    }
    snapshot();
    XmlNode* o = m_doc.addObject(*band, cls, 0, 0);
    m_selected = o;
    changed();
    return o;
}

bool ReportDesigner::deleteSelected()
{
    if (!m_selected) return false;
    snapshot();
    m_doc.remove(m_selected);
    // The node has left the tree, so the pointer must be cleared before changed, which reads the
    // selection to fill the panel.
    m_selected = nullptr;
    changed();
    return true;
}

// Distances are in template pixels. A band moves only up and down, as it has no left position of
// its own. A position stops at 0, so 3 moved by -10 becomes 0.
void ReportDesigner::moveSelected(double dx, double dy)
{
    if (!m_selected) return;
    snapshot();
    if (TemplateDocument::isBandClass(m_selected->name)) {
        setPx(*m_selected, "Top", std::max(0.0, px(*m_selected, "Top") + dy));
    } else {
        setPx(*m_selected, "Left", std::max(0.0, px(*m_selected, "Left") + dx));
        setPx(*m_selected, "Top", std::max(0.0, px(*m_selected, "Top") + dy));
    }
    changed();
}

// A band changes only in height and keeps at least one pixel. A line may go down to 0 in either
// direction, other objects down to 1.
void ReportDesigner::resizeSelected(double dw, double dh)
{
    if (!m_selected) return;
    snapshot();
    if (TemplateDocument::isBandClass(m_selected->name)) {
        setPx(*m_selected, "Height", std::max(1.0, px(*m_selected, "Height") + dh));
    } else {
        const double minSize = m_selected->name == QLatin1String("TfrxLineView") ? 0 : 1;
        setPx(*m_selected, "Width", std::max(minSize, px(*m_selected, "Width") + dw));
        setPx(*m_selected, "Height", std::max(minSize, px(*m_selected, "Height") + dh));
    }
    changed();
}

// The tree is replaced as a whole, so the selection is remembered by name and looked up in the new
// one. If the step undone was a rename, the name is no longer found and nothing stays selected.
// The state left behind is not kept, so there is no redo.
bool ReportDesigner::undo()
{
    if (m_undo.isEmpty()) return false;
    const QString name = m_selected ? m_selected->attribute(QStringLiteral("Name")) : QString();
    m_doc = TemplateDocument::fromXml(m_undo.takeLast());
    m_selected = nullptr;
    // findByName depends on m_page, which this call brings back into range when the restored tree
    // has fewer pages.
    rebuildModel();
    m_selected = name.isEmpty() ? nullptr : findByName(name);
    changed();
    return true;
}

// Returns false when the user cancels the file dialog; done then keeps the window open. The dialog
// appears only while no file name is known.
bool ReportDesigner::save()
{
    commitPendingText();
    QString file = m_ctx.fileName;
    if (file.isEmpty()) {
        const kit::ui::FileAnswer a = kit::ui::saveFile(QStringLiteral("Сохранить отчет"), QStringLiteral("Отчеты|*.fr3"), 1, {},
                                                        QStringLiteral("fr3"), this);
        if (!a.accepted()) return false;
        file = a.path;
    }
    // The name, the baseline and the modified mark are updated after the write, so an exception
    // from it leaves the document counted as unsaved.
    m_doc.save(file);
    m_ctx.fileName = file;
    m_savedXml = m_doc.toXml();
    m_modified = false;
    setWindowModified(false);
    return true;
}

// Prepares the report from the tree as it stands in memory, so unsaved edits show. The program's
// bind function supplies the data. An earlier preview is closed only after the new pages are
// ready, so an exception while preparing leaves it open.
ReportPreview* ReportDesigner::preview()
{
    kit::ui::AppStartCursor busy;
    Report r;
    r.setTemplate(m_doc.toTemplate());
    r.setUnknownVariablesAsName(true);
    if (m_ctx.bind) m_ctx.bind(r);
    const PreparedReport& pages = r.prepare();
    if (m_preview) m_preview->close();
    m_preview = showPreview(pages, m_ctx.title.isEmpty() ? QFileInfo(m_ctx.fileName).completeBaseName() : m_ctx.title, this);
    return m_preview;
}

// Accepting, rejecting and closing a QDialog lead here, so the question about unsaved changes
// covers them alike. Waiting text is applied first, because it may be what makes the document
// modified.
void ReportDesigner::done(int result)
{
    commitPendingText();
    if (m_modified) {
        const kit::ui::Button b = kit::ui::ask(QStringLiteral("Сохранить изменения в отчете?"),
                                               kit::ui::Button::Yes | kit::ui::Button::No | kit::ui::Button::Cancel,
                                               kit::ui::Button::Yes, this);
        if (b == kit::ui::Button::Cancel) return;
        if (b == kit::ui::Button::Yes) {
            // saved stays false when the file dialog is cancelled or guarded catches an exception.
            // Leaving without QDialog::done then keeps the window open and the edits with it.
            bool saved = false;
            kit::ui::guarded([&] { saved = save(); }, this);
            if (!saved) return;
        }
    }
    if (m_preview) m_preview->close();
    QDialog::done(result);
}

namespace {

// A number a person typed: ',' or '.' as the point. Sets `error` to the message when it is none.
std::optional<double> typedNumber(const QString& text, QString& error)
{
    QString t = text.trimmed();
    if (t.isEmpty()) {
        error = QStringLiteral("Введите число");
        return std::nullopt;
    }
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) {
        error = QStringLiteral("\"%1\" не является числом").arg(text.trimmed());
        return std::nullopt;
    }
    return v;
}

}  // namespace

// Checks typed text and stores it under the given key. The result is true when the value was
// stored or was already there, and false when it was refused, nothing is selected or the key does
// not fit. Checks come before snapshot, so refused input leaves no undo step.
bool ReportDesigner::applyText(const QString& key, const QString& text)
{
    // The text is being applied now. Left set, the flag would make fillProperties apply it a
    // second time.
    if (key == QLatin1String("Text")) m_textPending = false;
    if (!m_selected) return false;
    XmlNode& n = *m_selected;
    const bool band = TemplateDocument::isBandClass(n.name);
    // Parses the text and checks it against inclusive limits, warning the user itself. Callers
    // only have to leave when nothing comes back.
    auto number = [&](double min, double max, const QString& what) -> std::optional<double> {
        QString error;
        const auto v = typedNumber(text, error);
        if (!v) {
            refuse(what + QStringLiteral(": ") + error);
            return std::nullopt;
        }
        if (*v < min) {
            refuse(min > 0 ? QStringLiteral("%1: значение должно быть больше нуля").arg(what)
                           : QStringLiteral("%1: значение не может быть отрицательным").arg(what));
            return std::nullopt;
        }
        if (*v > max) {
            refuse(QStringLiteral("%1: значение слишком велико (не более %2)").arg(what).arg(max));
            return std::nullopt;
        }
        return v;
    };
    if (key == QLatin1String("Left") || key == QLatin1String("Top") || key == QLatin1String("Width") || key == QLatin1String("Height")) {
        const bool size = key == QLatin1String("Width") || key == QLatin1String("Height");
        const bool line = n.name == QLatin1String("TfrxLineView");
        const QString what = key == QLatin1String("Left")  ? QStringLiteral("Слева")
                             : key == QLatin1String("Top") ? QStringLiteral("Сверху")
                             : key == QLatin1String("Width") ? QStringLiteral("Ширина")
                                                             : QStringLiteral("Высота");
        // Sizes start at 0.1 mm, the smallest step the panel shows. A line may have a width or
        // height of zero, and positions start at zero.
        const double min = size && !line ? 0.1 : 0;
        const auto v = number(min, kMaxMm, what);
        if (!v) return false;
        const QString value = pixelsText(*v * kPixelsPerMm);
        // Compares the old and new values as the panel shows them. If the stored value shows as
        // 12,3 and the field still says 12,3, nothing is written. Just leaving the field therefore
        // does not round a finer stored value.
        if (mmText(px(n, key.toLatin1().constData())) == mmText(*v * kPixelsPerMm)) return true;
        snapshot();
        n.setAttribute(key, value);
        changed();
        return true;
    }
    if (key == QLatin1String("Name")) {
        const QString name = text.trimmed();
        // An unchanged name leaves here, before the check for duplicates would find the node
        // itself.
        if (name == n.attribute(QStringLiteral("Name"))) return true;
        if (name.isEmpty()) return refuse(QStringLiteral("Имя объекта не может быть пустым"));
        // A name starts with a letter or underscore and goes on with letters, digits or
        // underscores, in any alphabet: "Memo1" passes, "1Memo" does not.
        static const QRegularExpression ident(QStringLiteral(R"re(^[\p{L}_][\p{L}\p{N}_]*$)re"));
        if (!ident.match(name).hasMatch())
            return refuse(QStringLiteral("Имя \"%1\" недопустимо: только буквы, цифры и знак _, и первой не цифра").arg(name));
        // Names must stay unique because undo finds the selection by name and fillProperties finds
        // the memo's text by it.
        if (m_doc.hasName(name))
            return refuse(QStringLiteral("Имя \"%1\" уже есть в отчете").arg(name));
        snapshot();
        n.setAttribute(QStringLiteral("Name"), name);
        changed();
        return true;
    }
    if (key == QLatin1String("Font.Size")) {
        const auto v = number(1, 200, QStringLiteral("Размер шрифта"));
        if (!v) return false;
        snapshot();
        // The size is stored as a negative height in pixels at 96 dpi: 10 pt gives 10 * 96 / 72 =
        // 13.33, rounded and written as -13.
        n.setAttribute(QStringLiteral("Font.Height"), QString::number(-std::lround(*v * 96.0 / 72.0)));
        // The size in points is updated only where the template already has it, so the two
        // attributes do not contradict each other.
        if (n.hasAttribute(QStringLiteral("Font.Size"))) n.setAttribute(QStringLiteral("Font.Size"), QString::number(*v));
        changed();
        return true;
    }
    if (key == QLatin1String("Font.Name")) {
        if (text.trimmed().isEmpty()) return refuse(QStringLiteral("Выберите шрифт"));
        if (n.attribute(QStringLiteral("Font.Name")) == text.trimmed()) return true;
        snapshot();
        n.setAttribute(QStringLiteral("Font.Name"), text.trimmed());
        changed();
        return true;
    }
    if (key == QLatin1String("Frame.Width")) {
        const auto v = number(0, 20, QStringLiteral("Толщина линии"));
        if (!v) return false;
        snapshot();
        n.setAttribute(QStringLiteral("Frame.Width"), QString::number(*v));
        changed();
        return true;
    }
    if (key == QLatin1String("Text")) {
        QString t = text;
        // Line ends are first reduced to LF and turned into CR LF below. Going straight to CR LF
        // would double the CR of lines that already have one.
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        snapshot();
        // The template may hold the text under one of these names instead. They are removed so
        // that the old text does not remain beside the new one.
        for (const char* other : {"Memo.UTF8", "Memo.UTF8W", "Memo.Text"}) n.removeAttribute(QLatin1String(other));
        n.setAttribute(QStringLiteral("Text"), QString(t).replace(QLatin1String("\n"), QLatin1String("\r\n")));
        changed();
        return true;
    }
    // Stored exactly as typed, without trimming. A condition is accepted only for a band.
    if (key == QLatin1String("DisplayFormat.FormatStr") || key == QLatin1String("Expression") || key == QLatin1String("Condition")) {
        if (key == QLatin1String("Condition") && !band) return false;
        if (n.attribute(key) == text) return true;
        snapshot();
        n.setAttribute(key, text);
        changed();
        return true;
    }
    return false;
}

// The snapshot before and the call of changed after are the caller's part. An empty name removes
// the binding from the node but leaves the template's list of datasets alone.
void ReportDesigner::setDataSetOf(XmlNode& node, const QString& dataSet)
{
    if (dataSet.isEmpty()) {
        node.removeAttribute(QStringLiteral("DataSet"));
        node.removeAttribute(QStringLiteral("DataSetName"));
        return;
    }
    // Both attributes get the same name, so a reader of either finds it; fillProperties prefers
    // DataSetName and falls back on DataSet.
    node.setAttribute(QStringLiteral("DataSet"), dataSet);
    node.setAttribute(QStringLiteral("DataSetName"), dataSet);
    // The template lists the datasets it uses.
    XmlNode* list = nullptr;
    for (const auto& c : m_doc.root().children)
        if (c->name == QLatin1String("Datasets")) list = c.get();
    if (!list) {
        auto l = std::make_shared<XmlNode>();
        l->name = QStringLiteral("Datasets");
        auto& children = m_doc.root().children;
        // A new list goes in front of the first data or report page, or at the end when there is
        // none.
        auto at = children.begin();
        while (at != children.end() && (*at)->name != QLatin1String("TfrxDataPage") && (*at)->name != QLatin1String("TfrxReportPage")) ++at;
        // The shared pointer now in children owns the list; the raw pointer is for use within this
        // method.
        list = children.insert(at, l)->get();
    }
    // A dataset is listed once, however many nodes use it.
    for (const auto& item : list->children)
        if (item->attribute(QStringLiteral("DataSetName")) == dataSet) return;
    auto item = std::make_shared<XmlNode>();
    item->name = QStringLiteral("item");
    item->setAttribute(QStringLiteral("DataSet"), dataSet);
    item->setAttribute(QStringLiteral("DataSetName"), dataSet);
    list->children.push_back(item);
}

// Applies values that come from a tick box, a list or a colour dialog and so need no check of
// typed text. The snapshot is taken up front for all keys, and the branch for an unknown key takes
// it back.
void ReportDesigner::applyChoice(const QString& key, const QVariant& value)
{
    if (!m_selected) return;
    XmlNode& n = *m_selected;
    snapshot();
    // Changes one flag and keeps the rest: with bold set (1), switching italic on gives 1 | 2 = 3,
    // and switching bold off again gives 3 & ~1 = 2. The attribute is written as a number even if
    // it held names.
    auto bit = [&](const char* attr, int bits, int flag, bool on) {
        n.setAttribute(QLatin1String(attr), QString::number(on ? bits | flag : bits & ~flag));
    };
    // The key decides which attribute is written. Ticking NoFill stores 536870911 in Color, the
    // number colorOfValue treats as no colour; unticking it stores 16777215, which is white,
    // because the earlier colour is not remembered.
    if (key == QLatin1String("Font.Bold")) bit("Font.Style", fontStyleBits(n), 1, value.toBool());
    else if (key == QLatin1String("Font.Italic")) bit("Font.Style", fontStyleBits(n), 2, value.toBool());
    else if (key == QLatin1String("Font.Underline")) bit("Font.Style", fontStyleBits(n), 4, value.toBool());
    else if (key == QLatin1String("Frame.Left")) bit("Frame.Typ", frameBits(n), FrameLeft, value.toBool());
    else if (key == QLatin1String("Frame.Right")) bit("Frame.Typ", frameBits(n), FrameRight, value.toBool());
    else if (key == QLatin1String("Frame.Top")) bit("Frame.Typ", frameBits(n), FrameTop, value.toBool());
    else if (key == QLatin1String("Frame.Bottom")) bit("Frame.Typ", frameBits(n), FrameBottom, value.toBool());
    else if (key == QLatin1String("StartNewPage") || key == QLatin1String("ShowText") || key == QLatin1String("WordWrap"))
        n.setAttribute(key, value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
    else if (key == QLatin1String("NoFill")) n.setAttribute(QStringLiteral("Color"), value.toBool() ? QStringLiteral("536870911") : QStringLiteral("16777215"));
    else if (key == QLatin1String("Color") || key == QLatin1String("Font.Color") || key == QLatin1String("Frame.Color"))
        n.setAttribute(key, value.toLongLong() < 0 ? QStringLiteral("536870911") : QString::number(value.toLongLong()));
    else if (key == QLatin1String("HAlign") || key == QLatin1String("VAlign") || key == QLatin1String("DisplayFormat.Kind"))
        n.setAttribute(key, value.toString());
    else if (key == QLatin1String("DataSet")) setDataSetOf(n, value.toString());
    else if (key == QLatin1String("DataField")) {
        // A blank choice removes the attribute instead of storing an empty name.
        if (value.toString().isEmpty()) n.removeAttribute(QStringLiteral("DataField"));
        else n.setAttribute(QStringLiteral("DataField"), value.toString());
    } else {
        // Nothing was changed, so the step just recorded is dropped; otherwise the next undo would
        // seem to do nothing.
        m_undo.removeLast();
        return;
    }
    changed();
}

// Puts the text at the cursor of the text box, replacing any marked part, and applies it at once.
// fillProperties then moves the cursor to the end, so several double clicks in the data tree add
// one after another.
void ReportDesigner::insertIntoText(const QString& text)
{
    if (!m_selected || m_selected->name != QLatin1String("TfrxMemoView")) {
        refuse(QStringLiteral("Выберите текстовый объект, в который вставить \"%1\"").arg(text));
        return;
    }
    m_text->insertPlainText(text);
    applyText(QStringLiteral("Text"), m_text->toPlainText());
}

void ReportDesigner::fillProperties()
{
    // Typed text is saved first, since the box is overwritten further down. This may lead to one
    // nested run of this method, which ends before the filling flag is set here.
    commitPendingText();
    m_filling = true;
    // Resets the flag on every way out, the early return and exceptions included. Left set, it
    // would make the panel ignore the user's input from then on.
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } done{m_filling};
    XmlNode* n = m_selected;
    const bool band = n && TemplateDocument::isBandClass(n->name);
    // Both memo classes show the text settings, while insertIntoText accepts only the first.
    const bool memo = n && (n->name == QLatin1String("TfrxMemoView") || n->name == QLatin1String("TfrxSysMemoView"));
    const bool barcode = n && n->name == QLatin1String("TfrxBarCodeView");
    const bool picture = n && n->name == QLatin1String("TfrxPictureView");
    const bool line = n && n->name == QLatin1String("TfrxLineView");
    const bool object = n && !band;
    if (!n) m_selectionLabel->setText(QStringLiteral("Ничего не выбрано: щелкните объект или бэнд на странице."));
    else m_selectionLabel->setText(QStringLiteral("%1 (%2)").arg(n->attribute(QStringLiteral("Name")),
                                                                  band ? bandCaption(n->name) : n->name.mid(4)));
    // Hides the row's label together with its field.
    auto show = [this](QWidget* w, bool on) { m_form->setRowVisible(w, on); };
    show(m_name, n != nullptr);
    show(m_left, object);
    show(m_top, object);
    show(m_width, object);
    show(m_height, n != nullptr);
    show(m_fontName, memo || barcode);
    show(m_fontSize, memo);
    // The three boxes share one row widget, which is their parent, so the row is hidden through
    // it.
    show(m_bold->parentWidget(), memo);
    show(m_fontColor, memo);
    show(m_frameLeft->parentWidget(), memo || picture || barcode);
    show(m_frameWidth, memo || line);
    show(m_frameColor, memo || line);
    show(m_fill, memo);
    show(m_noFill, memo);
    show(m_hAlign, memo);
    show(m_vAlign, memo);
    show(m_wordWrap, memo);
    show(m_formatKind, memo);
    show(m_format, memo);
    // Among bands, only a data band is bound to a dataset here.
    show(m_dataSet, memo || barcode || (band && n->name == QLatin1String("TfrxMasterData")));
    show(m_dataField, memo || barcode);
    show(m_expression, barcode);
    show(m_showText, barcode);
    show(m_condition, band && n->name == QLatin1String("TfrxGroupHeader"));
    show(m_newPage, band);
    show(m_text, memo);
    show(m_applyText, memo);
    show(m_loadPicture, picture);
    // With no selection the fields are hidden and keep their old contents; the handlers do nothing
    // while m_selected is null.
    if (!n) return;
    m_name->setText(n->attribute(QStringLiteral("Name")));
    m_left->setText(mmText(px(*n, "Left")));
    m_top->setText(mmText(px(*n, "Top")));
    m_width->setText(mmText(px(*n, "Width")));
    m_height->setText(mmText(px(*n, "Height")));
    m_fontName->setCurrentFont(QFont(n->attribute(QStringLiteral("Font.Name"), QStringLiteral("Arial"))));
    // The sign is dropped because sizes are written as negative heights. Without a height the size
    // below comes from Font.Size, or is 10 when that is missing too.
    const double height = std::abs(px(*n, "Font.Height", 0));
    // The size in whole points, as the height in pixels at 96 dpi stands for it (14 pt is
    // stored as 19 px and shown as 14 again).
    m_fontSize->setText(QString::number(height > 0 ? std::lround(height * 72.0 / 96.0) : px(*n, "Font.Size", 10)));
    const int style = fontStyleBits(*n);
    m_bold->setChecked(style & 1);
    m_italic->setChecked(style & 2);
    m_underline->setChecked(style & 4);
    const int frame = frameBits(*n);
    m_frameLeft->setChecked(frame & FrameLeft);
    m_frameRight->setChecked(frame & FrameRight);
    m_frameTop->setChecked(frame & FrameTop);
    m_frameBottom->setChecked(frame & FrameBottom);
    m_frameWidth->setText(n->attribute(QStringLiteral("Frame.Width"), QStringLiteral("1")));
    // Shows the colour on the button itself, with white text on dark colours and black on light
    // ones. An invalid colour gives a button without a background and a word in place of the code.
    auto paintButton = [](QPushButton* b, const QColor& c) {
        b->setText(c.isValid() ? c.name() : QStringLiteral("нет"));
        b->setStyleSheet(c.isValid() ? QStringLiteral("background:%1;color:%2").arg(c.name(), c.lightness() < 128 ? QStringLiteral("white")
                                                                                                                 : QStringLiteral("black"))
                                     : QString());
    };
    paintButton(m_fontColor, colorOfValue(n->attribute(QStringLiteral("Font.Color")), Qt::black));
    paintButton(m_frameColor, colorOfValue(n->attribute(QStringLiteral("Frame.Color")), Qt::black));
    // The invalid default stands for no fill and drives both the button's text and the tick below.
    const QColor fill = colorOfValue(n->attribute(QStringLiteral("Color")), QColor());
    paintButton(m_fill, fill);
    m_noFill->setChecked(!fill.isValid());
    // Selects the entry with this value, or the default one when the list lacks it. That changes
    // the display alone; the attribute keeps its value until the user picks something.
    auto choose = [](QComboBox* c, const QString& value, int def) {
        const int i = c->findData(value);
        c->setCurrentIndex(i >= 0 ? i : def);
    };
    choose(m_hAlign, n->attribute(QStringLiteral("HAlign"), QStringLiteral("haLeft")), 0);
    choose(m_vAlign, n->attribute(QStringLiteral("VAlign"), QStringLiteral("vaTop")), 0);
    // A missing value counts as on here and for ShowText, and only "False" in any case turns it
    // off. StartNewPage below is the other way round: only "True" turns it on.
    m_wordWrap->setChecked(n->attribute(QStringLiteral("WordWrap"), QStringLiteral("True")).compare(QLatin1String("False"), Qt::CaseInsensitive) != 0);
    choose(m_formatKind, n->attribute(QStringLiteral("DisplayFormat.Kind"), QStringLiteral("fkText")), 0);
    m_format->setText(n->attribute(QStringLiteral("DisplayFormat.FormatStr")));
    const QString ds = n->attribute(QStringLiteral("DataSetName"), n->attribute(QStringLiteral("DataSet")));
    // A template may name a dataset the program does not supply. It is added to the list, so the
    // panel shows the real binding instead of a blank entry.
    if (m_dataSet->findData(ds) < 0 && !ds.isEmpty()) m_dataSet->addItem(ds, ds);
    choose(m_dataSet, ds, 0);
    // The fields depend on the dataset, so the list is built anew for each node. A stored field
    // that the dataset lacks is added below for the same reason as an unknown dataset.
    m_dataField->clear();
    m_dataField->addItem(QString(), QString());
    for (const auto& [name, fields] : m_ctx.dataSets)
        if (name == ds)
            for (const QString& f : fields) m_dataField->addItem(f, f);
    const QString field = n->attribute(QStringLiteral("DataField"));
    if (!field.isEmpty() && m_dataField->findData(field) < 0) m_dataField->addItem(field, field);
    choose(m_dataField, field, 0);
    m_expression->setText(n->attribute(QStringLiteral("Expression")));
    m_showText->setChecked(n->attribute(QStringLiteral("ShowText"), QStringLiteral("True")).compare(QLatin1String("False"), Qt::CaseInsensitive) != 0);
    m_condition->setText(n->attribute(QStringLiteral("Condition")));
    m_newPage->setChecked(n->attribute(QStringLiteral("StartNewPage")).compare(QLatin1String("True"), Qt::CaseInsensitive) == 0);
    // The memo's text as the engine reads it.
    QString text;
    if (memo) {
        // The text may sit under one of several attributes, so the parsed model is asked instead
        // of the node. That is why changed rebuilds the model before it fills the panel.
        const auto pages = m_tpl.pages;
        for (const PageTemplate& p : pages)
            for (const Band& b : p.bands)
                for (const ReportObject& o : b.objects)
                    if (o.name == n->attribute(QStringLiteral("Name"))) text = o.text;
    }
    // This fires textChanged, and m_filling keeps it from counting as typing.
    m_text->setPlainText(text);
    m_text->moveCursor(QTextCursor::End);
}

}  // namespace kit::report

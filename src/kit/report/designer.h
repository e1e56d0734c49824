// The report designer "Редактор отчетов": a template's pages with their bands and objects drawn
// to scale; objects selected, moved and resized with the mouse and the keyboard; bands and
// text, picture, line and barcode objects added and deleted; a property list; the datasets,
// variables and report functions of the window that opened it; undo; preview; saving to the
// .fr3 file. It edits a TemplateDocument, so what it does not show is saved back unchanged.
#pragma once

#include "kit/report/report.h"
#include "kit/report/template_document.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace kit::report {

class ReportPreview;

// A report function as the designer lists it.
struct DesignerFunction {
    QString declaration;
    QString category;
    QString description;
};

// What the window that opens the designer gives it.
struct DesignerContext {
    QString fileName;                                  // where "Сохранить" writes
    QString title;                                     // the caption after "Редактор отчетов - "
    QList<QPair<QString, QStringList>> dataSets;       // user name -> fields
    QStringList variables;
    QList<DesignerFunction> functions;
    // Gives a report the window's datasets, variables and functions (for the preview).
    std::function<void(Report&)> bind;
};

class DesignCanvas;

class ReportDesigner : public QDialog {
    Q_OBJECT
public:
    ReportDesigner(TemplateDocument document, DesignerContext context, QWidget* parent = nullptr);
    ~ReportDesigner() override;

    const TemplateDocument& document() const { return m_doc; }
    // The template the engine reads from the document as it is now.
    const ReportTemplate& currentTemplate() const { return m_tpl; }
    bool isModified() const { return m_modified; }
    int pageIndex() const { return m_page; }
    void setPageIndex(int page);

    // Selection: a band or an object of the current page (null: none).
    XmlNode* selected() const { return m_selected; }
    void select(XmlNode* node);
    // The element of the current page by its name (band or object).
    XmlNode* findByName(const QString& name) const;

    // Commands (the toolbar, the menus and the keys run them; tests call them).
    XmlNode* addBand(const QString& cls);
    // A new object of the class in the selected band (or the selected object's band), at the
    // band's top left; selected.
    XmlNode* addObject(const QString& cls);
    bool deleteSelected();
    // Moves or resizes the selection by pixels of the template (bands: their height).
    void moveSelected(double dx, double dy);
    void resizeSelected(double dw, double dh);
    bool undo();
    bool save();
    ReportPreview* preview();
    // A property of the selection from the text a person typed, as the property list applies it
    // ("Left", "Top", "Width", "Height", "Name", "Font.Name", "Font.Size", "Frame.Width", "Text",
    // "DisplayFormat.FormatStr", "Expression", "Condition"; lengths in millimetres). A value
    // that does not fit is refused with a message and changes nothing; returns whether it was
    // applied.
    bool applyText(const QString& key, const QString& text);
    // Properties with a fixed set of values: "Font.Bold", "Font.Italic", "Font.Underline",
    // "Frame.Left".. "Frame.Bottom", "StartNewPage", "ShowText", "WordWrap" (true/false),
    // "HAlign", "VAlign", "DisplayFormat.Kind" (the designer's names: haLeft, vaCenter,
    // fkNumeric), "Font.Color", "Frame.Color", "Color" (colour values; "Color" -1: no fill),
    // "DataSet", "DataField".
    void applyChoice(const QString& key, const QVariant& value);
    // Inserts a text (a field, a variable, a function) into the selected memo's text.
    void insertIntoText(const QString& text);

    DesignCanvas* canvas() const { return m_canvas; }
    QTreeWidget* dataTree() const { return m_dataTree; }
    QLabel* descriptionLabel() const { return m_description; }

    // The on-screen pixels of the template's 96-per-inch pixels.
    double zoom() const { return m_zoom; }

    void done(int result) override;

private:
    friend class DesignCanvas;
    void changed();          // after every edit: the model, the canvas, the property list
    void snapshot();         // before every edit: the undo step
    void rebuildModel();
    void fillProperties();
    // Applies text typed into the "Текст" box and not applied yet to the selected object.
    void commitPendingText();
    void fillDataTree();
    bool refuse(const QString& text);
    XmlNode* selectedBand() const;
    void setDataSetOf(XmlNode& node, const QString& dataSet);

    TemplateDocument m_doc;
    DesignerContext m_ctx;
    ReportTemplate m_tpl;
    QList<QByteArray> m_undo;
    QByteArray m_savedXml;   // the document as last saved (or opened)
    bool m_modified = false;
    int m_page = 0;
    double m_zoom = 1.0;
    XmlNode* m_selected = nullptr;
    bool m_filling = false;
    bool m_textPending = false;

    DesignCanvas* m_canvas = nullptr;
    QScrollArea* m_scroll = nullptr;
    QTreeWidget* m_dataTree = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_selectionLabel = nullptr;
    QComboBox* m_pageBox = nullptr;
    // the property list
    QWidget* m_props = nullptr;
    QFormLayout* m_form = nullptr;
    QLineEdit *m_name = nullptr, *m_left = nullptr, *m_top = nullptr, *m_width = nullptr, *m_height = nullptr;
    QFontComboBox* m_fontName = nullptr;
    QLineEdit* m_fontSize = nullptr;
    QCheckBox *m_bold = nullptr, *m_italic = nullptr, *m_underline = nullptr;
    QPushButton *m_fontColor = nullptr, *m_frameColor = nullptr, *m_fill = nullptr;
    QCheckBox *m_noFill = nullptr, *m_frameLeft = nullptr, *m_frameRight = nullptr, *m_frameTop = nullptr,
              *m_frameBottom = nullptr, *m_wordWrap = nullptr, *m_newPage = nullptr, *m_showText = nullptr;
    QLineEdit* m_frameWidth = nullptr;
    QComboBox *m_hAlign = nullptr, *m_vAlign = nullptr, *m_formatKind = nullptr, *m_dataSet = nullptr, *m_dataField = nullptr;
    QLineEdit *m_format = nullptr, *m_expression = nullptr, *m_condition = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton *m_applyText = nullptr, *m_loadPicture = nullptr;
    // The open preview; empty once it is closed and deleted. A guarded pointer rather than a
    // handler of the preview's destruction: the preview, a child, is deleted after this
    // window's members are gone.
    QPointer<ReportPreview> m_preview;
};

// The drawing of the designer's current page.
class DesignCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DesignCanvas(ReportDesigner& designer);
    // Where an element is drawn, in the canvas's pixels (a band: its whole area).
    QRectF rectOf(const XmlNode* node) const;
    QSize sizeHint() const override;
    void relayout();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Placed {
        XmlNode* node = nullptr;
        const Band* band = nullptr;
        const ReportObject* object = nullptr;
        QRectF rect;   // canvas pixels
    };
    std::vector<Placed> placed() const;
    QPointF pageOrigin() const;
    double k() const;   // canvas pixels per millimetre
    int handleAt(const QPointF& p) const;

    ReportDesigner& m_d;
    enum class Drag { None, Move, Resize, BandHeight } m_drag = Drag::None;
    int m_handle = -1;
    QPointF m_pressAt;
    QRectF m_startGeometry;   // template pixels: left, top, width, height
    bool m_dragSnapshot = false;
};

}  // namespace kit::report

// "Печать этикеток": the label counts of an incoming invoice's lines, then the labels in the
// preview with the chosen template. One instance is made at start-up.
#pragma once

#include "core/ReportServices.h"
#include "backoffice/BackOfficeLinks.h"
#include "kit/ui/data_grid.h"
#include "kit/ui/form.h"

#include <memory>

class QMenu;
class QStandardItemModel;

class TfrmSelectToEtiketka : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    explicit TfrmSelectToEtiketka(QWidget* parent = nullptr);

    // Fills the label list from the invoice's lines (counts = the lines' quantities).
    void setLabels(const backoffice::InvoiceLabels& labels);
    // "= 0", "= 1", "+ 1".
    void setAll(int count);
    void addOne();
    // "Печатать этикетки": the print set, truncate(count) copies of each row.
    void buildPrintSet();
    // The whole command: the dialog, then the preview with the template (when there is one).
    void run(QWidget* parent, const backoffice::InvoiceLabels& labels);

    std::shared_ptr<kit::report::TableSource> printSet() const { return m_printSet; }
    QStandardItemModel* model() const { return m_model; }
    kit::ui::DataGrid* grid() const { return m_grid; }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Этикетки для печати"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;
    QStringList ReportVariableNames() const override
    {
        return {QStringLiteral("AptName"), QStringLiteral("NameDistrib"), QStringLiteral("Поставщик"), QStringLiteral("DistribNumDoc"),
                QStringLiteral("Номер поставщика"), QStringLiteral("DistribDataDoc"), QStringLiteral("Дата поставщика"),
                QStringLiteral("NumDoc"), QStringLiteral("DataDoc")};
    }

    // Params/NameApt for "AptName".
    std::function<QString()> aptName;

private:
    backoffice::InvoiceLabels m_labels;
    QStandardItemModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    std::shared_ptr<kit::report::TableSource> m_printSet;
};

extern TfrmSelectToEtiketka* frmSelectToEtiketka;

// "Список для печати": stock lines collected for labels, price tags and shelf cards.
class TfrmListToPrint : public kit::ui::Form, public IReportDataOwner {
    Q_OBJECT
public:
    enum class Kind { Labels, PriceTags, ShelfCards };

    explicit TfrmListToPrint(QWidget* parent = nullptr);

    void appendRows(const QList<backoffice::PrintListRow>& rows);
    int rowCount() const;
    void setAll(int copies);
    void setToBalance();
    void buildPrintSet();
    // Prints with the template of the kind; false when the template was missing.
    bool print(Kind kind);
    // Ctrl and a right click on a print button: the print set built, the kind's template opened
    // in the report designer; false when the template was missing.
    bool design(Kind kind);
    bool printed() const { return m_printed; }

    bool canClose() override;

    QStandardItemModel* model() const { return m_model; }
    std::shared_ptr<kit::report::TableSource> printSet() const { return m_printSet; }

    void AddReportDataSets(kit::report::Report& report) override;
    QString ReportMainDataSetName() const override { return QStringLiteral("Товары для печати"); }
    std::optional<QVariant> ReportVariable(const QString& name) override;
    QStringList ReportVariableNames() const override { return {QStringLiteral("AptName")}; }

    // The template file of a kind (the settings' file name; a bare name in the print-form
    // folder) and the labels' preview switch and printer.
    std::function<QString(Kind kind)> templateFile;
    std::function<bool()> previewLabels;
    std::function<QString()> printerName;
    std::function<QString()> aptName;
    // Fills the "Печать" menu with the window's templates.
    std::function<void(QMenu* menu)> buildPrintMenu;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStandardItemModel* m_model = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    std::shared_ptr<kit::report::TableSource> m_printSet;
    bool m_printed = false;
};

extern TfrmListToPrint* frmListToPrint;

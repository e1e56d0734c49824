// The program's side of the report engine: the shared report variables (GlobalReportGetValue),
// the report functions of the print menu (frxPrintMenuUserFunction), and the print-menu
// commands that open a window's template in the preview or in an editor.
#pragma once

#include "kit/report/designer.h"
#include "kit/report/report.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ProgramSettings;
class TDM;
struct PrintMenuServices;

namespace kit::report {
class ReportPreview;
}

// A window whose print menu prints its own data. The first dataset it adds is its main list
// (the one SortByColumns sorts); the empty template made for the editor declares it.
class IReportDataOwner {
public:
    virtual ~IReportDataOwner() = default;
    virtual void AddReportDataSets(kit::report::Report& report) = 0;
    // The window's own report variables; nullopt hands the name on to the shared ones.
    virtual std::optional<QVariant> ReportVariable(const QString& name)
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
    // The user name of its main dataset.
    virtual QString ReportMainDataSetName() const = 0;
    // The names ReportVariable answers, as the report designer lists them.
    virtual QStringList ReportVariableNames() const { return {}; }
    // Runs when the report starts preparing, before the template's script (reports that fill
    // their data or variables at that moment).
    virtual void ReportStarting(kit::report::Report& report) { Q_UNUSED(report); }
};

// How a template of a window is put out: the preview, or straight to a printer (the one named
// by a setting, else the default), with or without the printer dialog.
struct TemplateOutput {
    bool preview = true;
    bool printerDialog = true;
    QString printerName;
};

struct ReportEnvironment {
    TDM* dm = nullptr;
    // The live settings (the values the settings window shows); null: none yet.
    std::function<const ProgramSettings*()> settings;
    // Opens a template file in the report designer in place of the program's own (tests);
    // empty: the designer window, modal.
    std::function<void(const QString& file, const kit::report::DesignerContext& context)> openDesigner;
    // Catalogue download (TmdConnect.Connect, DownloadPrintForm, Disconnect): nullopt when the
    // connection failed, else whether the file was stored.
    std::function<std::optional<bool>(std::int64_t id, const QString& target)> downloadPrintForm;
    // The mail exchange of the mail module; empty while the program has none.
    std::function<void(bool receive, bool send)> checkMail;
    std::function<void(const QString& subject, const QString& to, const QString& body, const QString& attachment)> sendMail;
    // A plain HTTP GET returning the reply's text; empty: the report function uses libcurl.
    std::function<QString(const QString& url)> httpGetText;
    // The evaluator reports use (the script engine when the program has one).
    std::function<std::shared_ptr<kit::report::Evaluator>()> evaluator;
};

class TReportServices {
public:
    explicit TReportServices(ReportEnvironment env);

    // TDM.GlobalReportGetValue: the organisation's requisites, the mail user and TmpDir.
    // Names are matched exactly; nullopt for any other name.
    std::optional<QVariant> GlobalReportGetValue(const QString& name) const;
    // TDM.frxPrintMenuUserFunction: the report functions, names without regard to case;
    // nullopt for a name that is none of them.
    std::optional<QVariant> frxPrintMenuUserFunction(const QString& name, const QList<QVariant>& args);

    // Gives a report the program's functions and shared variables (after the window's own).
    void RegisterReportFunctions(kit::report::Report& report);

    // Opens a template of the window in the preview: the window's datasets and variables,
    // unknown variables as their names. A template that fails to load or prepare shows its
    // error and no preview. Returns the preview, or null.
    kit::report::ReportPreview* OpenTemplate(QWidget* form, const QString& file);
    // The same with the output chosen by the caller (the label printing prints without the
    // preview). Returns whether the report was shown or printed.
    bool OutputTemplate(QWidget* form, const QString& file, const TemplateOutput& output);
    // "Редактор отчетов": the window's first template, or a new empty one when it has none,
    // in the report designer (modal).
    void DesignReport(QWidget* form);
    // A template file of the window in the report designer (modal): the window's datasets,
    // variables and the report functions listed, the preview bound as the print menu binds it.
    void DesignTemplate(QWidget* form, const QString& file);
    // Gives a report the window's datasets and variables, then the program's functions and
    // shared variables (what the print menu does before preparing).
    void BindReport(kit::report::Report& report, QWidget* form);

    // The current print-menu report (the report functions act on it); null before the first.
    kit::report::Report* CurrentReport() const { return m_current.get(); }

    // The print-menu services backed by this object.
    PrintMenuServices MenuServices();

    // The caption a window's templates are keyed by.
    static QString TemplateCaption(const QWidget* form);

private:
    ReportEnvironment m_env;
    std::unique_ptr<kit::report::Report> m_current;
    QPointer<QWidget> m_currentOwner;
    kit::report::ReportPreview* m_lastPreview = nullptr;
};

// The text a report prints for a mail function while the program has no mail module.
QString ReportMailUnavailableText();

// The report functions with their categories and descriptions, as the designer shows them.
QList<kit::report::DesignerFunction> ReportFunctionCatalogue();
// The names of the shared report variables (GlobalReportGetValue).
QStringList SharedReportVariableNames();

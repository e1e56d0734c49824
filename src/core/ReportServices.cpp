/*
 * Connects the program's windows with the report engine: it opens, prints and designs templates
 * for a window. BindReport gives a report the window's datasets and variables, then the shared
 * variables, functions and evaluator. OutputTemplate binds a new report, keeps it as m_current and
 * only then prepares it, because report functions such as SORTBYCOLUMNS act on m_current while the
 * expressions run. The designer gets the same binding through a callback. Much of the environment
 * is optional, and each use either checks for it and falls back or raises a ReportError.
 */
#include "core/ReportServices.h"

#include "core/DMServices.h"
#include "core/ProgramSettings.h"
#include "core/UnitDM.h"
#include "kit/net/http_client.h"
#include "kit/report/preview.h"
#include "kit/report/render.h"
#include "kit/report/template_document.h"
#include "kit/ui/busy_guards.h"
#include "kit/ui/prompt.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

#include <optional>

using kit::fb::Value;

namespace {

QVariant fromValue(const Value& v)
{
    return v.toVariant();
}

} // namespace

// Raised as the error text by both SENDMAIL and CHECKMAIL when the environment has no mail hook.
QString ReportMailUnavailableText()
{
    return QStringLiteral("Почта в этой версии программы недоступна: письмо не отправлено и не получено.");
}

TReportServices::TReportServices(ReportEnvironment env) : m_env(std::move(env)) {}

namespace {

// Maps a report variable to a setting. The name is UTF-8, as some are Cyrillic, and is read with
// fromUtf8; section and key are read with fromLatin1 and must stay plain ASCII.
struct SharedVariable {
    const char* name;
    const char* section;
    const char* key;
};

// Several names may lead to one setting: OrgName, AptName and the Russian name all read
// Params/OrgName. A row added here reaches both the lookup and the designer's list.
const SharedVariable kSharedVariables[] = {
    {"OrgName", "Params", "OrgName"},
    {"AptName", "Params", "OrgName"},
    {"Организация", "Params", "OrgName"},
    {"OrgAddress", "Params", "OrgAddress"},
    {"Адрес организации", "Params", "OrgAddress"},
    {"OrgINN", "Params", "OrgINN"},
    {"ИНН организации", "Params", "OrgINN"},
    {"OrgKPP", "Params", "OrgKPP"},
    {"КПП организации", "Params", "OrgKPP"},
    {"OrgPhone", "Params", "OrgPhone"},
    {"Телефон организации", "Params", "OrgPhone"},
    {"OrgDirector", "Params", "OrgDirector"},
    {"Руководитель организации", "Params", "OrgDirector"},
    {"OrgBankRS", "Params", "OrgBankRS"},
    {"OrgBankName", "Params", "OrgBankName"},
    {"OrgBankBIK", "Params", "OrgBankBIK"},
    {"OrgBankKS", "Params", "OrgBankKS"},
    {"OrgEMail", "Params", "EMailUser"},
};

} // namespace

QStringList SharedReportVariableNames()
{
    QStringList names;
    for (const SharedVariable& v : kSharedVariables)
        names << QString::fromUtf8(v.name);
    // Computed rather than read from a setting, so it is not in the table and is added by hand.
    names << QStringLiteral("TmpDir");
    return names;
}

// What the designer shows the user; the text is not executed. The calls are answered by
// frxPrintMenuUserFunction, which matches on the upper-case name, so a function added in one place
// needs its entry in the other.
QList<kit::report::DesignerFunction> ReportFunctionCatalogue()
{
    auto f = [](const char* declaration, const char* category, const char* description) {
        return kit::report::DesignerFunction{QString::fromUtf8(declaration), QString::fromUtf8(category), QString::fromUtf8(description)};
    };
    return {
        f("function HttpPostFileForm(const URL, FieldName, FileName: string; const Data: TStream; const FormFields:TStrings; "
          "const ResultData: TStrings): Boolean",
          "Интернет", "Функция для отправки POST запроса на сервер"),
        f("function HttpGetText(const URL : string) : string", "Интернет", "Функция для HTTP запроса на сервер"),
        f("procedure SortByColumns(SortCols, SortOrder: string);", "Отчеты", "Сортировка набора данных по колонкам"),
        f("procedure GetDistribData(DistribID : integer; NameParam: string);", "Данные", "Получение параметра поставщика"),
        f("procedure SendMail(Subject, SendTo, BodyText, AttachFile : string);", "Интернет", "Отправка письма с вложением"),
        f("procedure CheckMail(GetFlag, SendFlag : boolean);", "Интернет", "Запуск обмена почтой"),
        f("function SelectFile(ToSave : boolean; DefaultName : string) : string;", "Файловые операции",
          "Окно выбора файла. Параметр ToSave определяет открывать окно для записи файла, или окно для выбора"),
        f("function GetPriceByID(PRiceID : integer) : real;", "Данные", "Получить цену по ID записи"),
        f("function AnsiToUTF8(Source : string) : string;", "Данные", "Преобразование Win1251 в UTF8"),
    };
}

// No value means that the name is not a shared variable, while a known name without a stored
// setting gives a value, possibly empty. Names are compared exactly, case included.
std::optional<QVariant> TReportServices::GlobalReportGetValue(const QString& name) const
{
    // Ends with a slash so that templates can append a file name directly: a program folder C:/App
    // gives C:/App/Tmp/.
    if (name == QLatin1String("TmpDir"))
        return QDir(m_env.dm ? m_env.dm->programDir() : QString()).filePath(QStringLiteral("Tmp")) + QLatin1Char('/');
    for (const SharedVariable& e : kSharedVariables) {
        if (name != QString::fromUtf8(e.name))
            continue;
        // Asked on each call, since the settings object may not exist yet. When it does, its
        // answer is final, even if empty; the data module is consulted only without it.
        const ProgramSettings* s = m_env.settings ? m_env.settings() : nullptr;
        if (s)
            return s->value(QString::fromLatin1(e.section), QString::fromLatin1(e.key));
        if (m_env.dm)
            return m_env.dm->GetParam(QString::fromLatin1(e.section), QString::fromLatin1(e.key), QString());
        return QString();
    }
    return std::nullopt;
}

// Dispatches a report function by name, ignoring case. The three kinds of result differ: no value
// for an unknown name, an empty QVariant for a procedure that ran, and the result otherwise.
// Failures the user must hear of are thrown as ReportError.
std::optional<QVariant> TReportServices::frxPrintMenuUserFunction(const QString& name, const QList<QVariant>& args)
{
    const QString n = name.toUpper();
    // A missing argument becomes an empty QVariant, which converts to empty text, 0 or false, so
    // short calls do not read past the list.
    auto arg = [&](int i) { return i < args.size() ? args[i] : QVariant(); };
    if (n == QLatin1String("HTTPPOSTFILEFORM") || n == QLatin1String("OPENFILE") || n == QLatin1String("GETCELLVALUE"))
        return QVariant(QString());
    if (n == QLatin1String("ANSITOUTF8"))
        return arg(0).toString();   // texts are Unicode throughout: the text itself
    if (n == QLatin1String("HTTPGETTEXT")) {
        const QString url = arg(0).toString();
        // The environment's own fetcher replaces the network call completely, error handling and
        // decoding included.
        if (m_env.httpGetText)
            return m_env.httpGetText(url);
        kit::net::Request r;
        r.url = url.toUtf8();
        // The call is synchronous, so the calling thread may wait here for up to a minute.
        r.timeoutMs = 60000;
        const kit::net::Result res = kit::net::perform(r);
        if (!res.ok())
            throw kit::report::ReportError(QStringLiteral("Запрос %1 не выполнен: %2").arg(url, res.errorText));
        // UTF-8 is tried first because Cyrillic in windows-1251 rarely passes as UTF-8: the bytes
        // CF F0 fail, as CF must be followed by a byte from 80 to BF. The reverse order would not
        // work, since nearly any bytes decode as windows-1251.
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8.decode(res.body);
        if (utf8.hasError())
            text = QStringDecoder("windows-1251").decode(res.body);
        return text;
    }
    if (n == QLatin1String("SORTBYCOLUMNS")) {
        // Sorts the first dataset of the report being prepared, which is why OutputTemplate sets
        // m_current before prepare(). Without a report or a dataset the call does nothing.
        kit::report::DataSource* data = m_current ? m_current->firstDataSet() : nullptr;
        if (!data)
            return QVariant();
        const QString directions = arg(1).toString();
        QList<QPair<QString, bool>> keys;
        int k = 0;
        for (const QString& c : arg(0).toString().split(QLatin1Char(';'))) {
            // Empty names are skipped without advancing k, so directions pair with real columns:
            // "NAME;;PRICE" with "+-" sorts NAME ascending and PRICE descending.
            if (c.trimmed().isEmpty())
                continue;
            // "+" makes the column ascending; anything else, or no character, descending.
            keys.append({c.trimmed(), k < directions.size() && directions[k] == QLatin1Char('+')});
            ++k;
        }
        data->sortBy(keys);
        return QVariant();
    }
    if (n == QLatin1String("GETDISTRIBDATA")) {
        if (!m_env.dm)
            return QString();
        // The second argument is matched against the columns selected here, so a new supplier
        // field must be added to the query. An unknown column, an unknown supplier and a missing
        // data module all give empty text.
        auto ds = m_env.dm->OpenQuery(QStringLiteral("SELECT NAME_DISTRIB, DISTRIB_CODE, ADDRESS_DISTRIB, PHONE_DISTRIB, "
                                                     "EMAIL_TO_SEND_ZAKAZ, WWW_ADDRESS FROM TBL_DISTRIBS WHERE ID = :ID"),
                                      false, {{QStringLiteral("ID"), Value(static_cast<long long>(arg(0).toLongLong()))}});
        if (!ds->next())
            return QString();
        const int c = ds->fieldIndex(arg(1).toString().trimmed());
        return c < 0 ? QString() : ds->field(c).asString();
    }
    if (n == QLatin1String("GETPRICEBYID")) {
        if (!m_env.dm)
            return 0.0;
        const Value v = m_env.dm->QueryValue(QStringLiteral("SELECT PRICE FROM TBL_PRICE_CROSS WHERE ID = :ID"),
                                             {{QStringLiteral("ID"), Value(static_cast<long long>(arg(0).toLongLong()))}});
        // A null price becomes 0.0, so that arithmetic in a template still gets a number.
        return v.isNull() ? QVariant(0.0) : fromValue(v);
    }
    if (n == QLatin1String("SELECTFILE")) {
        const bool toSave = arg(0).toBool();
        const QString def = arg(1).toString();
        const kit::ui::FileAnswer a =
            toSave ? kit::ui::saveFile(QStringLiteral("Выбор для сохранения"), QStringLiteral("Все файлы|*.*"), 1, def)
                   : kit::ui::openFile(QStringLiteral("Выбор для открытия"), QStringLiteral("Все файлы|*.*"), 1, def);
        // Cancelling returns the default name given by the template, not empty text, so a script
        // cannot tell the two apart by the result.
        return a.accepted() ? a.path : def;
    }
    if (n == QLatin1String("CHECKMAIL")) {
        if (!m_env.checkMail)
            throw kit::report::ReportError(ReportMailUnavailableText());
        m_env.checkMail(arg(0).toBool(), arg(1).toBool());
        return QVariant();
    }
    if (n == QLatin1String("SENDMAIL")) {
        if (!m_env.sendMail)
            throw kit::report::ReportError(ReportMailUnavailableText());
        m_env.sendMail(arg(0).toString(), arg(1).toString(), arg(2).toString(), arg(3).toString());
        return QVariant();
    }
    return std::nullopt;
}

// The handlers capture this, so the services object must outlive the reports it registers on.
void TReportServices::RegisterReportFunctions(kit::report::Report& report)
{
    report.setFunctionHandler(
        [this](const QString& name, const QList<QVariant>& args) { return frxPrintMenuUserFunction(name, args); });
    report.addVariableHandler([this](const QString& name) { return GlobalReportGetValue(name); });
    // The evaluator factory is optional and may return nothing; the report then keeps the
    // evaluator it has. Each report is given an evaluator from its own call to the factory.
    if (m_env.evaluator)
        if (auto ev = m_env.evaluator())
            report.setEvaluator(std::move(ev));
}

QString TReportServices::TemplateCaption(const QWidget* form)
{
    return PrintMenuCaption(form);
}

// The preview comes back through m_lastPreview, which OutputTemplate sets; it stays null if the
// template could not be opened.
kit::report::ReportPreview* TReportServices::OpenTemplate(QWidget* form, const QString& file)
{
    m_lastPreview = nullptr;
    OutputTemplate(form, file, TemplateOutput{});
    return m_lastPreview;
}

// Returns false at once without a window or a file. Otherwise the result is true once the preview
// is shown, or whatever printReport answers.
bool TReportServices::OutputTemplate(QWidget* form, const QString& file, const TemplateOutput& output)
{
    m_lastPreview = nullptr;
    if (!form || !QFileInfo::exists(file))
        return false;
    // Held in an optional so that the busy cursor can be dropped midway, before a preview or a
    // printer dialog waits for the user.
    std::optional<kit::ui::AppStartCursor> busy;
    busy.emplace();
    auto report = std::make_unique<kit::report::Report>();
    BindReport(*report, form);
    report->setUnknownVariablesAsName(true);
    // The report becomes the current print-menu report before preparing: the report
    // functions its expressions call act on it.
    m_current = std::move(report);
    m_currentOwner = form;
    // Set only after the output step, so an exception while loading or preparing leaves it false.
    bool done = false;
    kit::ui::guarded(
        [&] {
            m_current->loadFromFile(file);
            const kit::report::PreparedReport& pages = m_current->prepare();
            const QString title = QFileInfo(file).completeBaseName();
            busy.reset();
            if (output.preview) {
                m_lastPreview = kit::report::showPreview(pages, title, form->window());
                done = true;
            } else {
                kit::report::PrintOptions o;
                o.showDialog = output.printerDialog;
                o.printerName = output.printerName;
                o.documentName = title;
                o.parent = form;
                done = kit::report::printReport(pages, o);
            }
        },
        form);
    return done;
}

// A window takes part by implementing IReportDataOwner; one that does not still gets the shared
// variables and functions. It serves both the reports printed here and those the designer binds
// later.
void TReportServices::BindReport(kit::report::Report& report, QWidget* form)
{
    auto* owner = dynamic_cast<IReportDataOwner*>(form);
    // The owner is a plain interface pointer that cannot tell when the window is gone. The
    // QPointer to the same window can, so each callback checks it before touching owner.
    QPointer<QWidget> alive(form);
    if (owner) {
        owner->AddReportDataSets(report);
        report.addVariableHandler([alive, owner](const QString& name) -> std::optional<QVariant> {
            return alive ? owner->ReportVariable(name) : std::nullopt;
        });
        report.setStartHook([alive, owner](kit::report::Report& r) {
            if (alive)
                owner->ReportStarting(r);
        });
    }
    RegisterReportFunctions(report);
    report.setUnknownVariablesAsName(true);
}

// Opens the window's first template by file name, or creates an empty one when the Forms folder
// has none. With the caption "Orders", any Orders_*.fr3 counts as existing.
void TReportServices::DesignReport(QWidget* form)
{
    if (!form || !m_env.dm)
        return;
    const QString caption = TemplateCaption(form);
    const QDir forms(QDir(m_env.dm->programDir()).filePath(QStringLiteral("Forms")));
    // Hidden and system files are included so that a template with such attributes is found
    // instead of a new one being created beside it.
    const QStringList existing =
        forms.entryList({caption + QStringLiteral("_*.fr3")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QString file;
    if (!existing.isEmpty()) {
        file = forms.filePath(existing.first());
    } else {
        auto* owner = dynamic_cast<IReportDataOwner*>(form);
        const QString dataSet = owner ? owner->ReportMainDataSetName() : QString();
        // A window without a main dataset uses its caption in that place, so the file name still
        // has both parts.
        file = PrintTemplateFile(m_env.dm->programDir(), caption, dataSet.isEmpty() ? caption : dataSet);
        QDir().mkpath(forms.absolutePath());
        // QSaveFile puts the file in place only at commit(), so a failed write leaves no
        // half-written template for the next search to pick up. Any failure throws before the
        // designer opens.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(kit::report::emptyFr3(dataSet)) < 0 || !out.commit())
            throw kit::report::ReportError(QStringLiteral("Не удалось создать файл отчета \"%1\"").arg(file));
    }
    DesignTemplate(form, file);
}

void TReportServices::DesignTemplate(QWidget* form, const QString& file)
{
    if (!form)
        return;
    kit::report::DesignerContext context;
    context.fileName = file;
    context.title = QFileInfo(file).completeBaseName();
    {
        // The datasets and their fields as the window gives them now.
        kit::report::Report probe;
        // A temporary report collects what the window offers, without being loaded or prepared.
        // Names and fields go into the context, because the probe is gone at the end of this
        // block.
        if (auto* owner = dynamic_cast<IReportDataOwner*>(form)) {
            owner->AddReportDataSets(probe);
            context.variables = owner->ReportVariableNames();
        }
        for (const auto& d : probe.dataSets())
            context.dataSets.append({d->name(), d->fieldNames()});
    }
    context.variables << SharedReportVariableNames();
    context.functions = ReportFunctionCatalogue();
    QPointer<QWidget> alive(form);
    // Called by the designer whenever it needs a live report, perhaps after the window has closed;
    // the report is then left unbound.
    context.bind = [this, alive](kit::report::Report& r) {
        if (alive)
            BindReport(r, alive);
    };
    // A designer supplied by the environment takes over here, and the modal one below is not
    // created.
    if (m_env.openDesigner) {
        m_env.openDesigner(file, context);
        return;
    }
    std::optional<kit::ui::AppStartCursor> busy;
    busy.emplace();
    kit::report::TemplateDocument doc = kit::report::TemplateDocument::fromFile(file);
    kit::report::ReportDesigner designer(std::move(doc), std::move(context), form->window());
    // The busy cursor covers reading the template and building the designer; it must go before the
    // modal loop, or it would stay while the user edits.
    busy.reset();
    kit::ui::runModal(designer);
}

// The callbacks capture this, so the menus that hold them must not outlive the services.
// openReport drops the preview pointer, as the menu has no use for a result there.
PrintMenuServices TReportServices::MenuServices()
{
    PrintMenuServices s;
    s.openReport = [this](QWidget* form, const QString& file) { OpenTemplate(form, file); };
    s.outputReport = [this](QWidget* form, const QString& file, bool preview, bool dialog, const QString& printer) {
        return OutputTemplate(form, file, TemplateOutput{preview, dialog, printer});
    };
    s.designReport = [this](QWidget* form) { DesignReport(form); };
    s.designTemplate = [this](QWidget* form, const QString& file) { DesignTemplate(form, file); };
    s.downloadPrintForm = m_env.downloadPrintForm;
    return s;
}

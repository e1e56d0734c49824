/*
 * Runs scripts in a Pascal-like language against the program's database: a global module read from
 * a file, whose procedures serve as hooks, and single scripts passed in as text. One script object
 * exists at a time: prepare() builds it with the program's values, functions and limits, and
 * Reload() compiles and runs the module in it. RunScriptText() puts another script in its place
 * for one run and then calls Reload() to bring the module back. Data sets opened for a script are
 * tracked and released with its run. Compile and run errors leave as ScriptError.
 */
#include "core/GlobalScripter.h"

#include "core/UnitDM.h"
#include "kit/text/codepage.h"
#include "kit/ui/prompt.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QStringDecoder>

#include <QFile>
#include <QFileInfo>

using kit::script::Args;
using kit::script::Value;

namespace {

// Each row is one invoice line with the invoice's own columns repeated. The LEFT JOINs keep lines
// whose trade name or manufacturer is not found, with NULL names; an invoice without lines gives
// no rows.
const char* const InvoiceSql =
    "SELECT P.DISTRIB_NUM_DOC AS NUM_DOC, P.DISTRIB_DATA_DOC AS DATE_DOC, P.SUM_BY_DISTRIB, P.SUM_NDS_DISTRIB, "
    "P.SUM_ROZN, P.DISTRIB_CODE, P.INVOICE_TYPE_ID, P.STATUS_NAKLAD, P.OWNER_ID, P.SERVER_NAKLAD_ID, PL.*, "
    "TN.TRADE_NAME, FN.FABR_NAME, FN.COUNTRY FROM TBL_PRIHOD_DOC P JOIN TBL_PRIHOD_DOC_LINES PL ON "
    "(PL.PRIHOD_DOC_ID = P.ID) LEFT JOIN TBL_TRADE_NAME TN ON (TN.SERVER_ID = PL.TRADE_NAME_ID) LEFT JOIN "
    "TBL_FABR_NAME FN ON (FN.SERVER_ID = PL.FABR_NAME_ID) WHERE P.ID = :ID";
const char* const OrderSql =
    "SELECT O.COUNT_ZAKAZ AS QNT, O.PRICE_ZAKAZ AS PRICE, O.CODE_DISTRIB AS CODE, O.TRADE_NAME, "
    "O.FABR_NAME AS PRODUCER, D.NAME_DISTRIB AS DISTRIB FROM TBL_ZAKAZ_TOVARS O JOIN TBL_DISTRIBS D ON "
    "(D.ID = O.DISTRIB_ID) WHERE O.ZAKAZ_ID = :ID";
const char* const PricesSql =
    "SELECT P.DISTRIB_NAME, P.CODE_DISTRIB, P.REG_ID, P.TRADE_NAME, P.FABR_NAME, P.PRICE FROM TBL_PRICE_CROSS P";

int defaultMessageDlg(const QString& text, int dlgType, int buttons)
{
    // mb*: 0 Yes, 1 No, 2 OK, 3 Cancel; answers mr*: 1 OK, 2 Cancel, 6 Yes, 7 No.
    kit::ui::MessageRequest box;
    box.text = text;
    box.icon = dlgType == 0   ? kit::ui::Icon::Warning
               : dlgType == 1 ? kit::ui::Icon::Error
               : dlgType == 3 ? kit::ui::Icon::Question
                              : kit::ui::Icon::Information;
    kit::ui::Buttons b;
    // The value is a set of bits, one for each mb* number: 3 shows Yes and No, 12 shows OK and
    // Cancel. With none of the four bits set the box gets OK, so that it has a button.
    if (buttons & 1)
        b |= kit::ui::Button::Yes;
    if (buttons & 2)
        b |= kit::ui::Button::No;
    if (buttons & 4)
        b |= kit::ui::Button::Ok;
    if (buttons & 8)
        b |= kit::ui::Button::Cancel;
    if (!b)
        b = kit::ui::Button::Ok;
    box.buttons = b;
    switch (kit::ui::message(box)) {
    case kit::ui::Button::Ok: return 1;
    case kit::ui::Button::Cancel: return 2;
    case kit::ui::Button::Yes: return 6;
    case kit::ui::Button::No: return 7;
    default: return 0;
    }
}

// Watches the keyboard while a script runs from the desktop: Esc stops the run.
class EscapeWatch : public QObject {
public:
    EscapeWatch()
    {
        // A filter on the application object sees the events of other objects too, whichever
        // widget has the focus. Qt removes it when this object is destroyed.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(this);
    }
    bool pressed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            pressed = true;
            // The key press ends here, so the Esc that stops the script does not also act on the
            // focused widget.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QString globalScriptCompileError(const QString& message, const QString& position)
{
    return QStringLiteral("Ошибка при компилировании глобального модуля: %1\r\nСтрока:%2").arg(message, position);
}

TGlobalScripter::TGlobalScripter(TDM& dm, const QString& fileName, Host host)
    : m_dm(dm), m_fileName(fileName), m_host(std::move(host))
{
    if (!m_host.showMessage)
        m_host.showMessage = [](const QString& text) { kit::ui::showInfo(text); };
    if (!m_host.messageDlg)
        m_host.messageDlg = defaultMessageDlg;
    // A negative limit means the host gave none; 0 is kept as the host's own choice.
    if (m_host.hookTimeLimitMs < 0)
        m_host.hookTimeLimitMs = ScriptTimeLimitMs(m_dm);
    // A module that does not compile or fails while running makes the constructor throw.
    Reload();
}

TGlobalScripter::~TGlobalScripter()
{
    releaseRunObjects();
}

// Replaces the script object, and with it everything compiled so far: until the next compile()
// there are no hooks to call.
void TGlobalScripter::prepare(bool interactive)
{
    releaseRunObjects();
    m_script = std::make_unique<kit::script::Script>(&programScriptUnit());
    kit::script::Script& s = *m_script;
    s.addValue(QStringLiteral("UserID"), QStringLiteral("Integer"), Value(m_dm.UserID));
    s.addValue(QStringLiteral("UserName"), QStringLiteral("String"), Value(m_dm.UserName));
    s.addFunction(QStringLiteral("function GetInvoceByID(InvoiceID: Integer): TDataSet"), [this](Args& a) {
        return Value(std::shared_ptr<kit::script::Object>(
            openDataSet(QString::fromLatin1(InvoiceSql), {{QStringLiteral("ID"), kit::fb::Value(a.integer(0))}})));
    });
    s.addFunction(QStringLiteral("function GetOrderByID(OrderID: Integer): TDataSet"), [this](Args& a) {
        return Value(std::shared_ptr<kit::script::Object>(
            openDataSet(QString::fromLatin1(OrderSql), {{QStringLiteral("ID"), kit::fb::Value(a.integer(0))}})));
    });
    s.addFunction(QStringLiteral("function GetPrices: TDataSet"), [this](Args&) {
        return Value(std::shared_ptr<kit::script::Object>(openDataSet(QString::fromLatin1(PricesSql), {})));
    });
    kit::script::RunEnvironment env;
    env.showMessage = m_host.showMessage;
    env.messageDlg = m_host.messageDlg;
    // An interactive run with a host's stop check has that check alone. An interactive run without
    // one gets the step limit, and RunScriptText() adds the Esc key. Hooks get both the step and
    // the time limit.
    if (interactive && m_host.interactiveStop) {
        env.shouldStop = m_host.interactiveStop;
    } else {
        env.stepLimit = m_host.hookStepLimit;
        // A script run from the desktop has the user watching: Esc stops it, not the clock.
        if (!interactive)
            env.timeLimitMs = m_host.hookTimeLimitMs;
    }
    env.afterRun = [this] { releaseRunObjects(); };
    s.setEnvironment(std::move(env));
}

std::shared_ptr<ScriptDataSet> TGlobalScripter::openDataSet(const QString& sql, const kit::fb::Params& params)
{
    TDM* dm = &m_dm;
    // The lambda holds its own copies of the query and its parameters, so the data set can call it
    // after this function has returned.
    auto d = makeScriptDataSet([dm, sql, params] { return dm->OpenQuery(sql, false, params); });
    m_runDataSets.push_back(d);
    return d;
}

void TGlobalScripter::releaseRunObjects()
{
    // The list does not own the data sets; those already gone give no pointer from lock() and are
    // skipped.
    for (const auto& w : m_runDataSets)
        if (auto d = w.lock())
            d->free();
    m_runDataSets.clear();
}

void TGlobalScripter::Reload()
{
    // prepare() would otherwise destroy the script object in the middle of its own run.
    if (m_script && m_script->running())
        throw kit::script::ScriptError(QStringLiteral("Сценарий уже выполняется"));
    prepare(false);
    // Stays in force when the file is missing or cannot be opened: an empty program compiles and
    // has no hooks, so having no module is not an error.
    m_text = QStringLiteral("begin end.");
    QFile f(m_fileName);
    if (QFileInfo(m_fileName).isFile() && f.open(QIODevice::ReadOnly)) {
        // Modules written on older systems are in Windows-1251; newer ones in UTF-8.
        const QByteArray bytes = f.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        m_text = utf8(bytes);
        // Asked only after the assignment above, which is what performs the decoding. UTF-8 is
        // tried first because it can be recognised as invalid, while almost any bytes pass as
        // Windows-1251; plain ASCII reads the same either way.
        if (utf8.hasError())
            m_text = kit::fromCp1251(bytes);
    }
    CompileGlobalScript();
}

void TGlobalScripter::CompileGlobalScript()
{
    if (!m_script->compile(m_text))
        throw kit::script::ScriptError(globalScriptCompileError(m_script->errorMessage(), m_script->errorPosition()));
    try {
        // Runs the module's main block, so its start-up code is executed once per Reload() and not
        // before each hook.
        m_script->run();
    } catch (const kit::script::RunError& e) {
        throw kit::script::ScriptError(e.fullText());
    }
}

void TGlobalScripter::RunScriptText(const QString& text)
{
    // A script waiting in a message box lets the user start another: the running one keeps its
    // script object.
    if (m_script && m_script->running())
        throw kit::script::ScriptError(QStringLiteral("Сценарий уже выполняется"));
    QString failure;
    EscapeWatch escape;
    try {
        prepare(true);
        if (!m_host.interactiveStop)
            m_script->environment().shouldStop = [&escape] {
                // The script occupies this thread, so without handling events here the Esc key
                // would never reach the filter.
                QCoreApplication::processEvents();
                return escape.pressed;
            };
        if (!m_script->compile(text))
            failure = QStringLiteral("%1\r\nСтрока:%2").arg(m_script->errorMessage(), m_script->errorPosition());
        else
            m_script->run();
    } catch (const kit::script::RunError& e) {
        failure = e.fullText();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Done whether the script worked or failed, and before the error is thrown; otherwise hooks
    // would be looked up in the finished script. It also replaces the script whose stop check
    // refers to the local Esc watcher, which ends with this method.
    Reload();
    if (!failure.isEmpty())
        throw kit::script::ScriptError(failure);
}

void TGlobalScripter::RunScriptHook(const QString& procedure, int value)
{
    // Other names are ignored without an error, and so is a known hook that the module does not
    // define.
    if (procedure != QLatin1String("OnAfterLoadInvoice") && procedure != QLatin1String("OnSaveOrder"))
        return;
    if (!m_script || !m_script->hasRoutine(procedure))
        return;
    try {
        m_script->callRoutine(procedure, {Value(value)});
    } catch (const kit::script::RunError& e) {
        const QString text = e.fullText();
        try {
            // A failed hook may leave the module's variables half changed, so it is compiled and
            // started afresh. After a successful hook the same script object stays in use.
            Reload();
        } catch (const std::exception&) {
            // The module's own error shows at the next hook; the hook's error is the one to report.
        }
        throw kit::script::ScriptError(text);
    }
}

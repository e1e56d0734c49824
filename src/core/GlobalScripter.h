// The global script module (Scripts/Global.pas beside the program): loaded and run at log-in,
// called at the hooks "OnAfterLoadInvoice" and "OnSaveOrder", and the runner of script text
// for the desktop's script icons.
#pragma once

#include "core/ScriptBindings.h"
#include "core/Startup.h"

#include <memory>

class TDM;

// How runs meet the user: message boxes and the stop on Esc. Defaults: the prompt service,
// and no stop but the step and time limits.
struct GlobalScriptHost {
    std::function<void(const QString&)> showMessage;
    std::function<int(const QString&, int dlgType, int buttons)> messageDlg;
    // Asked while RunScriptText runs (the desktop's scripts stop on Esc).
    std::function<bool()> interactiveStop;
    // Steps a hook or the module's main block may take.
    std::int64_t hookStepLimit = 50'000'000;
    // Milliseconds a hook or the module's main block may run (they run on the window's
    // thread, which waits for them); below 0: the setting Scripts/ScriptTimeLimit.
    std::int64_t hookTimeLimitMs = -1;
};

class TGlobalScripter : public core::IGlobalScripter {
public:
    using Host = GlobalScriptHost;


    // Prepares and loads the module; a compile error is thrown (the holder is then unusable).
    TGlobalScripter(TDM& dm, const QString& fileName, Host host = {});
    ~TGlobalScripter() override;

    // Prepare, take the module text from the file ("begin end." without it), compile and run.
    void Reload();
    // Compiles the prepared script's text; on failure throws with the text
    // "Ошибка при компилировании глобального модуля: ...\r\nСтрока:line:column"; then runs the
    // main block once.
    void CompileGlobalScript();
    // Prepare, compile and run the given text; the module is reloaded from its file afterwards
    // in any case. Errors are thrown.
    void RunScriptText(const QString& text);
    // Only "OnAfterLoadInvoice" and "OnSaveOrder" (exact case) are passed on, with the value as
    // one integer argument; a run-time error is thrown after the module has been reloaded.
    void RunScriptHook(const QString& procedure, int value);
    void runProcedure(const QString& name, int argument) override { RunScriptHook(name, argument); }
    void runScriptText(const QString& text) override { RunScriptText(text); }

    const QString& fileName() const { return m_fileName; }
    kit::script::Script& script() { return *m_script; }

private:
    void prepare(bool interactive);
    std::shared_ptr<ScriptDataSet> openDataSet(const QString& sql, const kit::fb::Params& params);
    void releaseRunObjects();

    TDM& m_dm;
    QString m_fileName;
    QString m_text;
    Host m_host;
    std::unique_ptr<kit::script::Script> m_script;
    // Datasets handed to the running script; freed when that run ends.
    std::vector<std::weak_ptr<ScriptDataSet>> m_runDataSets;
};

// The text of a compile error of the module.
QString globalScriptCompileError(const QString& message, const QString& position);

// The pricing script of an incoming invoice: a text file in the Scripts folder of the program
// named by the setting Scripts/CalcNaklad, compiled with the program's global script unit.
// It sees the markups of the markup dialog as they are at each read (NAC_LIVE, NAC0, NAC10,
// NAC18, TYPE_ROUND), the pharmacy's name, the invoice's supplier, and one variable per field
// of the invoice lines that reads the current line. The program calls its functions
// "ChangePRICE_DISTR", "CalcRoznPrice" and "Change" + field name.
#pragma once

#include "backoffice/RetailPricing.h"
#include "core/ScriptBindings.h"
#include "kit/fb/memtable.h"
#include "kit/script/script.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace backoffice {

class PricingScript {
public:
    struct Environment {
        // The markup dialog's present values (read at every read of a markup variable).
        std::function<PricingMarkups()> markups;
        QString aptName;        // Params/NameApt
        int distribId = 0;      // the invoice's DISTRIB_ID
        // The invoice lines and the line the script reads.
        const kit::fb::MemTable* lines = nullptr;
        std::function<int()> currentRow;
        // How long one run (the main block, one call) may take on the window's thread before
        // it is stopped with a message, like the global script's hooks.
        std::int64_t timeLimitMs = std::int64_t(DefaultScriptTimeLimitSeconds) * 1000;
    };

    explicit PricingScript(Environment env);
    ~PricingScript();

    // The file of a script setting: "<program folder>/Scripts/<name>" for a plain base name;
    // nullopt for an empty name or one with a folder separator or "..", which count as missing.
    static std::optional<QString> ScriptFile(const QString& programDir, const QString& name);

    // Loads and compiles the script of the setting; a missing file shows
    // "Не найден скрипт расценки накладной, проверьте настройки." and a compile error
    // "Ошибка выполнения скрипта:" with the message and position. Either way the script is
    // then empty and pricing uses the markups.
    void Load(const QString& programDir, const QString& name);
    // Compiles the text (shows the compile error as Load does); an empty text empties the script.
    void SetText(const QString& text);

    bool hasText() const { return m_compiled; }
    bool hasRoutine(const QString& name) const;
    // Calls a routine; its result as text (empty when the script lacks it or is empty).
    // Script errors are thrown (kit::script::RunError).
    QString call(const QString& routine, const std::vector<kit::script::Value>& args);

    // A line's value as the script sees it (NULL gives the type's initial value).
    static kit::script::Value ScriptValueOf(const kit::fb::Value& v, kit::fb::Value::Type type);

private:
    void declare();

    Environment m_env;
    std::unique_ptr<kit::script::Script> m_script;
    bool m_compiled = false;
};

}  // namespace backoffice

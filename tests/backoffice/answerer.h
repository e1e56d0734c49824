// A prompt handler for the back-office window tests: every message is answered with Yes (or
// OK) and kept; modal dialogs are closed at once.
#pragma once

#include "kit/ui/prompt.h"

#include <QDialog>
#include <QStringList>

namespace backofficetest {

class Answerer : public kit::ui::PromptHandler {
public:
    Answerer() : m_previous(kit::ui::installHandler(this)) {}
    ~Answerer() override { kit::ui::installHandler(m_previous); }
    kit::ui::Button message(const kit::ui::MessageRequest& r) override
    {
        texts << r.text;
        captions << r.caption;
        return r.buttons.testFlag(kit::ui::Button::Yes) ? kit::ui::Button::Yes : kit::ui::Button::Ok;
    }
    // File dialogs answer `chosenFile` (empty: cancelled).
    kit::ui::FileAnswer file(const kit::ui::FileRequest&) override { return {chosenFile, 1}; }
    int modal(QDialog& d) override
    {
        d.reject();
        return d.result();
    }
    QStringList texts;
    QStringList captions;
    QString chosenFile;

private:
    kit::ui::PromptHandler* m_previous;
};

} // namespace backofficetest

// "Список скриптов и форм для обновления": the local templates and scripts that have newer
// versions in the catalogue, all ticked; the ticked ones are downloaded over the local files.
#pragma once

#include "kit/ui/form.h"

class QListWidget;
class QPushButton;
class PrintFormCatalogue;

class TfrmSelFormScriptsToUpdate : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TfrmSelFormScriptsToUpdate(PrintFormCatalogue& catalogue, QWidget* parent = nullptr);

    // "Обновить выделенные формы": downloads every ticked entry; the number written.
    int UpdateChecked();

    QListWidget* list() const { return m_list; }
    QPushButton* updateButton() const { return m_update; }

private:
    PrintFormCatalogue& m_catalogue;
    QListWidget* m_list;
    QPushButton* m_update;
    QPushButton* m_skip;
};

// After a full update: with mode 1 ("Обновлять по запросу") the list is offered in the window
// above, with 2 ("Обновлять автоматически") every entry is renewed without asking, with 0
// nothing happens. Nothing either when the catalogue found nothing to renew.
void RenewFormsAndScripts(PrintFormCatalogue& catalogue, int mode, QWidget* parent = nullptr);

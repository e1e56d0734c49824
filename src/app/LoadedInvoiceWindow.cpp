#include "app/LoadedInvoiceWindow.h"

#include "app/UMainForm.h"
#include "kit/ui/prompt.h"

QString LoadedInvoiceNoWindowText(int id, const QString& caption)
{
    return QStringLiteral("%1 загружена и сохранена в базе (код документа %2).\r\n"
                          "Окно приходной накладной недоступно в этой версии программы: накладная не открыта, "
                          "розничные цены не рассчитаны.")
        .arg(caption)
        .arg(id);
}

void ProgramLoadedInvoiceWindow::OpenLoadedInvoice(int id, const QString& caption, bool priceAndSave,
                                                   const kit::Decimal& markup)
{
    Q_UNUSED(priceAndSave);
    Q_UNUSED(markup);
    // The invoice window registers "TFormInvoice" once it is part of the program; until then
    // no window opens and nothing is priced.
    if (m_main.OpenInvoice(id, caption, true))
        return;
    kit::ui::showInfo(LoadedInvoiceNoWindowText(id, caption), &m_main);
}

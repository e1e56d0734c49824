/*
 * Adds one factory to the main window's table of forms. It calls `ordering()` at each opening, so
 * the window gets the services as they stand at that moment.
 */
#include "shell/AssortWiring.h"

#include "shell/DefectureWiring.h"
#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"
#include "ordering/FormDefecture.h"
#include "ordering/FormSructAssort.h"
#include "ordering/OrderingWindows.h"

void WireAssortForms(QHash<QString, FormFactory>& forms, std::function<OrderingServices()> ordering)
{
    forms.insert(QStringLiteral("TFormSructAssort"), [ordering](TfrmMain& main, const FormArgs& args) -> kit::ui::Form* {
        AssortServices s;
        s.defecture = MakeDefectureServices(main, ordering());
        s.uploadGoodsForMapping = [](const QDate& day) {
            // The global connection is tested when the upload runs; a missing one raises
            // ExchangeError.
            if (!mdConnect)
                throw ExchangeError(QStringLiteral("Нет связи с сервером"));
            mdConnect->UploadGoodsForMapping(day);
        };
        return new TFormSructAssort(std::move(s), args.owner);
    });
}

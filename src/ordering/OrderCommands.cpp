/*
 * Changes the current order, the TBL_ZAKAZ_TOVARS rows with ZAKAZ_ID 0, as a whole. Clearing
 * rewrites or deletes rows in the database first, then has the in-memory order reloaded through a
 * hook and the sum recomputed. Sending goes either to the office hook, which ends the command, or
 * through the sending window followed by the same reload and sum. Windows are reached only through
 * the hooks.
 */
#include "ordering/OrderCommands.h"

#include "core/ProgramSettings.h"
#include "kit/xml/xml_parser.h"
#include "core/UnitDM.h"
#include "exchange/UDataConnect.h"
#include "kit/fb/fb.h"

#include <memory>
#include <stdexcept>

namespace ordering {

using kit::fb::Value;

void ClearCurrentOrder(TDM& dm, ClearOrderMode mode, bool keepInArchive, const QStringList& distribCodes,
                       const OrderCommandHooks& hooks)
{
    if (mode == ClearOrderMode::Whole) {
        dm.ExecSQL(QStringLiteral("UPDATE TBL_ZAKAZ_TOVARS SET ZAKAZ_ID=-2 WHERE ZAKAZ_ID= 0"));
        dm.SaveParam(QStringLiteral("Orders"), QStringLiteral("CurrOrderID"), QStringLiteral("0"));
    } else {
        // Both partial modes share this transaction; an empty distributor list runs no statement
        // and just commits.
        kit::fb::Transaction trDelZakaz(dm.DBVelmora);
        try {
            if (mode == ClearOrderMode::Duplicates) {
                // Kept duplicates become held (-1), whereas the other modes archive lines as
                // cleared (-2).
                const QString head = keepInArchive ? QStringLiteral("update tbl_zakaz_tovars zl set zl.zakaz_id=-1 ")
                                                   : QStringLiteral("delete from tbl_zakaz_tovars zl ");
                kit::fb::execute(
                    trDelZakaz,
                    head + QStringLiteral(
                               "where zakaz_id = 0 and zl.id <> (select min(z2.id) from tbl_zakaz_tovars z2 "
                               "where z2.zakaz_id = 0 "
                               "and z2.distrib_id is not distinct from zl.distrib_id "
                               "and z2.tovar_id is not distinct from zl.tovar_id "
                               "and z2.fabr_id is not distinct from zl.fabr_id "
                               "and z2.point_id is not distinct from zl.point_id "
                               "and z2.count_zakaz is not distinct from zl.count_zakaz "
                               "and z2.id_in_price_list is not distinct from zl.id_in_price_list)"));
            } else if (!distribCodes.isEmpty()) {
                QStringList marks;
                kit::fb::Params params;
                // Two codes give "in (:C0,:C1)"; the values are bound, so quotes in a code cannot
                // alter the statement.
                for (int i = 0; i < distribCodes.size(); ++i) {
                    const QString name = QStringLiteral("C%1").arg(i);
                    marks << QLatin1Char(':') + name;
                    params.push_back({name, Value(distribCodes[i])});
                }
                const QString head = keepInArchive ? QStringLiteral("update tbl_zakaz_tovars set zakaz_id=-2 ")
                                                   : QStringLiteral("delete from tbl_zakaz_tovars ");
                kit::fb::execute(trDelZakaz,
                                 head + QStringLiteral(" where zakaz_id=0 and  distrib_code in (")
                                     + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                                 params);
            }
            // Committed before the reload, so that other transactions can see the change.
            trDelZakaz.commit();
        } catch (...) {
            // The rethrow skips the reload and the sum.
            trDelZakaz.rollback();
            throw;
        }
    }
    if (hooks.reloadOrder)
        hooks.reloadOrder();
    dm.SumZakaz();
}

void SendCurrentOrder(TDM& dm, ProgramSettings& settings, const OrderCommandHooks& hooks)
{
    if (!settings.orderToDistr()) {
        // An unwired hook raises, so an unsent order cannot pass as sent.
        if (!hooks.sendToOffice)
            throw std::logic_error("the office order is not wired");
        hooks.sendToOffice();
        return;
    }
    if (dm.Tr && dm.Tr->isActive())
        dm.Tr->commitRetaining();
    // Without a window hook the id is 0: the reload still runs, but no order window opens.
    const int distribId = hooks.showSendWindow ? hooks.showSendWindow() : 0;
    if (hooks.reloadOrder)
        hooks.reloadOrder();
    // Sent parts left the current order: the total in the status line must not go on showing them.
    dm.SumZakaz();
    if (distribId > 0 && hooks.openCurrentOrder)
        hooks.openCurrentOrder(distribId);
}

void SendCurrentOrderToOffice(TmdConnect& connect)
{
    const std::unique_ptr<TECXMLParser> doc = connect.BuildOrderXml(QString(), 0);
    connect.SendOrderToOffice(doc->SaveToBytes());
}

bool CanSaveCurrentOrder(TDM& dm)
{
    // COUNT yields a row even for an empty order, so the result is then 0 and false.
    return dm.QueryValue(QStringLiteral("SELECT COUNT(*) FROM TBL_ZAKAZ_TOVARS WHERE ZAKAZ_ID = 0")).asInt64() > 0;
}

void SaveCurrentOrderAs(IScriptHooks& script)
{
    script.OnSaveOrder(0);
}

}  // namespace ordering

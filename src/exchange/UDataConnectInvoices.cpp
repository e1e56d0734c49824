// TmdConnect's invoice operations: each hands over to InvoiceExchange on this module.
#include "exchange/UDataConnect.h"

#include "exchange/InvoiceExchange.h"

void TmdConnect::LoadInternalInvoiceList(const QDateTime& FromDate, const QDateTime& ToDate)
{
    // The InvoiceExchange is a temporary built on this module and destroyed at the end of the
    // statement, so nothing stored in it carries over to the next call.
    InvoiceExchange(*this).LoadInternalInvoiceList(FromDate, ToDate);
}

void TmdConnect::LoadDistribInvoiceList(const QDateTime& Day)
{
    InvoiceExchange(*this).LoadDistribInvoiceList(Day);
}

int TmdConnect::LoadInvoice(int ServerID, int StorageID)
{
    return InvoiceExchange(*this).LoadInvoice(ServerID, StorageID);
}

bool TmdConnect::ExportInvoice(bool SendToServer, bool SaveToFile, int DocID, const QString& FileName,
                               bool IsSaleDocument)
{
    // SendToServer and SaveToFile are neighbouring flags of one type, so swapping them would still
    // compile; keep their order.
    return InvoiceExchange(*this).ExportInvoice(SendToServer, SaveToFile, DocID, FileName, IsSaleDocument);
}

bool TmdConnect::ExportInvoiceXml(InvoiceQuery Query, bool SendToServer, bool SaveToFile, int DocID,
                                  const QString& FileName)
{
    return InvoiceExchange(*this).ExportInvoiceXml(Query, SendToServer, SaveToFile, DocID, FileName);
}

int TmdConnect::ImportInvoiceXml(const QByteArray& Stream, kit::fb::Transaction& Transaction, int DocID)
{
    // The transaction travels by reference, so the import works with the caller's own object,
    // which must outlive the call.
    return InvoiceExchange(*this).ImportInvoiceXml(Stream, Transaction, DocID);
}

void TmdConnect::ReserveServerIds(int PacketSize)
{
    InvoiceExchange(*this).ReserveServerIds(PacketSize);
}

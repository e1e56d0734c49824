/*
 * The default connector: used for every distributor that has no library of its own. It has no
 * channel to any distributor, so it accepts the calls of an order part and then refuses the
 * order with a text that tells the user what is missing. It has no pending data and no point
 * codes.
 */
#include "velmora_connector.h"

/* "Для этого поставщика не установлена библиотека отправки заказов. Обратитесь к поставщику."
   in Windows-1251. */
static const char kNoConnector[] =
    "\xc4\xeb\xff\x20\xfd\xf2\xee\xe3\xee\x20\xef\xee\xf1\xf2\xe0\xe2\xf9\xe8\xea\xe0\x20\xed\xe5\x20"
    "\xf3\xf1\xf2\xe0\xed\xee\xe2\xeb\xe5\xed\xe0\x20\xe1\xe8\xe1\xeb\xe8\xee\xf2\xe5\xea\xe0\x20\xee"
    "\xf2\xef\xf0\xe0\xe2\xea\xe8\x20\xe7\xe0\xea\xe0\xe7\xee\xe2\x2e\x20\xce\xe1\xf0\xe0\xf2\xe8\xf2"
    "\xe5\xf1\xfc\x20\xea\x20\xef\xee\xf1\xf2\xe0\xe2\xf9\xe8\xea\xf3\x2e";

static const char* g_error = "";

int32_t NewOrder(int32_t orderNumber, VelmoraFileTime now, const char* idClient, const char* pharmacyName,
                 const char* codePoint, const char* addressPoint, const char* idPrice, const char* namePriceList,
                 VelmoraFileTime lastPriceDateTime, VelmoraFileTime now2)
{
    (void)orderNumber; (void)now; (void)idClient; (void)pharmacyName; (void)codePoint;
    (void)addressPoint; (void)idPrice; (void)namePriceList; (void)lastPriceDateTime; (void)now2;
    g_error = "";
    return 0;
}

int32_t AddParameter(const char* name, const char* value)
{
    (void)name; (void)value;
    return 0;
}

int32_t AddComment(const char* text)
{
    (void)text;
    return 0;
}

int32_t AddLineOrder(const char* codeDistrib, const char* tradeName, const char* fabrName, int32_t quantity,
                     double price)
{
    (void)codeDistrib; (void)tradeName; (void)fabrName; (void)quantity; (void)price;
    return 0;
}

uint8_t CheckConnectToServer(int32_t mode)
{
    (void)mode;
    return 1;
}

int32_t SendOrderToDistrib(void)
{
    g_error = kNoConnector;
    return 0;
}

const char* GetLastErrorStr(void)
{
    return g_error;
}

int32_t SendDataToSelf(void)
{
    return 0;
}

uint8_t GetPointCodes(const char* path)
{
    (void)path;
    return 0;
}

const char* ConnectorVersion(void)
{
    return "1.0.0.1";
}

/*
 * The interface of a distributor connector library.
 *
 * A connector is a shared object that carries data from the pharmacy program to one
 * distributor. The program looks for "NAME.so" in its own folder, NAME being the library name
 * stored for the distributor (a trailing ".dll" of that name is dropped), and falls back to
 * "SendOrder.so" in the same folder. It loads the library for one operation, binds only the
 * functions that operation calls, and unloads it at the end.
 *
 * Conventions:
 *  - plain C calling convention, symbols exported unmangled;
 *  - every text is a zero-terminated string of Windows-1251 bytes; the program owns the texts
 *    it passes (copy what you keep), the library owns the text GetLastErrorStr returns (it must
 *    stay valid until the next call into the library);
 *  - a time is a VelmoraFileTime: 100-nanosecond intervals since 1601-01-01 00:00 UTC, split
 *    into two 32-bit halves; the program converts its local times to UTC. A time the program
 *    does not have (no price list date, for example) is passed as all zero.
 *
 * Sending one part of an order (the lines of one distributor for one delivery point):
 *   NewOrder, AddParameter (once per parameter), AddComment (once), AddLineOrder (once per line),
 *   then CheckConnectToServer(1); when it answers non-zero, SendOrderToDistrib and then
 *   GetLastErrorStr. SendOrderToDistrib returns the order number the distributor registered
 *   (above 0), or 0 or less when the order was refused; GetLastErrorStr then says why.
 *   The results of NewOrder, AddParameter, AddComment and AddLineOrder are not read.
 *
 * Parameters of a part: "MailTo", "$EMAIL$", "$CODE_USER$", "$CODE_DISTRIB$", "$CODE_COMP$",
 *   "$SERVER$", "$INN_KPP$", "$ADDRESS$", "$RS_SCHET$", "$NAME_BANK$", "$KOR_SCHET$"; with a
 *   proxy in use also "$PROXY_ADDRESS$", "$PROXY_PORT$", "$PROXY_USER$", "$PROXY_PASSWORD$";
 *   then every name=value line of the distributor's own sending parameters.
 *
 * Pending data (at the start of every full update): AddParameter "$CODE_USER$", "$EMAIL_USER$",
 *   "$CODE_DISTRIB$", "$COMP_ID$" and the distributor's own lines, then SendDataToSelf, which
 *   returns how many items it sent (0 for none).
 *
 * Point codes: the same parameters, then GetPointCodes(path); non-zero means the library wrote
 *   the list of the pharmacy's point codes as XML to that path.
 */
#ifndef VELMORA_CONNECTOR_H
#define VELMORA_CONNECTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELMORA_CONNECTOR_EXPORT __attribute__((visibility("default")))
#else
#define VELMORA_CONNECTOR_EXPORT
#endif

typedef struct VelmoraFileTime {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} VelmoraFileTime;

/* Sending an order part. */
VELMORA_CONNECTOR_EXPORT int32_t NewOrder(int32_t orderNumber, VelmoraFileTime now, const char* idClient,
                                          const char* pharmacyName, const char* codePoint,
                                          const char* addressPoint, const char* idPrice,
                                          const char* namePriceList, VelmoraFileTime lastPriceDateTime,
                                          VelmoraFileTime now2);
VELMORA_CONNECTOR_EXPORT int32_t AddParameter(const char* name, const char* value);
VELMORA_CONNECTOR_EXPORT int32_t AddComment(const char* text);
VELMORA_CONNECTOR_EXPORT int32_t AddLineOrder(const char* codeDistrib, const char* tradeName,
                                              const char* fabrName, int32_t quantity, double price);
VELMORA_CONNECTOR_EXPORT uint8_t CheckConnectToServer(int32_t mode);
VELMORA_CONNECTOR_EXPORT int32_t SendOrderToDistrib(void);
VELMORA_CONNECTOR_EXPORT const char* GetLastErrorStr(void);

/* Pending data and point codes. */
VELMORA_CONNECTOR_EXPORT int32_t SendDataToSelf(void);
VELMORA_CONNECTOR_EXPORT uint8_t GetPointCodes(const char* path);

/* Optional: the library's version, offered to the server when it asks for a newer library. */
VELMORA_CONNECTOR_EXPORT const char* ConnectorVersion(void);

/* Function types, for the program's binding of the exports. */
typedef int32_t (*VelmoraNewOrderFn)(int32_t, VelmoraFileTime, const char*, const char*, const char*,
                                     const char*, const char*, const char*, VelmoraFileTime, VelmoraFileTime);
typedef int32_t (*VelmoraAddParameterFn)(const char*, const char*);
typedef int32_t (*VelmoraAddCommentFn)(const char*);
typedef int32_t (*VelmoraAddLineOrderFn)(const char*, const char*, const char*, int32_t, double);
typedef uint8_t (*VelmoraCheckConnectToServerFn)(int32_t);
typedef int32_t (*VelmoraSendOrderToDistribFn)(void);
typedef const char* (*VelmoraGetLastErrorStrFn)(void);
typedef int32_t (*VelmoraSendDataToSelfFn)(void);
typedef uint8_t (*VelmoraGetPointCodesFn)(const char*);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_CONNECTOR_H */

/*
 * Fetches one template through the module's address and replaces the target only after the entry
 * is fully unpacked and written; thrown and returned failures alike become false.
 */
#include "exchange/PrintFormDownload.h"

#include "exchange/UDataConnect.h"
#include "exchange/Utils.h"

#include <QSaveFile>

bool DownloadPrintFormFile(TmdConnect& connect, std::int64_t formId, const QString& fileName)
{
    try {
        QByteArray reply;
        HttpGetStream(connect.scriptUrl(QStringLiteral("get_form")) + QStringLiteral("&num_form=")
                          + QString::number(formId),
                      reply);
        if (reply.size() < 101)
            return false;
        QByteArray data;
        if (!TmdConnect::UnzipEntry(reply, data, QString::number(formId)))
            return false;
        QSaveFile out(fileName);
        // Leaving before commit discards the temporary file.
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            return false;
        return out.commit();
    } catch (...) {
        return false;
    }
}

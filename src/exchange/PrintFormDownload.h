// The download of one catalogue entry (a print template) through the exchange module.
#pragma once

#include <QString>

#include <cstdint>

class TmdConnect;

// GETs "get_form" with num_form = the id through the connected module; a reply of 100 bytes
// or less gives false; otherwise the archive's entry named with the id is written to the file
// (whole, through a temporary file beside it). Any error gives false; the file is then left
// as it was.
bool DownloadPrintFormFile(TmdConnect& connect, std::int64_t formId, const QString& fileName);

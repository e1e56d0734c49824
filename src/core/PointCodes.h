// The choice of a point code from the platform's list, for the pharmacy itself ("Код
// аптечного пункта") and for a point of sale ("Код точки в системе").
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// One row of the point-code picker: the shown text ("Наименование") and the code ("Код").
struct PointCodeChoice {
    QString text;
    QString code;
    friend bool operator==(const PointCodeChoice&, const PointCodeChoice&) = default;
};

// Where the point list comes from: the reply of the operation "point_codes" with
// "&distrib_code=TEST" appended, as text lines. The implementation connects (showing the
// connection message when that fails), fetches and disconnects; an error while fetching,
// or no connection, gives no lines.
class IPointCodeSource {
public:
    virtual ~IPointCodeSource() = default;
    virtual QStringList fetchPointList() = 0;
};

// The picker "Выбор кода точки": shows the heading and the rows modally and gives the code
// of the chosen row, or nothing when cancelled.
class IPointCodePicker {
public:
    virtual ~IPointCodePicker() = default;
    virtual std::optional<QString> pick(const QString& heading, const QVector<PointCodeChoice>& rows) = 0;
};

// The rows of a point-code list XML: for every child of the root's child "PointList" (found
// without regard to case) the element name is the code, and the text is the texts of its
// first two children joined by ", ". The reader is lenient: element names that XML would
// refuse (a server id that starts with a digit) are read as they are.
QVector<PointCodeChoice> parsePointList(const QString& xml);

// One code of the root's child "PointCodes" (found without regard to case): the element's
// text, untrimmed, and its attribute point_id ("0" for the pharmacy's client code at the
// distributor, otherwise the server id of the point the code belongs to). Codes whose text is
// blank are left out.
struct PointCodeEntry {
    QString code;
    QString pointId;
    friend bool operator==(const PointCodeEntry&, const PointCodeEntry&) = default;
};
QVector<PointCodeEntry> parsePointCodes(const QString& xml);
// The client code of a list: the last code with point_id "0"; nothing when there is none.
std::optional<QString> clientCodeOf(const QVector<PointCodeEntry>& codes);
// The codes of the chain's points as picker rows: the point's description from "PointList"
// (its server id when it is not described there) and the code.
QVector<PointCodeChoice> pointCodeChoices(const QString& xml);

// The whole choice: fetch, read, pick. Nothing when the reply is empty or the picker is
// cancelled.
std::optional<QString> choosePointCode(IPointCodeSource& source, IPointCodePicker& picker, const QString& heading);

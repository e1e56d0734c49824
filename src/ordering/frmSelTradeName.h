// Name pickers of invoice lines: "Выбор торгового наименования" (catalogue or name dictionary,
// with the platform's id of a catalogue name and the registration of a new name),
// "Справочник наименований" and "Справочник производителей" (the local dictionaries).
#pragma once

#include "exchange/Utils.h"
#include "kit/ui/form.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class TDM;
class TmdConnect;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

struct PickedName {
    int id = 0;
    QString name;
};

// The trade-name search of the picker: the catalogue ("в едином справочнике", id 0, name and
// form) or the dictionary ("в полном справочнике"); every blank-separated word must occur.
// Nothing for a text of 3 characters or fewer.
std::vector<PickedName> SearchTradeNames(TDM& dm, const QString& text, bool fullDictionary);
// The id of a platform reply: its first line as a number, 0 otherwise.
int ReplyId(const QString& reply);

// The platform side of the picker: each posts a name and gives the reply text, raising when the
// post failed.
struct TradeNameServer {
    std::function<QString(const QString& name)> idOfName;   // "add_trade_name"
    std::function<QString(const QString& name)> addName;    // version-10 "add_tradename.php"
};
TradeNameServer TradeNameServerOf(TmdConnect& connect);

class TfrmSelTradeName : public kit::ui::Form {
    Q_OBJECT
public:
    TfrmSelTradeName(TDM& dm, TradeNameServer server, QWidget* parent = nullptr);

    int chosenId() const { return m_chosenId; }
    // The list's current row (empty when none).
    PickedName currentRow() const;

    QLineEdit* searchBox() const { return m_search; }
    QComboBox* sourceBox() const { return m_source; }
    QTableWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QTimer* timer() { return &m_timer; }

    void Search();
    // "ОК", Enter or double click in the list.
    void Choose();
    // "Добавить".
    void AddName();

    static const QString MsgAddFailed;

protected:
    void onShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(const std::vector<PickedName>& rows);

    TDM& m_dm;
    TradeNameServer m_server;
    QLineEdit* m_search;
    QComboBox* m_source;
    QTableWidget* m_list;
    QPushButton* m_add;
    QTimer m_timer;
    int m_chosenId = 0;
};

// "Справочник наименований" / "Справочник производителей": one row per name of the dictionary,
// with the largest platform id (SERVER_ID) of that name. The result is that platform id, the id
// an invoice line holds in TRADE_NAME_ID / FABR_NAME_ID; it is never a row's local ID.
class TNameDictionaryPicker : public kit::ui::Form {
    Q_OBJECT
public:
    enum class Kind { TradeNames, Producers };
    TNameDictionaryPicker(TDM& dm, Kind kind, const QString& searchText, QWidget* parent = nullptr);

    // The platform id (SERVER_ID) of the current row's name, 0 when none.
    int serverId() const;
    QLineEdit* searchBox() const { return m_search; }
    QTableWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }
    QTimer* timer() { return &m_timer; }
    void Search();

private:
    TDM& m_dm;
    Kind m_kind;
    QLineEdit* m_search;
    QTableWidget* m_list;
    QPushButton* m_ok;
    QTimer m_timer;
};

// The dictionary rows of a search text (every word), ordered by name.
std::vector<PickedName> SearchNameDictionary(TDM& dm, TNameDictionaryPicker::Kind kind, const QString& text);

class TFormTradeNames : public TNameDictionaryPicker {
    Q_OBJECT
public:
    TFormTradeNames(TDM& dm, const QString& searchText, QWidget* parent = nullptr)
        : TNameDictionaryPicker(dm, Kind::TradeNames, searchText, parent)
    {
    }
};

class TFormProducer : public TNameDictionaryPicker {
    Q_OBJECT
public:
    TFormProducer(TDM& dm, const QString& searchText, QWidget* parent = nullptr)
        : TNameDictionaryPicker(dm, Kind::Producers, searchText, parent)
    {
    }
};

// "Подбор из прайс листа": a modal picker of consolidated price rows for one goods item that
// comes from elsewhere (a stock line, a shortage line). The caller fills the search box and the
// rows of clickable name and producer words, searches and shows it; the user narrows the search,
// may type order quantities per point, and closes with Enter on the chosen row (OK) or Esc (5).
#pragma once

#include "kit/ui/form.h"
#include "ordering/OrderingWindows.h"
#include "ordering/PriceRowsModel.h"

#include <QStandardItemModel>
#include <QStringList>
#include <QTimer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QMenu;

// The words of a name or producer as the word rows show them: the 19 separators
// , " . ( ) - + _ = ' ! @ ? # & / \ № * become blanks, then blank-separated words.
QStringList SelectionWords(const QString& text);
// A clear button: the text without its last word (from its last blank). A text without a blank
// stays, or becomes empty when emptySingle is set (the producer box).
QString DropLastWord(const QString& text, bool emptySingle);

// The result code of Esc.
constexpr int SelectionResultEsc = 5;

class TFormSelectionFromPrice : public kit::ui::Form {
    Q_OBJECT
public:
    explicit TFormSelectionFromPrice(const OrderingServices& services, QWidget* parent = nullptr);
    ~TFormSelectionFromPrice() override;

    void SetNameLabels(const QString& name);
    void SetProducerLabels(const QString& producer);
    // The search timer's handler: searches now (nothing while the search box is empty).
    void TimerSearchTimer();

    QLineEdit* searchBox() const { return m_search; }
    QLineEdit* producerBox() const { return m_producer; }
    QCheckBox* allListsBox() const { return m_all; }
    kit::ui::DataGrid* grid() const { return m_grid; }
    TPriceRowsModel* rows() const { return m_model; }
    QTimer* timer() { return &m_timer; }
    QWidget* panelNames() const { return m_panelNames; }
    QWidget* panelProducers() const { return m_panelProducers; }
    // The word labels of a row, in order.
    QList<QLabel*> nameLabels() const;
    QList<QLabel*> producerLabels() const;
    // Clicking a word label.
    void ClickWord(QLabel* label);
    void ClearSearchWord();
    void ClearProducerWord();
    // Stores a quantity typed into a point cell (what the cell edit does).
    bool storeCell(int row, int pointId, const QString& text);
    int pointColumn(int pointId) const;
    // The statement of the last search.
    QString lastSql() const { return m_lastSql; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void fillWords(QWidget* panel, const QString& text, bool names);
    void refreshHistory();
    int firstVisiblePointColumn() const;

    OrderingServices m_s;
    std::vector<TradingPoint> m_points;
    QLineEdit* m_search = nullptr;
    QLineEdit* m_producer = nullptr;
    QCheckBox* m_all = nullptr;
    QWidget* m_panelNames = nullptr;
    QWidget* m_panelProducers = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    TPriceRowsModel* m_model = nullptr;
    kit::ui::DataGrid* m_historyGrid = nullptr;
    QStandardItemModel m_historyModel;
    QMenu* m_pointsMenu = nullptr;
    QTimer m_timer;
    QString m_lastSql;
    QString m_searched;
};

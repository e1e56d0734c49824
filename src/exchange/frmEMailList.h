// The mail window "Почта": the stored letters by folder, the chosen letter with its
// attachments, and the commands to receive, send, sort, delete and open attachments.
#pragma once

#include "kit/mail/mime.h"
#include "kit/ui/form.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QStandardItemModel;
class QTabBar;
class QTextBrowser;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace kit::fb {
class Database;
}
namespace kit::ui {
class DataGrid;
}

// "Получено" and "Создано": today's time only; "Вчера в " / "Позавчера в " and the time; older
// ones the date and time.
QString MailDateText(const QDateTime& when, const QDate& today);

// The body of a letter as text: its bytes detected and converted to Windows-1251; an
// attachment's name the same way.
QString MailBodyText(const QByteArray& body);
QString MailAttachmentName(const QString& name);

struct MailWindowHooks {
    std::function<void()> receive;                  // a receive pass
    std::function<void()> send;                     // a send pass
    std::function<int(int mailId)> applyRules;      // the incoming rules on one letter
    std::function<void()> mailSettings;             // the settings window on its mail page
    std::function<QString()> mailboxUser;           // Params/EMailUser
    std::function<QString()> tempFolder;            // where "Выполнить файл" writes
    std::function<void(const QString& path)> openFile;   // the desktop's program for the file
    std::function<void()> hidden;                   // the window was hidden
    // The grid layout of this computer: applied at the first showing, stored when hidden.
    std::function<void(QMenu* settingsMenu, QWidget* window, kit::ui::DataGrid* grid)> loadLayout;
    std::function<void(QWidget* window, kit::ui::DataGrid* grid)> saveLayout;
};

inline const QString MsgDeleteLetter = QStringLiteral("Удалить письмо окончательно?");
inline const QString MsgSorterCaption = QStringLiteral("Сортировщик писем");
inline const QString MsgSorterDone = QStringLiteral("Письмо обработано сортировщиком писем");
inline const QString MsgSorterNone = QStringLiteral("Нет правил удовлетворяющих данному письму");
inline const QString MsgBadTempFolder = QStringLiteral("У Вас неправильно указан каталог для временных файлов.");

class TfrmEMailList : public kit::ui::Form {
    Q_OBJECT
public:
    TfrmEMailList(kit::fb::Database& db, MailWindowHooks hooks, QWidget* parent = nullptr);
    ~TfrmEMailList() override;

    // Folder 1 inbox, 2 drafts (outbox), 3 sent, 4 recycle bin.
    void setFolder(int folder);
    int folder() const { return m_folder; }
    void setUnreadOnly(bool unreadOnly);
    void setSearchText(const QString& text);   // reopens 800 ms after the last change
    void reopen();

    // Rows as shown; columns in the order of the design: Парковка, Важное, От кого, Тема письма,
    // Кому, Получено, Создано, Копия, Спрятанная копия, Кому отправить ответ (wherever a
    // layout shows them).
    int rowCount() const;
    int letterId(int row) const;
    void selectRow(int row);                    // displays 200 ms later
    int currentId() const;
    bool rowIsBold(int row) const;
    QString cellText(int row, int column) const;
    kit::ui::DataGrid* grid() const { return m_grid; }

    // The letter commands.
    void deleteLetter();
    void showSource();
    void sortLetter();
    // The attachment commands, on the attachment at index.
    void runAttachment(int index);
    void saveAttachmentAs(int index);

    // What the timers run: show the current letter; mark it read when it is still the one shown.
    void display();
    void markRead();

    QTimer* displayTimer() const { return m_displayTimer; }
    QTimer* readTimer() const { return m_readTimer; }
    QTimer* searchTimer() const { return m_searchTimer; }
    QString shownText() const;
    QStringList attachmentNames() const;

protected:
    void onShow() override;
    void onHide() override;

private:
    void setFlag(int id, const char* column, int value);
    int gridColumnOf(int designColumn) const;
    int modelRowOf(int row) const;
    QByteArray letterData(int id) const;

    kit::fb::Database& m_db;
    MailWindowHooks m_hooks;
    int m_folder = 1;
    bool m_unreadOnly = false;
    bool m_filling = false;
    int m_shownId = 0;
    kit::mail::Letter m_letter;
    QTreeWidget* m_tree = nullptr;
    QTabBar* m_tabs = nullptr;
    QLineEdit* m_search = nullptr;
    kit::ui::DataGrid* m_grid = nullptr;
    QStandardItemModel* m_model = nullptr;
    QMenu* m_layoutMenu = nullptr;
    bool m_layoutLoaded = false;
    QString m_order;   // ORDER BY of the title the user sorted by; empty: newest first
    QTextBrowser* m_text = nullptr;
    QListWidget* m_attachments = nullptr;
    QTimer* m_displayTimer = nullptr;
    QTimer* m_readTimer = nullptr;
    QTimer* m_searchTimer = nullptr;
};

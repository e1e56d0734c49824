// The window "Регистрация в системе обмена Velmora": this computer's registration in the
// chain's exchange system under a name of its own, linked to one point of the chain.
#pragma once

#include "kit/ui/form.h"

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;

// What the window shows, read from the three server replies; no widgets, so tests can check
// the rules directly.
struct RegistrationState {
    static const QString NamePlaceholder;  // "<Введите имя компьютера в системе обмена>"
    static const QString AllPoints;        // "<Все точки>"

    // Points in list order, "0=<Все точки>" first.
    QList<QPair<int, QString>> points;
    QStringList registeredNames;  // the names the chain's computers are registered under
    bool registered = false;      // the registration reply has exactly three lines
    QString registeredName;
    int linkedPoint = 0;          // index into points of the linked point

    static RegistrationState fromReplies(const QString& registration, const QString& pointList,
                                         const QString& computerList);
    // Columns of the point choice, and the window size they give.
    int columns() const;
    QSize windowSize() const;
    // The button may register a name that is neither the placeholder nor taken in the chain
    // (letter case counts).
    bool canRegister(const QString& name) const;
    QString buttonText() const;
};

// The messages of the server's verdict on a registration.
struct RegistrationVerdict {
    static const QString OtherChain;
    static const QString Done;
    static const QString Failed;
};

class TFormRegistration : public kit::ui::Form {
    Q_OBJECT
public:
    // The server's side, so tests can answer without a network.
    struct Server {
        std::function<QString()> registration;
        std::function<QString()> points;
        std::function<QString()> computers;
        std::function<int(const QString& name, int pointId)> registerComputer;
    };

    explicit TFormRegistration(Server server, QWidget* parent = nullptr);

    // Reads the three replies and lays the window out (done once on creation).
    void reload();
    // "Регистрация": registers under the typed name and the chosen point, shows the verdict.
    // Returns the verdict.
    int registerComputer();

    const RegistrationState& state() const { return m_state; }
    QLineEdit* nameEdit() const { return m_name; }
    QPushButton* registerButton() const { return m_register; }
    QButtonGroup* pointChoice() const { return m_pointChoice; }

private:
    void updateButton();

    Server m_server;
    RegistrationState m_state;
    QLineEdit* m_name;
    QGroupBox* m_pointsBox;
    QButtonGroup* m_pointChoice;
    QPushButton* m_register;
};

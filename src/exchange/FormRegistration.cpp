/*
 * Turns three text replies of the server into one RegistrationState and lays the window out from
 * it, with one radio button for each point. The index in the state's point list ties everything
 * together: it is the radio button's id, the value of linkedPoint and the way back to the server's
 * point id on registering. The state must be read before the widgets are built, and the register
 * button follows the name field through canRegister.
 */
#include "exchange/FormRegistration.h"

#include "kit/ui/prompt.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

// Serves both as the text shown to an unregistered computer and as the value canRegister refuses,
// so the two uses must stay the same string.
const QString RegistrationState::NamePlaceholder = QStringLiteral("<Введите имя компьютера в системе обмена>");
const QString RegistrationState::AllPoints = QStringLiteral("<Все точки>");

const QString RegistrationVerdict::OtherChain = QStringLiteral(
    "Ваш компьютер уже зарегистрирован за другую аптечную сеть. Регистрация невозможна.В случае ошибки - "
    "обратитесь в службу поддержки ");
const QString RegistrationVerdict::Done =
    QStringLiteral("Регистрация либо обновление регистрационной информации прошло успешно");
const QString RegistrationVerdict::Failed = QStringLiteral("Ошибка выполнения операции. Обратитесь в службу поддержки");

namespace {

QStringList replyLines(const QString& reply)
{
    QString text = reply;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.isEmpty())
        return {};
    // Empty lines in the middle are kept, since fromReplies counts lines: "PC\n\n5\n" gives three
    // lines, the second empty. Just one empty piece is removed at the end.
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

RegistrationState RegistrationState::fromReplies(const QString& registration, const QString& pointList,
                                                 const QString& computerList)
{
    RegistrationState s;
    // The entry for all points takes index 0 and id 0 before any reply is read, so the list is
    // never empty and linkedPoint has a valid default.
    s.points.append({0, AllPoints});
    for (const QString& line : replyLines(pointList)) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Only the first '=' separates, so a name may contain more of them: "7=A=B" gives id 7 and
        // the name "A=B". An id that is not a number becomes 0.
        s.points.append({line.left(eq).trimmed().toInt(), line.mid(eq + 1)});
    }
    for (const QString& line : replyLines(computerList)) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0)
            s.registeredNames.append(line.mid(eq + 1));
    }
    const QStringList reg = replyLines(registration);
    // Any other number of lines, an empty reply included, means not registered. Of the three, the
    // first is the name and the third the point id; the second is not used.
    s.registered = reg.size() == 3;
    if (s.registered) {
        s.registeredName = reg.at(0);
        bool ok = false;
        const int pointId = reg.at(2).trimmed().toInt(&ok);
        if (ok) {
            // This needs the points read above. The search skips the entry for all points, takes
            // the first match, and leaves linkedPoint at 0 when the id is not in the list.
            for (int i = 1; i < s.points.size(); ++i) {
                if (s.points.at(i).first == pointId) {
                    s.linkedPoint = i;
                    break;
                }
            }
        }
    }
    return s;
}

int RegistrationState::columns() const
{
    // The count includes the entry for all points: 14 entries give 1 column, 15 give 2 and 31 give
    // 3. The result is at least 1, so reload can divide by it.
    return static_cast<int>(points.size()) / 15 + 1;
}

QSize RegistrationState::windowSize() const
{
    const int n = static_cast<int>(points.size());
    // The width never falls below four columns and the height stops growing at 15 rows: 20 points
    // give 2 columns, hence 600 by 570.
    return {std::max(columns(), 4) * 150, std::min(n, 15) * 30 + 120};
}

bool RegistrationState::canRegister(const QString& name) const
{
    // A name of blanks names nothing; blanks around a name are not part of it.
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && trimmed != NamePlaceholder && !registeredNames.contains(trimmed, Qt::CaseSensitive);
}

QString RegistrationState::buttonText() const
{
    return registered ? QStringLiteral("Обновление регистрационной информации")
                      : QStringLiteral("Регистрация компьютера в системе обмена");
}

TFormRegistration::TFormRegistration(Server server, QWidget* parent)
    : kit::ui::Form(parent), m_server(std::move(server))
{
    setCaption(QStringLiteral("Регистрация в системе обмена Velmora"));
    setObjectName(QStringLiteral("FormRegistration"));
    m_name = new QLineEdit(this);
    // The limit also cuts text set by the program. It must stay at or above the placeholder's 41
    // characters, or canRegister would no longer recognise the shortened placeholder.
    m_name->setMaxLength(50);
    m_pointsBox = new QGroupBox(QStringLiteral("Связанная точка"), this);
    m_pointChoice = new QButtonGroup(this);
    m_register = new QPushButton(this);
    m_register->setAutoDefault(false);
    setMainButton(m_register);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Имя компьютера:"), this));
    nameRow->addWidget(m_name, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_register);
    bottom->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(m_pointsBox, 1);
    layout->addLayout(bottom);

    connect(m_name, &QLineEdit::textChanged, this, [this] { updateButton(); });
    connect(m_register, &QPushButton::clicked, this, [this] {
        kit::ui::guarded([this] { registerComputer(); }, this);
    });
    // Comes last because it fills widgets created above. The server callbacks therefore already
    // run during construction.
    reload();
}

void TFormRegistration::reload()
{
    const QString registration = m_server.registration ? m_server.registration() : QString();
    const QString points = m_server.points ? m_server.points() : QString();
    const QString computers = m_server.computers ? m_server.computers() : QString();
    m_state = RegistrationState::fromReplies(registration, points, computers);

    // buttons() returns a copy of the list, so the group can shrink during the loop.
    for (QAbstractButton* b : m_pointChoice->buttons()) {
        m_pointChoice->removeButton(b);
        delete b;
    }
    // A widget holds one layout at a time, so the old grid has to go before a new one can be
    // installed. On the first call there is none and the delete does nothing.
    delete m_pointsBox->layout();
    auto* grid = new QGridLayout(m_pointsBox);
    // Points run down each column, 15 to a column, as many columns as needed.
    const int perColumn = std::max(1, static_cast<int>((m_state.points.size() + m_state.columns() - 1)
                                                       / m_state.columns()));
    for (int i = 0; i < m_state.points.size(); ++i) {
        auto* radio = new QRadioButton(m_state.points.at(i).second, m_pointsBox);
        m_pointChoice->addButton(radio, i);
        grid->addWidget(radio, i % perColumn, i / perColumn);
    }
    if (QAbstractButton* b = m_pointChoice->button(m_state.linkedPoint))
        b->setChecked(true);

    m_register->setText(m_state.buttonText());
    if (m_state.registered) {
        m_name->setText(m_state.registeredName);
    } else {
        m_name->setText(RegistrationState::NamePlaceholder);
        m_name->selectAll();
        m_name->setFocus();
    }
    resize(m_state.windowSize());
    // Called explicitly because setText sends no textChanged when the text stays the same, while
    // the list of taken names may have changed.
    updateButton();
}

void TFormRegistration::updateButton()
{
    m_register->setEnabled(m_state.canRegister(m_name->text()));
}

int TFormRegistration::registerComputer()
{
    // checkedId() is -1 when nothing is chosen; that counts as index 0, all points.
    const int index = std::max(0, m_pointChoice->checkedId());
    const int pointId = index < m_state.points.size() ? m_state.points.at(index).first : 0;
    // The name is trimmed just as canRegister trims it, so the name checked is the name sent. A
    // missing callback counts as verdict 0, a failure.
    const int verdict = m_server.registerComputer ? m_server.registerComputer(m_name->text().trimmed(), pointId) : 0;
    if (verdict < 0)
        kit::ui::message({QStringLiteral("Ошибка"), RegistrationVerdict::OtherChain, kit::ui::Icon::Warning,
                          kit::ui::Button::Ok, kit::ui::Button::None, this});
    else if (verdict > 0)
        kit::ui::message({QStringLiteral("Информация"), RegistrationVerdict::Done, kit::ui::Icon::Information,
                          kit::ui::Button::Ok, kit::ui::Button::None, this});
    else
        kit::ui::message({QStringLiteral("Ошибка"), RegistrationVerdict::Failed, kit::ui::Icon::Warning,
                          kit::ui::Button::Ok, kit::ui::Button::None, this});
    return verdict;
}

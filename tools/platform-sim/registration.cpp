// The simulator's registration service of a pharmacy chain.
#include "platform-sim/simulator.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace platform_sim {

namespace {

// State of one registration route, kept in memory only. points is filled before the handler exists
// and not changed afterwards, while byLocal grows as computers register, so the mutex guards the
// map.
struct Registrations {
    QMutex mutex;
    QStringList points;                          // id=name
    QMap<QString, QPair<QString, int>> byLocal;  // local_name -> (name, point)
};

}  // namespace

// Reads the points file once, so later edits of it are not seen. An empty Handler means failure,
// with the reason in *error; loadRoutes tests for that.
Handler Simulator::registrationHandler(const QString& pointsFile, QString* error)
{
    QFile file(pointsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(pointsFile);
        return {};
    }
    auto state = std::make_shared<Registrations>();
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            state->points.append(line.trimmed());
    }
    // The handler is copied for each request, so the state is held by shared_ptr: all copies see
    // the same registrations.
    return [state](const RecordedRequest& r) {
        QMutexLocker lock(&state->mutex);
        const QString op = r.operation();
        const QString local = r.queryValue(QStringLiteral("local_name"));
        if (op == QLatin1String("register_get_point_list"))
            return Reply::text(state->points.join(QStringLiteral("\r\n")));
        if (op == QLatin1String("register_get_comp_list")) {
            QStringList lines;
            for (auto it = state->byLocal.cbegin(); it != state->byLocal.cend(); ++it)
                lines.append(it.key() + QLatin1Char('=') + it.value().first);
            return Reply::text(lines.join(QStringLiteral("\r\n")));
        }
        if (op == QLatin1String("check_register")) {
            const auto it = state->byLocal.constFind(local);
            if (it == state->byLocal.cend())
                return Reply::text(QString());
            // For a computer registered as "Till" at point 7 the reply is the three lines "Till",
            // "1" and "7".
            return Reply::text(it.value().first + QStringLiteral("\r\n1\r\n") + QString::number(it.value().second));
        }
        if (op == QLatin1String("register_computer")) {
            // This local_name is reserved to play a computer that gets the reply -1; nothing is
            // stored for it.
            if (local == QLatin1String("other-chain"))
                return Reply::text(QStringLiteral("-1"));
            const QString name = r.queryValue(QStringLiteral("name_computer")).trimmed();
            if (name.isEmpty() || local.isEmpty())
                return Reply::text(QStringLiteral("0"));
            // Registering the same local_name again replaces its name and point. A target_point
            // that is not a number is stored as 0.
            state->byLocal.insert(local, {name, r.queryValue(QStringLiteral("target_point")).toInt()});
            return Reply::text(QStringLiteral("1"));
        }
        return Reply::text(QString(), 404);
    };
}

}  // namespace platform_sim

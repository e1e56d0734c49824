// The server's auto-order: the client registers a task for a delivery point, polls until the
// server has computed it, downloads the result and stores it as a shortage list of type 2 with
// its lines in TBL_DEFEC_LINES and their acceptable goods in TBL_DEFEC_CODES.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class TDM;

namespace defecture {

inline const QString MsgTaskRequestError = QStringLiteral("Ошибка запроса данных");
inline constexpr int TaskPolls = 1200;
inline constexpr int TaskPollDelayMs = 100;

struct AutoOrderRequest {
    int serverPointId = 0;
    double salesDays = 30;
    double needDays = 7;
    int supplierMode = 2;   // 0 "Учитывать поставщика", 1 "Без учета поставщика", 2 "Россия / Импорт"
};

// The request lines name=value.
QStringList TaskRequestLines(const AutoOrderRequest& request);

// How the task reaches the server; every member is required.
struct AutoOrderTransport {
    // Posts the request lines as the part "TaskData" to "save_task"; the reply.
    std::function<QByteArray(const QByteArray& taskData)> saveTask;
    // The reply of "check_task" for the task id.
    std::function<QByteArray(const QString& taskId)> checkTask;
    // The reply of "get_task_result" for the task id.
    std::function<QByteArray(const QString& taskId)> taskResult;
    // The pause between two polls.
    std::function<void(int ms)> sleep;
    // A status text (empty: only a step of the progress bar).
    std::function<void(const QString& text)> status;
};

struct AutoOrderResult {
    std::int64_t headerId = 0;
    int lines = 0;
};

// Registers, waits for and stores the task. Raises MsgTaskRequestError when the server gives no
// task id or does not finish within 1200 polls; transport and database errors are raised as they
// are. The list is stored in one transaction: an error leaves nothing behind.
AutoOrderResult RunAutoOrderTask(TDM& dm, const AutoOrderRequest& request, const AutoOrderTransport& transport);

// Stores a task result (XML) as a list of type 2 with the task id as its public id.
AutoOrderResult StoreTaskResult(TDM& dm, const QByteArray& xml, std::int64_t taskId,
                                const std::function<void(const QString&)>& status = {});

// "Дефектура сформирована (n позиций)".
QString TaskDoneText(int lines);

} // namespace defecture

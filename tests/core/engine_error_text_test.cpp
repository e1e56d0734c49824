// Database errors as the user reads them: a Russian sentence of what failed and why, the engine's
// own text kept in the exchange log.
#include "data_module_fixture.h"

#include "core/EngineErrorText.h"
#include "kit/fb/database.h"
#include "kit/fb/error.h"
#include "kit/ui/prompt.h"

#include <ibase.h>

#include <cerrno>
#include <stdexcept>

namespace {

// Collects what the error texts write to the log while the object lives. The log function is one
// for the whole program and holds this object's address, so keep one EngineLog at a time and do
// not copy it.
class EngineLog {
public:
    EngineLog()
    {
        core::SetEngineErrorLog([this](const QString& line) { lines << line; });
    }
    // The log function must go before lines does, or a later error would write into a destroyed
    // list. It is cleared, not put back to an earlier one, so a nested EngineLog would leave the
    // outer one deaf.
    ~EngineLog() { core::SetEngineErrorLog({}); }
    QStringList lines;
};

// Builds an error as the engine would raise it. The SQL code and the SQLSTATE 23000 are the same
// for all callers here, even for lock conflicts, so the different reasons the tests expect have to
// come from the codes and the text.
kit::fb::Error engineError(const char* text, std::vector<std::intptr_t> codes, int sqlCode = -803)
{
    return kit::fb::Error(QString::fromUtf8(text), std::move(codes), sqlCode, QStringLiteral("23000"));
}

TEST(EngineErrorText, CodesAndActionsMakeRussianSentences)
{
    using core::DbAction;
    // The sentence has two halves: action decides the opening before the colon, codes decide the
    // reason after it. The two isc_lock_conflict rows show this: Delete and Start open differently
    // and end with the same reason.
    struct Case {
        const char* engine;
        std::vector<std::intptr_t> codes;
        DbAction action;
        const char* shown;
    };
    // The first code is not always enough. isc_foreign_key with isc_foreign_key_references_present
    // means the record is still used, while with isc_foreign_key_target_doesnt_exist it means the
    // referenced record is missing; isc_arith_except likewise splits into text too long and number
    // out of range. The last row has a code with no sentence of its own: the number 335544999 is
    // shown to the user, who is sent to the exchange log.
    const Case cases[] = {
        {"violation of PRIMARY or UNIQUE KEY constraint \"PK_TBL_DISTRIBS\" on table \"TBL_DISTRIBS\"",
         {isc_unique_key_violation}, DbAction::Save,
         "Не удалось сохранить изменения: такая запись уже есть, значение должно быть уникальным."},
        {"attempt to store duplicate value (visible to active transactions) in unique index \"X\"", {isc_no_dup},
         DbAction::Command, "Не удалось выполнить действие: такая запись уже есть, значение должно быть уникальным."},
        {"violation of FOREIGN KEY constraint \"FK_1\" on table \"TBL_NAKLAD_TYPES\"\nForeign key references are "
         "present for the record",
         {isc_foreign_key, isc_foreign_key_references_present}, DbAction::Delete,
         "Не удалось удалить запись: запись используется в других документах или справочниках."},
        {"violation of FOREIGN KEY constraint \"FK_1\" on table \"T\"\nForeign key reference target does not exist",
         {isc_foreign_key, isc_foreign_key_target_doesnt_exist}, DbAction::Save,
         "Не удалось сохранить изменения: указанная запись справочника не найдена, возможно, ее уже удалили."},
        {"validation error for column \"TBL_PRICE_LISTS\".\"PRICE\", value \"-5.00\"", {isc_not_valid},
         DbAction::Save, "Не удалось сохранить изменения: значение вне допустимых границ."},
        {"validation error for column \"TBL_USERS\".\"PASSWD\", value \"*** null ***\"", {isc_not_valid_for},
         DbAction::Save, "Не удалось сохранить изменения: не заполнено обязательное поле."},
        {"Operation violates CHECK constraint C on view or table T", {isc_check_constraint}, DbAction::Post,
         "Не удалось провести документ: значение вне допустимых границ."},
        {"arithmetic exception, numeric overflow, or string truncation\nstring right truncation",
         {isc_arith_except, isc_string_truncation}, DbAction::Save,
         "Не удалось сохранить изменения: текст длиннее, чем позволяет поле."},
        {"arithmetic exception, numeric overflow, or string truncation\nnumeric value is out of range",
         {isc_arith_except, isc_numeric_out_of_range}, DbAction::Save,
         "Не удалось сохранить изменения: число слишком велико или вне допустимых границ."},
        {"attempted update during read-only transaction", {isc_read_only_trans}, DbAction::Report,
         "Не удалось выполнить отчет: отчет может только читать данные, изменять их он не может."},
        {"deadlock\nupdate conflicts with concurrent update", {isc_deadlock, isc_update_conflict}, DbAction::Save,
         "Не удалось сохранить изменения: эти данные сейчас изменяет другой пользователь; повторите немного позже."},
        {"lock conflict on no wait transaction", {isc_lock_conflict}, DbAction::Delete,
         "Не удалось удалить запись: эти данные сейчас изменяет другой пользователь; повторите немного позже."},
        {"Database already opened with engine instance, incompatible with current", {isc_instance_conflict},
         DbAction::Open,
         "Не удалось открыть базу данных: база данных уже открыта другой программой или другим сервером Firebird; "
         "закройте их и повторите."},
        {"no permission for SELECT access to TABLE TBL_USERS", {isc_no_priv}, DbAction::Command,
         "Не удалось выполнить действие: нет прав на это действие."},
        {"unsuccessful metadata update\nCREATE TABLE T failed\nTable T already exists",
         {isc_no_meta_update, isc_dsql_create_table_failed}, DbAction::Upgrade,
         "Не удалось обновить структуру базы данных: такой объект базы данных уже есть."},
        {"unsuccessful metadata update\nobject TABLE \"T\" is in use", {isc_no_meta_update}, DbAction::Upgrade,
         "Не удалось обновить структуру базы данных: структуру базы данных изменить не удалось."},
        {"lock conflict on no wait transaction", {isc_lock_conflict}, DbAction::Start,
         "Не удалось подготовить программу к работе: эти данные сейчас изменяет другой пользователь; повторите "
         "немного позже."},
        {"something new from the engine", {335544999}, DbAction::Save,
         "Не удалось сохранить изменения: ошибка базы данных (код 335544999); подробности записаны в протокол "
         "обмена."},
    };
    for (const Case& c : cases) {
        // The checks on the log below do not name the row, so the engine's text is added to any
        // failure inside this iteration.
        SCOPED_TRACE(c.engine);
        // A new log for each row, so that the count of one below belongs to this row's call alone.
        EngineLog log;
        const QString shown = core::EngineErrorText(engineError(c.engine, c.codes), c.action);
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_FALSE(core::HasForeignWords(shown));
        // Fatal on purpose: the next line reads lines[0], which would be out of range in an empty
        // list. A failure here also ends the test, leaving the later rows unchecked.
        ASSERT_EQ(log.lines.size(), 1);
        // simplified() turns line breaks into single spaces, so "deadlock\nupdate conflicts with
        // concurrent update" is looked for as "deadlock update conflicts with concurrent update".
        // An error of several lines must therefore reach the log as one line.
        EXPECT_TRUE(log.lines[0].contains(QString::fromUtf8(c.engine).simplified())) << log.lines[0].toStdString();
    }
}

TEST(EngineErrorText, RestoreServiceTextsAndTheProgramsOwnMessages)
{
    // One log serves the whole test and its counts add up: two after the restore errors, and still
    // two after the program's own messages.
    EngineLog log;
    using core::DbAction;
    // The backup service reports in lines of English under the program's own first line.
    EXPECT_EQ(core::EngineErrorText(kit::fb::Error(QStringLiteral("Восстановление базы данных не завершено:\n"
                                                                  "gbak: ERROR:do not recognize record type 77")),
                                    DbAction::Restore),
              QStringLiteral("Восстановление базы данных не завершено: файл не является резервной копией базы "
                             "данных или поврежден."));
    // The previous error had a Russian first line, which was kept as the opening. This one is
    // English throughout, so the opening comes from DbAction::Restore; the reason is the same,
    // although the exception is a plain std::runtime_error without engine codes.
    EXPECT_EQ(core::EngineErrorText(std::runtime_error("expected backup description record"), DbAction::Restore),
              QStringLiteral("Не удалось восстановить базу данных: файл не является резервной копией базы данных "
                             "или поврежден."));
    EXPECT_EQ(log.lines.size(), 2);
    // A message the program wrote in Russian stays as it is, file names and all, and is not logged.
    const QString own = QStringLiteral("Файл базы данных /tmp/velmora.fdb уже существует.");
    // The action is given but adds no opening: a message already in Russian comes back unchanged,
    // without "Не удалось открыть базу данных" in front of it.
    EXPECT_EQ(core::EngineErrorText(kit::fb::Error(own, kit::fb::Error::Kind::Usage), DbAction::Open), own);
    // The same message as a standard exception, with the action left to its default. It travels as
    // UTF-8 bytes in what(), so it has to be read back as UTF-8 to compare equal.
    EXPECT_EQ(core::EngineErrorText(std::runtime_error(own.toStdString())), own);
    EXPECT_EQ(log.lines.size(), 2);
    // Any other English text is no database error, but it is no text for the user either.
    EXPECT_EQ(core::EngineErrorText(std::runtime_error("vector::_M_range_check: __n >= size")),
              QStringLiteral("Не удалось выполнить действие: внутренняя ошибка программы; подробности записаны в "
                             "протокол обмена."));
}

// The other tests use HasForeignWords to check the texts they get, so its limits matter to them: a
// false alarm would fail good Russian sentences, and a miss would let engine English through.
TEST(EngineErrorText, ForeignWordsAreTheEnginesAndNotTheUsersData)
{
    // Latin letters alone do not count as foreign. File paths, web and mail addresses, quoted
    // names, short capitals such as EAN and the name Firebird may stand in a Russian message;
    // ordinary English words such as "Folder not found" may not, even after a Russian beginning.
    const struct {
        const char* text;
        bool foreign;
    } cases[] = {
        {"violation of FOREIGN KEY constraint", true},
        {"Не удалось: Folder not found", true},
        {"Файл C:\\Program Files\\velmora.fdb не найден", false},
        {"Адрес http://server/script.php?key=1 не отвечает", false},
        {"Ошибка в SQL запросе отчета (EAN, XML)", false},
        {"Сервер Firebird не отвечает", false},
        {"Почта user@mail.ru", false},
        {"Неизвестный идентификатор 'ShowMesage' в строке 3", false},
        {"Поле \"TRADE_NAME\" или «Summa» не найдено", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::HasForeignWords(QString::fromUtf8(c.text)), c.foreign) << c.text;
}

// The texts that reached clerks in English: a server killed under an update, a full disk, a
// time-out, a character the database lacks. Each line of engine or system English becomes the
// Russian reason; the program's own Russian lines around it stay as they are.
TEST(EngineErrorText, EngineAndSystemTextsInRowsAndBoxesReadInRussian)
{
    // Shared by all the rows, because the check after the loop searches the joined lines for the
    // English of one of them.
    EngineLog log;
    // In the row about price lists, four English lines between two Russian ones become a single
    // reason. "No space left on device" wins over the general I/O error above it, and the block
    // position line leaves no trace. With "Input/output error" in its place, the general disk
    // reason remains. After a Russian lead-in the reason starts in lower case, and "Ошибка :"
    // loses the space before its colon. The last two rows must come back unchanged, though they
    // hold a field name and a quoted Latin name.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"Error reading data from the connection.", "Утеряно соединение с сервером базы данных."},
        {"Error writing data to the connection.", "Утеряно соединение с сервером базы данных."},
        {"Ошибка : Error writing data to the connection.", "Ошибка: утеряно соединение с сервером базы данных."},
        {"connection shutdown", "Утеряно соединение с сервером базы данных."},
        {"Unable to complete network request to host \"db\".\nFailed to establish a connection.",
         "Утеряно соединение с сервером базы данных."},
        {"Ошибка при пересчете прайс-листов!\nI/O error during \"write\" operation for file \"/srv/velmora.fdb\"\n"
         "Error while trying to write to file\nNo space left on device\nAt block line: 28, col: 5\n"
         "Повторите пожалуйста загрузку данных!",
         "Ошибка при пересчете прайс-листов!\nНа диске закончилось свободное место; освободите место и повторите.\n"
         "Повторите пожалуйста загрузку данных!"},
        {"I/O error during \"read\" operation for file \"/srv/velmora.fdb\"\nError while trying to read from file\n"
         "Input/output error",
         "Ошибка чтения или записи файла на диске."},
        {"Operation timed out", "Истекло время ожидания ответа."},
        {"Загрузка накладных: Timeout was reached", "Загрузка накладных: истекло время ожидания ответа."},
        {"arithmetic exception, numeric overflow, or string truncation\nCannot transliterate character between "
         "character sets",
         "Текст содержит символы, которые база данных не может сохранить (например, эмодзи)."},
        {"gbak: ERROR:could not expand database file\ngbak:Exiting before completion due to errors",
         "На диске закончилось свободное место; освободите место и повторите."},
        {"Something unexpected happened", "Ошибка; подробности записаны в протокол обмена."},
        {"Накладная не загружена. Строка 3 накладной: значение поля NUMGTD длиннее", 
         "Накладная не загружена. Строка 3 накладной: значение поля NUMGTD длиннее"},
        {"Цена «Aspirin forte» не найдена", "Цена «Aspirin forte» не найдена"},
    };
    for (const auto& c : cases) {
        // PersonText is given no action, so there is no "Не удалось..." opening, and a reason that
        // stands alone begins with a capital letter.
        const QString shown = core::PersonText(QString::fromUtf8(c.raw));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.raw;
        EXPECT_FALSE(core::HasForeignWords(shown)) << shown.toStdString();
    }
    // The English is kept for support.
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("No space left on device")));

    // The same reasons from the engine's codes and the system's error number.
    EXPECT_EQ(core::EngineErrorText(kit::fb::Error(QStringLiteral("Cannot transliterate character between character sets"),
                                                   {isc_arith_except, isc_transliteration_failed}, -802,
                                                   QStringLiteral("22018")),
                                    core::DbAction::Save),
              QStringLiteral("Не удалось сохранить изменения: текст содержит символы, которые база данных не может "
                             "сохранить (например, эмодзи)."));
    // The text and isc_io_error speak of a failed write but not of a full disk; that comes from
    // ENOSPC, the system error number passed last. No action is passed, so the opening is the
    // general one.
    EXPECT_EQ(core::EngineErrorText(kit::fb::Error(QStringLiteral("I/O error during \"write\" operation"), {isc_io_error},
                                                   -902, QStringLiteral("08001"), ENOSPC)),
              QStringLiteral("Не удалось выполнить действие: на диске закончилось свободное место; освободите место "
                             "и повторите."));
}

// The backup tool's lines under the database optimisation read in Russian; its bookkeeping
// lines are left out.
TEST(EngineErrorText, BackupToolLinesReadInRussian)
{
    // Names of tables and indexes pass through unchanged, and a row count moves to the end: "20000
    // records written" becomes "Записано строк: 20000". The byte count of the closing line is
    // dropped. Lines marked ERROR get the same reasons as PersonText gives, including the general
    // one for a text that is not recognised.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"gbak:writing data for table TBL_PRICE_LISTS", "Запись данных таблицы TBL_PRICE_LISTS"},
        {"gbak:    20000 records written", "Записано строк: 20000"},
        {"gbak:restoring data for table TBL_REESTR", "Восстановление данных таблицы TBL_REESTR"},
        {"gbak:   512 records restored", "Восстановлено строк: 512"},
        {"gbak:activating and creating deferred index TBL_PRICE_LISTS_IDX1", "Построение индекса TBL_PRICE_LISTS_IDX1"},
        {"gbak:    restoring index RDB$PRIMARY1", "Построение индекса RDB$PRIMARY1"},
        {"gbak:closing file, committing, and finishing. 4096 bytes written", "Завершение резервного копирования"},
        {"gbak:readied database /srv/velmora.fdb for backup", "База данных открыта"},
        {"gbak:writing column ID", ""},
        {"gbak:started transaction", ""},
        {"gbak: ERROR:No space left on device", "На диске закончилось свободное место; освободите место и повторите."},
        {"gbak: ERROR:something strange", "Ошибка; подробности записаны в протокол обмена."},
    };
    for (const auto& c : cases) {
        const QString shown = core::BackupLineText(QString::fromUtf8(c.raw));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.raw;
        EXPECT_FALSE(core::HasForeignWords(shown)) << shown.toStdString();
    }
}

// Keeps the fixture's default template, so the refusals tested here come from the tables' own
// keys, checks and column sizes, without the procedures and triggers of the full database.
class EngineErrorsOnTheDatabase : public dmtest::DataModuleTest {};

TEST_F(EngineErrorsOnTheDatabase, RealRefusalsOfTheEngineAreTold)
{
    using core::DbAction;
    EngineLog log;
    // Runs one statement that is meant to fail and returns the sentence for it. If the engine
    // takes the statement, the result is "<accepted>", which matches no expected sentence and so
    // fails the comparison with a readable value.
    const auto refused = [&](const QString& sql, kit::fb::TransactionOptions options, DbAction action) {
        // A transaction of its own for each statement keeps the failures out of dm->Tr and lets
        // the caller choose the options. It is not committed here.
        kit::fb::Transaction tr(dm->DBVelmora, options);
        try {
            kit::fb::execute(tr, sql);
        } catch (const kit::fb::Error& e) {
            return core::EngineErrorText(e, action);
        }
        return QStringLiteral("<accepted>");
    };
    exec(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB) VALUES (7, 'А')"));
    // The row must be committed before other transactions touch it. Uncommitted, the second insert
    // of ID 7 would run into a lock instead of a duplicate key, and the updates below would not
    // see the row, change nothing and be accepted.
    dm->Tr->commit();
    EXPECT_EQ(refused(QStringLiteral("INSERT INTO TBL_DISTRIBS (ID, NAME_DISTRIB) VALUES (7, 'Б')"), {}, DbAction::Save),
              QStringLiteral("Не удалось сохранить изменения: такая запись уже есть, значение должно быть уникальным."));
    // ID 1 is free in the fresh table, so the negative price is what the engine objects to.
    EXPECT_EQ(refused(QStringLiteral("INSERT INTO TBL_PRICE_LISTS (ID, PRICE) VALUES (1, -5)"), {}, DbAction::Save),
              QStringLiteral("Не удалось сохранить изменения: значение вне допустимых границ."));
    // The code has nine characters, more than DISTRIB_CODE holds. Should the column be widened,
    // this value has to grow with it, or the update will be accepted.
    EXPECT_EQ(refused(QStringLiteral("UPDATE TBL_DISTRIBS SET DISTRIB_CODE = '123456789' WHERE ID = 7"), {},
                      DbAction::Save),
              QStringLiteral("Не удалось сохранить изменения: текст длиннее, чем позволяет поле."));
    // The update itself is valid: row 7 exists and the name fits. It is the transaction opened
    // with these options that refuses it, as one that may only read.
    EXPECT_EQ(refused(QStringLiteral("UPDATE TBL_DISTRIBS SET NAME_DISTRIB = 'В' WHERE ID = 7"),
                      kit::fb::TransactionOptions{true, false, 0}, DbAction::Report),
              QStringLiteral("Не удалось выполнить отчет: отчет может только читать данные, изменять их он не может."));
    // Four refused statements, one log line for each. The insert that prepared row 7 succeeded and
    // added none. Fatal because lines[0] is read next.
    ASSERT_EQ(log.lines.size(), 4);
    // The constraint wording here comes from the running engine and not from a text made up in a
    // test, which shows that the original message reaches the log.
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("PRIMARY or UNIQUE KEY")));
}

// GuardedDb runs the given action and reports by its result: true if it returned normally, false
// if it threw a database error, which has by then been shown to the user and does not travel on to
// the caller.
TEST(EngineErrorText, GuardedCommandsShowTheSentenceForTheirAction)
{
    EngineLog log;
    // Takes the messages that would otherwise open a box and keeps them in log(), so the test can
    // read the icon and the text. It has to exist before the first guarded call.
    kit::ui::ScriptedPrompt prompt(true);
    EXPECT_FALSE(core::GuardedDb(core::DbAction::Delete, [] {
        // Here isc_foreign_key comes without a second code to tell the two cases apart; the
        // expected reason is that the record is still in use.
        throw engineError("violation of FOREIGN KEY constraint \"F\" on table \"T\"", {isc_foreign_key});
    }));
    // An action that does nothing succeeds and must stay silent, which is why the count below is
    // still one after two guarded calls.
    EXPECT_TRUE(core::GuardedDb(core::DbAction::Delete, [] {}));
    ASSERT_EQ(prompt.log().size(), 1);
    EXPECT_EQ(prompt.log()[0].icon, kit::ui::Icon::Error);
    EXPECT_EQ(prompt.log()[0].text,
              QStringLiteral("Не удалось удалить запись: запись используется в других документах или справочниках."));
}

} // namespace

// A program folder and a data module on its own copy of the full database (schema, procedures
// and triggers), for the start-up, log-in and small-window tests.
#pragma once

#include "../db/proc_fixture.h"
#include "core/CommandLine.h"
#include "core/UnitDM.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace startuptest {

class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programDir.isValid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dbPath = proctest::copyDatabase(QString::fromLatin1(info->test_suite_name()) + u'_'
                                        + QString::fromLatin1(info->name()));
        commandLine.setValue(u"dbname", dbPath);
        dm = std::make_unique<TDM>(commandLine, programDir.path());
    }
    void TearDown() override
    {
        if (dm && dm->connected())
            dm->disconnect();
        dm.reset();
    }

    void connect() { dm->connect(); }

    kit::fb::Value value(const QString& sql, const kit::fb::Params& params = {})
    {
        return dm->QueryValue(sql, params);
    }
    void exec(const QString& sql, const kit::fb::Params& params = {}) { dm->ExecSQL(sql, params); }

    QTemporaryDir programDir;
    QString dbPath;
    CommandLineList commandLine;
    std::unique_ptr<TDM> dm;
};

} // namespace startuptest

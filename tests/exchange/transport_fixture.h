// A loopback platform server and transport hooks that record the connection log and the
// pauses between attempts instead of waiting.
#pragma once

#include "exchange/Utils.h"
#include "platform-sim/simulator.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start());
        settings.httpTimeoutMs = 300;
        settings.serverAddress = sim.hostPort();
        TransportHooks hooks;
        hooks.settings = [this] { return settings; };
        hooks.log = [this](const QString& line) { log << line; };
        hooks.sleep = [this](int ms) { sleeps << ms; };
        hooks.clock = [] { return QTime(9, 5, 7); };
        SetTransportHooks(hooks);
    }
    void TearDown() override
    {
        SetTransportHooks({});
        sim.stop();
    }

    QString url(const QString& pathAndQuery) const { return sim.baseUrl() + pathAndQuery; }

    platform_sim::Simulator sim;
    TransportSettings settings;
    QStringList log;
    QList<int> sleeps;
};

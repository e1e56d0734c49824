// A loopback platform server and transport hooks that record the connection log and the
// pauses between attempts instead of waiting.
#pragma once

#include "exchange/Utils.h"
#include "platform-sim/simulator.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

// Transport hooks that send every request to the loopback simulator at hostPort, with no log and
// no waiting between attempts; SetTransportHooks({}) takes them back.
inline void UseQuietTransport(const QString& hostPort, int timeoutMs)
{
    TransportSettings settings;
    settings.httpTimeoutMs = timeoutMs;
    settings.serverAddress = hostPort;
    TransportHooks hooks;
    hooks.settings = [settings] { return settings; };
    hooks.log = [](const QString&) {};
    hooks.sleep = [](int) {};
    SetTransportHooks(hooks);
}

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

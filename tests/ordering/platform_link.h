// The exchange module of the ordering dialogs' tests, on a loopback platform server that answers
// the host look-up and the connection test: pharmacy code "APT-7".
#pragma once

#include "core/InMemorySettingsStore.h"
#include "exchange/UDataConnect.h"
#include "platform-sim/simulator.h"

#include <memory>

struct PlatformLink {
    // Routes the host look-up and the connection test of a started simulator and makes the module.
    void open(platform_sim::Simulator& server)
    {
        sim = &server;
        server.route("/get_host.php", platform_sim::Reply::text(server.hostPort() + "\r\n"));
        server.route("/get_price.php", platform_sim::Reply::text("TestConnect"));
        env.store = &store;
        env.addressing = [this] {
            ServerAddressSettings a;
            a.lookupServer = sim->hostPort();
            a.userCode = QStringLiteral("APT-7");
            a.installationKey = 42;
            return a;
        };
        env.computerName = [] { return QStringLiteral("PC"); };
        connect = std::make_unique<TmdConnect>(env);
    }

    platform_sim::Simulator* sim = nullptr;
    InMemorySettingsStore store;
    ConnectEnvironment env;
    std::unique_ptr<TmdConnect> connect;
};

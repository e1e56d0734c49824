// The price-list step against a simulator started by hand (VELMORA_PRICE_SIM=host:port), for
// measuring from outside how the import of a large price file uses memory and disk. Run
// explicitly: --gtest_also_run_disabled_tests --gtest_filter=PriceImportSize.*
#include "dm_fixture.h"

#include "exchange/PriceImport.h"
#include "exchange/ServerAddress.h"
#include "exchange/Utils.h"

namespace {

class PriceImportSize : public dmtest::DmTest {};

TEST_F(PriceImportSize, DISABLED_ImportsWhatTheSimulatorOffers)
{
    const QString host = qEnvironmentVariable("VELMORA_PRICE_SIM");
    ASSERT_FALSE(host.isEmpty()) << "VELMORA_PRICE_SIM=host:port is not set";
    TransportSettings settings;
    settings.serverAddress = host;
    TransportHooks transport;
    transport.settings = [settings] { return settings; };
    transport.log = [](const QString&) {};
    SetTransportHooks(transport);

    PriceStepHooks h;
    ServerAddressSettings addr;
    addr.userCode = QStringLiteral("7001");
    h.scriptUrl = [addr, host](const QString& key) { return BuildScriptUrl(addr, host, key); };
    PriceListLoader loader(dm->DBVelmora, h, ProgressSink{});
    loader.LoadPriceLists();
    EXPECT_GT(count(QStringLiteral("SELECT COUNT(*) FROM TBL_PRICE_LISTS")), 0);
    SetTransportHooks({});
}

} // namespace

// The central data module of core/data_module_fixture.h with the price data module on top of
// it; its progress lines and bar positions are recorded.
#pragma once

#include "core/data_module_fixture.h"

#include "core/ProgressSink.h"
#include "exchange/PriceImport.h"
#include "ordering/UDataPrices.h"

namespace dmtest {

class DmTest : public DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        if (!dm)
            return;
        ProgressSink sink;
        sink.logProgress = [this](int kind, const QString& text) { protocol << QStringLiteral("%1:%2").arg(kind).arg(text); };
        sink.progressBar = [this](int pos, int max) { bars.emplace_back(pos, max); };
        prices = std::make_unique<TDataPrices>(*dm, *order, sink);
    }
    void TearDown() override
    {
        prices.reset();
        DataModuleTest::TearDown();
    }

    std::unique_ptr<TDataPrices> prices;
};

} // namespace dmtest

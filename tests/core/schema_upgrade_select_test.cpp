// Which lines of UpdateList run for a given schema version.
#include "core/SchemaUpgrade.h"

#include <gtest/gtest.h>

namespace {

// Checks how selectUpgrades turns name=script lines into upgrade steps: a line is kept when its
// name is a number above the given version, and the list order stays as written. Literal lists
// cover the selection rules, and the last test holds the shipped UpdateList against the scripts it
// names.
struct SelectCase {
    const char* what;
    const char* list;
    std::int64_t version;
    QStringList expectedNames;
};

TEST(SchemaUpgradeSelect, Table)
{
    const char* shipped = "300=u300\n301=u301\n302=u302\n";
    const SelectCase cases[] = {
        {"299 runs all three in order", shipped, 299, {"300", "301", "302"}},
        {"301 runs only 302", shipped, 301, {"302"}},
        {"302 runs nothing", shipped, 302, {}},
        {"a newer database runs nothing", shipped, 400, {}},
        {"a name that is not a number is skipped", "300=u300\nabc=u400\n302=u302", 0, {"300", "302"}},
        {"a line without = is dropped", "300=u300\nu301\n302=u302", 0, {"300", "302"}},
        {"CR LF line ends", "300=u300\r\n301=u301\r\n", 0, {"300", "301"}},
        {"the list order is kept", "302=u302\n300=u300", 0, {"302", "300"}},
        {"empty list", "", 0, {}},
    };
    for (const SelectCase& c : cases) {
        QStringList names;
        for (const core::UpgradeStep& s : core::selectUpgrades(QString::fromUtf8(c.list), c.version))
            names << s.name;
        EXPECT_EQ(names, c.expectedNames) << c.what;
    }
}

TEST(SchemaUpgradeSelect, StepCarriesVersionAndScriptName)
{
    const auto steps = core::selectUpgrades(QStringLiteral("300=u300\r\n301=u301\r\n"), 300);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].version, 301);
    // The CR before the line feed must not stay in the script name, or it would not equal "u301".
    EXPECT_EQ(steps[0].script, QStringLiteral("u301"));
}

TEST(SchemaUpgradeSelect, ShippedListMatchesTheScripts)
{
    const auto steps = core::selectUpgrades(core::loadDbResource(QStringLiteral("UpdateList")), 0);
    // Version 0 lets every positive number through; a change in the number of shipped steps must
    // be matched here.
    ASSERT_EQ(steps.size(), 12u);
    for (const core::UpgradeStep& s : steps) {
        const QString text = core::loadDbResource(s.script);
        // Each script must set BASE_VERSION to its own step's number, so step 301 needs "RESTART
        // WITH 301;".
        EXPECT_TRUE(text.contains(QStringLiteral("ALTER SEQUENCE BASE_VERSION RESTART WITH %1;").arg(s.version)))
            << s.script.toStdString();
    }
}

} // namespace

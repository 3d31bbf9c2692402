/*
 * The ADF bearing read-out through a panel: a truncated needle added to the rounded heading, and
 * dashes without a signal.
 */
#include "module_fixture.h"

#include <cmath>
#include <limits>

using testing_support::looked_up;

namespace {

class AdfTest : public testing_support::GaugeTest {
protected:
    AdfTest() : GaugeTest("velmora.adfro") {}
    std::string show(double signal, double heading, double needle)
    {
        host().set_var(VAR_ADF_SIGNAL, signal);
        host().set_var(VAR_HEADING, heading);
        host().set_var(VAR_ADF_NEEDLE, needle);
        return refresh();
    }
};

TEST_F(AdfTest, BearingIsRoundedHeadingPlusTruncatedNeedle)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double heading;
        double needle;
        const char* text;
    };
    const Case cases[] = {
        { 90.4, 45.9, "135" },
        { 359.6, 0.3, "360" }, /* 360 + 0 stays 360 */
        { 0.2, 0.4, "000" },
        { 270.0, 180.0, "090" }, /* 450 less 360 */
        { 10.0, -30.5, "340" },  /* the needle truncates to -30 and becomes 330 */
        { 10.0, -0.7, "010" },   /* truncates to 0: not corrected */
        { 359.6, 359.9, "359" }, /* 360 + 359 = 719, less 360 */
        { 360.6, 0.0, "001" },   /* the heading wraps to 1 before the needle is added */
        { 89.5, 44.9, "134" },
        /* Beyond the ranges the steps keep in 0..360: still three characters. */
        { 10.0, -400.0, "330" },
        { -2.0, 0.0, "359" },
        { 720.0, 359.0, "359" },
        { 0.0, 1e6, "280" },
        { std::nan(""), 45.0, "045" },
        { 45.0, inf, "045" },
        { -inf, -inf, "000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.heading << " + " << c.needle);
        EXPECT_EQ(show(1.0, c.heading, c.needle), c.text);
        EXPECT_EQ(looked_up(), (std::vector<uint32_t>{ 20, 39, 81 })) << "signal, then needle, then heading";
    }
}

/* Only a signal strictly above zero shows the bearing; without one only the signal is looked up. */
TEST_F(AdfTest, SignalTest)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double signal;
        bool shown;
    };
    const Case cases[] = {
        { 0.0, false },
        { -0.0, false },
        { -1.0, false },
        { std::nan(""), false },
        { -inf, false },
        { 0.001, true },
        { std::numeric_limits<double>::denorm_min(), true },
        { 1.0, true },
        { inf, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        EXPECT_EQ(show(c.signal, 90.0, 45.0), c.shown ? "135" : "---");
        EXPECT_EQ(looked_up(), c.shown ? (std::vector<uint32_t>{ 20, 39, 81 }) : std::vector<uint32_t>{ 20 });
    }
}

TEST_F(AdfTest, NoSignalShowsDashesFromTheFirstRefresh)
{
    EXPECT_EQ(refresh(), "---") << "a signal never delivered is 0";
}

/* A refresh without signal stores the next due tick like any other and leaves the bearing kept. */
TEST_F(AdfTest, LosingTheSignalKeepsTheThrottleAndTheBearing)
{
    EXPECT_EQ(show(1.0, 90.0, 45.0), "135");
    host().set_var(VAR_ADF_SIGNAL, 0.0);
    EXPECT_EQ(update_at(2000), 2002.0);
    EXPECT_EQ(module_->text(), "---");
    host().clear_calls();
    EXPECT_EQ(update_at(2001), 2002.0) << "no refresh due: the stored tick comes back";
    EXPECT_EQ(module_->text(), "---");
    EXPECT_TRUE(looked_up().empty());
    host().set_var(VAR_ADF_SIGNAL, 1.0);
    EXPECT_EQ(update_at(2001), 2002.0);
    EXPECT_EQ(module_->text(), "---") << "the signal shows only at the next due refresh";
    EXPECT_EQ(update_at(2002), 2004.0);
    EXPECT_EQ(module_->text(), "135");
}

} // namespace

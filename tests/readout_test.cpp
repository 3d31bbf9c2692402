/*
 * The read-out frame and the heading read-out, driven through the host: the face and its string
 * element, the refresh throttle, the heading table and what is shown for values beyond it.
 */
#include "module_fixture.h"

#include <cmath>
#include <limits>

using panel::Op;

namespace {

class ReadoutTest : public testing_support::GaugeTest, public ::testing::WithParamInterface<const char*> {
protected:
    ReadoutTest() : GaugeTest(GetParam()) {}

    /* Look-ups since the last clear: a refresh looks up at least one host value, a held call none. */
    size_t lookups() const
    {
        size_t n = 0;
        for (const panel::HostCall& call : panel::Host::instance().calls())
            n += call.op == Op::lookup_var;
        return n;
    }

    /* One update at `tick`: whether it refreshed, and its result. */
    bool refreshes_at(double tick, double* result = nullptr)
    {
        host().clear_calls();
        double r = update_at(tick);
        if (result)
            *result = r;
        return lookups() > 0;
    }
};

/* Tick sequences from a freshly loaded module; 1 where the call refreshes, with the results. */
TEST_P(ReadoutTest, ThrottleFromLoad)
{
    struct Case {
        int line;
        std::vector<double> ticks;
        std::vector<int> refreshed;
        std::vector<double> results;
    };
    const Case cases[] = {
        { __LINE__,
          { 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9 },
          { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1 },
          { 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 9, 9, 11 } },
        { __LINE__,
          { 100, 100, 101, 102, 103, 104 },
          { 1, 0, 0, 1, 0, 1 },
          { 102, 102, 102, 104, 104, 106 } },
        /* After a refresh at 102 (due 104): 95 to 103 hold, 104 refreshes; a fall to 94 refreshes at once. */
        { __LINE__,
          { 102, 95, 96, 97, 98, 99, 100, 101, 103, 104 },
          { 1, 0, 0, 0, 0, 0, 0, 0, 0, 1 },
          { 104, 104, 104, 104, 104, 104, 104, 104, 104, 106 } },
        { __LINE__, { 102, 94, 95, 96 }, { 1, 1, 0, 1 }, { 104, 96, 96, 98 } },
        /* The tick wraps past 2^32. */
        { __LINE__, { 4294967295.0, 0, 0, 1 }, { 1, 1, 1, 1 }, { 1, 2, 2, 3 } },
        { __LINE__, { 4294967294.0, 4294967295.0, 0, 1, 2 }, { 1, 1, 1, 1, 1 }, { 0, 1, 2, 3, 4 } },
        /* A fractional tick counts as its whole part. */
        { __LINE__, { 100.9, 101.9, 102.0 }, { 1, 0, 1 }, { 102, 102, 104 } },
        /* Ticks a host could deliver that are not whole counts at all count as tick 0. */
        { __LINE__,
          { std::nan(""), std::numeric_limits<double>::infinity(), -1e300 },
          { 1, 1, 1 },
          { 2, 2, 2 } },
        { __LINE__, { 4294967296.0 + 50, 52 }, { 1, 1 }, { 52, 54 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        module_.reset();
        module_ = testing_support::load_module(GetParam());
        ASSERT_TRUE(module_);
        module_->install(0);
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            SCOPED_TRACE(i);
            double result = -1;
            EXPECT_EQ(refreshes_at(c.ticks[i], &result), c.refreshed[i] != 0);
            EXPECT_EQ(result, c.results[i]);
        }
    }
}

TEST_P(ReadoutTest, HeldCallsKeepTheTextAndTheResult)
{
    host().set_var(VAR_HEADING, 45.0);
    host().set_var(VAR_VOR1_COURSE, 45.0);
    host().set_var(VAR_ADF_SIGNAL, 1.0);
    double first = update_at(200);
    std::string text = module_->text();
    ASSERT_EQ(text.size(), 3u);
    host().set_var(VAR_HEADING, 180.0);
    host().set_var(VAR_VOR1_COURSE, 180.0);
    EXPECT_EQ(update_at(201), first);
    EXPECT_EQ(module_->text(), text) << "a call with no refresh due leaves the text as it was";
    update_at(202);
    EXPECT_EQ(module_->text(), "180");
}

/* A gauge killed and installed again keeps its due tick. */
TEST_P(ReadoutTest, ReinstallKeepsTheDueTick)
{
    EXPECT_TRUE(refreshes_at(300));
    module_->kill();
    module_->install(0);
    EXPECT_FALSE(refreshes_at(301));
    EXPECT_TRUE(refreshes_at(302));
}

INSTANTIATE_TEST_SUITE_P(Readouts, ReadoutTest,
                         ::testing::Values("velmora.hdgro", "velmora.vor1ro", "velmora.adfro"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '.');
                             return name;
                         });

class HeadingTest : public testing_support::GaugeTest {
protected:
    HeadingTest() : GaugeTest("velmora.hdgro") {}

    /* The text after a due refresh with this heading. */
    std::string show(double heading)
    {
        host().set_var(VAR_HEADING, heading);
        tick_ += 2;
        update_at(tick_);
        EXPECT_TRUE(host().text_guard_intact(module_->string_element()));
        return module_->text();
    }
    double tick_ = 1000;
};

TEST_F(HeadingTest, RoundsHalfUpAndWrapsOnce)
{
    struct Case {
        double heading;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "000" },    { 0.49, "000" },  { 0.5, "001" },   { 7.5, "008" },   { 44.5, "045" },
        { 45.7, "046" },   { 89.5, "090" },  { 99.49, "099" }, { 99.5, "100" },  { 180.0, "180" },
        { 359.49, "359" }, { 359.5, "360" }, { 360.0, "360" }, { 360.5, "001" }, { 720.5, "361" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(show(c.heading), c.text);
    }
}

/*
 * Headings below 0 or far above 360: a number outside 0..999 after the wrap is shown reduced into
 * 0..359, and a value with no whole part to speak of (NaN, infinities, 2^63 and beyond) counts as 0.
 */
TEST_F(HeadingTest, ValuesBeyondTheCompassStayThreeCharacters)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double heading;
        const char* text;
    };
    const Case cases[] = {
        { -0.4, "000" }, /* rounds to 0 */
        { -0.6, "000" }, /* -0.1 truncates to 0 */
        { -2.0, "359" }, /* rounds to -1 */
        { -1.5, "359" },
        { -90.0, "271" },  /* -89.5 truncates to -89 */
        { -359.6, "001" }, /* -359 */
        { -360.0, "001" }, /* -359.5 truncates to -359 */
        { 1000.0, "640" }, /* 1000 wraps to 640 */
        { 1359.0, "999" }, /* 1359 wraps to 999, still three digits */
        { 1360.0, "280" }, /* 1000 after the wrap: 1000 mod 360 */
        { 1e6, "280" },
        { 4294967296.0 + 90, "090" }, /* only the low 32 bits count */
        { std::nan(""), "000" },
        { inf, "000" },
        { -inf, "000" },
        { 9223372036854775808.0, "000" },
        { -9223372036854775808.0, "000" },
        { 1e300, "000" },
        { -1e300, "000" },
        { std::numeric_limits<double>::denorm_min(), "000" },
        { 2147483647.0, "127" },  /* 2147483647 wraps to 2147483287 */
        { -2147483648.0, "129" }, /* -2147483647 wraps, as unsigned, to 2147483289 */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        EXPECT_EQ(show(c.heading), c.text);
    }
}

TEST_F(HeadingTest, LooksUpOnlyTheHeadingAndOnlyWhenDue)
{
    host().set_var(VAR_HEADING, 45.7);
    update_at(500);
    ASSERT_EQ(host().calls().size(), 2u);
    EXPECT_EQ(host().calls()[1].op, Op::lookup_var);
    EXPECT_EQ(host().calls()[1].value, 81u);
    host().clear_calls();
    update_at(501);
    EXPECT_EQ(host().calls().size(), 1u) << "a held call makes no host call of its own";
}

TEST_F(HeadingTest, AHeadingNeverDeliveredShowsZero)
{
    update_at(0);
    EXPECT_EQ(module_->text(), "000");
}

} // namespace

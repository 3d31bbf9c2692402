/*
 * The course and ADF bearing read-outs through the host: the course truncates, the ADF read-out
 * adds a truncated needle to the rounded heading and shows dashes without a signal.
 */
#include "module_fixture.h"

#include <cmath>
#include <limits>

using panel::Op;

namespace {

/* Refreshes the gauge two ticks on with the host values set, and returns the text shown. */
class RefreshingTest : public testing_support::GaugeTest {
protected:
    using GaugeTest::GaugeTest;
    std::string refresh()
    {
        tick_ += 2;
        host().clear_calls();
        update_at(tick_);
        EXPECT_TRUE(host().text_guard_intact(module_->string_element()));
        return module_->text();
    }
    std::vector<uint32_t> looked_up() const
    {
        std::vector<uint32_t> tokens;
        for (const panel::HostCall& call : panel::Host::instance().calls())
            if (call.op == Op::lookup_var)
                tokens.push_back(call.value);
        return tokens;
    }
    double tick_ = 1000;
};

class CourseTest : public RefreshingTest {
protected:
    CourseTest() : RefreshingTest("velmora.vor1ro") {}
};

TEST_F(CourseTest, TruncatesAndWrapsOnce)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double course;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "000" },
        { 0.99, "000" },
        { 1.0, "001" },
        { 45.7, "045" },
        { 99.5, "099" },
        { 180.0, "180" },
        { 359.0, "359" },
        { 359.99, "359" },
        { 360.0, "360" },
        { 360.5, "360" },
        { 361.0, "001" },
        /* Beyond the compass: reduced into 0..359 once outside 0..999, never more than three characters. */
        { -0.5, "000" },
        { -1.0, "359" },
        { -45.9, "315" },
        { 720.0, "360" },
        { 721.0, "361" },
        { 1360.0, "280" },
        { std::nan(""), "000" },
        { inf, "000" },
        { -inf, "000" },
        { 1e300, "000" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.course);
        host().set_var(VAR_VOR1_COURSE, c.course);
        EXPECT_EQ(refresh(), c.text);
        EXPECT_EQ(looked_up(), std::vector<uint32_t>{ 45 });
    }
}

TEST_F(CourseTest, ACourseNeverDeliveredShowsZero)
{
    EXPECT_EQ(refresh(), "000");
}

class AdfTest : public RefreshingTest {
protected:
    AdfTest() : RefreshingTest("velmora.adfro") {}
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

/*
 * The heading read-out through a panel: the heading rounded half up, wrapped once, and what is
 * shown for values beyond the compass; only the heading is looked up, and only when due.
 */
#include "module_fixture.h"

#include <cmath>
#include <limits>

using testing_support::call_names;
using testing_support::looked_up;

namespace {

class HeadingTest : public testing_support::GaugeTest {
protected:
    HeadingTest() : GaugeTest("velmora.hdgro") {}

    /* The text after a due refresh with this heading. */
    std::string show(double heading)
    {
        host().set_var(VAR_HEADING, heading);
        return refresh();
    }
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

/* A cycle is update, generate and draw; the callback's one look-up comes inside the update. */
TEST_F(HeadingTest, LooksUpOnlyTheHeadingAndOnlyWhenDue)
{
    host().set_var(VAR_HEADING, 45.7);
    update_at(500);
    EXPECT_EQ(call_names(), (std::vector<std::string>{ "element_list_update", "lookup_var",
                                                       "element_list_generate", "element_list_plot" }));
    EXPECT_EQ(looked_up(), std::vector<uint32_t>{ 81 });
    host().clear_calls();
    update_at(501);
    EXPECT_EQ(call_names(), (std::vector<std::string>{ "element_list_update", "element_list_generate",
                                                       "element_list_plot" }))
        << "a held call makes no host call of its own";
}

TEST_F(HeadingTest, AHeadingNeverDeliveredShowsZero)
{
    update_at(0);
    EXPECT_EQ(module_->text(), "000");
}

} // namespace

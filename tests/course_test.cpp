/*
 * The course read-out through a panel: the VOR 1 course truncated to whole degrees and wrapped
 * once, looked up on every due refresh.
 */
#include "module_fixture.h"

#include <cmath>
#include <limits>

using testing_support::looked_up;

namespace {

class CourseTest : public testing_support::GaugeTest {
protected:
    CourseTest() : GaugeTest("velmora.vor1ro") {}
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

} // namespace

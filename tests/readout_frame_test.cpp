/*
 * The read-out frame in each read-out readouts/ makes, driven through a panel: the refresh throttle,
 * what a held call keeps, and the due tick across a kill and re-install.
 */
#include "module_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

using testing_support::looked_up;

namespace {

class ReadoutTest : public testing_support::GaugeTest, public ::testing::WithParamInterface<const char*> {
protected:
    ReadoutTest() : GaugeTest(GetParam()) {}

    /* One cycle at `tick`: whether it refreshed (a refresh looks up a host value, a held call none). */
    bool refreshes_at(double tick, double* result = nullptr)
    {
        host().clear_calls();
        double r = update_at(tick);
        if (result)
            *result = r;
        return !looked_up().empty();
    }
};

/* One host cycle at a tick: whether it refreshes the text, and the callback's result. */
struct Step {
    double tick;
    bool refreshed;
    double result;
};

/* Tick sequences from a freshly loaded module. */
TEST_P(ReadoutTest, ThrottleFromLoad)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int line;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        /* Every call refreshes while the stored tick is below 9, up to the first call at 7. */
        { __LINE__,
          { { 0, true, 2 },
            { 0, true, 2 },
            { 1, true, 3 },
            { 1, true, 3 },
            { 2, true, 4 },
            { 3, true, 5 },
            { 4, true, 6 },
            { 5, true, 7 },
            { 6, true, 8 },
            { 7, true, 9 },
            { 7, false, 9 },
            { 8, false, 9 },
            { 9, true, 11 } } },
        { __LINE__,
          { { 100, true, 102 },
            { 100, false, 102 },
            { 101, false, 102 },
            { 102, true, 104 },
            { 103, false, 104 },
            { 104, true, 106 } } },
        /* After a refresh at 102 (due 104): 95 to 103 hold, 104 refreshes; a fall to 94 refreshes at once. */
        { __LINE__,
          { { 102, true, 104 },
            { 95, false, 104 },
            { 96, false, 104 },
            { 97, false, 104 },
            { 98, false, 104 },
            { 99, false, 104 },
            { 100, false, 104 },
            { 101, false, 104 },
            { 103, false, 104 },
            { 104, true, 106 } } },
        { __LINE__, { { 102, true, 104 }, { 94, true, 96 }, { 95, false, 96 }, { 96, true, 98 } } },
        /* The tick wraps past 2^32. */
        { __LINE__, { { 4294967295.0, true, 1 }, { 0, true, 2 }, { 0, true, 2 }, { 1, true, 3 } } },
        { __LINE__,
          { { 4294967294.0, true, 0 },
            { 4294967295.0, true, 1 },
            { 0, true, 2 },
            { 1, true, 3 },
            { 2, true, 4 } } },
        /* A fractional tick counts as its whole part. */
        { __LINE__, { { 100.9, true, 102 }, { 101.9, false, 102 }, { 102.0, true, 104 } } },
        /* Ticks a host could deliver that are not whole counts at all count as tick 0. */
        { __LINE__, { { nan, true, 2 }, { inf, true, 2 }, { -1e300, true, 2 } } },
        { __LINE__, { { 4294967296.0 + 50, true, 52 }, { 52, true, 54 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reload();
        ASSERT_FALSE(HasFatalFailure());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            double result = -1;
            EXPECT_EQ(refreshes_at(step.tick, &result), step.refreshed);
            EXPECT_EQ(result, step.result);
        }
    }
}

/*
 * Every variable the read-out reads at 45, then at 180: the held call keeps the text and result of
 * 45, and the due one shows what a fresh load shows at 180. The variables are the ones the module
 * looks up, found by setting what it has looked up so far until nothing new shows (the ADF
 * read-out looks up its needle only once there is a signal).
 */
TEST_P(ReadoutTest, HeldCallsKeepTheTextAndTheResult)
{
    std::vector<uint32_t> tokens;
    auto set_all = [&](double value) {
        for (uint32_t token : tokens)
            host().set_var(token, value);
    };
    double tick = 100;
    for (size_t found = size_t(-1); found != tokens.size();) {
        found = tokens.size();
        set_all(45.0);
        update_at(tick += 2);
        for (uint32_t token : testing_support::bound_tokens(*module_))
            if (token != VAR_TICK18 && std::find(tokens.begin(), tokens.end(), token) == tokens.end())
                tokens.push_back(token);
    }
    ASSERT_FALSE(tokens.empty());
    reload();
    set_all(180.0);
    update_at(200);
    const std::string at_180 = module_->text();

    reload();
    set_all(45.0);
    double first = update_at(200);
    std::string text = module_->text();
    ASSERT_EQ(text.size(), 3u);
    ASSERT_NE(text, at_180);
    set_all(180.0);
    EXPECT_EQ(update_at(201), first);
    EXPECT_EQ(module_->text(), text) << "a call with no refresh due leaves the text as it was";
    update_at(202);
    EXPECT_EQ(module_->text(), at_180);
}

/* A gauge killed and installed again keeps its due tick. */
TEST_P(ReadoutTest, ReinstallKeepsTheDueTick)
{
    EXPECT_TRUE(refreshes_at(300));
    panel().kill(0);
    panel().install(0);
    EXPECT_FALSE(refreshes_at(301));
    EXPECT_TRUE(refreshes_at(302));
}

/* The read-outs share one face: 8 bits a pixel, the host's image of it as large as the face. */
TEST_P(ReadoutTest, FaceIsTheEightBitBox)
{
    const STATIC_IMAGE_ELEMENT* face = module_->face();
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->image, nullptr);
    EXPECT_EQ(face->image->bits_per_pixel, 8u);
    EXPECT_EQ(face->image->size.x, 32);
    EXPECT_EQ(face->image->size.y, 16);
}

INSTANTIATE_TEST_SUITE_P(Readouts, ReadoutTest, ::testing::Values(VELMORA_READOUT_MODULES),
                         [](const auto& info) { return testing_support::test_name(info.param); });

} // namespace

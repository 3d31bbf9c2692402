/*
 * The elapsed-time timer on a panel: the calls of install and kill, the face's records, the button
 * boxes as the host hit-tests them, and the count over the simulator clock, driven by clicks on the
 * buttons and by evaluations of the display.
 */
#include "module_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

using testing_support::call_names;

namespace {

const double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::nan("");

/* Pixels inside the button boxes. */
constexpr int rst_x = 20, rst_y = 24;
constexpr int start_stop_x = 160, start_stop_y = 24;

/* A simulator clock reading as the host delivers it. */
struct Clock {
    double hour;
    double minute;
    double second;
};

/* One step of a scenario: the clock is set, then a button is clicked or the display evaluated. */
enum class Do { show, start_stop, reset, reinstall };
struct Step {
    Clock clock;
    Do action;
    const char* text; /* what the display shows, for Do::show */
};

Step shows(double hour, double minute, double second, const char* text)
{
    return { { hour, minute, second }, Do::show, text };
}
Step press_start_stop(double hour, double minute, double second)
{
    return { { hour, minute, second }, Do::start_stop, nullptr };
}
Step press_reset(double hour, double minute, double second)
{
    return { { hour, minute, second }, Do::reset, nullptr };
}
/* The gauge killed and installed again while the module stays loaded. */
Step reinstall()
{
    return { { 0, 0, 0 }, Do::reinstall, nullptr };
}

/* Steps from a fresh load; the line names the run in a failure. */
struct Scenario {
    int line;
    std::vector<Step> steps;
};

/* Which handler a click reached, told by what it asked of the host: ST/SP reads the clock, RST nothing. */
enum class Handler { none, reset, start_stop };

class TimerTest : public testing_support::GaugeTest {
protected:
    TimerTest() : GaugeTest("velmora.timer") {}

    STRING_ELEMENT* display() const { return module_->string_element(); }
    STATIC_IMAGE_ELEMENT* face() const { return reinterpret_cast<STATIC_IMAGE_ELEMENT*>(module_->root()); }

    /* The gauge's one registered mouse list, or null. */
    MOUSERECT* mouse_rects()
    {
        std::vector<MOUSERECT*> lists = host().registered_mouse_lists(module_->gauge());
        return lists.size() == 1 ? lists[0] : nullptr;
    }

    void set_clock(const Clock& clock)
    {
        host().set_var(VAR_CLOCK_HOUR, clock.hour);
        host().set_var(VAR_CLOCK_MINUTE, clock.minute);
        host().set_var(VAR_CLOCK_SECOND, clock.second);
    }

    /* One evaluation of the display over the fixture's marker; the text it leaves. */
    std::string evaluate() { return show_at(++tick_); }

    /* A click on the panel, where the face lies at the origin at its own size: a face pixel. */
    Handler click(int x, int y, uint32_t mouse_flags = MOUSE_LEFTSINGLE)
    {
        host().clear_calls();
        int handlers = panel().click(x, y, mouse_flags);
        if (handlers == 0) {
            EXPECT_TRUE(host().calls().empty());
            return Handler::none;
        }
        EXPECT_EQ(handlers, 1);
        return host().calls().empty() ? Handler::reset : Handler::start_stop;
    }

    void run(const Step& step)
    {
        set_clock(step.clock);
        switch (step.action) {
        case Do::show: EXPECT_EQ(evaluate(), step.text); break;
        case Do::start_stop: EXPECT_EQ(click(start_stop_x, start_stop_y), Handler::start_stop); break;
        case Do::reset: EXPECT_EQ(click(rst_x, rst_y), Handler::reset); break;
        case Do::reinstall:
            panel().kill(0);
            panel().install(0);
            break;
        }
    }

    void play(const Scenario& s)
    {
        SCOPED_TRACE(s.line);
        /* A fresh load: the count, the day carry and the start hour are zero again. */
        reload();
        if (HasFatalFailure())
            return;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            run(s.steps[i]);
        }
    }
};

TEST_F(TimerTest, InstallBindsTheClockThenInstallsAndRegistersTheButtons)
{
    module_->kill();
    host().clear_calls();
    module_->install(0x262);
    EXPECT_EQ(call_names(),
              (std::vector<std::string>{ "element_list_install", "initialize_var", "initialize_var",
                                         "initialize_var", "mouse_list_install", "mouse_list_register" }));
    const std::vector<panel::HostCall>& calls = host().calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].subject, module_->root());
    EXPECT_EQ(calls[0].value, 0x262u) << "the install value is passed on";
    EXPECT_EQ(calls[1].value, 5u) << "CLOCK_SECOND first";
    EXPECT_EQ(calls[2].value, 4u) << "then CLOCK_MINUTE";
    EXPECT_EQ(calls[3].value, 3u) << "then CLOCK_HOUR";
    EXPECT_NE(calls[1].subject, calls[2].subject);
    EXPECT_NE(calls[2].subject, calls[3].subject);
    EXPECT_NE(calls[1].subject, calls[3].subject);

    MOUSERECT* rects = mouse_rects();
    ASSERT_NE(rects, nullptr) << "one mouse list registered for the gauge";
    EXPECT_EQ(calls[4].subject, rects);
    EXPECT_EQ(calls[4].gauge, module_->gauge());
    ASSERT_NE(face()->image, nullptr);
    EXPECT_EQ(calls[4].size, &face()->image->size) << "the size of the image the host has just installed";
    EXPECT_EQ(calls[4].size->x, 180);
    EXPECT_EQ(calls[4].size->y, 50);
    EXPECT_EQ(face()->image->bits_per_pixel, 24u) << "the timer's face is drawn in 24 bits";
    EXPECT_EQ(calls[5].subject, rects);
    EXPECT_EQ(calls[5].gauge, module_->gauge());
}

TEST_F(TimerTest, KillUnregistersTheButtonsThenKillsTheElements)
{
    MOUSERECT* rects = mouse_rects();
    ASSERT_NE(rects, nullptr);
    host().clear_calls();
    panel().kill(0);
    EXPECT_EQ(call_names(), (std::vector<std::string>{ "mouse_list_unregister", "element_list_kill" }));
    ASSERT_EQ(host().calls().size(), 2u);
    EXPECT_EQ(host().calls()[0].subject, rects);
    EXPECT_EQ(host().calls()[0].gauge, module_->gauge());
    EXPECT_EQ(host().calls()[1].subject, module_->root());
    EXPECT_TRUE(host().registered_mouse_lists(module_->gauge()).empty());
    EXPECT_EQ(host().click(module_->gauge(), rst_x, rst_y), 0);
    EXPECT_EQ(host().click(module_->gauge(), start_stop_x, start_stop_y), 0);
    EXPECT_EQ(panel().click(rst_x, rst_y), 0) << "nor does the panel send it a click";
    panel().install(0);
}

TEST_F(TimerTest, MouseRectangles)
{
    struct Entry {
        uint32_t rect_type;
        PIXBOX box;
        int32_t cursor;
        uint32_t mouse_flags;
        bool has_handler;
    };
    /* Parent, RST, ST/SP, end of parent, end of list; cursor 5 is the hand, 0x20000000 a left click. */
    const Entry entries[] = {
        { 1, { 0, 0, 0, 0 }, -1, 0, false },
        { 2, { 13, 17, 15, 15 }, 5, 0x20000000, true },
        { 2, { 153, 17, 15, 15 }, 5, 0x20000000, true },
        { 3, { 0, 0, 0, 0 }, -1, 0, false },
        { 0, { 0, 0, 0, 0 }, -1, 0, false },
    };
    const MOUSERECT* rects = mouse_rects();
    ASSERT_NE(rects, nullptr);
    for (size_t i = 0; i < std::size(entries); ++i) {
        SCOPED_TRACE(i + 1);
        const Entry& e = entries[i];
        const MOUSERECT& r = rects[i];
        EXPECT_EQ(r.rect_type, e.rect_type);
        EXPECT_EQ(r.box.x, e.box.x);
        EXPECT_EQ(r.box.y, e.box.y);
        EXPECT_EQ(r.box.width, e.box.width);
        EXPECT_EQ(r.box.height, e.box.height);
        EXPECT_EQ(r.cursor, e.cursor);
        EXPECT_EQ(r.help_id, 0u);
        EXPECT_EQ(r.mouse_flags, e.mouse_flags);
        EXPECT_EQ(r.event_id, 0u);
        EXPECT_EQ(r.handler != nullptr, e.has_handler);
        EXPECT_EQ(r.extra_data, nullptr);
    }
}

/* Points named by the face: the boxes' corners, and the red discs, labels and window around them. */
TEST_F(TimerTest, OnlyTheButtonBoxesCallAHandler)
{
    struct Point {
        const char* what;
        int x;
        int y;
        Handler handler;
    };
    const Point points[] = {
        { "RST box, top left", 13, 17, Handler::reset },
        { "RST box, top right", 27, 17, Handler::reset },
        { "RST box, bottom left", 13, 31, Handler::reset },
        { "RST box, bottom right", 27, 31, Handler::reset },
        { "ST/SP box, top left", 153, 17, Handler::start_stop },
        { "ST/SP box, top right", 167, 17, Handler::start_stop },
        { "ST/SP box, bottom left", 153, 31, Handler::start_stop },
        { "ST/SP box, bottom right", 167, 31, Handler::start_stop },
        { "RST disc, leftmost column", 12, 24, Handler::none },
        { "RST disc, leftmost column, bottom row", 12, 32, Handler::none },
        { "RST disc, bottom row", 20, 32, Handler::none },
        { "ST/SP disc, leftmost column", 152, 24, Handler::none },
        { "ST/SP disc, bottom row", 160, 32, Handler::none },
        { "ST/SP disc, bottom row, right", 167, 32, Handler::none },
        { "above the RST box", 20, 16, Handler::none },
        { "right of the RST box", 28, 24, Handler::none },
        { "above the ST/SP box", 160, 16, Handler::none },
        { "right of the ST/SP box", 168, 24, Handler::none },
        { "label RST, top row", 20, 8, Handler::none },
        { "label RST, bottom row", 12, 14, Handler::none },
        { "label ST/SP, top row", 148, 8, Handler::none },
        { "label ST/SP, bottom row", 172, 14, Handler::none },
        { "display window, outer outline", 39, 12, Handler::none },
        { "display window, text box top left", 45, 14, Handler::none },
        { "display window, centre", 90, 26, Handler::none },
        { "display window, bottom right", 140, 39, Handler::none },
        { "face, top left", 0, 0, Handler::none },
        { "face, bottom right", 179, 49, Handler::none },
        { "face, below the window", 90, 45, Handler::none },
        { "face, left edge", 5, 25, Handler::none },
        { "face, right edge", 175, 25, Handler::none },
        { "outside, left", -1, 24, Handler::none },
        { "outside, right", 180, 24, Handler::none },
        { "outside, above RST", 20, -1, Handler::none },
        { "outside, below ST/SP", 160, 50, Handler::none },
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(click(p.x, p.y), p.handler);
    }
    EXPECT_EQ(click(rst_x, rst_y, ~MOUSE_LEFTSINGLE), Handler::none) << "only a left single click";
    EXPECT_EQ(click(start_stop_x, start_stop_y, ~MOUSE_LEFTSINGLE), Handler::none);
}

/* Every pixel on and around the face: the RST box is columns 13..27, ST/SP 153..167, both rows 17..31. */
TEST_F(TimerTest, EveryPixelOnAndAroundTheFace)
{
    for (int y = -2; y < 52; ++y)
        for (int x = -2; x < 182; ++x) {
            const bool button_rows = y >= 17 && y <= 31;
            Handler expected = Handler::none;
            if (button_rows && x >= 13 && x <= 27)
                expected = Handler::reset;
            else if (button_rows && x >= 153 && x <= 167)
                expected = Handler::start_stop;
            ASSERT_EQ(click(x, y), expected) << "(" << x << ", " << y << ")";
        }
}

/* The callback and ST/SP read the clock with three look-ups, second, minute, hour; RST calls nothing. */
TEST_F(TimerTest, ClockReadings)
{
    auto lookups = [this]() {
        std::vector<uint32_t> tokens;
        for (const panel::HostCall& call : host().calls()) {
            EXPECT_TRUE(call.op == panel::Op::lookup_var || call.op == panel::Op::element_list_update ||
                        call.op == panel::Op::element_list_generate ||
                        call.op == panel::Op::element_list_plot)
                << panel::op_name(call.op);
            if (call.op == panel::Op::lookup_var)
                tokens.push_back(call.value);
        }
        return tokens;
    };
    const std::vector<uint32_t> reading = { 5, 4, 3 };
    host().clear_calls();
    evaluate();
    EXPECT_EQ(lookups(), reading);
    EXPECT_EQ(click(start_stop_x, start_stop_y), Handler::start_stop);
    EXPECT_EQ(lookups(), reading) << "start";
    host().clear_calls();
    evaluate();
    EXPECT_EQ(lookups(), reading) << "running";
    EXPECT_EQ(click(start_stop_x, start_stop_y), Handler::start_stop);
    EXPECT_EQ(lookups(), reading) << "stop";
    EXPECT_EQ(click(rst_x, rst_y), Handler::reset);
    EXPECT_TRUE(host().calls().empty());
}

/* The callback hands back the value the host gave it, the tick counter here. */
TEST_F(TimerTest, CallbackReturnsItsArgument)
{
    const double values[] = { 0.0,
                              -0.0,
                              1.0,
                              18.5,
                              -3.0,
                              4294967296.0,
                              1e300,
                              -1e300,
                              infinity,
                              -infinity,
                              std::numeric_limits<double>::denorm_min(),
                              not_a_number };
    for (double value : values) {
        SCOPED_TRACE(value);
        double result = update_at(value);
        if (std::isnan(value))
            EXPECT_TRUE(std::isnan(result));
        else
            EXPECT_EQ(std::memcmp(&result, &value, sizeof value), 0) << result;
    }
}

/*
 * Runs of the timer from a fresh load. Expected texts: the count as H:MM:SS, hours not reduced past
 * 23, counts modulo 2^32 seconds, and the text cut to the element's seven characters from ten hours
 * on (10:00:00 shows "10:00:0"; a count wrapped below zero, such as -3600 = 1193045:28:16, "1193045").
 */
TEST_F(TimerTest, ElapsedTime)
{
    const Scenario scenarios[] = {
        /* Zero before any click; a start, nine seconds on. */
        { __LINE__,
          { shows(10, 15, 0, "0:00:00"), press_start_stop(10, 15, 0), shows(10, 15, 9, "0:00:09") } },
        /* A fresh module shows zero at any time of day, also before midnight. */
        { __LINE__, { shows(0, 0, 0, "0:00:00"), shows(23, 59, 59, "0:00:00") } },
        /* Stop and resume: the 40 stopped minutes are not counted, the held count is shown meanwhile. */
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(10, 10, 0, "0:10:00"), press_start_stop(10, 20, 0),
            shows(10, 30, 0, "0:20:00"), shows(10, 59, 59, "0:20:00"), press_start_stop(11, 0, 0),
            shows(11, 0, 0, "0:20:00"), shows(11, 5, 0, "0:25:00") } },
        /* Minutes and hours: 0:59:59, 1:00:00, and eight characters from ten hours on. */
        { __LINE__,
          { press_start_stop(0, 0, 0), shows(0, 59, 59, "0:59:59"), shows(1, 0, 0, "1:00:00"),
            shows(9, 59, 59, "9:59:59"), shows(10, 0, 0, "10:00:0") } },
        /* Twenty-five hours, over one midnight. */
        { __LINE__,
          { press_start_stop(22, 0, 0), shows(23, 59, 59, "1:59:59"), shows(0, 0, 0, "2:00:00"),
            shows(23, 0, 0, "25:00:0") } },
        /* RST while running stops and clears the count; the next ST/SP starts from zero. */
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(10, 5, 0, "0:05:00"), press_reset(10, 6, 0),
            shows(10, 7, 0, "0:00:00"), shows(10, 30, 0, "0:00:00"), press_start_stop(11, 0, 0),
            shows(11, 0, 10, "0:00:10") } },
        /* RST when stopped, and a second RST. */
        { __LINE__,
          { press_start_stop(10, 0, 0), press_start_stop(10, 1, 0), shows(10, 2, 0, "0:01:00"),
            press_reset(10, 3, 0), shows(10, 3, 0, "0:00:00"), press_reset(10, 4, 0),
            shows(10, 5, 0, "0:00:00") } },
        /* Across midnight. */
        { __LINE__, { press_start_stop(22, 0, 0), shows(23, 0, 0, "1:00:00"), shows(0, 30, 0, "2:30:00") } },
        /* With no evaluation before midnight; a stop after it carries the day as well. */
        { __LINE__,
          { press_start_stop(22, 0, 0), shows(0, 30, 0, "2:30:00"), press_start_stop(1, 0, 0),
            shows(1, 30, 0, "3:00:00") } },
        /*
         * Stopped across midnight: the callback at 00:00:00 sets the carry although the timer is
         * stopped, so the resume at 02:00:00 carries a day and the next midnight is a second one.
         */
        { __LINE__,
          { press_start_stop(22, 0, 0), press_start_stop(23, 0, 0), shows(23, 0, 0, "1:00:00"),
            shows(0, 0, 0, "1:00:00"), press_start_stop(2, 0, 0), shows(3, 0, 0, "2:00:00"),
            shows(23, 59, 59, "22:59:5"), shows(0, 0, 0, "1193045") } },
        /* A second midnight is not carried: the count falls back by a day. */
        { __LINE__,
          { press_start_stop(22, 0, 0), shows(0, 30, 0, "2:30:00"), shows(23, 59, 59, "25:59:5"),
            shows(0, 0, 0, "2:00:00") } },
        /*
         * RST after midnight: the start hour 22 stays, so the next callback sets the carry again;
         * a start at 01:00:00 counts right until its first midnight, the second for the carry.
         */
        { __LINE__,
          { press_start_stop(22, 0, 0), shows(0, 15, 0, "2:15:00"), press_reset(0, 30, 0),
            shows(0, 30, 0, "0:00:00"), press_start_stop(1, 0, 0), shows(5, 0, 0, "4:00:00"),
            shows(23, 59, 59, "22:59:5"), shows(0, 0, 0, "1193045") } },
        /* RST clears the carry: a start right after it, at 01:00:00, is carried over the next midnight. */
        { __LINE__,
          { press_start_stop(22, 0, 0), shows(0, 30, 0, "2:30:00"), press_reset(1, 0, 0),
            press_start_stop(1, 0, 0), shows(2, 0, 0, "1:00:00"), shows(0, 0, 0, "23:00:0") } },
        /* The clock set back below the start hour sets the carry: 23:20:00. */
        { __LINE__, { press_start_stop(14, 30, 0), shows(13, 50, 0, "23:20:0") } },
        /* Set back within the start hour: -1200 s wraps to 1193046:08:16; the count recovers after. */
        { __LINE__,
          { press_start_stop(14, 30, 0), shows(14, 10, 0, "1193046"), shows(14, 30, 5, "0:00:05") } },
        /*
         * A fractional start hour 22.5 is truncated to 22, and compared with the current value as it
         * is: 22.25 and 22 are not below it (-900 s and -1800 s wrap), 21.5 is.
         */
        { __LINE__,
          { press_start_stop(22.5, 0, 0), shows(23, 0, 0, "0:30:00"), shows(22.25, 0, 0, "1193046"),
            shows(22, 0, 0, "1193045"), shows(21.5, 0, 0, "23:00:0"), shows(23, 0, 0, "24:30:0") } },
        /* The count outlives kill and re-install, running and stopped. */
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(10, 0, 30, "0:00:30"), reinstall(), shows(10, 1, 0, "0:01:00"),
            press_start_stop(10, 2, 0), reinstall(), shows(11, 0, 0, "0:02:00"), press_start_stop(11, 0, 0),
            shows(11, 0, 1, "0:02:01") } },
        /* So does the day carry. */
        { __LINE__,
          { press_start_stop(22, 0, 0), shows(0, 30, 0, "2:30:00"), reinstall(),
            shows(1, 0, 0, "3:00:00") } },
        /* The longest text, 1193046:28:15 (2^32 - 1 s), and a start one second later than the clock. */
        { __LINE__, { press_start_stop(10, 0, 1), shows(10, 0, 0, "1193046"), shows(10, 0, 1, "0:00:00") } },
    };
    for (const Scenario& s : scenarios)
        play(s);
}

/*
 * Clock values no clock gives: a sum that is not a number or is 2^63 or more in size reads as 0,
 * others keep their low 32 bits; the start hour is truncated the same way, and an unordered midnight
 * test leaves the carry alone. The counts are the modulo-2^32 differences, as in ElapsedTime.
 */
TEST_F(TimerTest, ExtraordinaryClockValues)
{
    const Scenario scenarios[] = {
        /* A reading of 0 at 10:00 is 36000 s back (1193036:28:16); NaN sets no carry. */
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(not_a_number, 0, 0, "1193036"), shows(10, 0, 5, "0:00:05") } },
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(10, not_a_number, 0, "1193036"), shows(10, 0, 5, "0:00:05") } },
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(10, 0, not_a_number, "1193036"), shows(10, 0, 5, "0:00:05") } },
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(infinity, 0, 0, "1193036"), shows(10, 0, 5, "0:00:05") } },
        /* Minus infinity is below every start hour: the carry is set, 14:00:00, then 24:00:05. */
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(-infinity, 0, 0, "14:00:0"), shows(10, 0, 5, "24:00:0") } },
        { __LINE__,
          { press_start_stop(10, 0, 0), shows(10, 0, 1e300, "1193036"), shows(10, -1e300, 0, "1193036") } },
        /* Only the low 32 bits of a reading count: 36000 + 2^32 + 5 is 36005. */
        { __LINE__, { press_start_stop(10, 0, 0), shows(10, 0, 4294967296.0 + 5, "0:00:05") } },
        /*
         * The order of the sum: at 2^56 the doubles are 16 apart, so 2 * 60 + 2^56 rounds to 2^56 + 128,
         * then 1 * 3600 is added exactly: 3728 s, 1:02:08. Summed in another order it is 3712, 1:01:52.
         */
        { __LINE__, { press_start_stop(0, 0, 0), shows(1, 2, 72057594037927936.0, "1:02:08") } },
        /* Five seconds back wraps to 1193046:28:11. */
        { __LINE__, { press_start_stop(10, 0, 0), shows(10, 0, -5, "1193046") } },
        /* A stop on a reading of 0 holds the wrapped count. */
        { __LINE__,
          { press_start_stop(10, 0, 0), press_start_stop(not_a_number, 0, 0), shows(10, 0, 5, "1193036") } },
        /* A start at hour NaN reads 0 with a start hour 0: no carry at hour 0. */
        { __LINE__,
          { press_start_stop(not_a_number, 0, 0), shows(0, 0, 7, "0:00:07"), shows(1, 0, 0, "1:00:00") } },
        /* A start at hour 2^32 + 3: the start hour is 3 and the reading 10800. */
        { __LINE__,
          { press_start_stop(4294967296.0 + 3, 0, 0), shows(3, 0, 9, "0:00:09"),
            shows(2, 0, 0, "23:00:0") } },
        /* A start at hour 1e10: start hour and reading keep their low 32 bits. */
        { __LINE__, { press_start_stop(1e10, 0, 0), shows(1e10, 0, 1, "0:00:01") } },
        /* A start at hour -1: the start hour is 2^32 - 1, above every hour, so the carry is set at once. */
        { __LINE__, { press_start_stop(-1, 0, 0), shows(-1, 0, 5, "24:00:0"), shows(5, 0, 0, "30:00:0") } },
        /* A start at hour -0.5 has start hour 0; a current hour of -0.5 is below it. */
        { __LINE__,
          { press_start_stop(-0.5, 0, 0), shows(0, 0, 0, "0:30:00"), shows(-0.5, 0, 0, "24:00:0") } },
    };
    for (const Scenario& s : scenarios)
        play(s);
}

} // namespace

/*
 * What each shipped gauge shows, as a person expects it: its text's box, colour, font and length,
 * and the text a fresh load shows at its first cycle for given host values. The gauges come from
 * the registry; one without its rows here fails, naming it, so a new gauge cannot ship with what it
 * shows unwritten.
 */
#include "module_fixture.h"

#include <utility>

namespace {

/* The string element of a gauge's display. */
struct Look {
    const char* module;
    PIXBOX text_box;
    COLORREF text_colour; /* foreground and highlight alike, on black */
    const char* font;
    uint32_t max_chars;
};
const Look looks[] = {
    { "velmora.timer", { 45, 14, 90, 26 }, 0x00FFFFFF, "HELVETICA", 7 },
    { "velmora.hdgro", { 0, 0, 32, 16 }, 0x0000FF00, "QUARTZ", 3 },
    { "velmora.vor1ro", { 0, 0, 32, 16 }, 0x0000FF00, "QUARTZ", 3 },
    { "velmora.adfro", { 0, 0, 32, 16 }, 0x0000FF00, "QUARTZ", 3 },
};

/* Host values and the text a fresh load shows with them; a variable not named is 0. */
struct Shown {
    int line;
    const char* module;
    std::vector<std::pair<uint32_t, double>> values;
    const char* text;
};
const Shown shown[] = {
    { __LINE__, "velmora.timer", { { VAR_CLOCK_HOUR, 10 }, { VAR_CLOCK_MINUTE, 42 } }, "0:00:00" },
    { __LINE__, "velmora.hdgro", { { VAR_HEADING, 45.7 } }, "046" },
    { __LINE__, "velmora.hdgro", { { VAR_HEADING, 0.0 } }, "000" },
    { __LINE__, "velmora.vor1ro", { { VAR_VOR1_COURSE, 90.9 } }, "090" },
    { __LINE__,
      "velmora.adfro",
      { { VAR_ADF_SIGNAL, 1 }, { VAR_ADF_NEEDLE, 30.7 }, { VAR_HEADING, 100.4 } },
      "130" },
    { __LINE__, "velmora.adfro", { { VAR_ADF_NEEDLE, 30.7 }, { VAR_HEADING, 100.4 } }, "---" },
};

class DisplayTest : public ::testing::TestWithParam<gauges::Registered> {};

TEST_P(DisplayTest, LooksAsWritten)
{
    const Look* look = nullptr;
    for (const Look& candidate : looks)
        if (std::string(GetParam().module) == candidate.module)
            look = &candidate;
    ASSERT_NE(look, nullptr) << GetParam().module
                             << " has no look in this test: write its text's box and font";

    std::unique_ptr<panel::Module> module = testing_support::load_module(GetParam().module);
    ASSERT_NE(module, nullptr);
    const STRING_ELEMENT* s = module->string_element();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->header.position.x, look->text_box.x);
    EXPECT_EQ(s->header.position.y, look->text_box.y);
    EXPECT_EQ(s->header.size.x, look->text_box.width);
    EXPECT_EQ(s->header.size.y, look->text_box.height);
    EXPECT_EQ(s->fg_color, look->text_colour);
    EXPECT_EQ(s->hilite_color, look->text_colour);
    EXPECT_STREQ(s->font_name, look->font);
    EXPECT_EQ(s->max_chars, look->max_chars);
}

TEST_P(DisplayTest, ShowsWhatItsRowsSay)
{
    size_t rows = 0;
    for (const Shown& row : shown) {
        if (std::string(GetParam().module) != row.module)
            continue;
        ++rows;
        SCOPED_TRACE(row.line);
        panel::Host& host = panel::Host::instance();
        host.clear_vars();
        for (const auto& [token, value] : row.values)
            host.set_var(token, value);
        host.set_var(VAR_TICK18, 1000);
        panel::Panel panel;
        std::string error;
        const std::string path = testing_support::module_path(row.module);
        ASSERT_EQ(panel.load(path, GetParam().gauge, panel::Place{}, error), 0) << error;
        panel.cycle();
        EXPECT_EQ(panel.text(0), row.text);
    }
    EXPECT_GT(rows, 0u) << GetParam().module << " has no rows in this test: write what it shows";
}

INSTANTIATE_TEST_SUITE_P(Modules, DisplayTest, ::testing::ValuesIn(testing_support::shipped_gauges()),
                         [](const auto& info) { return testing_support::test_name(info.param.module); });

} // namespace

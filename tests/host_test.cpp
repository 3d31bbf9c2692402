/*
 * The panel host and the panel's rules, against the probe (a gauge module built only for these
 * tests, whose texts tell which handler ran, what it was given and how often the host called) and
 * against libraries built for the host to refuse. The probe and the shipped gauges loaded beside
 * it are found in the gauge registry.
 */
#include "module_fixture.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using testing_support::call_names;
using testing_support::module_path;

namespace {

/* The mouse event the probe's other-event child takes: a single click of the right button. */
constexpr uint32_t right_single = 0x80000000u;
/* The cursor of the probe's outer parent, which is not the hand of its children. */
constexpr int32_t parent_cursor = 6;

/* The probe's module; the registry may hold other test-only gauges beside it. */
constexpr const char* probe_module = "velmora.probe";

/* The probe's point text for a handler given this relative point and these flags. */
std::string point_text(int x, int y, uint32_t flags)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d %08X", x, y, flags);
    return text;
}

/* Where a panel point lies in a gauge's box drawn at another size: the centre of a face pixel. */
double panel_x(const panel::Box& box, int face_width, int x)
{
    return box.x + (x + 0.5) * box.width / face_width;
}
double panel_y(const panel::Box& box, int face_height, int y)
{
    return box.y + (y + 0.5) * box.height / face_height;
}

/*
 * A click on a face pixel with a mouse event, and the child it reaches: its handler's name, and the
 * point relative to the child's box; no handler for none. The probe's face is 61 by 45:
 *
 *   outer parent    columns  8..47, rows  6..35
 *     reach-out     columns  4..15, rows  2..13, reached only in  8..15,  6..13
 *     inner parent  columns 24..55, rows 14..27, inside the outer only up to column 47
 *       across      columns 20..59, rows 18..23, reached only in 24..47, 18..23
 *     (inner closed)
 *     other-event   columns 26..35, rows 28..33, the right button's click only
 *     after-inner   columns 40..51, rows 24..31, reached only in 40..47, 24..31
 *   (outer closed)
 *   never           the whole face, after a closed parent: reached nowhere
 *   parent of zero size: the whole face
 *     top-left      columns  0..2,  rows  0..1
 *     bottom-right  columns 58..63, rows 43..48, reached only in 58..60, 43..44
 */
struct Hit {
    int line;
    int x;
    int y;
    uint32_t flags;
    const char* handler; /* null for none */
    int relative_x;
    int relative_y;
};
const Hit hits[] = {
    /* reach-out: the corners of the part inside the outer parent, then just outside them. */
    { __LINE__, 8, 6, MOUSE_LEFTSINGLE, "reach-out", 4, 4 },
    { __LINE__, 15, 6, MOUSE_LEFTSINGLE, "reach-out", 11, 4 },
    { __LINE__, 8, 13, MOUSE_LEFTSINGLE, "reach-out", 4, 11 },
    { __LINE__, 15, 13, MOUSE_LEFTSINGLE, "reach-out", 11, 11 },
    { __LINE__, 7, 10, MOUSE_LEFTSINGLE, nullptr },  /* its box, left of the outer parent */
    { __LINE__, 10, 5, MOUSE_LEFTSINGLE, nullptr },  /* its box, above the outer parent */
    { __LINE__, 4, 2, MOUSE_LEFTSINGLE, nullptr },   /* its box's own top left */
    { __LINE__, 16, 10, MOUSE_LEFTSINGLE, nullptr }, /* right of its box, in the outer parent */
    { __LINE__, 10, 14, MOUSE_LEFTSINGLE, nullptr }, /* below its box */
    /* across: only where both parents hold the point. */
    { __LINE__, 24, 18, MOUSE_LEFTSINGLE, "across", 4, 0 },
    { __LINE__, 47, 18, MOUSE_LEFTSINGLE, "across", 27, 0 },
    { __LINE__, 24, 23, MOUSE_LEFTSINGLE, "across", 4, 5 },
    { __LINE__, 47, 23, MOUSE_LEFTSINGLE, "across", 27, 5 },
    { __LINE__, 23, 20, MOUSE_LEFTSINGLE, nullptr }, /* its box and the outer parent, not the inner */
    { __LINE__, 20, 18, MOUSE_LEFTSINGLE, nullptr }, /* its box's first column */
    { __LINE__, 48, 20, MOUSE_LEFTSINGLE, nullptr }, /* its box and the inner parent, not the outer */
    { __LINE__, 55, 23, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 59, 18, MOUSE_LEFTSINGLE, nullptr }, /* its box's last column */
    { __LINE__, 30, 17, MOUSE_LEFTSINGLE, nullptr }, /* above it, inside both parents */
    { __LINE__, 30, 24, MOUSE_LEFTSINGLE, nullptr }, /* below it, inside both parents */
    { __LINE__, 30, 20, right_single, nullptr },     /* the wrong button */
    /* other-event: the right button only; the left one, or no event, reaches nothing there. */
    { __LINE__, 26, 28, right_single, "other-event", 0, 0 },
    { __LINE__, 35, 33, right_single, "other-event", 9, 5 },
    { __LINE__, 30, 30, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 30, 30, 0, nullptr },
    { __LINE__, 25, 30, right_single, nullptr },
    { __LINE__, 36, 30, right_single, nullptr },
    { __LINE__, 30, 27, right_single, nullptr },
    { __LINE__, 30, 34, right_single, nullptr },
    /* Both buttons at once: the handler gets the flags of the click, not of its rectangle. */
    { __LINE__, 30, 30, MOUSE_LEFTSINGLE | right_single, "other-event", 4, 2 },
    /* after-inner: after the inner parent closed, still inside the outer. */
    { __LINE__, 40, 24, MOUSE_LEFTSINGLE, "after-inner", 0, 0 },
    { __LINE__, 47, 24, MOUSE_LEFTSINGLE, "after-inner", 7, 0 },
    { __LINE__, 40, 31, MOUSE_LEFTSINGLE, "after-inner", 0, 7 },
    { __LINE__, 47, 31, MOUSE_LEFTSINGLE, "after-inner", 7, 7 },
    { __LINE__, 44, 27, MOUSE_LEFTSINGLE | 0x1, "after-inner", 4, 3 },
    { __LINE__, 48, 28, MOUSE_LEFTSINGLE, nullptr }, /* its box, right of the outer parent */
    { __LINE__, 51, 31, MOUSE_LEFTSINGLE, nullptr }, /* its box's own bottom right */
    { __LINE__, 39, 28, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 44, 32, MOUSE_LEFTSINGLE, nullptr },
    /* never: its box is the whole face, but no parent is open where it stands. */
    { __LINE__, 52, 40, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 8, 36, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 2, 30, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 30, 2, MOUSE_LEFTSINGLE, nullptr },
    /* The face's edges: column 0 and row 0, the last column and the last row. */
    { __LINE__, 0, 0, MOUSE_LEFTSINGLE, "top-left", 0, 0 },
    { __LINE__, 2, 1, MOUSE_LEFTSINGLE, "top-left", 2, 1 },
    { __LINE__, 3, 0, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 0, 2, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 58, 43, MOUSE_LEFTSINGLE, "bottom-right", 0, 0 },
    { __LINE__, 60, 44, MOUSE_LEFTSINGLE, "bottom-right", 2, 1 },
    { __LINE__, 57, 44, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 60, 42, MOUSE_LEFTSINGLE, nullptr },
    /* Any event a child takes reaches it; no event reaches nothing. */
    { __LINE__, 8, 6, ~0u, "reach-out", 4, 4 },
    { __LINE__, 8, 6, 0, nullptr },
    /* Off the face: inside the bottom-right box, but past the face; and far off. */
    { __LINE__, 61, 44, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 60, 45, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 63, 48, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, -1, 0, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, 0, -1, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, -1, -1, MOUSE_LEFTSINGLE, nullptr },
    { __LINE__, INT_MIN, INT_MIN, ~0u, nullptr },
    { __LINE__, INT_MAX, INT_MAX, ~0u, nullptr },
    { __LINE__, INT_MAX, 0, ~0u, nullptr },
    { __LINE__, 0, INT_MIN, ~0u, nullptr },
};

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().record_calls(true);
        host().clear_vars();
        host().clear_calls();
        probe_ = testing_support::registered(probe_module);
        ASSERT_NE(probe_, nullptr) << "the registry holds no " << probe_module;
        load_probe(panel::Place{});
    }
    void TearDown() override
    {
        panel_.reset();
        host().clear_calls();
    }

    /* The probe alone on a fresh panel, placed as given; a fresh load, so its counts start at 0. */
    void load_probe(const panel::Place& place)
    {
        panel_.reset();
        module_ = nullptr;
        panel_ = std::make_unique<panel::Panel>();
        std::string error;
        ASSERT_EQ(panel_->load(module_path(probe_->module), probe_->gauge, place, error), 0) << error;
        module_ = panel_->gauge(0).module.get();
        host().clear_calls();
    }

    /* Loads a shipped gauge of the registry beside the probe; its index. */
    int load_shipped(const gauges::Registered& gauge, const panel::Place& place = {})
    {
        std::string error;
        const int index = panel_->load(module_path(gauge.module), gauge.gauge, place, error);
        EXPECT_GE(index, 0) << error;
        return index;
    }

    /* The probe's texts after one host cycle: event ("handler#calls"), point, counts. */
    std::vector<std::string> texts_after_cycle()
    {
        panel_->cycle();
        return panel_->texts(0);
    }

    /*
     * Plays the table of hits through `click`, which clicks one face pixel in some way and returns
     * the number of handlers it called. After each click a host cycle brings the probe's texts up
     * to date: the handler's name and the running count of handler calls, and the point and flags
     * it got; a click that reaches nothing leaves both as they were.
     */
    template <typename Click> void play_hits(Click click)
    {
        unsigned calls = 0;
        std::string event = "-#0";
        std::string point = "-";
        for (const Hit& hit : hits) {
            SCOPED_TRACE(::testing::Message()
                         << "line " << hit.line << ": (" << hit.x << ", " << hit.y << ")");
            const int handlers = click(hit.x, hit.y, hit.flags);
            if (hit.handler) {
                ++calls;
                event = std::string(hit.handler) + "#" + std::to_string(calls);
                point = point_text(hit.relative_x, hit.relative_y, hit.flags);
            }
            EXPECT_EQ(handlers, hit.handler ? 1 : 0);
            const std::vector<std::string> shown = texts_after_cycle();
            ASSERT_EQ(shown.size(), 3u);
            EXPECT_EQ(shown[0], event);
            EXPECT_EQ(shown[1], point);
        }
    }

    panel::Host& host() { return panel::Host::instance(); }

    const gauges::Registered* probe_ = nullptr;
    std::unique_ptr<panel::Panel> panel_;
    panel::Module* module_ = nullptr;
};

class ProbeHitTest : public ProbeTest {};

/* The host's hit test on the face: the child it names, and the click's effect on the probe. */
TEST_F(ProbeHitTest, FacePoints)
{
    const GAUGEHDR* gauge = module_->gauge();
    for (const Hit& hit : hits) {
        SCOPED_TRACE(hit.line);
        const MOUSERECT* rect = host().hit(gauge, hit.x, hit.y, hit.flags);
        EXPECT_EQ(rect != nullptr, hit.handler != nullptr);
        if (rect && hit.handler) {
            EXPECT_EQ(rect->rect_type, MOUSE_RECT_CHILD);
            EXPECT_EQ(hit.x - rect->box.x, hit.relative_x);
            EXPECT_EQ(hit.y - rect->box.y, hit.relative_y);
        }
    }
    play_hits([&](int x, int y, uint32_t flags) { return host().click(gauge, x, y, flags); });
}

/*
 * The same clicks at panel points, on the probe drawn at its own size, at twice and half of it,
 * and stretched across only: each face pixel's centre on the panel reaches what the pixel does.
 */
TEST_F(ProbeHitTest, PanelPointsAtEveryScale)
{
    struct Scale {
        int line;
        panel::Place place;
    };
    const double w = probe_->face_width, h = probe_->face_height;
    const Scale scales[] = {
        { __LINE__, { .at = false } },
        { __LINE__, { .at = true, .x = 100, .y = 40, .width = 2 * w, .height = 2 * h } },
        { __LINE__, { .at = true, .x = 100, .y = 40, .width = w / 2, .height = h / 2 } },
        { __LINE__, { .at = true, .x = -30.25, .y = 7, .width = 2 * w, .height = h } },
    };
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.line);
        load_probe(scale.place);
        ASSERT_FALSE(HasFatalFailure());
        const panel::Box box = panel_->gauge(0).box;
        play_hits([&](int x, int y, uint32_t flags) {
            return panel_->click(panel_x(box, probe_->face_width, x), panel_y(box, probe_->face_height, y),
                                 flags);
        });

        /* The box is half-open: its far edges are off the gauge, a hair inside is the last pixel. */
        const double right = box.x + box.width, bottom = box.y + box.height;
        const double hair = 1e-6;
        int face_x = -1, face_y = -1;
        EXPECT_EQ(panel_->gauge_at(right - hair, bottom - hair, face_x, face_y), 0);
        EXPECT_EQ(face_x, probe_->face_width - 1);
        EXPECT_EQ(face_y, probe_->face_height - 1);
        EXPECT_EQ(panel_->gauge_at(right, bottom - hair, face_x, face_y), -1);
        EXPECT_EQ(panel_->gauge_at(right - hair, bottom, face_x, face_y), -1);
        EXPECT_EQ(panel_->gauge_at(box.x, box.y, face_x, face_y), 0);
        EXPECT_EQ(face_x, 0);
        EXPECT_EQ(face_y, 0);
        EXPECT_EQ(panel_->gauge_at(box.x - hair, box.y, face_x, face_y), -1);
        EXPECT_EQ(panel_->click(right - hair, bottom - hair), 1);
        EXPECT_EQ(texts_after_cycle()[1], point_text(2, 1, MOUSE_LEFTSINGLE)) << "bottom-right";
    }
}

/* A killed gauge takes no click, and registers again at its next install. */
TEST_F(ProbeHitTest, KilledGaugeTakesNoClick)
{
    panel_->kill(0);
    EXPECT_TRUE(host().registered_mouse_lists(module_->gauge()).empty());
    EXPECT_EQ(host().hit(module_->gauge(), 8, 6, MOUSE_LEFTSINGLE), nullptr);
    EXPECT_EQ(panel_->click(8.5, 6.5), 0);
    EXPECT_EQ(panel_->click_face(0, 8, 6), 0);
    panel_->install(0);
    EXPECT_EQ(host().registered_mouse_lists(module_->gauge()).size(), 1u);
    EXPECT_EQ(panel_->click(8.5, 6.5), 1);
    EXPECT_EQ(texts_after_cycle()[0], "reach-out#1");
}

/* The probe's string elements: which is which by its sources, its length and its box. */
struct StringRecord {
    uint32_t tokens[3];
    uint32_t max_chars;
};
const StringRecord string_records[] = {
    { { VAR_TICK18, VAR_NONE, VAR_NONE }, 16 },            /* event, the face's first child */
    { { VAR_NONE, VAR_NONE, VAR_HEADING }, 20 },           /* point, the event's child */
    { { VAR_NONE, VAR_VOR1_COURSE, VAR_ADF_NEEDLE }, 11 }, /* counts, the face's second child */
};

class ProbeElementTest : public ProbeTest {
protected:
    std::vector<STRING_ELEMENT*> strings() const { return module_->strings(); }
};

/* Depth first in list order, each element linked to the one walked before it. */
TEST_F(ProbeElementTest, TreeOrderAndPreviousLinks)
{
    ELEMENT_HEADER* root = module_->root();
    ASSERT_NE(root->next_element, nullptr);
    ELEMENT_HEADER* event = root->next_element[0];
    ELEMENT_HEADER* count = root->next_element[1];
    ASSERT_NE(event, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(event->next_element, nullptr);
    ELEMENT_HEADER* point = event->next_element[0];
    ASSERT_NE(point, nullptr);

    const std::vector<ELEMENT_HEADER*> walked = panel::element_tree(root);
    EXPECT_EQ(walked, (std::vector<ELEMENT_HEADER*>{ root, event, point, count }));
    EXPECT_EQ(root->previous_element, nullptr);
    EXPECT_EQ(event->previous_element, root);
    EXPECT_EQ(point->previous_element, event);
    EXPECT_EQ(count->previous_element, point);

    const std::vector<STRING_ELEMENT*> found = strings();
    ASSERT_EQ(found.size(), std::size(string_records));
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(&found[i]->header, walked[i + 1]);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(found[i]->source_var[slot].token, string_records[i].tokens[slot]) << "slot " << slot;
        EXPECT_EQ(found[i]->max_chars, string_records[i].max_chars);
    }
    const ELEMENT_HEADER& corner = found[2]->header;
    EXPECT_EQ(corner.position.x + corner.size.x, probe_->face_width) << "on the last column";
    EXPECT_EQ(corner.position.y + corner.size.y, probe_->face_height) << "on the last row";
}

/*
 * Every string element has a buffer of its own: max_chars + 1 zero bytes, then the intact guard,
 * which ends where a page begins, the page a write past the guard faults in.
 */
TEST_F(ProbeElementTest, EachStringHasItsOwnGuardedBuffer)
{
    const std::vector<STRING_ELEMENT*> found = strings();
    ASSERT_EQ(found.size(), 3u);
    for (STRING_ELEMENT* s : found) {
        SCOPED_TRACE(s->max_chars);
        ASSERT_NE(s->string, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(s->string);
        for (uint32_t i = 0; i <= s->max_chars; ++i)
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        for (size_t i = 0; i < panel::text_guard_size; ++i)
            EXPECT_EQ(bytes[s->max_chars + 1 + i], panel::text_guard_byte) << "guard byte " << i;
        EXPECT_TRUE(host().text_guard_intact(s));
        const auto guard_end =
            reinterpret_cast<uintptr_t>(s->string) + s->max_chars + 1 + panel::text_guard_size;
        EXPECT_EQ(guard_end % platform::page_size(), 0u) << "the guard bytes end at a page";
    }
    for (size_t i = 0; i < found.size(); ++i)
        for (size_t j = i + 1; j < found.size(); ++j) {
            const auto begin_of = [](const STRING_ELEMENT* s) {
                return reinterpret_cast<uintptr_t>(s->string);
            };
            const auto end_of = [&](const STRING_ELEMENT* s) {
                return begin_of(s) + s->max_chars + 1 + panel::text_guard_size;
            };
            EXPECT_TRUE(end_of(found[i]) <= begin_of(found[j]) || end_of(found[j]) <= begin_of(found[i]))
                << "buffers " << i << " and " << j << " overlap";
        }

    /* Written through the marker: each text whole, its zero in place, no byte past its buffer. */
    testing_support::fill_with_marker(*module_);
    EXPECT_EQ(texts_after_cycle(), (std::vector<std::string>{ "-#0", "-", "0/1 0" }));
    for (STRING_ELEMENT* s : found)
        EXPECT_TRUE(host().text_guard_intact(s));
}

/*
 * The host makes every named source variable current at install, before any callback, and again
 * before each callback; it calls the callback with the first named one, which the probe hands
 * back. The counts element reads its third source from the element itself.
 */
TEST_F(ProbeElementTest, SourcesAreCurrentAndTheFirstNamedOneIsPassed)
{
    host().set_var(VAR_TICK18, 7);
    host().set_var(VAR_HEADING, 45.5);
    host().set_var(VAR_VOR1_COURSE, 123.25);
    host().set_var(VAR_ADF_NEEDLE, -3.75);
    load_probe(panel::Place{});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<STRING_ELEMENT*> found = strings();
    ASSERT_EQ(found.size(), 3u);
    for (STRING_ELEMENT* s : found)
        for (const MODULE_VAR& source : s->source_var)
            EXPECT_EQ(source.value, source.token == VAR_NONE ? 0.0 : host().var(source.token))
                << "token " << source.token;
    EXPECT_EQ(panel_->texts(0), (std::vector<std::string>{ "", "", "" })) << "no callback at load";

    struct Round {
        int line;
        double tick, heading, course, needle;
        const char* counts;
    };
    const Round rounds[] = {
        { __LINE__, 7, 45.5, 123.25, -3.75, "0/1 -3" },
        { __LINE__, 8, 90, 200, 12.9, "0/2 12" },
        { __LINE__, 8, -1, 0, 359.99, "0/3 359" },
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.line);
        host().set_var(VAR_TICK18, r.tick);
        host().set_var(VAR_HEADING, r.heading);
        host().set_var(VAR_VOR1_COURSE, r.course);
        host().set_var(VAR_ADF_NEEDLE, r.needle);
        EXPECT_EQ(texts_after_cycle()[2], r.counts);
        EXPECT_EQ(host().callback_result(found[0]), r.tick);
        EXPECT_EQ(host().callback_result(found[1]), r.heading) << "its only source, the third";
        EXPECT_EQ(host().callback_result(found[2]), r.course) << "the second source, not the third";
    }
}

/* A kill takes the buffers and the face's image away; an install gives fresh ones. */
TEST_F(ProbeElementTest, KillClearsBuffersAndImagesAndInstallRenewsThem)
{
    const STATIC_IMAGE_ELEMENT* face = module_->face();
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->image, nullptr);
    EXPECT_EQ(face->image->size.x, probe_->face_width);
    EXPECT_EQ(face->image->size.y, probe_->face_height);
    EXPECT_EQ(face->image->bits_per_pixel, 24u);
    EXPECT_EQ(host().image_error(face), "");
    ASSERT_EQ(panel_->click(8.5, 6.5), 1);
    EXPECT_EQ(texts_after_cycle(), (std::vector<std::string>{ "reach-out#1", "4,4 20000000", "1/1 0" }));

    panel_->kill(0);
    EXPECT_EQ(face->image, nullptr);
    for (STRING_ELEMENT* s : strings())
        EXPECT_EQ(s->string, nullptr);
    EXPECT_EQ(panel_->texts(0), (std::vector<std::string>{ "", "", "" }));
    host().clear_calls();
    panel_->cycle();
    EXPECT_TRUE(host().calls().empty()) << "a killed gauge is not cycled";

    panel_->install(0);
    ASSERT_NE(face->image, nullptr);
    EXPECT_EQ(face->image->size.x, probe_->face_width);
    for (STRING_ELEMENT* s : strings()) {
        ASSERT_NE(s->string, nullptr);
        EXPECT_EQ(std::string(s->string, s->max_chars + 1), std::string(s->max_chars + 1, '\0'));
        EXPECT_TRUE(host().text_guard_intact(s));
    }
    EXPECT_EQ(texts_after_cycle(), (std::vector<std::string>{ "reach-out#1", "4,4 20000000", "1/2 0" }))
        << "the module's own state outlives the kill";
}

/* Refusals, one flaw each, with the message the panel gives; nothing of a refused module is called. */
TEST_F(ProbeTest, LoadRefusals)
{
    const std::string probe = module_path(probe_->module);
    struct Refusal {
        int line;
        int result; /* what load returns */
        std::string path;
        std::string gauge;
        std::string message;
    };
    const Refusal refusals[] = {
        { __LINE__, panel::Panel::not_loaded, module_path("absent"), "",
          panel::quote(module_path("absent")) + " cannot be read: it does not exist" },
        { __LINE__, panel::Panel::not_loaded, module_path("no_linkage"), "",
          panel::quote(module_path("no_linkage")) +
              ": not a gauge module (no ImportTable or Linkage export)" },
        { __LINE__, panel::Panel::not_loaded, module_path("wrong_module_id"), "",
          panel::quote(module_path("wrong_module_id")) + ": not a gauge module (module id 18)" },
        { __LINE__, panel::Panel::not_loaded, module_path("no_gauge"), "",
          panel::quote(module_path("no_gauge")) + ": the module lists no gauge" },
        { __LINE__, panel::Panel::not_loaded, module_path("wrong_import_id"), "",
          panel::quote(module_path("wrong_import_id")) +
              ": ImportTable does not ask for the panel services" },
        { __LINE__, panel::Panel::not_loaded, module_path("velmora.faulty_no_update"), "",
          panel::quote(module_path("velmora.faulty_no_update")) +
              ": the gauge header of \"velmora.faulty_no_update\" has no update routine" },
        { __LINE__, panel::Panel::not_loaded, module_path("velmora.faulty_long_name"), "",
          panel::quote(module_path("velmora.faulty_long_name")) +
              ": the name of its gauge is longer than 255 characters" },
        { __LINE__, panel::Panel::other_gauge, probe, "velmora.notagauge",
          panel::quote(probe) + " holds gauge \"" + probe_->gauge + "\", not \"velmora.notagauge\"" },
        { __LINE__, panel::Panel::other_gauge, probe, probe_->module,
          panel::quote(probe) + " holds gauge \"" + probe_->gauge + "\", not \"" + probe_->module + "\"" },
    };
    panel_.reset();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.line);
        host().clear_calls();
        panel::Panel panel;
        std::string error = "~";
        EXPECT_EQ(panel.load(r.path, r.gauge, panel::Place{}, error), r.result);
        EXPECT_EQ(error, r.message);
        EXPECT_EQ(panel.size(), 0u);
        EXPECT_EQ(call_names(), std::vector<std::string>{});
    }
    load_probe(panel::Place{});
    EXPECT_EQ(panel_->size(), 1u) << "a refusal leaves the host able to load";
}

/*
 * Sound headers, but the system loader refuses the library: the message gives the system's reason
 * in words, the Windows build its sentence for the error code (whose wording is the system's) with
 * the code after it.
 */
TEST_F(ProbeTest, LoaderRefusalInWords)
{
    const std::string path = module_path("loader_refuses");
    panel::Panel panel;
    std::string error;
    EXPECT_EQ(panel.load(path, "", panel::Place{}, error), panel::Panel::not_loaded);
    EXPECT_EQ(panel.size(), 0u);
#if defined(_WIN32)
    const std::string start = panel::quote(path) + ": the system cannot load it: ", end = " (error 1114)";
    ASSERT_GT(error.size(), start.size() + end.size()) << error;
    EXPECT_EQ(error.substr(0, start.size()), start);
    EXPECT_EQ(error.substr(error.size() - end.size()), end);
    const std::string words = error.substr(start.size(), error.size() - start.size() - end.size());
    EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](unsigned char c) { return std::isalpha(c); }))
        << error;
#else
    EXPECT_EQ(error, panel::quote(path) + ": undefined symbol: refusal_missing_symbol");
#endif
}

/* The gauge keeps the name its header gives, which is not its module's. */
TEST_F(ProbeTest, GaugeIsKnownByItsGaugeName)
{
    EXPECT_STRNE(probe_->gauge, probe_->module);
    EXPECT_EQ(panel_->gauge(0).name, probe_->gauge);
    EXPECT_EQ(panel_->find(probe_->gauge), 0);
    EXPECT_EQ(panel_->find(probe_->module), -1);
    std::string error;
    panel::Panel panel;
    EXPECT_EQ(panel.load(module_path(probe_->module), "", panel::Place{}, error), 0)
        << "any gauge: " << error;
}

/*
 * A reload puts the gauge back as a fresh load leaves it, in its box: the probe's count of
 * callback calls starts again. While another holder keeps the library loaded its state would
 * carry over, and the reload refuses instead of pretending.
 */
TEST_F(ProbeTest, ReloadStartsTheModuleAnew)
{
    load_probe({ .at = true, .x = 10, .y = 20, .width = 3.0 * probe_->face_width });
    const panel::Box box = panel_->gauge(0).box;
    texts_after_cycle();
    texts_after_cycle();
    ASSERT_EQ(texts_after_cycle()[2], "0/3 0");
    std::string error;
    ASSERT_TRUE(panel_->reload(0, error)) << error;
    EXPECT_EQ(texts_after_cycle()[2], "0/1 0");
    panel_->kill(0);
    ASSERT_TRUE(panel_->reload(0, error)) << error;
    EXPECT_TRUE(panel_->gauge(0).shown) << "a killed gauge reloads shown";
    EXPECT_EQ(texts_after_cycle()[2], "0/1 0");
    const panel::Box& now = panel_->gauge(0).box;
    EXPECT_EQ((std::vector<double>{ now.x, now.y, now.width, now.height }),
              (std::vector<double>{ box.x, box.y, box.width, box.height }));

    const std::string path = module_path(probe_->module);
    std::unique_ptr<panel::Module> pin = host().load(path, error);
    ASSERT_TRUE(pin) << error;
    EXPECT_FALSE(panel_->reload(0, error));
    EXPECT_EQ(error, path + " is still loaded after its unload (something else holds it), so its state would "
                            "not start anew");
    EXPECT_FALSE(panel_->gauge(0).shown);
    EXPECT_FALSE(panel_->reload(0, error)) << "no module to reload";
}

/* Where a gauge goes: its face's size unless given, proportions kept when only the width is. */
TEST_F(ProbeTest, Placement)
{
    const double w = probe_->face_width, h = probe_->face_height;
    struct Case {
        int line;
        panel::Place place;
        panel::Box box;
    };
    const Case cases[] = {
        { __LINE__, {}, { 0, 0, w, h } },
        { __LINE__, { .at = true, .x = 10, .y = 20 }, { 10, 20, w, h } },
        { __LINE__, { .at = true, .x = 10, .y = 20, .width = 2 * w }, { 10, 20, 2 * w, 2 * h } },
        { __LINE__, { .at = true, .x = -5, .y = 0.5, .width = 100 }, { -5, 0.5, 100, 100 * h / w } },
        { __LINE__, { .at = true, .x = 0, .y = 0, .width = 90, .height = 10 }, { 0, 0, 90, 10 } },
        { __LINE__, { .at = true, .x = 0, .y = 0, .height = 10 }, { 0, 0, w, 10 } },
        { __LINE__, { .at = false, .width = w / 2 }, { 0, 0, w / 2, h / 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        load_probe(c.place);
        ASSERT_FALSE(HasFatalFailure());
        const panel::Box& box = panel_->gauge(0).box;
        EXPECT_DOUBLE_EQ(box.x, c.box.x);
        EXPECT_DOUBLE_EQ(box.y, c.box.y);
        EXPECT_DOUBLE_EQ(box.width, c.box.width);
        EXPECT_DOUBLE_EQ(box.height, c.box.height);
        EXPECT_EQ(panel_->gauge(0).face.x, probe_->face_width);
        EXPECT_EQ(panel_->gauge(0).face.y, probe_->face_height);
    }
}

/* Without a place, each gauge goes a gap to the right of the one loaded before it, at its height. */
TEST_F(ProbeTest, DefaultPlacementFollowsThePreviousGauge)
{
    const std::vector<gauges::Registered> shipped = testing_support::shipped_gauges();
    ASSERT_GE(shipped.size(), 2u);
    load_probe({ .at = true, .x = 5, .y = 7, .width = 2.0 * probe_->face_width });
    ASSERT_FALSE(HasFatalFailure());
    const panel::Box first = panel_->gauge(0).box;
    ASSERT_EQ(load_shipped(shipped[0]), 1);
    ASSERT_EQ(load_shipped(shipped[1]), 2);
    const panel::Box& second = panel_->gauge(1).box;
    const panel::Box& third = panel_->gauge(2).box;
    EXPECT_DOUBLE_EQ(second.x, first.x + first.width + panel::Panel::gauge_gap);
    EXPECT_DOUBLE_EQ(second.y, 7);
    EXPECT_DOUBLE_EQ(second.width, shipped[0].face_width);
    EXPECT_DOUBLE_EQ(second.height, shipped[0].face_height);
    EXPECT_DOUBLE_EQ(third.x, second.x + shipped[0].face_width + panel::Panel::gauge_gap);
    EXPECT_DOUBLE_EQ(third.y, 7);
    EXPECT_DOUBLE_EQ(third.width, shipped[1].face_width);
    EXPECT_DOUBLE_EQ(third.height, shipped[1].face_height);
}

/*
 * A cycle is update, generate and draw of each shown gauge in load order; a killed gauge drops out
 * and comes back in its place; tick adds one to TICK18 before each cycle.
 */
TEST_F(ProbeTest, CycleOrderAcrossGauges)
{
    const std::vector<gauges::Registered> shipped = testing_support::shipped_gauges();
    ASSERT_GE(shipped.size(), 2u);
    ASSERT_EQ(load_shipped(shipped[0]), 1);
    ASSERT_EQ(load_shipped(shipped[1]), 2);
    const ELEMENT_HEADER* roots[] = { panel_->gauge(0).module->root(), panel_->gauge(1).module->root(),
                                      panel_->gauge(2).module->root() };
    struct Call {
        panel::Op op;
        const void* subject;
        bool operator==(const Call&) const = default;
    };
    const auto element_calls = [&]() {
        std::vector<Call> out;
        for (const panel::HostCall& call : host().calls())
            if (call.op == panel::Op::element_list_update || call.op == panel::Op::element_list_generate ||
                call.op == panel::Op::element_list_plot)
                out.push_back({ call.op, call.subject });
        return out;
    };
    const auto cycle_of = [&](std::initializer_list<size_t> shown) {
        std::vector<Call> out;
        for (size_t index : shown)
            for (panel::Op op : { panel::Op::element_list_update, panel::Op::element_list_generate,
                                  panel::Op::element_list_plot })
                out.push_back({ op, roots[index] });
        return out;
    };
    const auto printed = [](const std::vector<Call>& calls) {
        std::string out;
        for (const Call& call : calls)
            out += std::string(panel::op_name(call.op)) + " ";
        return out;
    };

    host().clear_calls();
    panel_->cycle();
    EXPECT_EQ(element_calls(), cycle_of({ 0, 1, 2 })) << printed(element_calls());

    panel_->kill(1);
    host().clear_calls();
    panel_->cycle();
    EXPECT_EQ(element_calls(), cycle_of({ 0, 2 })) << printed(element_calls());

    host().clear_calls();
    panel_->kill(1);
    EXPECT_TRUE(host().calls().empty()) << "a second kill does nothing";

    panel_->install(1);
    host().clear_calls();
    panel_->cycle();
    EXPECT_EQ(element_calls(), cycle_of({ 0, 1, 2 })) << "back in load order";

    host().clear_calls();
    panel_->install(1);
    EXPECT_TRUE(host().calls().empty()) << "an install of a shown gauge does nothing";

    host().set_var(VAR_TICK18, 41);
    host().clear_calls();
    panel_->tick(3);
    EXPECT_EQ(host().var(VAR_TICK18), 44);
    std::vector<Call> three = cycle_of({ 0, 1, 2 });
    const std::vector<Call> once = three;
    three.insert(three.end(), once.begin(), once.end());
    three.insert(three.end(), once.begin(), once.end());
    EXPECT_EQ(element_calls(), three);
    EXPECT_EQ(host().callback_result(panel_->gauge(0).module->string_element()), 44) << "the last tick";
}

/* Where boxes overlap, the gauge loaded last takes the click, with a handler there or not. */
TEST_F(ProbeTest, TopmostGaugeWins)
{
    const gauges::Registered* timer = testing_support::registered("velmora.timer");
    ASSERT_NE(timer, nullptr);
    /* The timer's ST/SP box, columns 153..167 and rows 17..31, lies at panel 13..27, 7..21. */
    ASSERT_EQ(load_shipped(*timer, { .at = true, .x = -140, .y = -10 }), 1);
    int face_x = -1, face_y = -1;
    EXPECT_EQ(panel_->gauge_at(14.5, 10.5, face_x, face_y), 1);
    EXPECT_EQ(face_x, 154);
    EXPECT_EQ(face_y, 20);

    EXPECT_EQ(panel_->click(14.5, 10.5), 1) << "the timer's ST/SP";
    EXPECT_EQ(texts_after_cycle()[0], "-#0") << "not the probe's reach-out beneath it";
    EXPECT_EQ(panel_->click(30.5, 20.5), 0) << "the timer's face, no handler there";
    EXPECT_EQ(texts_after_cycle()[0], "-#0") << "nor the probe's across beneath it";
    EXPECT_EQ(panel_->click(45.5, 20.5), 1) << "past the timer's box: the probe";
    EXPECT_EQ(texts_after_cycle()[0], "across#1");

    panel_->kill(1);
    EXPECT_EQ(panel_->gauge_at(14.5, 10.5, face_x, face_y), 0);
    EXPECT_EQ(face_x, 14);
    EXPECT_EQ(face_y, 10);
    EXPECT_EQ(panel_->click(14.5, 10.5), 1);
    EXPECT_EQ(texts_after_cycle()[0], "reach-out#2") << "the timer killed, the probe beneath it";
    EXPECT_EQ(texts_after_cycle()[1], point_text(10, 8, MOUSE_LEFTSINGLE));
}

/* The part of each child a click reaches, on the face; the probe's children all show the hand. */
struct Reach {
    PIXBOX box;
};
const Reach reaches[] = {
    { { 8, 6, 8, 8 } },    /* reach-out */
    { { 24, 18, 24, 6 } }, /* across */
    { { 26, 28, 10, 6 } }, /* other-event */
    { { 40, 24, 8, 8 } },  /* after-inner */
    { { 0, 0, 3, 2 } },    /* top-left */
    { { 58, 43, 3, 2 } },  /* bottom-right */
};

/*
 * The cursor at a point is the reached child's, else that of a parent holding the point; the
 * cursor boxes are the reachable parts of the children, so they and cursor_at agree everywhere.
 */
TEST_F(ProbeTest, CursorsAndCursorBoxes)
{
    struct Point {
        int line;
        int x;
        int y;
        int32_t cursor;
    };
    const Point points[] = {
        { __LINE__, 8, 6, CURSOR_HAND },     /* reach-out */
        { __LINE__, 30, 30, CURSOR_HAND },   /* other-event: any event counts */
        { __LINE__, 44, 30, CURSOR_HAND },   /* after-inner */
        { __LINE__, 16, 10, parent_cursor }, /* the outer parent, no child */
        { __LINE__, 30, 16, parent_cursor }, /* the inner parent, inside the outer */
        { __LINE__, 50, 16, CURSOR_NONE },   /* the inner parent, outside the outer */
        { __LINE__, 5, 3, CURSOR_NONE },     /* reach-out's box, outside the outer */
        { __LINE__, 52, 40, CURSOR_NONE },   /* the never child's box */
        { __LINE__, 0, 0, CURSOR_HAND },     /* top-left */
        { __LINE__, 60, 44, CURSOR_HAND },   /* bottom-right */
        { __LINE__, 61, 44, CURSOR_NONE },   /* off the face */
        { __LINE__, -1, -1, CURSOR_NONE },
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.line);
        EXPECT_EQ(host().cursor_at(module_->gauge(), p.x, p.y), p.cursor);
        EXPECT_EQ(panel_->cursor_at(p.x + 0.5, p.y + 0.5), p.cursor);
    }

    load_probe({ .at = true, .x = 100, .y = 40, .width = 2.0 * probe_->face_width });
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<panel::CursorBox> boxes = panel_->cursor_boxes();
    ASSERT_EQ(boxes.size(), std::size(reaches));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(boxes[i].box.x, 100 + 2.0 * reaches[i].box.x);
        EXPECT_DOUBLE_EQ(boxes[i].box.y, 40 + 2.0 * reaches[i].box.y);
        EXPECT_DOUBLE_EQ(boxes[i].box.width, 2.0 * reaches[i].box.width);
        EXPECT_DOUBLE_EQ(boxes[i].box.height, 2.0 * reaches[i].box.height);
        EXPECT_EQ(boxes[i].cursor, CURSOR_HAND);
    }
    const panel::Box gauge = panel_->gauge(0).box;
    for (int y = -1; y <= probe_->face_height; ++y)
        for (int x = -1; x <= probe_->face_width; ++x) {
            const double px = panel_x(gauge, probe_->face_width, x),
                         py = panel_y(gauge, probe_->face_height, y);
            bool in_box = false;
            for (const panel::CursorBox& b : boxes)
                in_box |= px >= b.box.x && px < b.box.x + b.box.width && py >= b.box.y &&
                          py < b.box.y + b.box.height;
            ASSERT_EQ(panel_->cursor_at(px, py) == CURSOR_HAND, in_box) << "(" << x << ", " << y << ")";
        }

    panel_->kill(0);
    EXPECT_TRUE(panel_->cursor_boxes().empty());
    EXPECT_EQ(panel_->cursor_at(100 + 17, 40 + 13), CURSOR_NONE);
}

} // namespace

namespace {

/*
 * A tree whose first callback kills it, as a broken gauge might: the host must stop walking what
 * it freed. Built here, not in a module, since no gauge of ours does this; AddressSanitizer in the
 * sanitize build catches a read of the freed tree.
 */
ELEMENT_HEADER* killing_root = nullptr;
int later_callbacks = 0;

double GAUGE_CALL kill_own_tree(double value)
{
    panel::Host::services()->element_list_kill(killing_root);
    return value;
}

double GAUGE_CALL count_later(double value)
{
    ++later_callbacks;
    return value;
}

} // namespace

TEST(HostReentry, CallbackThatKillsItsOwnTreeEndsTheUpdate)
{
    STRING_ELEMENT second = {
        .header = { .element_type = ELEMENT_TYPE_STRING, .resource_id = -1, .size = { 10, 10 } },
        .callback = count_later,
        .max_chars = 4,
    };
    ELEMENT_HEADER* first_next[] = { &second.header, nullptr };
    STRING_ELEMENT first = {
        .header = { .element_type = ELEMENT_TYPE_STRING,
                    .resource_id = -1,
                    .size = { 10, 10 },
                    .next_element = first_next },
        .callback = kill_own_tree,
        .max_chars = 4,
    };
    killing_root = &first.header;
    later_callbacks = 0;
    const PANEL_SERVICES* services = panel::Host::services();
    services->element_list_install(killing_root, 0);
    ASSERT_NE(first.string, nullptr);
    services->element_list_update(killing_root);
    EXPECT_EQ(first.string, nullptr) << "the callback's kill took effect";
    EXPECT_EQ(later_callbacks, 0) << "the walk went on over the freed tree";
    services->element_list_update(killing_root);
    EXPECT_EQ(later_callbacks, 0) << "a killed tree is not updated";
}

namespace {

int small_calls = 0;
int huge_calls = 0;

double GAUGE_CALL count_small(double value)
{
    ++small_calls;
    return value;
}

double GAUGE_CALL count_huge(double value)
{
    ++huge_calls;
    return value;
}

/*
 * A tree of a small string element and one whose buffer (4 GiB less 16 bytes) the host cannot
 * have, installed, updated and killed; what each step left, in words.
 */
std::string install_beside_a_huge_buffer()
{
    STRING_ELEMENT huge = {
        .header = { .element_type = ELEMENT_TYPE_STRING, .resource_id = -1, .size = { 10, 10 } },
        .callback = count_huge,
        .max_chars = 0xFFFFFFEF,
    };
    ELEMENT_HEADER* small_next[] = { &huge.header, nullptr };
    STRING_ELEMENT small = {
        .header = { .element_type = ELEMENT_TYPE_STRING,
                    .resource_id = -1,
                    .size = { 10, 10 },
                    .next_element = small_next },
        .callback = count_small,
        .max_chars = 4,
    };
    small_calls = huge_calls = 0;
    const PANEL_SERVICES* services = panel::Host::services();
    services->element_list_install(&small.header, 0);
    services->element_list_update(&small.header);
    const std::string failure = panel::Host::instance().take_failure();
    const std::string again = panel::Host::instance().take_failure();
    std::string facts = std::string("small ") + (small.string ? "has a buffer" : "has none") + ", called " +
                        std::to_string(small_calls) + "; huge " +
                        (huge.string ? "has a buffer" : "has none") + ", called " +
                        std::to_string(huge_calls) + "; " + failure + "; then " + again + "(nothing)";
    services->element_list_kill(&small.header);
    return facts;
}

const char huge_buffer_facts[] =
    "small has a buffer, called 1; huge has none, called 0; element install: out of "
    "memory for a 4294967280-character text buffer; then (nothing)";

#ifndef _WIN32
/* In a child process: the same under a limit of what the process holds and a little more, far short of the
 * buffer. */
[[noreturn]] void install_under_a_memory_limit()
{
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = rlim_t(pages) * 4096 + (rlim_t(512) << 20);
    const rlimit as = { .rlim_cur = limit, .rlim_max = limit };
    setrlimit(RLIMIT_AS, &as);
    const std::string facts = install_beside_a_huge_buffer();
    std::fputs(facts.c_str(), stderr);
    std::_Exit(facts == huge_buffer_facts ? 0 : 1);
}
#endif

} // namespace

/*
 * A buffer the host cannot have fails the install of that element alone, said in the host's words
 * (taken once): no exception passes into the module, whose other element is served and called.
 * A 32-bit host cannot map 4 GiB; a 64-bit one is run under a memory limit, in a child process.
 */
TEST(HostFailure, TextBufferTooLargeIsFailedAloneAndSaid)
{
#ifdef _WIN32
    EXPECT_EQ(install_beside_a_huge_buffer(), huge_buffer_facts);
#else
    EXPECT_EXIT(install_under_a_memory_limit(), testing::ExitedWithCode(0), "");
#endif
}

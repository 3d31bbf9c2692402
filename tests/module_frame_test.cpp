/*
 * The module frame as the host sees it in every shipped module of the registry: the exported
 * records, the gauge header, the seven routines and the entry point.
 */
#include "module_fixture.h"

#include <cstring>

using panel::HostCall;
using panel::Op;
using testing_support::call_names;

namespace {

/* Each shipped gauge of the registry, loaded onto a panel by its registered gauge name. */
class FrameTest : public testing_support::GaugeTest,
                  public ::testing::WithParamInterface<gauges::Registered> {
protected:
    FrameTest() : GaugeTest(GetParam().module) {}
};

TEST_P(FrameTest, LinkageAndImportTable)
{
    MODULE_LINKAGE* linkage = module_->linkage();
    EXPECT_EQ(linkage->module_id, 0x13u);
    EXPECT_NE(linkage->module_init, nullptr);
    EXPECT_NE(linkage->module_deinit, nullptr);
    EXPECT_EQ(linkage->flags, 0u);
    EXPECT_EQ(linkage->module_priority, 0u);
    EXPECT_EQ(linkage->module_version, 0u);
    EXPECT_NE(linkage->gauge_table[0], nullptr);
    EXPECT_EQ(linkage->gauge_table[1], nullptr);

    MODULE_IMPORT* imports = module_->imports();
    EXPECT_EQ(imports->panels.id, 0x0Fu);
    EXPECT_EQ(imports->panels.services, panel::Host::services());
    EXPECT_EQ(imports->end.id, 0u);
    EXPECT_EQ(imports->end.services, nullptr);
}

TEST_P(FrameTest, GaugeHeader)
{
    const GAUGEHDR* gauge = module_->gauge();
    EXPECT_EQ(gauge->gauge_header_version, 610u);
    EXPECT_STREQ(gauge->gauge_name, GetParam().gauge);
    ASSERT_NE(gauge->elements_list, nullptr);
    EXPECT_EQ(gauge->elements_list[0]->element_type, ELEMENT_TYPE_STATIC_IMAGE);
    EXPECT_EQ(gauge->elements_list[0]->resource_id, 4096);
    for (auto routine :
         { (void*)gauge->query_routine, (void*)gauge->install_routine, (void*)gauge->initialize_routine,
           (void*)gauge->update_routine, (void*)gauge->generate_routine, (void*)gauge->draw_routine,
           (void*)gauge->kill_routine })
        EXPECT_NE(routine, nullptr);
    EXPECT_EQ(gauge->reserved1, nullptr);
    EXPECT_EQ(gauge->size_x_mm, 40u);
    EXPECT_EQ(gauge->size_y_mm, 0u);
    EXPECT_EQ(gauge->x_adjust, 0.0f);
    EXPECT_EQ(gauge->y_adjust, 0.0f);
    EXPECT_EQ(gauge->user_data, nullptr);
    for (void* user : gauge->user_area)
        EXPECT_EQ(user, nullptr);
    EXPECT_EQ(gauge->flags, 0u);
    for (ELEMENT_HEADER* element : panel::element_tree(gauge->elements_list[0]))
        EXPECT_EQ(element->gauge, gauge) << "every element names the gauge's header";
}

/*
 * The face and its one string element, with every value the module sets in them; what the display
 * shows is each gauge's own, but its box lies on the face and its text can be seen.
 */
TEST_P(FrameTest, ElementRecords)
{
    auto* face = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(module_->root());
    STRING_ELEMENT* s = module_->string_element();
    ASSERT_NE(s, nullptr);

    EXPECT_EQ(face->header.element_type, ELEMENT_TYPE_STATIC_IMAGE);
    EXPECT_EQ(face->header.resource_id, 4096);
    EXPECT_EQ(face->header.position.x, 0);
    EXPECT_EQ(face->header.position.y, 0);
    EXPECT_EQ(face->header.size.x, 0);
    EXPECT_EQ(face->header.size.y, 0);
    EXPECT_EQ(face->header.failure, nullptr);
    EXPECT_EQ(face->header.image_flags, 1u);
    ASSERT_NE(face->header.next_element, nullptr);
    EXPECT_EQ(face->header.next_element[0], &s->header);
    EXPECT_EQ(face->header.next_element[1], nullptr);

    EXPECT_EQ(s->header.element_type, ELEMENT_TYPE_STRING);
    EXPECT_EQ(s->header.resource_id, -1);
    EXPECT_GE(s->header.position.x, 0);
    EXPECT_GE(s->header.position.y, 0);
    EXPECT_GT(s->header.size.x, 0);
    EXPECT_GT(s->header.size.y, 0);
    EXPECT_LE(s->header.position.x + s->header.size.x, GetParam().face_width) << "the box ends on the face";
    EXPECT_LE(s->header.position.y + s->header.size.y, GetParam().face_height) << "the box ends on the face";
    EXPECT_EQ(s->header.next_element, nullptr);
    EXPECT_EQ(s->header.image_flags, 6u);
    ASSERT_NE(s->header.failure, nullptr);
    EXPECT_EQ(s->header.failure[0].key, 1u);
    EXPECT_EQ(s->header.failure[0].action, 3u);
    EXPECT_EQ(s->header.failure[1].key, 0u);
    EXPECT_EQ(s->header.failure[1].action, 0u);
    EXPECT_NE(s->callback, nullptr);
    EXPECT_NE(s->fg_color, s->bg_color) << "text in the colour of its ground";
    EXPECT_EQ(s->bg_color, 0x00000000u);
    ASSERT_NE(s->font_name, nullptr);
    EXPECT_STRNE(s->font_name, "");
    EXPECT_EQ(s->font_weight, 400);
    EXPECT_EQ(s->font_charset, 1);
    EXPECT_EQ(s->draw_text_flags, 0x25u);
    EXPECT_GE(s->max_chars, 1u);
}

/* A copy of every record the module hands the host, to show what a routine left unchanged. */
std::vector<uint8_t> record_bytes(const panel::Module& module)
{
    std::vector<uint8_t> bytes;
    auto add = [&](const void* record, size_t size) {
        const auto* begin = static_cast<const uint8_t*>(record);
        bytes.insert(bytes.end(), begin, begin + size);
    };
    add(module.linkage(), sizeof(MODULE_LINKAGE));
    add(module.imports(), sizeof(MODULE_IMPORT));
    add(module.gauge(), sizeof(GAUGEHDR));
    for (ELEMENT_HEADER* element : panel::element_tree(module.root()))
        add(element, element->element_type == ELEMENT_TYPE_STRING ? sizeof(STRING_ELEMENT)
                                                                  : sizeof(STATIC_IMAGE_ELEMENT));
    return bytes;
}

TEST_P(FrameTest, ModuleRoutinesChangeNothing)
{
    std::vector<uint8_t> before = record_bytes(*module_);
    module_->linkage()->module_init();
    module_->linkage()->module_deinit();
    module_->linkage()->module_init();
    EXPECT_EQ(record_bytes(*module_), before);
    EXPECT_TRUE(host().calls().empty());
}

/*
 * Each routine hands the root element to its host operation and passes its value on unchanged. A
 * module's own steps come after the host's install and before the host's kill, and no other routine
 * makes a host call of its own.
 */
TEST_P(FrameTest, RoutinesForwardTheRootElement)
{
    module_->kill();
    host().clear_calls();
    const uint32_t values[] = { 0, 1, 0x262, 0x7FFFFFFF, 0x80000000, 0xDEADBEEF, 0xFFFFFFFF };
    for (uint32_t value : values) {
        SCOPED_TRACE(value);
        enum class Own { none, after, before };
        struct Case {
            void (*call)(panel::Module&, uint32_t);
            Op op;
            bool passes_value;
            Own own_steps;
        };
        const Case cases[] = {
            { [](panel::Module& m, uint32_t v) { m.install(v); }, Op::element_list_install, true,
              Own::after },
            { [](panel::Module& m, uint32_t) { m.query(); }, Op::element_list_query, false, Own::none },
            { [](panel::Module& m, uint32_t) { m.initialize(); }, Op::element_list_initialize, false,
              Own::none },
            { [](panel::Module& m, uint32_t v) { m.generate(v); }, Op::element_list_generate, true,
              Own::none },
            { [](panel::Module& m, uint32_t) { m.draw(); }, Op::element_list_plot, false, Own::none },
            { [](panel::Module& m, uint32_t) { m.kill(); }, Op::element_list_kill, false, Own::before },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(panel::op_name(c.op));
            host().clear_calls();
            c.call(*module_, value);
            const std::vector<HostCall>& calls = host().calls();
            size_t element_calls = 0;
            for (const HostCall& call : calls)
                if (call.op <= Op::element_list_kill)
                    ++element_calls;
            ASSERT_EQ(element_calls, 1u) << ::testing::PrintToString(call_names());
            if (c.own_steps == Own::none) {
                EXPECT_EQ(calls.size(), 1u) << ::testing::PrintToString(call_names());
            }
            const HostCall& call = c.own_steps == Own::before ? calls.back() : calls.front();
            EXPECT_EQ(call.op, c.op) << ::testing::PrintToString(call_names());
            EXPECT_EQ(call.subject, module_->root());
            EXPECT_EQ(call.value, c.passes_value ? value : 0u);
        }
    }
    module_->install(0);
}

/* What install registers, kill takes back: no mouse list of a killed gauge stays with the host. */
TEST_P(FrameTest, KillUnregistersWhatInstallRegistered)
{
    module_->kill();
    host().clear_calls();
    module_->install(0);
    std::vector<const void*> registered;
    for (const HostCall& call : host().calls())
        if (call.op == Op::mouse_list_register)
            registered.push_back(call.subject);
    EXPECT_EQ(host().registered_mouse_lists(module_->gauge()).size(), registered.size());

    host().clear_calls();
    module_->kill();
    std::vector<const void*> unregistered;
    for (const HostCall& call : host().calls())
        if (call.op == Op::mouse_list_unregister)
            unregistered.push_back(call.subject);
    EXPECT_EQ(unregistered, registered);
    EXPECT_TRUE(host().registered_mouse_lists(module_->gauge()).empty());
    module_->install(0);
}

TEST_P(FrameTest, UpdateCallsTheHostOnceAndThenTheCallback)
{
    host().set_var(VAR_TICK18, 100);
    module_->update();
    ASSERT_GE(host().calls().size(), 1u);
    EXPECT_EQ(host().calls()[0].op, Op::element_list_update);
    EXPECT_EQ(host().calls()[0].subject, module_->root());
    for (size_t i = 1; i < host().calls().size(); ++i)
        EXPECT_EQ(host().calls()[i].op, Op::lookup_var) << "only the callback's look-ups follow";
}

/* The entry point accepts every reason, whatever the other arguments say. */
TEST_P(FrameTest, EntryPointAcceptsEveryReason)
{
    int result = 0;
    if (!module_->call_entry(2, nullptr, result))
        GTEST_SKIP() << "a native shared object has no DLL entry point for the host to call";
    struct Case {
        uint32_t reason;
        void* reserved;
    };
    /*
     * Thread attach and detach, and a further process attach. A process detach through the
     * run-time's start-up code tears the module's run-time down; the loader makes that call when
     * every test unloads its module, and the attach that loading makes must succeed, or no module
     * test would run at all.
     */
    const Case cases[] = {
        { 2, nullptr },           { 3, nullptr }, { 2, (void*)1 },
        { 3, (void*)0xFFFFFFFF }, { 1, nullptr }, { 1, (void*)1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        result = -1;
        ASSERT_TRUE(module_->call_entry(c.reason, c.reserved, result));
        EXPECT_EQ(result, 1);
    }
}

/* The face as large as the registry says, and the panel's box for it at the face's own size. */
TEST_P(FrameTest, InstallGivesTheFaceAndAZeroFilledTextBuffer)
{
    auto* face = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(module_->root());
    ASSERT_NE(face->image, nullptr);
    EXPECT_EQ(face->image->size.x, GetParam().face_width);
    EXPECT_EQ(face->image->size.y, GetParam().face_height);
    EXPECT_EQ(panel().gauge(0).box.width, GetParam().face_width);
    EXPECT_EQ(panel().gauge(0).box.height, GetParam().face_height);
    STRING_ELEMENT* text = module_->string_element();
    ASSERT_NE(text->string, nullptr);
    for (uint32_t i = 0; i <= text->max_chars; ++i)
        EXPECT_EQ(text->string[i], 0);
    panel().kill(0);
    EXPECT_EQ(face->image, nullptr);
    EXPECT_EQ(text->string, nullptr);
    panel().install(0);
}

INSTANTIATE_TEST_SUITE_P(Modules, FrameTest, ::testing::ValuesIn(testing_support::shipped_gauges()),
                         [](const auto& info) { return testing_support::test_name(info.param.module); });

} // namespace

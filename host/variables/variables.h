/*
 * The host variables: every variable our host serves to gauges, one row each. Scenarios name a
 * variable by its row's name, `gaugehost --vars` lists the rows, inspect names a gauge's bindings
 * from them, the live page offers the controls they describe, the host starts every run from their
 * initial values, and the fuzz harness and its corpus script pick variables by their order. A gauge
 * that reads a new variable needs one row here, and its token constant in the modules' contract
 * (frame/panel_abi.h), which variables.cpp checks against the row.
 *
 * Plain data, free of any other unit, so that every program of the build can link it.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace panel {

/* How the live page offers a variable. */
enum class ControlKind {
    none,   /* no control of its own: the ticks drive it */
    clock,  /* set through the simulator clock's control, with the clock's other variables */
    slider, /* a slider over the row's range and a field for any exact value */
    toggle, /* a switch between the range's two ends */
};

struct Variable {
    uint32_t token;      /* the number a module binds it by */
    const char* name;    /* as scenarios, --vars, inspect, recordings and the page name it */
    const char* meaning; /* what it is, for --vars */
    const char* unit;    /* of its value, after the meaning; empty for a count, a flag or the clock */
    double initial;      /* its value at the start of every run */
    ControlKind control;
    const char* label; /* the page's label for its control */
    double min;        /* the range the page's control offers: slider and toggle */
    double max;
    double step; /* slider */
};

/* In the order --vars lists them and the fuzz harness numbers them. */
inline constexpr Variable variable_table[] = {
    { .token = 1,
      .name = "TICK18",
      .meaning = "tick counter, about 18 a second; tick adds 1",
      .unit = "",
      .initial = 0,
      .control = ControlKind::none,
      .label = "Tick" },
    { .token = 3,
      .name = "CLOCK_HOUR",
      .meaning = "simulator clock, hour of day",
      .unit = "",
      .initial = 0,
      .control = ControlKind::clock,
      .label = "Clock hour" },
    { .token = 4,
      .name = "CLOCK_MINUTE",
      .meaning = "simulator clock, minute",
      .unit = "",
      .initial = 0,
      .control = ControlKind::clock,
      .label = "Clock minute" },
    { .token = 5,
      .name = "CLOCK_SECOND",
      .meaning = "simulator clock, second",
      .unit = "",
      .initial = 0,
      .control = ControlKind::clock,
      .label = "Clock second" },
    /* The page sends the range's ends, so that the signal switched on is a signal above 0. */
    { .token = 20,
      .name = "ADF_SIGNAL",
      .meaning = "ADF signal, above 0 while a station is received",
      .unit = "",
      .initial = 0,
      .control = ControlKind::toggle,
      .label = "ADF signal",
      .min = 0,
      .max = 1 },
    { .token = 39,
      .name = "ADF_NEEDLE",
      .meaning = "ADF needle, relative bearing of the station",
      .unit = "degrees",
      .initial = 0,
      .control = ControlKind::slider,
      .label = "ADF needle",
      .min = -360,
      .max = 360,
      .step = 1 },
    /* Up to 720, so that a slider can be dragged through north, where a read-out shows "360". */
    { .token = 45,
      .name = "VOR1_COURSE",
      .meaning = "VOR 1 selected course",
      .unit = "degrees",
      .initial = 0,
      .control = ControlKind::slider,
      .label = "VOR 1 course",
      .min = 0,
      .max = 720,
      .step = 1 },
    { .token = 81,
      .name = "HEADING",
      .meaning = "aircraft heading",
      .unit = "degrees",
      .initial = 0,
      .control = ControlKind::slider,
      .label = "Heading",
      .min = 0,
      .max = 720,
      .step = 1 },
};

inline constexpr std::span<const Variable> variables()
{
    return variable_table;
}

/* The row of a token or of a name (exact letter case, as scenarios write it); null for none. */
constexpr const Variable* find_variable(uint32_t token)
{
    for (const Variable& variable : variable_table)
        if (variable.token == token)
            return &variable;
    return nullptr;
}
constexpr const Variable* find_variable(std::string_view name)
{
    for (const Variable& variable : variable_table)
        if (name == variable.name)
            return &variable;
    return nullptr;
}

/* "aircraft heading, degrees": the meaning, then the unit where it has one. */
std::string describe(const Variable& variable);

/* "none", "clock", "slider" or "toggle", as the page and the table's text form name a control. */
const char* control_name(ControlKind kind);

/*
 * The table as text, for scripts: a line per row in the table's order, its fields separated by tabs:
 * token, name, unit, initial, control, min, max, step, label, meaning.
 */
std::string table_text();

} // namespace panel

/*
 * The host variables' table checked against the modules' contract, and its text forms.
 */
#include "variables.h"

#include "../../frame/panel_abi.h"

#include <charconv>

namespace panel {

namespace {

/* The token of a row, or 0 where the table has no row of that name. */
constexpr uint32_t token_of(std::string_view name)
{
    const Variable* variable = find_variable(name);
    return variable ? variable->token : 0;
}

/* A token or a name given twice would make one of the two rows unreachable. */
constexpr bool rows_distinct()
{
    for (size_t i = 0; i < std::size(variable_table); ++i)
        for (size_t j = i + 1; j < std::size(variable_table); ++j)
            if (variable_table[i].token == variable_table[j].token ||
                std::string_view(variable_table[i].name) == variable_table[j].name)
                return false;
    return true;
}

/* Token 0 is a binding's "none", never a variable; a slider needs a range to move over. */
constexpr bool rows_sound()
{
    for (const Variable& variable : variable_table) {
        if (variable.token == VAR_NONE)
            return false;
        if (variable.control == ControlKind::slider && !(variable.min < variable.max && variable.step > 0))
            return false;
        if (variable.control == ControlKind::toggle && !(variable.min < variable.max))
            return false;
    }
    return true;
}

} // namespace

/* Each number the modules bind by is its row's: a number slipped in either place fails here. */
static_assert(token_of("TICK18") == VAR_TICK18);
static_assert(token_of("CLOCK_HOUR") == VAR_CLOCK_HOUR);
static_assert(token_of("CLOCK_MINUTE") == VAR_CLOCK_MINUTE);
static_assert(token_of("CLOCK_SECOND") == VAR_CLOCK_SECOND);
static_assert(token_of("ADF_SIGNAL") == VAR_ADF_SIGNAL);
static_assert(token_of("ADF_NEEDLE") == VAR_ADF_NEEDLE);
static_assert(token_of("VOR1_COURSE") == VAR_VOR1_COURSE);
static_assert(token_of("HEADING") == VAR_HEADING);
static_assert(rows_distinct(), "two rows of the variable table share a token or a name");
static_assert(rows_sound(), "a row of the variable table has token 0 or a control without a range");

std::string describe(const Variable& variable)
{
    std::string text = variable.meaning;
    if (*variable.unit)
        text += std::string(", ") + variable.unit;
    return text;
}

const char* control_name(ControlKind kind)
{
    switch (kind) {
    case ControlKind::none: return "none";
    case ControlKind::clock: return "clock";
    case ControlKind::slider: return "slider";
    case ControlKind::toggle: return "toggle";
    }
    return "none";
}

namespace {

std::string number(double value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

} // namespace

std::string table_text()
{
    std::string text;
    for (const Variable& variable : variable_table) {
        text += std::to_string(variable.token) + '\t' + variable.name + '\t' + variable.unit + '\t' +
                number(variable.initial) + '\t' + control_name(variable.control) + '\t' +
                number(variable.min) + '\t' + number(variable.max) + '\t' + number(variable.step) + '\t' +
                variable.label + '\t' + variable.meaning + '\n';
    }
    return text;
}

} // namespace panel

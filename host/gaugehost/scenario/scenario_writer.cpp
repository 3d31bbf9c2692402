/*
 * The scenario writer. A bare word is what the lexer reads up to a blank or a `#`; any other name
 * (empty, or with a blank, a quote, a `#` or a control byte) is written as a text, which the lexer
 * reads back byte for byte.
 */
#include "scenario_writer.h"
#include "scenario_commands.h"
#include "variables.h"

#include <charconv>
#include <cmath>

namespace gaugehost {

std::string scenario_word(const std::string& word)
{
    bool bare = !word.empty();
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ' ' || c == '"' || c == '#')
            bare = false;
    }
    return bare ? word : quote(word);
}

std::string scenario_value(double value)
{
    /* strtod reads every NaN's text as the one quiet NaN. */
    if (std::isnan(value))
        return "nan";
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string scenario_variable(uint32_t token)
{
    if (const panel::Variable* variable = panel::find_variable(token))
        return variable->name;
    return std::to_string(token);
}

std::string scenario_line(const Command& command)
{
    return command_rule(command.kind).write(command);
}

namespace write_line {

std::string load(const Command& command)
{
    std::string line = "load " + scenario_word(command.gauge);
    if (command.placed)
        line.append(" at ").append(std::to_string(command.x)).append(" ").append(std::to_string(command.y));
    return line;
}

/* Window 0 is the one a panel line without a number loads. */
std::string panel(const Command& command)
{
    std::string line = "panel " + scenario_word(command.text);
    if (command.number)
        line.append(" ").append(std::to_string(command.number));
    return line;
}

std::string set(const Command& command)
{
    return "set " + scenario_variable(command.token) + " " + scenario_value(command.value);
}

std::string tick(const Command& command)
{
    return command.count == 1 ? "tick" : "tick " + std::to_string(command.count);
}

std::string click(const Command& command)
{
    return "click " + scenario_word(command.gauge) + " " + std::to_string(command.x) + " " +
           std::to_string(command.y);
}

std::string click_panel(const Command& command)
{
    return "click-panel " + scenario_value(command.panel_x) + " " + scenario_value(command.panel_y);
}

std::string expect(const Command& command)
{
    return "expect " + scenario_word(command.gauge) + " " + quote(command.text);
}

std::string snapshot(const Command& command)
{
    return "snapshot " + scenario_word(command.text);
}

/* No tolerance is the tolerance 0 a line without one reads back as. */
std::string expect_picture(const Command& command)
{
    std::string line = "expect-picture " + scenario_word(command.text);
    if (command.tolerance)
        line.append(" tolerance ").append(std::to_string(command.tolerance));
    return line;
}

std::string bare(const Command& command)
{
    return command_rule(command.kind).name;
}

std::string named(const Command& command)
{
    return std::string(command_rule(command.kind).name) + " " + scenario_word(command.gauge);
}

} // namespace write_line

} // namespace gaugehost

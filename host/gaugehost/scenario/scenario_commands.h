/*
 * The scenario commands, in one table: each command's name, its usage, the arguments it takes and
 * its halves: the reader's, the check of a command built in code, the writer's and the runner's
 * step. The reader's messages (the usage of a line that does not fit, the list of commands after
 * an unknown one) are made from this table, and so is every line the host writes (a recording, a
 * set-up), so a command added here is known everywhere at once and what is written reads back.
 */
#pragma once

#include "scenario.h"
#include "scenario_lexer.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace gaugehost {

class Reader;
class Runner;

struct CommandRule {
    CommandKind kind;
    const char* name;
    const char* usage; /* as "expected USAGE" names it */
    size_t least;      /* arguments after the name, at least and at most */
    size_t most;
    size_t text_at; /* the one argument that is a text in double quotes, from 1; 0 for none */
    /* Bit N set: argument N (a name or a path) may be a bare word or a text in double quotes. */
    unsigned quotable;
    /* Checks the line's arguments (their number and kinds already fit) and fills the command;
     * null when there is nothing more to check. False when the reader refused the line. */
    bool (*read)(Reader& reader, const std::vector<Token>& words, Command& command);
    /* Checks a command built in code against the lines before it, as `read` checks a line's;
     * null when there is nothing to check. False when the reader refused it. */
    bool (*check)(Reader& reader, Command& command);
    /* The command's line, without its newline: what `read` reads back as the same command. */
    std::string (*write)(const Command& command);
    /* Carries the command out; false on a failure of the host, which ends the run. */
    bool (*run)(Runner& runner, const Command& command);
};

std::span<const CommandRule> command_rules();

/* The rule of that name, or null. */
const CommandRule* find_command(const std::string& name);
const CommandRule& command_rule(CommandKind kind);

/* The names in table order, "load, set, ...". */
std::string command_names();

} // namespace gaugehost

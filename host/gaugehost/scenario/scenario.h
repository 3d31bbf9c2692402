/*
 * Scenario files (.panel): one command a line, read and checked whole before anything runs, then
 * run against the real modules on a panel. The reader and the runner are a library so that tests
 * drive them in-process; this header is all a front end needs of them.
 */
#pragma once

#include "panel.h"

#include <cstdint>
#include <functional>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace render {
struct Options;
}

namespace gaugehost {

struct ResolvedWindow;

/* What a line asks for; the command table (scenario_commands.h) gives each its name and rules. */
enum class CommandKind {
    load,
    panel,
    set,
    tick,
    cycle,
    click,
    click_panel,
    kill,
    install,
    reload,
    expect,
    print,
    snapshot,
    expect_picture
};

struct Command {
    CommandKind kind = CommandKind::cycle;
    int line = 0;
    std::string gauge;     /* load, click, kill, install, reload, expect */
    std::string module;    /* load: the module file that holds the gauge */
    PIXPOINT face{ 0, 0 }; /* load: its face's pixels as read from the file; 0 when unreadable */
    bool placed = false;   /* load: `at X Y` given */
    int x = 0;             /* load: panel position; click: pixel on the face */
    int y = 0;
    int number = 0;      /* panel: the window number */
    uint32_t token = 0;  /* set */
    double value = 0.0;  /* set */
    uint32_t count = 1;  /* tick */
    uint32_t repeat = 1; /* cycle, tick, print: the equal lines in a row it stands for, from `line` on */
    std::string text; /* expect: the text expected; snapshot, expect-picture, panel: the file; load: why that
                         module file */
    double panel_x = 0; /* click-panel: the point, design units */
    double panel_y = 0;
    uint32_t tolerance = 0; /* expect-picture: the pixels that may differ */
    /* snapshot, expect-picture: the design area it draws, as the lines before it leave the panel, and whether
     * that is a panel window's (else the bare canvas around the shown gauges) */
    double area_width = 0;
    double area_height = 0;
    bool window_area = false;
    std::shared_ptr<const ResolvedWindow> window; /* panel: the window, resolved when read */
};

/*
 * A scenario's commands, stored compactly so that the largest scenario a reader takes stays within
 * a few times its size: each command in 32 bytes, in blocks (no copy of them all as they grow), its
 * texts in one pool, its gauge names once, and a run of equal cycle, tick or print lines as one
 * command with a count. Loads and panel windows, few in any scenario, are kept whole beside them.
 * Reading a command gives it whole.
 */
class CommandList {
public:
    class const_iterator {
    public:
        using value_type = Command;
        using difference_type = std::ptrdiff_t;
        const_iterator(const CommandList* list, size_t index) : list_(list), index_(index) {}
        Command operator*() const { return (*list_)[index_]; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        const CommandList* list_;
        size_t index_;
    };

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Command operator[](size_t index) const;
    CommandKind kind(size_t index) const;
    /* Adds the command, or counts it into the run of equal lines it follows. */
    void push_back(const Command& command);
    void clear() { *this = CommandList(); }
    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const { return { this, size_ }; }

private:
    struct Stored {
        uint32_t line;
        uint8_t kind;
        uint8_t window_area; /* snapshot, expect-picture */
        uint16_t unused;
        uint32_t a; /* load, panel: index of the whole command; set: token; tick: count; expect-picture:
                       tolerance; else the gauge */
        uint32_t
            b; /* cycle, tick, print: repeat; expect, snapshot, expect-picture: the text's place; click: x */
        uint32_t
            words[4]; /* set: value; click: y; click-panel: the point; snapshot, expect-picture: the area */
    };
    static_assert(sizeof(Stored) == 32, "a command is stored in 32 bytes");
    static constexpr size_t block_size = size_t(1) << 14;

    const Stored& at(size_t index) const { return blocks_[index / block_size][index % block_size]; }
    uint32_t name(const std::string& gauge);
    uint32_t text(const std::string& text);
    std::string text_at(uint32_t place) const;

    std::vector<std::vector<Stored>> blocks_;
    size_t size_ = 0;
    std::string texts_; /* each text its 4-byte length, then its bytes */
    std::vector<std::string> names_;
    std::map<std::string, uint32_t> name_index_;
    std::vector<Command> whole_;
};

struct Scenario {
    std::string file; /* as named on the command line; messages start with it */
    CommandList commands;
    std::vector<std::string> warnings; /* for standard error before the run: "FILE:LINE: warning: ..." */
};

/* Limits on what a line may ask for, so a scenario cannot ask for an unbounded run or panel. */
constexpr uint32_t max_tick_count = 1000000;
constexpr int max_panel_position = 16384;

/* A scenario file larger than this is refused before it is read; a stream is read no further. */
constexpr size_t max_scenario_bytes = size_t(64) << 20;
/* The reader keeps this many messages, then counts the rest: "FILE: and N more errors". */
constexpr size_t max_reported_errors = 20;

/*
 * Reads the scenario at `path` ("-" for standard input) into `text`, refusing one larger than
 * max_scenario_bytes, a folder, or a file that cannot be read; false with "cannot read "FILE": why".
 */
bool read_scenario_file(const std::string& path, std::string& text, std::string& error);

/* The name a scenario's messages start with: the path as given (control bytes shown \xHH), "<stdin>" for "-".
 */
std::string scenario_name(const std::string& path);

/*
 * Reads and checks `text` whole: commands, numbers, variables, the gauges each line names and the
 * module files that hold them (found in `modules_dir`, not loaded). A UTF-8 byte-order mark at the
 * start is passed over. False with one message per bad line, each "FILE:LINE: what is wrong", the
 * first max_reported_errors of them and then one that counts the others.
 */
bool read_scenario(const std::string& file, const std::string& text, const std::string& modules_dir,
                   Scenario& scenario, std::vector<std::string>& errors);

/*
 * Checks `commands`, built in code (a front end's set-up), as read_scenario checks a file's lines,
 * without writing and reading them back: the gauges they name, the module files that hold them,
 * what each line shows. A panel command that holds its window already is not read again. False with
 * read_scenario's messages, each at its command's line.
 */
bool check_scenario(const std::string& file, std::vector<Command> commands, const std::string& modules_dir,
                    Scenario& scenario, std::vector<std::string>& errors);

/*
 * The command's line, without its newline, as read_scenario reads it back: the one writer of lines.
 * A command that stands for a run of equal lines is written as one of them.
 */
std::string scenario_line(const Command& command);
/* A name or path as a line writes it: as it is where a bare word reads back as it, else quoted. */
std::string scenario_word(const std::string& word);
/* A value as a line writes it: the fewest digits that read back as the same double. */
std::string scenario_value(double value);
/* A variable as a line names it: by name where it has one, else by number. */
std::string scenario_variable(uint32_t token);

/*
 * An expectation that did not hold: a text's (its gauge, the texts expected and got) or a
 * picture's (no gauge; `expected` the picture's file, `got` how the drawn one differs, `diff` the
 * picture written to show it).
 */
struct FailedExpectation {
    int line = 0;
    std::string gauge;
    std::string expected;
    std::string got;
    std::string diff;
};

/* A picture an expectation wrote under --update-pictures: its line, its file and why. */
struct WrittenPicture {
    int line = 0;
    std::string file;
    std::string why; /* "it was missing", "it differed in 312 pixels" */
};

/* A run's expectations, counted as it goes. */
struct RunTally {
    int passed = 0;
    int failed = 0;
    std::vector<FailedExpectation> failures;
    std::vector<WrittenPicture> written;
};

/*
 * The file an expect-picture line names, as gaugehost opens it and its messages show it: a
 * relative path is taken from the scenario's folder, an absolute one as it is.
 */
std::string picture_path(const Scenario& scenario, const std::string& file);

/* "FILE:LINE: ..." as a run prints a failed expectation, text or picture. */
std::string failure_line(const std::string& file, const FailedExpectation& failure);

struct RunOptions {
    int scale = 2;                /* snapshot enlargement, whole pixels */
    bool verbose = false;         /* each load says on `err` which module file it loaded */
    bool image_flags = true;      /* pictures drawn with the elements' image flags (Panel::view) */
    bool update_pictures = false; /* an expected picture missing or differing is written anew */
    RunTally* tally = nullptr;    /* filled as the run goes, when given (gaugehost test's host processes) */
    /* Told of each expectation as it is counted, when given: its line, and null when it held. */
    std::function<void(int line, const FailedExpectation* failure)> counted;
    /* Told of each picture written under update_pictures, when given. */
    std::function<void(const WrittenPicture& written)> wrote;
};

/*
 * Runs a checked scenario. Printed lines, failed expectations and the closing "N passed, M failed"
 * go to `out`; a failure of the host itself (a module that does not load, a snapshot that cannot
 * be written) goes to `err` and ends the run. Returns the exit status: 0 when every expectation
 * passed, 1 when one failed, 2 on a host failure.
 */
int run_scenario(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err);

/*
 * The set-up a live panel starts from: the scenario's lines up to its first tick carried out on
 * `panel` as a run carries them out, but for its expectations, prints and snapshots. False with the
 * run's "FILE:LINE: message" when the host fails (a module that does not load).
 */
bool set_up_scenario(const Scenario& scenario, panel::Panel& panel, std::string& error);

/*
 * A recorded session carried out again on `panel`, its ticks too, but for its expectations,
 * prints and snapshots and for everything of the gauges `left_off`: their loads, clicks, kills and
 * installs are passed over, and a panel window's are taken off the panel as it loads. False with
 * the run's "FILE:LINE: message" when the host fails.
 */
bool replay_scenario(const Scenario& scenario, panel::Panel& panel, const std::vector<std::string>& left_off,
                     std::string& error);

/*
 * How a snapshot draws the panel at `scale`: a panel file's window is drawn at that many pixels a
 * design unit, texts at their scaled size; the bare canvas of loaded gauges is drawn at its pixels
 * and enlarged, each pixel a block.
 */
render::Options snapshot_options(const panel::Panel& panel, int scale);

/* A display text as scenarios write it: in double quotes, with \" \\ and \xHH escapes. */
using panel::quote;

} // namespace gaugehost

/*
 * The scenario runner: a checked scenario carried out on a panel, line by line. What a load, a
 * tick, a cycle and a click do is the panel's; the runner turns lines into calls on it, counts the
 * expectations and prints.
 */
#include "scenario_runner.h"
#include "files.h"
#include "module_files.h"
#include "panel_window.h"
#include "picture.h"
#include "render.h"
#include "scenario_commands.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

namespace gaugehost {

class Runner {
public:
    Runner(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err,
           panel::Panel& panel)
        : scenario_(scenario), options_(options), out_(out), err_(err), panel_(panel)
    {
    }

    int run()
    {
        panel_.host().clear_vars();
        /* A standard output that fails (a full disk) ends the run; main says so. */
        for (const Command& command : scenario_.commands) {
            const bool ran = command_rule(command.kind).run(*this, command);
            /* A host operation a module called that failed ends the run as a fault in module code does. */
            if (const std::string failure = panel_.host().take_failure(); !failure.empty()) {
                err_ << "gaugehost: " << failure << "\n";
                return panel::fault_status;
            }
            if (!ran || !out_)
                return 2;
        }
        out_ << passed_ << " passed, " << failed_ << " failed\n";
        return failed_ ? 1 : 0;
    }

    panel::Panel& panel() { return panel_; }
    const RunOptions& options() const { return options_; }
    std::ostream& out() { return out_; }

    /* The panel's index of a gauge the reader let the line name, so one loaded by then. */
    size_t gauge(const std::string& name) const
    {
        const int index = panel_.find(name);
        if (index < 0)
            std::abort();
        return size_t(index);
    }

    /* Ends the run with a message on the error stream; always false. */
    bool host_failure(const Command& command, const std::string& message)
    {
        err_ << scenario_.file << ":" << command.line << ": " << message << "\n";
        return false;
    }

    /* A line on the error stream that does not end the run. */
    void note(const Command& command, const std::string& message)
    {
        err_ << scenario_.file << ":" << command.line << ": " << message << "\n";
    }

    const Scenario& scenario() const { return scenario_; }

    /* A picture's expectation: null when it held. */
    void picture_expectation(const Command& command, const FailedExpectation* failure)
    {
        RunTally* tally = options_.tally;
        if (!failure) {
            ++passed_;
            if (tally)
                ++tally->passed;
            if (options_.counted)
                options_.counted(command.line, nullptr);
            return;
        }
        ++failed_;
        if (tally) {
            ++tally->failed;
            tally->failures.push_back(*failure);
        }
        if (options_.counted)
            options_.counted(command.line, failure);
        out_ << failure_line(scenario_.file, *failure) << "\n";
    }

    /* A picture written under --update-pictures, said on the output. */
    void wrote(const WrittenPicture& written)
    {
        if (options_.tally)
            options_.tally->written.push_back(written);
        if (options_.wrote)
            options_.wrote(written);
        out_ << scenario_.file << ":" << written.line << ": wrote " << quote(written.file) << " ("
             << written.why << ")\n";
    }

    void expectation(const Command& command, const std::string& actual)
    {
        RunTally* tally = options_.tally;
        if (actual == command.text) {
            ++passed_;
            if (tally)
                ++tally->passed;
            if (options_.counted)
                options_.counted(command.line, nullptr);
            return;
        }
        ++failed_;
        const FailedExpectation failure{
            .line = command.line, .gauge = command.gauge, .expected = command.text, .got = actual
        };
        if (tally) {
            ++tally->failed;
            tally->failures.push_back(failure);
        }
        if (options_.counted)
            options_.counted(command.line, &failure);
        out_ << failure_line(scenario_.file, failure) << "\n";
    }

private:
    const Scenario& scenario_;
    const RunOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    panel::Panel& panel_;
    int passed_ = 0;
    int failed_ = 0;
};

namespace run_command {

bool load(Runner& runner, const Command& command)
{
    const panel::Place place{ .at = command.placed, .x = double(command.x), .y = double(command.y) };
    std::string error;
    const int index = runner.panel().load(command.module, command.gauge, place, error);
    if (index == panel::Panel::other_gauge)
        return runner.host_failure(command, error);
    if (index < 0)
        return runner.host_failure(command, "cannot load gauge " + quote(command.gauge) + ": " + error);
    if (runner.options().verbose)
        runner.note(command, "gauge " + quote(command.gauge) + " loaded from " + quote(command.module) +
                                 (command.text.empty() ? "" : " (" + command.text + ")"));
    return true;
}

bool panel(Runner& runner, const Command& command)
{
    std::string error;
    if (!load_window(*command.window, runner.panel(), error))
        return runner.host_failure(command, "cannot load panel " + quote(command.text) + ": " + error);
    return true;
}

bool set(Runner& runner, const Command& command)
{
    runner.panel().host().set_var(command.token, command.value);
    return true;
}

/* A run of equal lines, each carried out in turn. */
bool tick(Runner& runner, const Command& command)
{
    for (uint32_t i = 0; i < command.repeat; ++i)
        runner.panel().tick(command.count);
    return true;
}

bool cycle(Runner& runner, const Command& command)
{
    for (uint32_t i = 0; i < command.repeat; ++i)
        runner.panel().cycle();
    return true;
}

bool click(Runner& runner, const Command& command)
{
    runner.panel().click_face(runner.gauge(command.gauge), command.x, command.y);
    return true;
}

bool click_panel(Runner& runner, const Command& command)
{
    runner.panel().click(command.panel_x, command.panel_y);
    return true;
}

bool kill(Runner& runner, const Command& command)
{
    runner.panel().kill(runner.gauge(command.gauge));
    return true;
}

bool install(Runner& runner, const Command& command)
{
    runner.panel().install(runner.gauge(command.gauge));
    return true;
}

/* The face is checked again, as the reader checks a load's: one gone since would show an empty gauge. */
bool reload(Runner& runner, const Command& command)
{
    const size_t index = runner.gauge(command.gauge);
    std::string error;
    ModuleFile file;
    if (const auto& module = runner.panel().gauge(index).module;
        module && read_module_file(module->path(), file, error, true))
        if (const std::string face = face_problem(file); !face.empty())
            return runner.host_failure(command, quote(command.gauge) + ": " + face);
    if (!runner.panel().reload(index, error))
        return runner.host_failure(command, "cannot reload gauge " + quote(command.gauge) + ": " + error);
    return true;
}

bool expect(Runner& runner, const Command& command)
{
    runner.expectation(command, runner.panel().text(runner.gauge(command.gauge)));
    return true;
}

bool print(Runner& runner, const Command& command)
{
    const panel::Panel& panel = runner.panel();
    for (uint32_t line = 0; line < command.repeat && runner.out(); ++line)
        for (size_t i = 0; i < panel.size(); ++i)
            if (panel.gauge(i).shown)
                runner.out() << hosttext::shown_name(panel.gauge(i).name) << " " << quote(panel.text(i))
                             << "\n";
    return true;
}

namespace {

/* The panel now, as a snapshot draws it and an expected picture is compared with it. */
bool draw_snapshot(Runner& runner, render::Image& image, std::string& error)
{
    render::View view;
    runner.panel().view(view);
    return render::draw(view, snapshot_options(runner.panel(), runner.options().scale), image, error);
}

/* Written whole or not at all; the folder is made once there is a picture to write. */
bool write_picture(const std::string& path, const render::Image& image, std::string& error)
{
    std::vector<uint8_t> png;
    if (!render::encode_png(image, png, error))
        return false;
    const std::filesystem::path file = platform::file_path(path);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (!platform::replace_file(file, png, error)) {
        error = "cannot write " + quote(path) + ": " + error;
        return false;
    }
    return true;
}

/* "FILE.png" with another ending: "FILE.diff.png". */
std::string beside(const std::string& png, const char* ending)
{
    return png.substr(0, png.size() - 4) + ending;
}

std::string box_text(const render::Rect& box)
{
    return std::to_string(box.left) + "," + std::to_string(box.top) + " to " + std::to_string(box.right - 1) +
           "," + std::to_string(box.bottom - 1);
}

} // namespace

/* The folder is made once the picture is drawn, so that a snapshot that fails leaves none. */
bool snapshot(Runner& runner, const Command& command)
{
    render::Image image;
    std::vector<uint8_t> png;
    std::string error;
    if (!draw_snapshot(runner, image, error) || !render::encode_png(image, png, error))
        return runner.host_failure(command, "snapshot " + quote(command.text) + ": " + error);
    const std::filesystem::path file = platform::file_path(command.text);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    if (!platform::replace_file(file, png, error))
        return runner.host_failure(command,
                                   "snapshot " + quote(command.text) + ": cannot write the file: " + error);
    return true;
}

/*
 * The texts are compared only against a picture whose texts this build's rasteriser drew; one from
 * the other build (or one that does not say) is compared outside the text boxes. A failure leaves
 * the drawn picture and the picture of the differences beside the expected one.
 */
bool expect_picture(Runner& runner, const Command& command)
{
    const std::string path = picture_path(runner.scenario(), command.text);
    render::Image image;
    std::string error;
    if (!draw_snapshot(runner, image, error))
        return runner.host_failure(command, "expect-picture " + quote(path) + ": " + error);
    const bool update = runner.options().update_pictures;
    const std::string actual = beside(path, ".actual.png"), diff = beside(path, ".diff.png");
    std::string bytes, why;
    std::error_code ec;
    if (!std::filesystem::exists(platform::file_path(path), ec)) {
        if (update) {
            if (!write_picture(path, image, error))
                return runner.host_failure(command, "expect-picture: " + error);
            runner.wrote({ .line = command.line, .file = path, .why = "it was missing" });
            runner.picture_expectation(command, nullptr);
            return true;
        }
        if (!write_picture(actual, image, error))
            return runner.host_failure(command, "expect-picture: " + error);
        const FailedExpectation failure{ .line = command.line,
                                         .expected = path,
                                         .got =
                                             "no picture " + quote(path) +
                                             " to compare with (gaugehost test --update-pictures writes it)",
                                         .diff = actual };
        runner.picture_expectation(command, &failure);
        return true;
    }
    /* A golden is a picture gaugehost draws, so the largest one drawn bounds the file. */
    constexpr size_t most_bytes = size_t(256) << 20;
    render::ReadPicture golden;
    if (platform::read_bounded(path, most_bytes, bytes, why) != platform::ReadResult::read)
        return runner.host_failure(command, "expect-picture " + quote(path) + " cannot be read" +
                                                (why.empty() ? "" : ": " + why));
    if (!render::read_png({ reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() }, golden, error))
        return runner.host_failure(command, "expect-picture " + quote(path) + ": " + error);
    const bool texts = golden.texts_by == render::text_rasteriser();
    render::Difference difference;
    render::compare(image, golden.image, texts ? std::vector<render::Rect>() : image.text_boxes, difference);
    if (difference.pixels <= int64_t(command.tolerance)) {
        runner.picture_expectation(command, nullptr);
        return true;
    }
    const std::string count =
        std::to_string(difference.pixels) + " pixel" + (difference.pixels == 1 ? "" : "s");
    if (update) {
        if (!write_picture(path, image, error))
            return runner.host_failure(command, "expect-picture: " + error);
        runner.wrote({ .line = command.line, .file = path, .why = "it differed in " + count });
        runner.picture_expectation(command, nullptr);
        return true;
    }
    if (!write_picture(actual, image, error) || !write_picture(diff, difference.diff, error))
        return runner.host_failure(command, "expect-picture: " + error);
    std::string got = "picture differs in " + count + (texts ? "" : " outside the text boxes") + " (box " +
                      box_text(difference.box) + ")";
    if (image.width != golden.image.width || image.height != golden.image.height)
        got += "; it is " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels, " +
               quote(path) + " " + std::to_string(golden.image.width) + " x " +
               std::to_string(golden.image.height);
    const FailedExpectation failure{ .line = command.line, .expected = path, .got = got, .diff = diff };
    runner.picture_expectation(command, &failure);
    return true;
}

} // namespace run_command

bool set_up_scenario(const Scenario& scenario, panel::Panel& panel, std::string& error)
{
    std::ostringstream out, err;
    const RunOptions options;
    Runner runner(scenario, options, out, err, panel);
    panel.host().clear_vars();
    for (const Command& command : scenario.commands) {
        if (command.kind == CommandKind::tick)
            break;
        if (command.kind == CommandKind::expect || command.kind == CommandKind::print ||
            command.kind == CommandKind::snapshot || command.kind == CommandKind::expect_picture)
            continue;
        if (!command_rule(command.kind).run(runner, command)) {
            error = err.str();
            while (!error.empty() && error.back() == '\n')
                error.pop_back();
            return false;
        }
    }
    return true;
}

bool replay_scenario(const Scenario& scenario, panel::Panel& panel, const std::vector<std::string>& left_off,
                     std::string& error)
{
    std::ostringstream out, err;
    const RunOptions options;
    Runner runner(scenario, options, out, err, panel);
    panel.host().clear_vars();
    auto left = [&](const std::string& gauge) {
        return std::find(left_off.begin(), left_off.end(), gauge) != left_off.end();
    };
    for (const Command& command : scenario.commands) {
        if (command.kind == CommandKind::expect || command.kind == CommandKind::print ||
            command.kind == CommandKind::snapshot)
            continue;
        /* Nothing of a gauge left off runs: not its load, nor anything done to it after. */
        if (command.kind != CommandKind::panel && !command.gauge.empty() && left(command.gauge))
            continue;
        if (!command_rule(command.kind).run(runner, command)) {
            error = err.str();
            while (!error.empty() && error.back() == '\n')
                error.pop_back();
            return false;
        }
        if (command.kind == CommandKind::panel)
            for (size_t i = 0; i < panel.size(); ++i)
                if (left(panel.gauge(i).name))
                    panel.kill(i);
    }
    return true;
}

namespace {

render::Options options_for(bool window, int scale)
{
    if (window)
        return { .scale = double(scale), .enlarge = 1 };
    return { .scale = 1, .enlarge = scale };
}

/*
 * "snapshot would be W x H pixels, more than ...; try --scale S" when the design area cannot be
 * drawn at `scale`, naming the largest scale at which it can; empty when it can.
 */
std::string too_large(double width, double height, bool window, int scale)
{
    const render::PictureSize size = render::picture_size(width, height, options_for(window, scale));
    if (size.fits)
        return "";
    char pixels[64];
    std::snprintf(pixels, sizeof pixels, "%.0f x %.0f", size.width, size.height);
    std::string message = "snapshot would be " + std::string(pixels) + " pixels, more than ";
    if (size.width > render::max_side || size.height > render::max_side)
        message += "the limit of " + std::to_string(render::max_side) + " pixels a side";
    else
        message += "the " + std::to_string(render::max_pixels >> 20) + "-megapixel limit";
    int fits = scale - 1;
    while (fits >= 1 && !render::picture_size(width, height, options_for(window, fits)).fits)
        --fits;
    return message +
           (fits >= 1 ? "; try --scale " + std::to_string(fits) : "; it is too large at any --scale");
}

/*
 * Every snapshot's size, from the area the reader found it draws, checked before the run starts: a
 * run that would fail at a snapshot does not start.
 */
bool snapshots_fit(const Scenario& scenario, int scale, std::ostream& err)
{
    for (size_t i = 0; i < scenario.commands.size(); ++i) {
        if (scenario.commands.kind(i) != CommandKind::snapshot &&
            scenario.commands.kind(i) != CommandKind::expect_picture)
            continue;
        const Command command = scenario.commands[i];
        if (const std::string message =
                too_large(command.area_width, command.area_height, command.window_area, scale);
            !message.empty()) {
            err << scenario.file << ":" << command.line << ": " << message << "\n";
            return false;
        }
    }
    return true;
}

} // namespace

std::string failure_line(const std::string& file, const FailedExpectation& failure)
{
    const std::string at = file + ":" + std::to_string(failure.line) + ": ";
    if (!failure.diff.empty())
        return at + failure.got + "; see " + hosttext::shown_name(failure.diff);
    return at + hosttext::shown_name(failure.gauge) + ": expected " + quote(failure.expected) + ", got " +
           quote(failure.got);
}

render::Options snapshot_options(const panel::Panel& panel, int scale)
{
    return options_for(panel.window().width > 0, scale);
}

int run_scenario(const Scenario& scenario, const RunOptions& options, std::ostream& out, std::ostream& err)
{
    /* Nothing reads the record of calls here, and a long run must not grow it. */
    const panel::RecordingScope recording(false);
    if (!snapshots_fit(scenario, options.scale, err))
        return 2;
    panel::Panel panel;
    panel.set_image_flags(options.image_flags);
    Runner runner(scenario, options, out, err, panel);
    return runner.run();
}

} // namespace gaugehost

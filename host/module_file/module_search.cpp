/*
 * The search policy of a load: a gauge's name first (the file whose Linkage names it; of several,
 * the one named after its module), then a module's own name, then the file the naming rule gives.
 */
#include "module_search.h"
#include "gauge_registry.h"
#include "module_files.h"
#include "module_walk.h"
#include "text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace gaugehost {

std::string module_for_gauge_name(const std::string& gauge)
{
    for (const gauges::Registered& registered : gauges::registry)
        if (registered.shipped && gauge == registered.gauge)
            return registered.module;
    return gauge;
}

namespace {

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/* What a look through the modules folder learnt of each module file of this platform's kind. */
struct Listed {
    std::string file;  /* its name in the folder */
    std::string gauge; /* the gauge its Linkage names first; empty when unreadable */
    std::string why;   /* why it is not taken for a module; empty when it is */
    bool too_large = false;
};

/* A modules folder's file names as last listed, with the run and the folder's time of change then. */
struct Listing {
    uint64_t run = 0;
    std::filesystem::file_time_type time{};
    std::vector<std::string> files; /* of this platform's kind, in name order */
};

/*
 * The module files of `dir` in name order. The names are listed again in a new run or when the
 * folder changed (a file added, removed or renamed changes its time); a file's walk is its own,
 * kept while it is unchanged.
 */
const std::vector<std::string>& module_file_names(const std::string& dir)
{
    namespace fs = std::filesystem;
    static std::map<std::string, Listing> listings;
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(fs::path(dir), ec);
    if (ec) {
        /* No folder to list: nothing kept, so one made later is listed. */
        listings.erase(dir);
        static const std::vector<std::string> none;
        return none;
    }
    const uint64_t run = panel::module_walk_run();
    if (const auto kept = listings.find(dir);
        kept != listings.end() && kept->second.run == run && kept->second.time == time)
        return kept->second.files;
    const std::string suffix = panel::module_file_name("");
    Listing& listing = listings[dir];
    listing = { .run = run, .time = time };
    for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (ends_with(file, suffix) && it->is_regular_file(ec))
            listing.files.push_back(file);
    }
    std::sort(listing.files.begin(), listing.files.end());
    return listing.files;
}

/* The folder's module files in name order, each read no further than its headers and gauge name. */
std::vector<Listed> list_modules(const std::string& dir)
{
    std::vector<Listed> files;
    for (const std::string& name : module_file_names(dir)) {
        Listed listed{ .file = name };
        const std::string path = join_path(dir, name);
        const std::shared_ptr<const panel::WalkedModule> walked = panel::walk_module_file(path);
        if (!walked->opened) {
            listed.why = walked->open_error;
            listed.too_large = walked->too_large;
        } else if (!walked->checked) {
            listed.why = walked->check_error;
        } else {
            if (walked->named)
                listed.gauge = walked->names.front();
            /* Refused here in the words the host would refuse it in once loaded. */
            if (const std::string refusal = walked->refusal(); !refusal.empty())
                listed.why = hosttext::quote(path) + ": " + refusal;
        }
        files.push_back(std::move(listed));
    }
    return files;
}

/* The holders of `gauge`: the file named after its module wins, else the first in name order. */
void choose(const std::string& dir, const std::string& gauge, const std::vector<Listed>& files,
            FoundModule& found)
{
    const std::string named = panel::module_file_name(module_for_gauge_name(gauge));
    std::vector<std::string> holders;
    for (const Listed& listed : files)
        if (listed.why.empty() && listed.gauge == gauge)
            holders.push_back(listed.file);
    if (holders.empty())
        return;
    auto winner = std::find(holders.begin(), holders.end(), named);
    found.how = holders.size() == 1 ? "the one module file in the folder that holds the gauge"
                : winner != holders.end()
                    ? "named after its module, of " + std::to_string(holders.size()) +
                          " files in the folder that hold the gauge"
                    : "the first in name order of " + std::to_string(holders.size()) +
                          " files in the folder that hold the gauge, none named after its module";
    if (winner == holders.end())
        winner = holders.begin();
    found.path = join_path(dir, *winner);
    found.gauge = gauge;
    for (const std::string& holder : holders)
        if (holder != *winner)
            found.others.push_back(join_path(dir, holder));
}

/* Notes for files the look skipped that a user would take for the module: too large, or named as it. */
void note_skipped(const std::string& dir, const std::string& named, const std::vector<Listed>& files,
                  FoundModule& found)
{
    for (const Listed& listed : files) {
        const std::string path = join_path(dir, listed.file);
        if (listed.why.empty() || path == found.path)
            continue;
        if (listed.too_large)
            found.notes.push_back("skipping " + hosttext::quote(path) + ": " + listed.why);
        else if (listed.file == named && !found.path.empty())
            found.notes.push_back(listed.why + "; skipped for another file that holds the gauge");
        else if (found.path.empty())
            found.notes.push_back(listed.why + "; skipped, so not looked in for the gauge");
    }
}

/*
 * Names that differ from `name` only in case, for a message about one that is not there. Of the
 * files that hold such a gauge, the one a load would take is named: the file named after its module.
 */
void case_hint(const std::string& name, const std::vector<Listed>& files, FoundModule& found)
{
    const std::string suffix = panel::module_file_name("");
    std::vector<const Listed*> order;
    for (const Listed& listed : files)
        if (!listed.gauge.empty() &&
            listed.file == panel::module_file_name(module_for_gauge_name(listed.gauge)))
            order.push_back(&listed);
    for (const Listed& listed : files)
        order.push_back(&listed);
    for (const Listed* each : order) {
        const Listed& listed = *each;
        const std::string module = listed.file.substr(0, listed.file.size() - suffix.size());
        const std::string nears[] = { listed.gauge, module };
        for (size_t i = 0; i < 2; ++i)
            if (!nears[i].empty() && nears[i] != name && hosttext::lower(nears[i]) == hosttext::lower(name)) {
                found.hint = "names are case-sensitive: " + hosttext::quote(listed.file) +
                             (i == 0 ? " holds gauge " : " is module ") + hosttext::quote(nears[i]);
                return;
            }
    }
}

} // namespace

FoundModule locate_module(const std::string& dir, const std::string& name, bool gauge_only)
{
    FoundModule found;
    const std::vector<Listed> files = list_modules(dir);
    auto listed = [&](const std::string& file) -> const Listed* {
        for (const Listed& entry : files)
            if (entry.file == file)
                return &entry;
        return nullptr;
    };
    if (const size_t bang = name.find('!'); bang != std::string::npos && !gauge_only) {
        /* MODULE!GAUGE, as a panel file writes it: that module's file, which must hold that gauge. */
        const std::string file = panel::module_file_name(name.substr(0, bang));
        found.gauge = name.substr(bang + 1);
        if (const Listed* entry = listed(file)) {
            found.path = join_path(dir, file);
            found.how = "named by its module";
            if (!entry->why.empty())
                found.error = entry->why;
            else if (!entry->gauge.empty() && entry->gauge != found.gauge)
                found.error = hosttext::quote(found.path) + " holds gauge " + hosttext::quote(entry->gauge) +
                              ", not " + hosttext::quote(found.gauge);
        } else {
            case_hint(name.substr(0, bang), files, found);
        }
        note_skipped(dir, file, files, found);
        return found;
    }
    const std::string named = panel::module_file_name(module_for_gauge_name(name));
    choose(dir, name, files, found);
    if (found.path.empty() && !gauge_only) {
        /* A module's own name: that file, whatever gauge it holds. */
        if (const Listed* entry = listed(panel::module_file_name(name)); entry && entry->why.empty()) {
            found.path = join_path(dir, entry->file);
            found.gauge = entry->gauge;
            found.how = "the module of that name";
        }
    }
    if (found.path.empty()) {
        /* A file that cannot be followed may still be the module asked for; loading it tells why not. */
        const Listed* entry = listed(named);
        if (entry && (!entry->why.empty() || entry->gauge.empty())) {
            found.path = join_path(dir, named);
            found.gauge = name;
            found.how = "the file the naming rule gives";
            found.error = entry->why;
        }
    }
    note_skipped(dir, named, files, found);
    if (found.path.empty())
        case_hint(name, files, found);
    return found;
}

std::string find_module(const std::string& dir, const std::string& gauge)
{
    return locate_module(dir, gauge, true).path;
}

std::string find_gauge_or_module(const std::string& dir, const std::string& name)
{
    return locate_module(dir, name, false).path;
}

namespace {

/* The longest part of a name a message shows; a line of megabytes is not echoed whole. */
constexpr size_t max_shown_name = 64;

std::string shown_name(const std::string& name)
{
    if (name.size() <= max_shown_name)
        return hosttext::quote(name);
    return hosttext::quote(name.substr(0, max_shown_name)) + "... (" + std::to_string(name.size()) +
           " bytes)";
}

} // namespace

std::string load_name_refusal(const std::string& name)
{
    /* The naming rule makes a file name of the gauge name, which must stay in the modules folder. */
    if (name.find_first_of("/\\:") != std::string::npos)
        return "bad gauge name " + shown_name(name) + ": a gauge name has no / \\ or :";
    if (const size_t bang = name.find('!'); bang != std::string::npos && bang + 1 == name.size())
        return "no gauge name after the \"!\" of " + shown_name(name) +
               ": MODULE!GAUGE names the module's file and the gauge it holds";
    return "";
}

std::string not_found_refusal(const std::string& dir, const std::string& name, const FoundModule& found)
{
    if (!found.path.empty())
        return "";
    const std::string hint = found.hint.empty() ? "" : "; " + found.hint;
    if (!std::filesystem::is_directory(std::filesystem::path(dir)))
        return "no module for gauge " + shown_name(name) + ": the modules folder " + hosttext::quote(dir) +
               " does not exist";
    if (name.find('!') != std::string::npos)
        return "no module file " + hosttext::quote(panel::module_file_name(name.substr(0, name.find('!')))) +
               " in " + hosttext::quote(dir) + " for " + shown_name(name) + hint;
    return "no module for gauge " + shown_name(name) + " in " + hosttext::quote(dir) + " (looked for " +
           shown_name(panel::module_file_name(module_for_gauge_name(name))) +
           " and for a module whose Linkage names the gauge)" + hint;
}

} // namespace gaugehost

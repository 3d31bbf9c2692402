/*
 * A panel file written back: only over the file the edit was made from, with the file replaced
 * kept as a backup, and through a new file renamed over the old one so that no moment leaves
 * half a file. A unified diff shows what a write would change.
 */
#include "files.h"
#include "panel_edit.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

namespace gaugehost {

namespace {

std::span<const uint8_t> as_bytes(std::string_view text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

/* Backups are .bak, .bak2, ... up to this; past it the folder wants tidying, not another. */
constexpr int max_backups = 999;

/* PATH.bak, PATH.bak2, PATH.bak3, ...: the first name no file has. */
bool write_backup(const std::filesystem::path& file, std::string_view bytes, std::filesystem::path& backup,
                  std::string& why)
{
    for (int number = 1; number <= max_backups; ++number) {
        std::filesystem::path name = file;
        name += number == 1 ? ".bak" : ".bak" + std::to_string(number);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(name, ec)))
            continue;
        /* A name taken between the look and the write is refused by the write, never written over. */
        if (platform::write_new_file(name, as_bytes(bytes), why, true)) {
            backup = name;
            return true;
        }
        if (std::filesystem::exists(std::filesystem::symlink_status(name, ec)))
            continue;
        return false;
    }
    why = std::to_string(max_backups) + " backups are there already; move some away";
    return false;
}

} // namespace

std::string write_panel_file(const std::string& path, std::string_view bytes, const WriteOptions& options,
                             std::string* backup)
{
    if (backup)
        backup->clear();
    const std::filesystem::path file = platform::file_path(path);
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
    std::string why;
    PanelText now;
    if (options.expected_hash.empty() && exists)
        return "it exists already, and was not read for this edit; nothing written";
    if (!options.expected_hash.empty()) {
        if (!exists)
            return "it is no longer there (moved or deleted since it was read); nothing written";
        if (!read_panel_text(path, now, why))
            return "cannot read it again to see that it is unchanged: " + why;
        if (now.hash != options.expected_hash)
            return "it changed on disk since it was read (another program wrote it); nothing written, so "
                   "that "
                   "change is kept: read the file again and redo the edit";
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (std::string refused = platform::folder_refusal(folder); !refused.empty())
        return "cannot write in its folder: " + refused;
    if (exists && (std::filesystem::status(file, ec).permissions() & std::filesystem::perms::owner_write) ==
                      std::filesystem::perms::none)
        return "it is read-only";
    std::filesystem::path kept;
    if (exists && options.backup && !write_backup(file, now.bytes, kept, why))
        return "cannot keep a backup of it, so nothing is written: " + why;
    if (!platform::replace_file(file, as_bytes(bytes), why, true)) {
        if (!kept.empty())
            std::filesystem::remove(kept, ec);
        return why;
    }
    if (backup && !kept.empty())
        *backup = kept.string();
    return "";
}

namespace {

/* A file's lines as the reader counts them, each with its ending, so that a changed ending shows. */
std::vector<std::string_view> diff_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const size_t next = end == text.size() ? end : text.substr(end, 2) == "\r\n" ? end + 2 : end + 1;
        lines.push_back(text.substr(0, next));
        text.remove_prefix(next);
    }
    return lines;
}

/*
 * A line as diff -u writes it: CRLF and LF as they are, so that patch applies the diff to the file,
 * CR alone as LF, and a last line without an ending marked so.
 */
void append_line(std::string& out, char kind, std::string_view line)
{
    out += kind;
    if (line.ends_with('\n')) {
        out.append(line);
    } else if (line.ends_with('\r')) {
        out.append(line.substr(0, line.size() - 1)).append("\n");
    } else {
        out.append(line).append("\n\\ No newline at end of file\n");
    }
}

std::string range(size_t start, size_t count)
{
    /* An empty range names the line before it, as diff -u does. */
    std::string text = std::to_string(count == 0 ? start : start + 1);
    if (count != 1)
        text.append(",").append(std::to_string(count));
    return text;
}

} // namespace

std::string unified_diff(std::string_view before, std::string_view after, const std::string& old_name,
                         const std::string& new_name)
{
    const std::vector<std::string_view> a = diff_lines(before), b = diff_lines(after);
    /* An edit changes a few lines in one place or a few: what is the same at both ends is set aside,
     * and the middle is compared line by line, or taken whole where it is too long to compare. */
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const size_t n = a.size() - head - tail, m = b.size() - head - tail;
    /* Each line of both: ' ' the same, '-' only before, '+' only after; with its index. */
    struct Step {
        char kind;
        size_t a, b;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < head; ++i)
        steps.push_back({ ' ', i, i });
    if (n * m <= size_t(4) << 20) {
        std::vector<uint32_t> common((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t& { return common[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                at(i, j) =
                    a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                steps.push_back({ ' ', head + i++, head + j++ });
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                steps.push_back({ '-', head + i++, head + j });
            } else {
                steps.push_back({ '+', head + i, head + j++ });
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            steps.push_back({ '-', head + i, head });
        for (size_t j = 0; j < m; ++j)
            steps.push_back({ '+', head + n, head + j });
    }
    for (size_t i = 0; i < tail; ++i)
        steps.push_back({ ' ', head + n + i, head + m + i });
    std::string out;
    constexpr size_t context = 3;
    for (size_t k = 0; k < steps.size();) {
        if (steps[k].kind == ' ') {
            ++k;
            continue;
        }
        /* A hunk: from three lines before a change to three after the last change near it. */
        const size_t first = k >= context ? k - context : 0;
        size_t last = k;
        for (size_t scan = k; scan < steps.size() && scan <= last + 2 * context; ++scan)
            if (steps[scan].kind != ' ')
                last = scan;
        const size_t end = std::min(steps.size(), last + context + 1);
        size_t old_count = 0, new_count = 0;
        for (size_t s = first; s < end; ++s) {
            old_count += steps[s].kind != '+';
            new_count += steps[s].kind != '-';
        }
        if (out.empty())
            out = "--- " + old_name + "\n+++ " + new_name + "\n";
        out += "@@ -" + range(steps[first].a, old_count) + " +" + range(steps[first].b, new_count) + " @@\n";
        for (size_t s = first; s < end; ++s) {
            const Step& step = steps[s];
            append_line(out, step.kind, step.kind == '+' ? b[step.b] : a[step.a]);
        }
        k = end;
    }
    return out;
}

} // namespace gaugehost

/*
 * Edits of a panel file that keep the file as its author wrote it. The file is held as its bytes
 * and a list of line spans; an edit rewrites the span of the one gauge line it is about (or adds
 * one), and every other byte stays: comments, blank lines, key order and letter case, unknown
 * sections, the byte-order mark, each line's own ending (CRLF, LF or CR), trailing blanks and a
 * gauge's parameter after its fifth field. Lines are counted as the reader counts them.
 *
 * The edits are text in, text out: they open no file. write_panel_file puts the result on disk
 * through a new file renamed over the old one, with a backup, and only when the file on disk is
 * still the one the edit was made from. Plain functions, safe from any thread on distinct files.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gaugehost {

/* A panel file as read: its bytes, and their content hash for telling a later change on disk. */
struct PanelText {
    std::string bytes;
    std::string hash; /* content_hash(bytes) */
};

/* A hash of a file's bytes, 16 hex digits; equal bytes, equal hash, and any change shows. */
std::string content_hash(std::string_view bytes);

/* Reads the panel file at `path` (bounded as the reader bounds it); false with the reason in `why`. */
bool read_panel_text(const std::string& path, PanelText& text, std::string& why);

/* The section an edit is made in: [WindowNN], or [VCockpitNN] for a virtual cockpit's gauges. */
struct EditSection {
    bool vcockpit = false; /* [VCockpitNN] rather than [WindowNN] */
    int number = 0;        /* NN */
};

/* "[Window03]", "[VCockpit01]": a section as messages name it. */
std::string section_name(EditSection section);

/* Where and how large a gauge is drawn, in design units, as a gauge line writes it. */
struct GaugeBox {
    int x = 0, y = 0; /* top left; negative where the gauge overhangs the edge */
    int width = 0;    /* 0: not written, the face's own size */
    int height = 0;   /* 0: not written, the face's proportions kept (needs a width) */
};

/* One line an edit changed, added or removed. Texts are without their line ending. */
struct LineChange {
    enum class Kind { changed, added, removed };
    Kind kind = Kind::changed;
    int line = 0;       /* 1 is the first: in the new file, or for a removed line in the old one */
    std::string before; /* empty for an added line */
    std::string after;  /* empty for a removed line */
};

/* What an edit gives: the whole new file, and what it changed. */
struct EditResult {
    std::string bytes;               /* the file after the edit */
    int gauge = 0;                   /* the gauge line's number: the new one for place */
    std::vector<LineChange> changes; /* one for place, move, change and remove; any for renumber */
};

/*
 * Adds a gauge line for `name` (MODULE!GAUGE, or MODULE alone for its first gauge) at `box`, after
 * the section's last gauge line, numbered with the first number the simulator would read next (the
 * first gap from gauge00), written in that last line's style (key case, blanks around = and after
 * commas) and with its line ending. A section without gauge lines gets one after its last line.
 */
bool edit_place(std::string_view bytes, EditSection section, std::string_view name, GaugeBox box,
                EditResult& result, std::string& why);

/*
 * Moves gaugeNN to box.x, box.y. With `resize`, the width and height are written too (0 leaves
 * a field out, or empty before a parameter); without, they stay as written.
 */
bool edit_move(std::string_view bytes, EditSection section, int gauge, GaugeBox box, bool resize,
               EditResult& result, std::string& why);

/* Makes gaugeNN show `name` (MODULE!GAUGE) instead; the rest of its line stays. */
bool edit_change(std::string_view bytes, EditSection section, int gauge, std::string_view name,
                 EditResult& result, std::string& why);

/* Removes gaugeNN's line, ending and all. */
bool edit_remove(std::string_view bytes, EditSection section, int gauge, EditResult& result,
                 std::string& why);

/*
 * Renumbers the section's gauge lines from gauge00 in the order they stand, so that a gap no longer
 * hides the lines after it; only the keys change. No change is not an error: `changes` is empty.
 */
bool edit_renumber(std::string_view bytes, EditSection section, EditResult& result, std::string& why);

/* What write_panel_file was asked for. */
struct WriteOptions {
    std::string expected_hash; /* the hash of the file as read; empty for a file that must not exist yet */
    bool backup = true;        /* keep the file replaced as PATH.bak, .bak2, ... never over an older one */
};

/*
 * Replaces the panel file at `path` with `bytes`: refused, with nothing written, when the file on
 * disk no longer has `expected_hash` (it changed since it was read), or is read-only, or its
 * folder is. Else the old file is kept as a backup (its name in `backup` when not null), and the
 * new bytes are written to a new file in the same folder, flushed to the disk, and renamed over
 * the old one, so that the file is the old one or the new one, never part of either. The error's
 * text (empty on success) says what was refused, with the system's reason where it gave one.
 */
std::string write_panel_file(const std::string& path, std::string_view bytes, const WriteOptions& options,
                             std::string* backup = nullptr);

/*
 * A unified diff of two versions of a file, as diff -u writes it: three lines of context, the paths
 * named as given, each line with its own ending (CRLF kept, so that patch applies it; CR alone
 * shown as LF). Empty when they are the same.
 */
std::string unified_diff(std::string_view before, std::string_view after, const std::string& old_name,
                         const std::string& new_name);

} // namespace gaugehost

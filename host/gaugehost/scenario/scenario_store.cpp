/*
 * The compact store of a scenario's commands. A double is kept as its 8 bytes in two words, an int
 * as its 32 bits, so that what is stored reads back bit for bit.
 */
#include "scenario.h"

#include <cstring>
#include <limits>
#include <new>

namespace gaugehost {

namespace {

// Fills words[0] and words[1], so a record holding two doubles puts the second at words + 2 and
// needs four words. The copy goes through memcpy because an array of 32-bit words need not be
// aligned for a double.
void put_double(uint32_t* words, double value)
{
    std::memcpy(words, &value, sizeof value);
}

double get_double(const uint32_t* words)
{
    double value = 0;
    std::memcpy(&value, words, sizeof value);
    return value;
}

uint32_t from_int(int value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Undoes from_int, sign included: -1 is stored as 0xFFFFFFFF and comes back as -1.
int to_int(uint32_t bits)
{
    int value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/* The commands a run of equal lines may stand for: they print no line number and leave no trace
 * but their effect, which a count repeats. */
bool counted(CommandKind kind)
{
    return kind == CommandKind::cycle || kind == CommandKind::tick || kind == CommandKind::print;
}

} // namespace

// Gives each distinct gauge name one index, in order of first use: "a", "b", "a" yield 0, 1, 0.
// Records hold that index, so the order of names_ must not change once a record refers to it.
uint32_t CommandList::name(const std::string& gauge)
{
    const auto found = name_index_.find(gauge);
    if (found != name_index_.end())
        return found->second;
    const uint32_t index = uint32_t(names_.size());
    names_.push_back(gauge);
    name_index_.emplace(gauge, index);
    return index;
}

// Appends a 4-byte length and then the bytes, and returns where the length starts. In an empty
// store "ab" gets place 0 and the next text place 6. Equal texts are stored again each time.
uint32_t CommandList::text(const std::string& text)
{
    /* A scenario is at most 64 MiB, so its texts fit 32-bit places; past them is no memory to have. */
    if (texts_.size() + 4 + text.size() > std::numeric_limits<uint32_t>::max())
        throw std::bad_alloc();
    const uint32_t place = uint32_t(texts_.size());
    const uint32_t length = uint32_t(text.size());
    texts_.append(reinterpret_cast<const char*>(&length), sizeof length);
    texts_.append(text);
    return place;
}

// The place must be one that text() returned. It can fall on any byte, so the length is copied out
// rather than read through a pointer.
std::string CommandList::text_at(uint32_t place) const
{
    uint32_t length = 0;
    std::memcpy(&length, texts_.data() + place, sizeof length);
    return texts_.substr(place + sizeof length, length);
}

void CommandList::push_back(const Command& command)
{
    // A command equal to the one just before it adds to that record's repeat and makes no new one,
    // so an index counts records, not lines. The record keeps the line number of its first
    // command.
    if (counted(command.kind) && size_ > 0) {
        Stored& last = blocks_[(size_ - 1) / block_size][(size_ - 1) % block_size];
        // Ticks merge only when their counts agree: "tick 5" twice is one record with b = 2, while
        // "tick 5" then "tick 6" stay two. Subtracting from the maximum tests the sum without
        // wrapping; a repeat that would not fit starts a new record.
        if (last.kind == uint8_t(command.kind) &&
            (command.kind != CommandKind::tick || last.a == command.count) &&
            last.b <= std::numeric_limits<uint32_t>::max() - command.repeat) {
            last.b += command.repeat;
            return;
        }
    }
    Stored stored{ .line = uint32_t(command.line), .kind = uint8_t(command.kind) };
    switch (command.kind) {
    case CommandKind::load:
    case CommandKind::panel:
        // These two kinds are kept as whole commands, and the record holds only their index in
        // whole_.
        stored.a = uint32_t(whole_.size());
        whole_.push_back(command);
        break;
    case CommandKind::set:
        stored.a = command.token;
        put_double(stored.words, command.value);
        break;
    case CommandKind::tick:
        stored.a = command.count;
        stored.b = command.repeat;
        break;
    case CommandKind::cycle:
    case CommandKind::print: stored.b = command.repeat; break;
    case CommandKind::click:
        stored.a = name(command.gauge);
        // What a, b and words mean depends on the kind, so each case here must match its case in
        // operator[].
        stored.b = from_int(command.x);
        stored.words[0] = from_int(command.y);
        break;
    case CommandKind::click_panel:
        put_double(stored.words, command.panel_x);
        put_double(stored.words + 2, command.panel_y);
        break;
    case CommandKind::kill:
    case CommandKind::install:
    case CommandKind::reload: stored.a = name(command.gauge); break;
    case CommandKind::expect:
        stored.a = name(command.gauge);
        stored.b = text(command.text);
        break;
    case CommandKind::snapshot:
        stored.b = text(command.text);
        stored.window_area = command.window_area;
        put_double(stored.words, command.area_width);
        put_double(stored.words + 2, command.area_height);
        break;
    case CommandKind::expect_picture:
        stored.a = command.tolerance;
        stored.b = text(command.text);
        stored.window_area = command.window_area;
        put_double(stored.words, command.area_width);
        put_double(stored.words + 2, command.area_height);
        break;
    }
    // A new block starts only when the last is full, which keeps record i at block i / block_size,
    // slot i % block_size.
    if (size_ % block_size == 0) {
        blocks_.emplace_back();
        blocks_.back().reserve(block_size);
    }
    blocks_.back().push_back(stored);
    ++size_;
}

// Reads the kind without rebuilding the command, which lets snapshots_fit pass over other kinds
// cheaply.
CommandKind CommandList::kind(size_t index) const
{
    return CommandKind(at(index).kind);
}

// Builds a new Command on each call; fields its kind does not store keep their defaults.
Command CommandList::operator[](size_t index) const
{
    const Stored& stored = at(index);
    const CommandKind kind = CommandKind(stored.kind);
    if (kind == CommandKind::load || kind == CommandKind::panel)
        return whole_[stored.a];
    Command command{ .kind = kind, .line = int(stored.line) };
    switch (kind) {
    case CommandKind::load:
    case CommandKind::panel: break;
    case CommandKind::set:
        command.token = stored.a;
        command.value = get_double(stored.words);
        break;
    case CommandKind::tick:
        command.count = stored.a;
        command.repeat = stored.b;
        break;
    case CommandKind::cycle:
    case CommandKind::print: command.repeat = stored.b; break;
    case CommandKind::click:
        command.gauge = names_[stored.a];
        command.x = to_int(stored.b);
        command.y = to_int(stored.words[0]);
        break;
    case CommandKind::click_panel:
        command.panel_x = get_double(stored.words);
        command.panel_y = get_double(stored.words + 2);
        break;
    case CommandKind::kill:
    case CommandKind::install:
    case CommandKind::reload: command.gauge = names_[stored.a]; break;
    case CommandKind::expect:
        command.gauge = names_[stored.a];
        command.text = text_at(stored.b);
        break;
    case CommandKind::snapshot:
        command.text = text_at(stored.b);
        command.window_area = stored.window_area != 0;
        command.area_width = get_double(stored.words);
        command.area_height = get_double(stored.words + 2);
        break;
    case CommandKind::expect_picture:
        command.tolerance = stored.a;
        command.text = text_at(stored.b);
        command.window_area = stored.window_area != 0;
        command.area_width = get_double(stored.words);
        command.area_height = get_double(stored.words + 2);
        break;
    }
    return command;
}

} // namespace gaugehost

/*
 * The version resource is a tree of nodes, each its length, its value's length, its type, a
 * UTF-16 key, the value and then its children, every part aligned to four bytes.
 */
#include "version_info.h"

namespace panel {

namespace {

// All four offsets count from the start of the resource, not of the node; value and children are
// already aligned.
struct Node {
    size_t begin = 0, end = 0, value = 0, children = 0;
    uint32_t value_length = 0, type = 0;
    std::string key;
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Little-endian, with no bounds check of its own: the caller must know that both bytes lie
    // inside the span.
    uint32_t u16(size_t at) const { return uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8; }
    uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }

    /* The node at `at` if it lies whole within `limit`, its key and value inside it. */
    bool node(size_t at, size_t limit, Node& out) const
    {
        // The order matters: limit - at is unsigned and would wrap if at were past limit. Six
        // bytes hold the three 16-bit header fields.
        if (limit > bytes_.size() || at > limit || limit - at < 6)
            return false;
        const uint32_t length = u16(at);
        // A length of at least 6 also makes each sibling loop in parse_version move forward, so a
        // zero length cannot hold it in place.
        if (length < 6 || length > limit - at)
            return false;
        out.begin = at;
        out.end = at + length;
        out.value_length = u16(at + 2);
        out.type = u16(at + 4);
        out.key.clear();
        size_t i = at + 6;
        // A key with no terminating zero runs to the node's end; the skip of two bytes below then
        // puts the value past the end, and the last test refuses the node.
        for (; i + 1 < out.end && u16(i) != 0; i += 2)
            out.key += char(u16(i) < 0x80 ? u16(i) : '?');
        i += 2;
        out.value = align(i);
        // Type 1 counts its value in 16-bit characters, other types in bytes: a length of 5 is 10
        // bytes for type 1.
        const size_t value_bytes = out.type == 1 ? size_t(out.value_length) * 2 : out.value_length;
        // Rounding up may put this past the end; the next call of node then finds at beyond its
        // limit and returns false.
        out.children = align(out.value + value_bytes);
        return out.value <= out.end && value_bytes <= out.end - out.value;
    }

    /* A text value: UTF-16 up to its terminating zero or its end. */
    std::string text(const Node& n) const
    {
        std::string text;
        // The length is doubled whatever the node's type, so the bound by the node's end keeps the
        // read inside it.
        for (size_t i = n.value; i + 1 < n.end && i < n.value + size_t(n.value_length) * 2; i += 2) {
            const uint32_t c = u16(i);
            if (c == 0)
                break;
            text += char(c < 0x80 ? c : '?');
        }
        return text;
    }

    // The root's key has 15 characters, so its value is sought at 6 + 30 + 2 = 38, which rounds up
    // to 40.
    static size_t align(size_t at) { return (at + 3) & ~size_t(3); }

private:
    std::span<const uint8_t> bytes_;
};

constexpr uint32_t fixed_signature = 0xFEEF04BD;
constexpr uint32_t fixed_size = 52;

} // namespace

bool parse_version(std::span<const uint8_t> bytes, VersionInfo& info, std::string& error)
{
    info = VersionInfo();
    const Reader r(bytes);
    Node root;
    if (!r.node(0, bytes.size(), root) || root.key != "VS_VERSION_INFO") {
        error = "not a version resource";
        return false;
    }
    // A missing or unknown fixed part is no error: has_fixed stays false and the strings are still
    // read.
    if (root.value_length >= fixed_size && r.u32(root.value) == fixed_signature) {
        const size_t f = root.value;
        info.has_fixed = true;
        info.file_version[0] = r.u32(f + 8);
        info.file_version[1] = r.u32(f + 12);
        info.product_version[0] = r.u32(f + 16);
        info.product_version[1] = r.u32(f + 20);
        info.flags_mask = r.u32(f + 24);
        info.flags = r.u32(f + 28);
        info.os = r.u32(f + 32);
        info.type = r.u32(f + 36);
        info.subtype = r.u32(f + 40);
    }
    Node block;
    // Stops at the first child that does not fit its parent; what was read until then is kept and
    // the parse still succeeds.
    for (size_t at = root.children; r.node(at, root.end, block); at = Reader::align(block.end)) {
        Node table;
        for (size_t t = block.children; r.node(t, block.end, table); t = Reader::align(table.end)) {
            if (block.key == "StringFileInfo") {
                Node entry;
                for (size_t e = table.children; r.node(e, table.end, entry); e = Reader::align(entry.end))
                    info.strings.push_back({ table.key, entry.key, r.text(entry) });
            } else if (block.key == "VarFileInfo" && table.key == "Translation") {
                // The low half is the language: 0x04B00409 gives language 0x0409 and code page
                // 0x04B0. A trailing piece shorter than four bytes is dropped.
                for (size_t v = table.value; v + 4 <= table.value + table.value_length; v += 4)
                    info.translations.push_back({ r.u32(v) & 0xFFFF, r.u32(v) >> 16 });
            }
        }
    }
    return true;
}

std::string version_text(const uint32_t version[2])
{
    return std::to_string(version[0] >> 16) + "." + std::to_string(version[0] & 0xFFFF) + "." +
           std::to_string(version[1] >> 16) + "." + std::to_string(version[1] & 0xFFFF);
}

} // namespace panel

/*
 * Loading modules from a folder that holds more than good modules: headers checked before the
 * system loader sees a file, files cut short at many lengths, copies of a module beside it, a file
 * too large to be one, the name forms a scenario's load takes and a face that cannot be read, each
 * with the message gaugehost gives. The same rows run natively and under Wine.
 */
#include "cli.h"
#include "gaugehost_run.h"
#include "module_check.h"
#include "module_files.h"
#include "module_fixture.h"
#include "scenario.h"
#include "scratch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::Scratch;

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

void put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value)
{
    put32(bytes, at, uint32_t(value));
    put32(bytes, at + 4, uint32_t(value >> 32));
}

/*
 * The least x86-64 shared object the check takes: its header, two program headers at byte 64 (a
 * PT_LOAD of the whole 512-byte file and a PT_DYNAMIC of bytes 384 to 511).
 */
std::vector<uint8_t> small_elf()
{
    std::vector<uint8_t> bytes(512);
    std::memcpy(bytes.data(),
                "\x7F"
                "ELF\x02\x01\x01",
                7);
    put16(bytes, 16, 3);    /* ET_DYN */
    put16(bytes, 18, 62);   /* EM_X86_64 */
    put64(bytes, 0x20, 64); /* e_phoff */
    put16(bytes, 0x36, 56); /* e_phentsize */
    put16(bytes, 0x38, 2);  /* e_phnum */
    put32(bytes, 64, 1);    /* PT_LOAD */
    put64(bytes, 64 + 8, 0);
    put64(bytes, 64 + 0x20, 512);
    put32(bytes, 120, 2); /* PT_DYNAMIC */
    put64(bytes, 120 + 8, 384);
    put64(bytes, 120 + 0x20, 128);
    return bytes;
}

/*
 * The least 32-bit DLL the check takes: the PE header at byte 64, a 224-byte PE32 optional header
 * with 512 bytes of headers, and two sections whose raw data fill bytes 512 to 1535.
 */
std::vector<uint8_t> small_pe()
{
    std::vector<uint8_t> bytes(1536);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(bytes, 0x3C, 64);
    std::memcpy(bytes.data() + 64, "PE\0\0", 4);
    put16(bytes, 68, 0x14C);       /* i386 */
    put16(bytes, 70, 2);           /* sections */
    put16(bytes, 84, 224);         /* optional header size */
    put16(bytes, 86, 0x2102);      /* DLL, 32-bit, executable */
    put16(bytes, 88, 0x10B);       /* PE32 */
    put32(bytes, 88 + 60, 512);    /* SizeOfHeaders */
    const size_t table = 88 + 224; /* 312 */
    for (size_t i = 0; i < 2; ++i) {
        put32(bytes, table + 40 * i + 16, 512);           /* SizeOfRawData */
        put32(bytes, table + 40 * i + 20, 512 + 512 * i); /* PointerToRawData */
    }
    return bytes;
}

/* Both kinds are read from bytes, so both are checked here whatever this build loads. */
TEST(ModuleCheck, HeadersAgainstTheFile)
{
    struct Row {
        int line;
        panel::ModuleKind kind;
        void (*damage)(std::vector<uint8_t>& bytes);
        const char* message; /* after the file's name; empty when the file is taken */
    };
    using panel::ModuleKind;
    const Row rows[] = {
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>&) {}, "" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b.clear(); }, " is empty" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b.resize(40); },
          " is not a module: a 40-byte file is too short to hold the headers of one" },
        { __LINE__, ModuleKind::elf64,
          [](std::vector<uint8_t>& b) {
              b.resize(64);
              b[16] = 2;
          },
          " is an ELF file of type 2 (a program), not a shared object (3)" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b[4] = 1; },
          " is a 32-bit ELF file; this host loads 64-bit x86-64 shared objects" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b[5] = 2; },
          " is a big-endian ELF file; this host loads little-endian x86-64 shared objects" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { put16(b, 18, 183); },
          " is built for ELF machine 183, not x86-64 (62)" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { put16(b, 16, 2); },
          " is an ELF file of type 2 (a program), not a shared object (3)" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { put16(b, 0x36, 32); },
          " has program headers of 32 bytes, not the 56 of x86-64" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { put16(b, 0x38, 9); },
          " is cut short: its program header table ends at byte 568 of a 512-byte file" },
        /* The dynamic segment ends exactly at the end of the file; one byte less is cut short. */
        { __LINE__, ModuleKind::elf64,
          [](std::vector<uint8_t>& b) {
              put64(b, 64 + 0x20, 256);
              b.resize(511);
          },
          " is cut short: its segment 1 ends at byte 512 of a 511-byte file" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b.resize(300); },
          " is cut short: its segment 0 ends at byte 512 of a 300-byte file" },
        /* An offset near 2^64 whose sum with the size wraps past zero. */
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { put64(b, 120 + 8, ~uint64_t(0) - 15); },
          " is cut short: its segment 1 ends at byte 18446744073709551615 of a 512-byte file" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { put32(b, 64, 6); },
          " has no loadable segment" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { b = small_elf(); },
          " is an ELF file; this host loads 32-bit x86 Windows DLLs (.gau)" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>&) {}, "" },
        { __LINE__, ModuleKind::pe32,
          [](std::vector<uint8_t>& b) {
              b.assign({ 'M', 'Z', 0 });
          },
          " is not a module: a 3-byte file is too short to hold the headers of one" },
        /* A module cut to its first bytes reads alike whichever kind the build loads. */
        { __LINE__, ModuleKind::elf64,
          [](std::vector<uint8_t>& b) {
              b.assign({ 'M', 'Z', 0x90 });
          },
          " is not a module: a 3-byte file is too short to hold the headers of one" },
        { __LINE__, ModuleKind::pe32,
          [](std::vector<uint8_t>& b) {
              b.assign({ 0x7F, 'E', 'L' });
          },
          " is not a module: a 3-byte file is too short to hold the headers of one" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { b.resize(64); },
          " is cut short: its PE header ends at byte 88 of a 64-byte file" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put32(b, 0x3C, 0xFFFFFFF0); },
          " is cut short: its PE header ends at byte 4294967304 of a 1536-byte file" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { b[64] = 'N'; },
          " has no PE signature at byte 64: an MS-DOS program, not a Windows DLL" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put16(b, 68, 0x8664); },
          " is built for machine 0x8664, not 32-bit x86 (0x14C)" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put16(b, 88, 0x20B); },
          " has a 64-bit (PE32+) optional header; this host loads 32-bit x86 DLLs" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put16(b, 84, 64); },
          " has an optional header of 64 bytes, too short for PE32 (at least 96)" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put16(b, 86, 0x0102); },
          " is a Windows program, not a DLL" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put32(b, 88 + 60, 4096); },
          " is cut short: its header area ends at byte 4096 of a 1536-byte file" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put16(b, 70, 40); },
          " is cut short: its section table ends at byte 1912 of a 1536-byte file" },
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { b.resize(1280); },
          " is cut short: its section 1 ends at byte 1536 of a 1280-byte file" },
        /* Raw data placed near 2^32: the sum of the two 32-bit fields is taken in 64 bits. */
        { __LINE__, ModuleKind::pe32, [](std::vector<uint8_t>& b) { put32(b, 312 + 20, 0xFFFFFF00); },
          " is cut short: its section 0 ends at byte 4294967552 of a 1536-byte file" },
        /* An import directory past the image, which faults Wine's loader as it follows it. */
        { __LINE__, ModuleKind::pe32,
          [](std::vector<uint8_t>& b) {
              put32(b, 88 + 56, 0x3000);     /* SizeOfImage */
              put32(b, 88 + 92, 16);         /* data directories */
              put32(b, 88 + 96 + 8, 0x2FF0); /* imports */
              put32(b, 88 + 96 + 12, 0x20);
          },
          " has its import directory end at address 12304 of a 12288-byte image" },
        /* The security directory is a file offset the loader does not read. */
        { __LINE__, ModuleKind::pe32,
          [](std::vector<uint8_t>& b) {
              put32(b, 88 + 92, 16);
              put32(b, 88 + 96 + 32, 0x7FFFFFF0);
              put32(b, 88 + 96 + 36, 0x100);
          },
          "" },
        /* A section of no raw data maps none from the file, wherever it says it is. */
        { __LINE__, ModuleKind::pe32,
          [](std::vector<uint8_t>& b) {
              put32(b, 352 + 16, 0);
              put32(b, 352 + 20, 0xFFFFFFFF);
          },
          "" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b = small_pe(); },
          " is a Windows file; this host loads x86-64 ELF shared objects (.so)" },
        { __LINE__, ModuleKind::elf64, [](std::vector<uint8_t>& b) { b.assign(64, 'n'); },
          " is not a module: neither an ELF shared object nor a Windows DLL" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::vector<uint8_t> bytes = row.kind == ModuleKind::elf64 ? small_elf() : small_pe();
        row.damage(bytes);
        const panel::ModuleBytes file(bytes);
        std::string error = "~";
        const bool taken = panel::check_module(file, row.kind, "\"m\"", error);
        EXPECT_EQ(taken, !*row.message);
        EXPECT_EQ(taken ? std::string() : error, *row.message ? "\"m\"" + std::string(row.message) : "");
    }
}

/*
 * A shipped module cut at lengths across the whole file: the host refuses each cut that the
 * system loader would map past the end (which faults the loader natively), and a cut it takes
 * loads and holds the gauge.
 */
TEST(ModuleCheck, CutModulesRefusedBeforeTheSystemLoader)
{
    Scratch scratch;
    const std::vector<uint8_t> bytes = read_bytes(testing_support::module_path("velmora.hdgro"));
    ASSERT_GT(bytes.size(), 12000u);
    int refused = 0;
    for (size_t size = 0; size < bytes.size(); size += 61) {
        SCOPED_TRACE(size);
        /* A file of its own for every cut: the system loader may keep a library it loaded by its name. */
        const fs::path path = scratch.path() / ("cut" + std::to_string(size) + panel::module_file_name(""));
        write_bytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
        std::string error;
        std::unique_ptr<panel::Module> module = panel::Host::instance().load(path.string(), error);
        if (!module) {
            ++refused;
            EXPECT_EQ(error.rfind(panel::quote(path.string()) + " ", 0), 0u) << error;
        } else {
            EXPECT_EQ(module->gauge_name(), "velmora.hdgro");
        }
    }
    EXPECT_GT(refused, 100);
}

/* Module files of the build's kind, and the face a native module keeps beside it. */
void copy_module(const Scratch& scratch, const std::string& module, const std::string& as)
{
    const std::string from = testing_support::module_path(module);
    fs::copy_file(fs::path(from), scratch.path() / panel::module_file_name(as));
    if (panel::native_module_kind() == panel::ModuleKind::elf64)
        fs::copy_file(fs::path(from.substr(0, from.size() - 3) + ".bmp"), scratch.path() / (as + ".bmp"));
}

/* A test library the host refuses once loaded; it has no face, which must not hide the refusal. */
void copy_refusal(const Scratch& scratch, const std::string& library)
{
    fs::copy_file(fs::path(testing_support::module_path(library)),
                  scratch.path() / panel::module_file_name(library));
}

/*
 * The face made unreadable: natively its .bmp file is gone, in a .gau the header of bitmap
 * resource 4096 (a 40-byte header of a 32 by 16 bitmap) says it is 12 bytes long.
 */
void break_face(const Scratch& scratch, const std::string& as)
{
    if (panel::native_module_kind() == panel::ModuleKind::elf64) {
        fs::remove(scratch.path() / (as + ".bmp"));
        return;
    }
    const fs::path path = scratch.path() / panel::module_file_name(as);
    std::vector<uint8_t> bytes = read_bytes(path.string());
    const uint8_t header[] = { 40, 0, 0, 0, 32, 0, 0, 0, 16, 0, 0, 0, 1, 0 };
    auto found = std::search(bytes.begin(), bytes.end(), std::begin(header), std::end(header));
    ASSERT_NE(found, bytes.end());
    *found = 12;
    write_bytes(path, bytes);
}

/*
 * A length at which every build's module is cut inside what the loader maps: past its first
 * headers, short of the end of its code.
 */
constexpr uintmax_t cut_inside_the_loaded_part = 2000;

Outcome run_in(const Scratch& scratch, std::vector<std::string> args)
{
    /* The scratch folder, unless the row names a modules folder of its own (it may be given once). */
    if (std::find(args.begin(), args.end(), "--modules") == args.end())
        args.insert(args.begin(), { "--modules", scratch.folder() });
    return testing_support::run_gaugehost(args, scratch.folder());
}

/* A module file in the scratch folder, quoted as messages name it. */
std::string quoted(const Scratch& scratch, const std::string& file)
{
    return panel::quote(gaugehost::join_path(scratch.folder(), file));
}

std::string so(const std::string& module)
{
    return panel::module_file_name(module);
}

/*
 * A scenario's load over a folder of modules as users leave them, with what gaugehost says on
 * standard error; the messages are the same in both builds but for the module suffix (and, for a
 * face, where the face is kept).
 */
TEST(ModuleLoading, WhatALoadFindsAndSays)
{
    struct Row {
        int line;
        void (*setup)(const Scratch& scratch);
        std::vector<std::string> args; /* before the scenario */
        const char* scenario;
        int status;
        std::string (*err)(const Scratch& scratch);
        bool whole; /* the error stream is all of err; else it starts with it */
    };
    const Row rows[] = {
        /* The reader sees the cut before a run would hand the file to the loader. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
              fs::resize_file(s.path() / so("velmora.hdgro"), cut_inside_the_loaded_part);
          },
          {},
          "print\nload velmora.hdgro\n",
          2,
          [](const Scratch& s) {
              return "t.panel:2: \"velmora.hdgro\": " + quoted(s, so("velmora.hdgro")) +
                     " is cut short: its ";
          },
          false },
        { __LINE__,
          [](const Scratch& s) { s.file(so("velmora.hdgro"), ""); },
          {},
          "load velmora.hdgro\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: \"velmora.hdgro\": " + quoted(s, so("velmora.hdgro")) + " is empty\n";
          },
          true },
        /* A copy sorts before the module's own file; the own file wins, and the copy is named. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro - Copy");
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
          },
          {},
          "load velmora.hdgro\ntick\nexpect velmora.hdgro \"000\"\n",
          0,
          [](const Scratch& s) {
              return "t.panel:1: warning: gauge \"velmora.hdgro\" is also in " +
                     quoted(s, so("velmora.hdgro - Copy")) + "; loading " + quoted(s, so("velmora.hdgro")) +
                     " (named after its module, of 2 files in the folder that hold the gauge)\n";
          },
          true },
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "b");
              copy_module(s, "velmora.hdgro", "a");
          },
          {},
          "load velmora.hdgro\n",
          0,
          [](const Scratch& s) {
              return "t.panel:1: warning: gauge \"velmora.hdgro\" is also in " + quoted(s, so("b")) +
                     "; loading " + quoted(s, so("a")) +
                     " (the first in name order of 2 files in the folder that hold the gauge, none named "
                     "after "
                     "its module)\n";
          },
          true },
        /* The module's own file cut short, a whole copy beside it: the copy is loaded, and the cut named. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro - Copy");
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
              fs::resize_file(s.path() / so("velmora.hdgro"), cut_inside_the_loaded_part);
          },
          { "--verbose" },
          "load velmora.hdgro\ntick\nexpect velmora.hdgro \"000\"\n",
          0,
          [](const Scratch& s) {
              return "gaugehost: note: " + quoted(s, so("velmora.hdgro")) + " is cut short: its ";
          },
          false },
        /* Later lines may name the gauge by the name the load used or by the gauge's own. */
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.vor1ro", "velmora.vor1ro"); },
          {},
          "load velmora.vor1ro\ntick\nexpect velmora.vor1ro \"000\"\nexpect velmora.vor1obsro \"000\"\n",
          0,
          [](const Scratch&) { return std::string(); },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.vor1ro", "velmora.vor1ro"); },
          {},
          "load velmora.vor1ro!velmora.vor1obsro\ntick\nexpect velmora.vor1obsro \"000\"\n",
          0,
          [](const Scratch&) { return std::string(); },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.vor1ro", "velmora.vor1ro"); },
          {},
          "load velmora.vor1ro\nload velmora.vor1obsro\n",
          2,
          [](const Scratch&) {
              return std::string("t.panel:2: gauge \"velmora.vor1obsro\" is already loaded (line 1)\n");
          },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.vor1ro", "velmora.vor1ro"); },
          {},
          "load velmora.vor1ro!velmora.hdgro\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: \"velmora.vor1ro!velmora.hdgro\": " + quoted(s, so("velmora.vor1ro")) +
                     " holds gauge \"velmora.vor1obsro\", not \"velmora.hdgro\"\n";
          },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.vor1ro", "velmora.vor1ro"); },
          {},
          "load velmora.vor1obs!velmora.vor1obsro\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: no module file " + panel::quote(so("velmora.vor1obs")) + " in " +
                     panel::quote(s.folder()) + " for \"velmora.vor1obs!velmora.vor1obsro\"\n";
          },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.hdgro", "velmora.hdgro"); },
          {},
          "load velmora.HDGRO\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: no module for gauge \"velmora.HDGRO\" in " + panel::quote(s.folder()) +
                     " (looked for " + panel::quote(so("velmora.HDGRO")) +
                     " and for a module whose Linkage names the gauge); names are case-sensitive: " +
                     panel::quote(so("velmora.hdgro")) + " holds gauge \"velmora.hdgro\"\n";
          },
          true },
        /* The hint names the file a load would take, not a copy that sorts before it. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro - Copy");
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
          },
          {},
          "load VELMORA.HDGRO\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: no module for gauge \"VELMORA.HDGRO\" in " + panel::quote(s.folder()) +
                     " (looked for " + panel::quote(so("VELMORA.HDGRO")) +
                     " and for a module whose Linkage names the gauge); names are case-sensitive: " +
                     panel::quote(so("velmora.hdgro")) + " holds gauge \"velmora.hdgro\"\n";
          },
          true },
        /* What the host would refuse once loaded is found from the file's records, before its face. */
        { __LINE__,
          [](const Scratch& s) { copy_refusal(s, "wrong_import_id"); },
          {},
          "load wrong_import_id\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: \"wrong_import_id\": " + quoted(s, so("wrong_import_id")) +
                     ": ImportTable does not ask for the panel services\n";
          },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_refusal(s, "wrong_module_id"); },
          {},
          "load wrong_module_id\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: \"wrong_module_id\": " + quoted(s, so("wrong_module_id")) +
                     ": not a gauge module (module id 18)\n";
          },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_refusal(s, "no_gauge"); },
          {},
          "load no_gauge\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: \"no_gauge\": " + quoted(s, so("no_gauge")) +
                     ": the module lists no gauge\n";
          },
          true },
        { __LINE__,
          [](const Scratch& s) { copy_refusal(s, "no_linkage"); },
          {},
          "load no_linkage\n",
          2,
          [](const Scratch& s) {
              return "t.panel:1: \"no_linkage\": " + quoted(s, so("no_linkage")) +
                     ": not a gauge module (no ImportTable or Linkage export)\n";
          },
          true },
        /* Only a cut-short copy holds the gauge: the message is not alone, the copy is named. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.vor1ro", "velmora.vor1ro - Copy");
              fs::resize_file(s.path() / so("velmora.vor1ro - Copy"), cut_inside_the_loaded_part);
          },
          {},
          "load velmora.vor1obsro\n",
          2,
          [](const Scratch& s) {
              return "gaugehost: note: " + quoted(s, so("velmora.vor1ro - Copy")) + " is cut short: its ";
          },
          false },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.hdgro", "velmora.hdgro"); },
          {},
          "load velmora.hdgro!\n",
          2,
          [](const Scratch&) {
              return std::string(
                  "t.panel:1: no gauge name after the \"!\" of \"velmora.hdgro!\": MODULE!GAUGE "
                  "names the module's file and the gauge it holds\n");
          },
          true },
        { __LINE__,
          [](const Scratch&) {},
          { "--modules", "no such folder" },
          "load velmora.hdgro\n",
          2,
          [](const Scratch&) {
              return std::string(
                  "t.panel:1: no module for gauge \"velmora.hdgro\": the modules folder \"no such folder\" "
                  "does not exist\n");
          },
          true },
        /* A file past 64 MiB is not read at all; sparse, so the test writes none of it. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
              fs::resize_file(s.file(so("big"), ""), (uint64_t(64) << 20) + 1);
          },
          {},
          "load velmora.hdgro\nload velmora.vor1obsro\n",
          2,
          [](const Scratch& s) {
              return "gaugehost: note: skipping " + quoted(s, so("big")) +
                     ": 67108865 bytes is too large for a module (at most 64 MiB)\nt.panel:2: no module for "
                     "gauge";
          },
          false },
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
              break_face(s, "velmora.hdgro");
          },
          {},
          "load velmora.hdgro\n",
          2,
          [](const Scratch& s) {
              const bool native = panel::native_module_kind() == panel::ModuleKind::elf64;
              return "t.panel:1: \"velmora.hdgro\": cannot read its face bitmap " +
                     (native ? quoted(s, "velmora.hdgro.bmp") + ": it does not exist\n"
                             : "(bitmap resource 4096 of " + quoted(s, so("velmora.hdgro")) + "): ");
          },
          false },
        { __LINE__,
          [](const Scratch& s) { copy_module(s, "velmora.hdgro", "velmora.hdgro"); },
          { "--verbose" },
          "load velmora.hdgro\n",
          0,
          [](const Scratch& s) {
              return "t.panel:1: gauge \"velmora.hdgro\" loaded from " + quoted(s, so("velmora.hdgro")) +
                     " (the one module file in the folder that holds the gauge)\n";
          },
          true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Scratch scratch;
        row.setup(scratch);
        const fs::path cwd = fs::current_path();
        /* Messages name the scenario as given: run from its folder, it is "t.panel". */
        scratch.file("t.panel", row.scenario);
        fs::current_path(scratch.path());
        std::vector<std::string> args = row.args;
        args.push_back("t.panel");
        const Outcome run = run_in(scratch, args);
        fs::current_path(cwd);
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        const std::string err = row.err(scratch);
        if (row.whole)
            EXPECT_EQ(run.err, err);
        else
            EXPECT_EQ(run.err.rfind(err, 0), 0u) << run.err;
    }
}

/*
 * A face gone between a scenario's reading and its reload: the reload refuses it in the words a
 * load of the same state is refused with, rather than reloading a gauge that would show empty. The
 * run's own load meets the broken face too, but a load is checked when the scenario is read; a
 * reload is checked when its line runs.
 */
TEST(ModuleLoading, AReloadChecksTheFaceAsALoadDoes)
{
    Scratch scratch;
    copy_module(scratch, "velmora.hdgro", "velmora.hdgro");
    gaugehost::Scenario scenario;
    std::vector<std::string> errors;
    ASSERT_TRUE(gaugehost::read_scenario("t.panel",
                                         "load velmora.hdgro\ntick\nreload velmora.hdgro\n"
                                         "expect velmora.hdgro \"000\"\n",
                                         scratch.folder(), scenario, errors));
    break_face(scratch, "velmora.hdgro");
    gaugehost::Scenario refused;
    ASSERT_FALSE(
        gaugehost::read_scenario("t.panel", "load velmora.hdgro\n", scratch.folder(), refused, errors));
    ASSERT_EQ(errors.size(), 1u);
    const std::string load_words = errors[0].substr(errors[0].find(": ") + 2);
    std::ostringstream out, err;
    EXPECT_EQ(gaugehost::run_scenario(scenario, gaugehost::RunOptions(), out, err), 2);
    EXPECT_EQ(err.str(), "t.panel:3: " + load_words + "\n");
    EXPECT_EQ(out.str(), "") << "the run ends at the reload";
}

/* inspect refuses a name a load refuses before any file is read in that load's words. */
TEST(ModuleLoading, InspectRefusesANameInALoadsWords)
{
    const struct {
        int line;
        std::vector<std::string> args;
        const char* name;
    } rows[] = {
        { __LINE__, { "--modules", "no such folder" }, "velmora.hdgro" },
        { __LINE__, {}, "velmora.hdgro!" },
        { __LINE__, {}, "velmora.hdgro/x" },
        { __LINE__, {}, "velmora.nothing" },
        { __LINE__, {}, "velmora.HDGRO" },
        { __LINE__, {}, "velmora.vor1obs!velmora.vor1obsro" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        Scratch scratch;
        copy_module(scratch, "velmora.hdgro", "velmora.hdgro");
        copy_module(scratch, "velmora.vor1ro", "velmora.vor1ro");
        gaugehost::Scenario scenario;
        std::vector<std::string> errors;
        const std::string modules = row.args.empty() ? scratch.folder() : row.args[1];
        ASSERT_FALSE(gaugehost::read_scenario("t.panel", "load " + std::string(row.name) + "\n", modules,
                                              scenario, errors));
        ASSERT_EQ(errors.size(), 1u);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), { "inspect", row.name });
        const Outcome run = run_in(scratch, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "gaugehost: " + errors[0].substr(std::string("t.panel:1: ").size()) + "\n");
    }
}

/*
 * inspect says which file it loaded and why, in a load's words, names every copy and each problem
 * once (the last lines of the report), and exits 2 when it names a problem.
 */
TEST(ModuleLoading, InspectNamesTheFileAndItsProblems)
{
    struct Row {
        int line;
        void (*setup)(const Scratch& scratch);
        const char* name;
        int status;
        std::vector<std::string> (*lines)(
            const Scratch& scratch); /* each from the start of a line, the last ending the report */
    };
    const Row rows[] = {
        { __LINE__, [](const Scratch& s) { copy_module(s, "velmora.hdgro", "velmora.hdgro"); },
          "velmora.hdgro", 0,
          [](const Scratch&) {
              return std::vector<std::string>{
                  "  chosen as the one module file in the folder that holds the gauge\n", "problems\n  none\n"
              };
          } },
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
              copy_module(s, "velmora.hdgro", "velmora.hdgro - Copy");
          },
          "velmora.hdgro", 2,
          [](const Scratch&) {
              return std::vector<std::string>{
                  "  chosen as named after its module, of 2 files in the folder that hold the gauge\n",
                  "  also holding the gauge " + panel::quote(so("velmora.hdgro - Copy")) + ", not loaded\n",
                  "problems\n  another module file holds the gauge: " +
                      panel::quote(so("velmora.hdgro - Copy")) + "\n"
              };
          } },
        /* The face's problem in the words a scenario's load gives, and once. */
        { __LINE__,
          [](const Scratch& s) {
              copy_module(s, "velmora.hdgro", "velmora.hdgro");
              break_face(s, "velmora.hdgro");
          },
          "velmora.hdgro", 2,
          [](const Scratch& s) {
              const bool native = panel::native_module_kind() == panel::ModuleKind::elf64;
              return std::vector<std::string>{
                  "problems\n  the face was not loaded: cannot read its face bitmap " +
                  (native ? quoted(s, "velmora.hdgro.bmp") + ": it does not exist\n"
                          : "(bitmap resource 4096 of " + quoted(s, so("velmora.hdgro")) +
                                "): bitmap header of 12 bytes is not a BITMAPINFOHEADER\n")
              };
          } },
        /* Named as MODULE!GAUGE, the choice is said as a load says it. */
        { __LINE__, [](const Scratch& s) { copy_module(s, "velmora.vor1ro", "velmora.vor1ro"); },
          "velmora.vor1ro!velmora.vor1obsro", 0,
          [](const Scratch&) {
              return std::vector<std::string>{ "  chosen as named by its module\n", "problems\n  none\n" };
          } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Scratch scratch;
        row.setup(scratch);
        const Outcome run = run_in(scratch, { "inspect", row.name });
        EXPECT_EQ(run.status, row.status) << run.err;
        const std::vector<std::string> lines = row.lines(scratch);
        for (const std::string& line : lines)
            EXPECT_NE(run.out.find("\n" + line), std::string::npos) << line << "\n" << run.out;
        EXPECT_TRUE(run.out.ends_with(lines.back())) << run.out;
    }
}

} // namespace

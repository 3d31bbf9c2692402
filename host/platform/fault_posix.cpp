/*
 * Faults and fenced pages natively: sigaction on an alternate stack, mmap and mprotect, and the
 * loaded object's segments from dl_iterate_phdr.
 */
#include "fault.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

const int caught[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE };

FaultReporter reporter = nullptr;
int exit_status = 0;
struct sigaction previous[sizeof caught / sizeof caught[0]];
/* A fault on an overflowed stack still finds room to report. */
alignas(16) char alternate_stack[64 * 1024];
char report[2048];

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    }
    return "a signal";
}

uintptr_t instruction_of(const void* context)
{
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return uintptr_t(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return uintptr_t(machine->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return uintptr_t(machine->uc_mcontext.pc);
#else
    (void)machine;
    return 0;
#endif
}

/*
 * A fault that is not reported gets the action it had before (the default, or a sanitizer's), and
 * is raised again: a real fault by returning to the instruction, a sent signal by raise.
 */
void on_fault(int signal, siginfo_t* info, void* context)
{
    const Fault fault{
        .signal = signal_name(signal),
        .instruction = instruction_of(context),
        .address = reinterpret_cast<uintptr_t>(info->si_addr),
    };
    /* A signal another process sent (kill, sigqueue) is no fault of the code running now. */
    const bool sent = info->si_code <= 0;
    if (const size_t length = sent ? 0 : reporter(fault, report, sizeof report); length > 0) {
        for (size_t done = 0; done < length;) {
            const ssize_t wrote = write(STDERR_FILENO, report + done, length - done);
            if (wrote <= 0)
                break;
            done += size_t(wrote);
        }
        _exit(exit_status);
    }
    for (size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i)
        if (caught[i] == signal)
            sigaction(signal, &previous[i], nullptr);
    if (sent)
        raise(signal);
}

struct Span {
    uintptr_t base, begin, end;
};

int find_segments(dl_phdr_info* info, size_t, void* data)
{
    auto* span = static_cast<Span*>(data);
    if (uintptr_t(info->dlpi_addr) != span->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t begin = span->base + segment.p_vaddr;
        const uintptr_t end = begin + segment.p_memsz;
        if (span->begin == 0 || begin < span->begin)
            span->begin = begin;
        if (end > span->end)
            span->end = end;
    }
    return span->end != 0;
}

} // namespace

void catch_faults(FaultReporter report_with, int status)
{
    reporter = report_with;
    exit_status = status;
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i)
        sigaction(caught[i], &action, &previous[i]);
}

void line_buffered_stdout()
{
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

size_t page_size()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

void* map_pages(size_t count)
{
    void* pages =
        mmap(nullptr, count * page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

bool fence_page(void* page)
{
    return mprotect(page, page_size(), PROT_NONE) == 0;
}

void unmap_pages(void* pages, size_t count)
{
    munmap(pages, count * page_size());
}

bool library_span(void*, const void* inside, uintptr_t& begin, uintptr_t& end)
{
    Dl_info info{};
    if (!dladdr(inside, &info) || !info.dli_fbase)
        return false;
    /* dlpi_addr is the load bias, which for a shared object is its base. */
    Span span{ .base = reinterpret_cast<uintptr_t>(info.dli_fbase), .begin = 0, .end = 0 };
    if (!dl_iterate_phdr(find_segments, &span))
        return false;
    begin = span.begin;
    end = span.end;
    return true;
}

} // namespace platform

/*
 * The probe natively: a real-time signal sent to the thread, whose handler reads the interrupted
 * instruction from the signal's context and hands it back through an atomic.
 */
#include "thread_probe.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <ucontext.h>

namespace platform {

namespace {

std::atomic<uintptr_t> probed{ 0 };
std::atomic<bool> answered{ false };

int probe_signal()
{
    return SIGRTMIN + 5;
}

void on_probe(int, siginfo_t*, void* context)
{
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    probed.store(uintptr_t(machine->uc_mcontext.gregs[REG_RIP]));
#elif defined(__i386__)
    probed.store(uintptr_t(machine->uc_mcontext.gregs[REG_EIP]));
#elif defined(__aarch64__)
    probed.store(uintptr_t(machine->uc_mcontext.pc));
#else
    (void)machine;
    probed.store(0);
#endif
    answered.store(true);
}

} // namespace

ThreadProbe probe_this_thread()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_probe;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(probe_signal(), &action, nullptr) == 0;
    }();
    return { .handle = installed ? uintptr_t(pthread_self()) : 0 };
}

uintptr_t instruction_now(const ThreadProbe& probe)
{
    if (!probe.handle)
        return 0;
    answered.store(false);
    if (pthread_kill(pthread_t(probe.handle), probe_signal()) != 0)
        return 0;
    /* The handler runs as soon as the thread is scheduled; a thread that never is says nothing. */
    for (int i = 0; i < 200 && !answered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return answered.load() ? probed.load() : 0;
}

void release_probe(ThreadProbe& probe)
{
    probe.handle = 0;
}

} // namespace platform

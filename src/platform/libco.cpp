// Coroutines over Boost.Context's fcontext switching, with stacks of their own from mmap.
#include "platform/libco.h"

#include <sys/mman.h>
#include <unistd.h>
#include <boost/context/detail/fcontext.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KARVEL_CO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARVEL_CO_ASAN 1
#endif
#endif

#ifdef KARVEL_CO_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context::detail;

namespace {

struct Coroutine {
    ctx::fcontext_t context = nullptr;  // where it resumes; valid while it is suspended
    void (*entry)(void) = nullptr;
    void* mapping = nullptr;  // guard page plus stack, null for the thread's own stack
    size_t mapping_size = 0;
    const void* stack_bottom = nullptr;  // lowest usable address, for the address sanitizer
    size_t stack_size = 0;
    void* fake_stack = nullptr;
};

Coroutine thread_main;
Coroutine* active = nullptr;

size_t page_size() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

Coroutine* current() {
    if (!active) active = &thread_main;
    return active;
}

// Runs in the resumed coroutine: records where the one that switched here left off.
void arrived(ctx::transfer_t from) {
    Coroutine* previous = static_cast<Coroutine*>(from.data);
#ifdef KARVEL_CO_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(active->fake_stack, &bottom, &size);
    previous->stack_bottom = bottom;
    previous->stack_size = size;
#endif
    previous->context = from.fctx;
}

void trampoline(ctx::transfer_t from) {
    arrived(from);
    active->entry();
    // Nothing to return to: a coroutine body that ends is a programming error.
    std::fputs("libco: coroutine entry returned\n", stderr);
    std::abort();
}

}  // namespace

cothread_t co_active() { return current(); }

cothread_t co_create(unsigned int stack_size, void (*entry)(void)) {
    if (!entry) return nullptr;
    current();
    const size_t page = page_size();
    size_t usable = (static_cast<size_t>(stack_size) + page - 1) & ~(page - 1);
    if (usable < 4 * page) usable = 4 * page;
    const size_t total = usable + page;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
#ifdef KARVEL_CO_ASAN
    // A coroutine abandoned mid-call leaves its frames poisoned; a new mapping at the same place
    // must not inherit that.
    __asan_unpoison_memory_region(mapping, total);
#endif
    // Stacks grow down: an overflow runs into the inaccessible low page and faults at once.
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        munmap(mapping, total);
        return nullptr;
    }
    Coroutine* co = new (std::nothrow) Coroutine;
    if (!co) {
        munmap(mapping, total);
        return nullptr;
    }
    co->entry = entry;
    co->mapping = mapping;
    co->mapping_size = total;
    co->stack_bottom = static_cast<char*>(mapping) + page;
    co->stack_size = usable;
    co->context = ctx::make_fcontext(static_cast<char*>(mapping) + total, usable, trampoline);
    return co;
}

void co_delete(cothread_t thread) {
    Coroutine* co = static_cast<Coroutine*>(thread);
    if (!co || co == &thread_main || co == active) return;
    munmap(co->mapping, co->mapping_size);
    delete co;
}

void co_switch(cothread_t thread) {
    Coroutine* from = current();
    Coroutine* to = static_cast<Coroutine*>(thread);
    if (!to || to == from) return;
    active = to;
#ifdef KARVEL_CO_ASAN
    __sanitizer_start_switch_fiber(&from->fake_stack, to->stack_bottom, to->stack_size);
#endif
    ctx::transfer_t back = ctx::jump_fcontext(to->context, from);
    // Resumed: someone switched back to this coroutine.
    active = from;
    arrived(back);
}

// Cooperative threads: the emulated machine runs on a coroutine of its own beside the
// frontend's thread, and control passes only through co_switch.
#pragma once

typedef void* cothread_t;

// The running coroutine; on first use this is the thread's own stack.
cothread_t co_active();
// A new coroutine that starts in entry() on its first co_switch. entry must never return.
// Null when the stack cannot be had.
cothread_t co_create(unsigned int stack_size, void (*entry)(void));
// Frees a coroutine that is not running.
void co_delete(cothread_t thread);
// Suspends the running coroutine and resumes thread.
void co_switch(cothread_t thread);

/*
 * Tests cooperative switching between stacks: state kept across switches, nested hand-overs, stack
 * size and release, the guard page and exceptions. Coroutine bodies take no arguments, so handles
 * and results travel through globals, and a test must store its own handle in main_co before it
 * switches away. The bodies loop for ever, because a coroutine entry must not return; they hand
 * control back with co_switch and are then deleted from outside.
 */
#include "platform/libco.h"

#include <gtest/gtest.h>
#include <csignal>
#include <stdexcept>
#include <string>

namespace {

cothread_t main_co;
cothread_t first_co;
cothread_t second_co;
std::string trace;

void ping_body() {
  // The counter lives on the coroutine's own stack, so the letters advance only if that stack
  // survives the switches.
  for (int i = 0;; ++i) {
    trace += 'a' + i;
    co_switch(main_co);
  }
}

TEST(Libco, SwitchesBackAndForthKeepingState) {
  trace.clear();
  main_co = co_active();
  ASSERT_NE(main_co, nullptr);
  cothread_t co = co_create(64 * 1024, ping_body);
  ASSERT_NE(co, nullptr);
  for (int i = 0; i < 4; ++i) {
    co_switch(co);
    trace += '.';
  }
  EXPECT_EQ(trace, "a.b.c.d.");
  EXPECT_EQ(co_active(), main_co);
  co_delete(co);
}

// first hands over to second, which returns to first, which returns to the main stack.
void second_body() {
  for (;;) {
    EXPECT_EQ(co_active(), second_co);
    trace += "2";
    co_switch(first_co);
  }
}

void first_body() {
  for (;;) {
    trace += "1";
    co_switch(second_co);
    trace += "1'";
    co_switch(main_co);
  }
}

TEST(Libco, NestedHandOverReturnsThroughEachCoroutine) {
  trace.clear();
  main_co = co_active();
  first_co = co_create(64 * 1024, first_body);
  second_co = co_create(64 * 1024, second_body);
  ASSERT_NE(first_co, nullptr);
  ASSERT_NE(second_co, nullptr);
  co_switch(first_co);
  // Resumes first_body after its switch to the main stack, so the loop starts over and adds "121'"
  // a second time.
  co_switch(first_co);
  EXPECT_EQ(trace, "121'121'");
  co_delete(first_co);
  co_delete(second_co);
}

TEST(Libco, DeletedCoroutinesReleaseTheirStacks) {
  main_co = co_active();
  // Far more address space than one process would keep if stacks leaked.
  for (int i = 0; i < 2000; ++i) {
    // These coroutines are created but never entered, so deleting one that has not started must
    // work too.
    cothread_t co = co_create(4 * 1024 * 1024, ping_body);
    ASSERT_NE(co, nullptr) << "creation " << i;
    co_delete(co);
  }
}

int recurse(int depth) {
  // Volatile, and touched at both ends, so that the kilobyte of stack is really used at each
  // level.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = 1;
  if (depth == 0) return frame[0] + frame[sizeof frame - 1];
  // Adds 1 per level on top of the 1 from depth 0, so a depth of 2500 gives 2501. The addition
  // after the call also keeps this from being a plain tail call.
  return recurse(depth - 1) + frame[sizeof frame - 1];
}

int deep_result;

void deep_body() {
  deep_result = recurse(2500);  // about 2.5 MiB of frames
  for (;;) co_switch(main_co);
}

TEST(Libco, DeepRecursionFitsInFourMebibytes) {
  main_co = co_active();
  cothread_t co = co_create(4 * 1024 * 1024, deep_body);
  ASSERT_NE(co, nullptr);
  co_switch(co);
  EXPECT_EQ(deep_result, 2501);
  co_delete(co);
}

void overflow_body() {
  // About a million frames of at least 1 KiB each, far beyond the 64 KiB stack.
  recurse(1 << 20);
  for (;;) co_switch(main_co);
}

TEST(LibcoDeathTest, StackOverflowHitsTheGuardPage) {
  auto overflow = [] {
    main_co = co_active();
    cothread_t co = co_create(64 * 1024, overflow_body);
    co_switch(co);
  };
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer catches the fault itself and reports the overflow.
  EXPECT_DEATH(overflow(), "stack-overflow|SEGV");
#else
  EXPECT_EXIT(overflow(), ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

// The emulator coroutine catches what its machine throws; unwinding must stay on its stack.
std::string caught;

void throwing_body() {
  for (;;) {
    try {
      // The first switch into the coroutine parks it here, inside the try block. Each later one
      // resumes here, throws, catches and loops back to park again, so the test needs two switches
      // for the first message and one more for the next.
      co_switch(main_co);
      throw std::runtime_error("from the coroutine");
    } catch (const std::exception& e) {
      caught = e.what();
    }
  }
}

TEST(Libco, ExceptionsUnwindWithinTheCoroutine) {
  main_co = co_active();
  cothread_t co = co_create(256 * 1024, throwing_body);
  ASSERT_NE(co, nullptr);
  co_switch(co);
  co_switch(co);
  EXPECT_EQ(caught, "from the coroutine");
  caught.clear();
  co_switch(co);
  EXPECT_EQ(caught, "from the coroutine");
  co_delete(co);
}

TEST(Libco, RejectsMissingEntry) { EXPECT_EQ(co_create(64 * 1024, nullptr), nullptr); }

}  // namespace

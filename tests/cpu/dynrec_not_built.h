// Where the recompiler is not built, each of its test suites still stands in the listing, as a
// test that says it was skipped and why, rather than vanishing.
#pragma once

#include <gtest/gtest.h>

#define KARVEL_DYNREC_NOT_BUILT(suite, name) \
    TEST(suite, name) { GTEST_SKIP() << "not built here: the recompiler writes 32-bit ARM code"; }

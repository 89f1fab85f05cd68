/*
 * Runs a statement once, notes whether a `Panic` came out and with what text, and reports a
 * missing panic or a different text as a non-fatal test failure, so the test carries on.
 */
#pragma once
// Test helper: expects a statement to raise `base::Panic` with exactly the
// given message (a broken contract is an exception, so death tests do not
// see it).

#include <gtest/gtest.h>

#include <string>

#include "base/check.hpp"

// The `do`/`while (0)` makes the macro one statement, usable in an unbraced `if`; a `break` inside
// `statement` would therefore leave this block and skip the checks. Exceptions of other types are
// not caught and pass on to the caller. `message` is evaluated only after a panic.
#define QUON_EXPECT_PANIC(statement, message)                                    \
  do {                                                                           \
    std::string quon_panic_text_;                                                \
    bool quon_panicked_ = false;                                                 \
    try {                                                                        \
      statement;                                                                 \
    } catch (const ::base::Panic& quon_panic_) {                                 \
      quon_panicked_ = true;                                                     \
      quon_panic_text_ = quon_panic_.what();                                     \
    }                                                                            \
    if (!quon_panicked_) {                                                       \
      ADD_FAILURE() << "no panic from " #statement;                             \
    } else {                                                                     \
      EXPECT_EQ(quon_panic_text_, std::string(message)) << "from " #statement;   \
    }                                                                            \
  } while (0)

#pragma once

// Early return on error for code that returns a Result (GNU statement expressions).
//   auto v = VESSAMOND_TRY(f());        // the value, or return the error
//   VESSAMOND_CHECK(g());               // return the error, if any
//   VESSAMOND_CO_CHECK(co_await h());   // the same with co_return, in a coroutine
// There is no co_return form of TRY: g++ 12 fails on a co_await inside a statement expression.

#include <expected>
#include <utility>

#define VESSAMOND_TRY(...)                                                          \
  ({                                                                                \
    auto&& vessamond_r_ = (__VA_ARGS__);                                            \
    if (!vessamond_r_) return ::std::unexpected(::std::move(vessamond_r_).error()); \
    ::std::move(*vessamond_r_);                                                     \
  })
#define VESSAMOND_CHECK(...)                                                        \
  do {                                                                              \
    auto&& vessamond_r_ = (__VA_ARGS__);                                            \
    if (!vessamond_r_) return ::std::unexpected(::std::move(vessamond_r_).error()); \
  } while (0)
#define VESSAMOND_CO_CHECK(...)                                                        \
  do {                                                                                 \
    auto&& vessamond_r_ = (__VA_ARGS__);                                               \
    if (!vessamond_r_) co_return ::std::unexpected(::std::move(vessamond_r_).error()); \
  } while (0)

#pragma once

// Early return on error for code that returns a Result (GNU statement expressions).
//   auto v = VESSAMOND_TRY(f());     // the value, or return the error
//   VESSAMOND_CHECK(g());            // return the error, if any
// The CO_ forms do the same with co_return, for coroutines that yield a Result.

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
#define VESSAMOND_CO_TRY(...)                                                          \
  ({                                                                                   \
    auto&& vessamond_r_ = (__VA_ARGS__);                                               \
    if (!vessamond_r_) co_return ::std::unexpected(::std::move(vessamond_r_).error()); \
    ::std::move(*vessamond_r_);                                                        \
  })
#define VESSAMOND_CO_CHECK(...)                                                        \
  do {                                                                                 \
    auto&& vessamond_r_ = (__VA_ARGS__);                                               \
    if (!vessamond_r_) co_return ::std::unexpected(::std::move(vessamond_r_).error()); \
  } while (0)

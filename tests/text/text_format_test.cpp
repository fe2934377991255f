// The compile-time reading of printf formats behind Text and Say: a table
// of formats and what they take. The build itself checks every text of the
// program (twins alike) and every call (arguments that fit).
#include <gtest/gtest.h>

#include <cstdint>

#include "job/texts.h"

namespace kaviro {
namespace {

using text_format::ArgumentsFit;
using text_format::Count;
using text_format::SameConversions;

TEST(TextFormat, TwinsMustTakeTheSameConversionsInOrder) {
  static_assert(SameConversions("書き込み中(%d/%d bytes)", "Writing (%d/%d bytes)"));
  static_assert(SameConversions("0x%08x 0x%8x %%", "0x%08x and 0x%8x, 100%%"));
  static_assert(!SameConversions("%d %s", "%s %d"));       // order
  static_assert(!SameConversions("%d", "%d %d"));          // count
  static_assert(!SameConversions("%d", "%ld"));            // length
  static_assert(!SameConversions("%x", "%d"));             // letter
  EXPECT_EQ(Count("(Address:0x%08x)\nsend:0x%02x  recv:0x%02x"), 3);
  EXPECT_EQ(Count("100%% done"), 0);
}

TEST(TextFormat, ArgumentsMustFitTheConversions) {
  static_assert(ArgumentsFit<int, int>("%d/%d"));
  static_assert(ArgumentsFit<unsigned, std::uint32_t>("%08x %8x"));
  static_assert(ArgumentsFit<const char*>("'%s'"));
  static_assert(ArgumentsFit<long>("PID %ld"));
  static_assert(ArgumentsFit<long long, long long>("%lld %lld"));
  static_assert(ArgumentsFit<>("no arguments"));
  static_assert(!ArgumentsFit<int>("no arguments"));
  static_assert(!ArgumentsFit<int>("%d %d"));
  static_assert(!ArgumentsFit<const char*>("%d"));
  static_assert(!ArgumentsFit<std::int64_t>("%d"));  // a 64-bit value for a 32-bit place
  static_assert(!ArgumentsFit<int>("%s"));
  static_assert(!ArgumentsFit<double>("%d"));
  // What a call gives ends up formatted in both twins.
  const Message m = Say(texts::kEchoMismatch, 0xF790u, 0x20u, 0x21u);
  EXPECT_EQ(m.en, "The echoed data is wrong. (Address:0x0000f790)\nsend:0x20  recv:0x21");
  EXPECT_EQ(m.source, &texts::kEchoMismatch);
  EXPECT_EQ(m.number, 0xF790);
}

}  // namespace
}  // namespace kaviro

/*
 * Tests bytes::Reader: seeking with each whence from position four, including out-of-range and
 * overflowing offsets, reading in pieces to the end, rewinding, sharing the caller's storage, and
 * a reader over no bytes.
 */
#include "bytes/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace bytes {
namespace {

TEST(BytesReader, SeekFromPositionFour) {
  const std::string data = "0123456789";
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Every case starts at position 4 of a ten-byte string, so whence 1 adds to 4, and a failing
  // case must leave the position at 4 and return pos 0.
  const struct {
    int64_t offset;
    int whence;
    int64_t want_pos;  // returned position
    bool fails;
    int64_t after;  // position afterwards
  } cases[] = {
      {3, 1, 7, false, 7},      {-2, 2, 8, false, 8},  {5, 2, 10, false, 10},    {-1, 0, 0, true, 4},
      {0, 3, 0, true, 4},       {0, -1, 0, true, 4},   {-5, 1, 0, true, 4},      {-4, 1, 0, false, 0},
      {100, 0, 10, false, 10},  {0, 0, 0, false, 0},   {-10, 2, 0, false, 0},    {-11, 2, 0, true, 4},
      {kMax, 1, 10, false, 10}, {kMin, 1, 0, true, 4}, {kMax, 2, 10, false, 10},
  };
  // For example 4 + kMax overflows and lands on the end, 10, while 4 + kMin overflows below zero
  // and fails; -4 from position 4 reaches exactly 0 and succeeds.
  for (const auto& c : cases) {
    Reader r(data);
    ASSERT_EQ(r.Seek(4, 0).pos, 4);
    SeekResult got = r.Seek(c.offset, c.whence);
    EXPECT_EQ(got.pos, c.want_pos) << c.offset << "," << c.whence;
    if (c.fails) {
      EXPECT_EQ(got.err, base::ErrInvalidArgument()) << c.offset << "," << c.whence;
    } else {
      EXPECT_TRUE(got.err.ok()) << c.offset << "," << c.whence;
    }
    // Len and Bytes check the position afterwards independently of the returned pos.
    EXPECT_EQ(r.Len(), 10 - c.after) << c.offset << "," << c.whence;
    EXPECT_EQ(r.Bytes(), data.substr(static_cast<size_t>(c.after)));
  }
}

TEST(BytesReader, ReadsInPiecesThenEnds) {
  const std::string data = "0123456789";
  Reader r(data);
  char buf[4];
  const struct {
    size_t n;
    std::string text;
  } want[] = {{4, "0123"}, {4, "4567"}, {2, "89"}};
  for (const auto& w : want) {
    base::ReadResult rr = r.Read(buf);
    ASSERT_TRUE(rr.err.ok());
    ASSERT_EQ(rr.n, w.n);
    EXPECT_EQ(std::string(buf, rr.n), w.text);
  }
  // Reads of 4, 4 and 2 used all ten bytes, so the fourth read finds nothing and reports ErrEOF.
  base::ReadResult end = r.Read(buf);
  EXPECT_EQ(end.n, 0u);
  EXPECT_EQ(end.err, base::ErrEOF());
  base::ReadResult empty = r.Read(std::span<char>());
  EXPECT_EQ(empty.n, 0u);
  EXPECT_TRUE(empty.err.ok());
  EXPECT_EQ(r.Len(), 0);
  EXPECT_TRUE(r.Bytes().empty());
  EXPECT_TRUE(r.Close().ok());
  EXPECT_EQ(r.Read(buf).err, base::ErrEOF());  // Close changes nothing

  EXPECT_TRUE(r.SeekToBegin().ok());
  EXPECT_EQ(r.Len(), 10);
  EXPECT_EQ(r.Bytes(), data);
  // A view on the caller's bytes, not a copy.
  EXPECT_EQ(r.Bytes().data(), data.data());
  ASSERT_TRUE(r.Seek(6, 0).err.ok());
  EXPECT_EQ(r.Bytes().data(), data.data() + 6);
}

TEST(BytesReader, EmptyBytes) {
  // Braces keep this a variable: with parentheses, Reader r(std::string_view()) would declare a
  // function.
  Reader r{std::string_view()};
  char buf[1];
  EXPECT_EQ(r.Read(buf).err, base::ErrEOF());
  // On zero bytes any forward target clamps to the end, which is 0.
  EXPECT_EQ(r.Seek(3, 0).pos, 0);
  EXPECT_EQ(r.Len(), 0);
}

}  // namespace
}  // namespace bytes

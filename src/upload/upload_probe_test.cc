/*
 * Checks four upload helpers only through their results. Random keys must be 16 URL-safe
 * characters and differ between calls. A random file must give the same bytes whether read in
 * sequence or at offsets. Host names and path base names must map as the case tables list.
 */
#include "upload/upload_probe.h"

#include <string>

#include <gtest/gtest.h>

namespace upload {
namespace {

TEST(UploadProbeTest, RandKeyIs16UrlSafeCharacters) {
  std::string a = genRandKey(), b = genRandKey();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Two keys from a 64-character alphabet colliding over 16 places is negligible, so equal keys
  // mean the generator repeats.
  EXPECT_NE(a, b);
}

TEST(UploadProbeTest, RandFileReadsTheSameBytesInSequenceAndAtOffsets) {
  const int64_t size = 4296704;
  auto f = genRandFile(size);
  std::string seq;
  base::SectionReader r(*f, 0, size);
  ASSERT_TRUE(base::ReadAll(r, seq).ok());
  ASSERT_EQ(seq.size(), static_cast<size_t>(size));
  EXPECT_NE(seq.find_first_not_of('\0'), std::string::npos);  // actually filled

  // Offset 4194304 lies 102400 bytes before the end of the 4296704-byte file, and size - 3 reads
  // the last three bytes.
  for (int64_t off : {int64_t{0}, int64_t{4194304}, size - 3}) {
    char buf[3];
    base::ReadResult rr = f->ReadAt(buf, off);
    EXPECT_EQ(rr.n, 3u);
    EXPECT_EQ(std::string(buf, 3), seq.substr(static_cast<size_t>(off), 3)) << off;
  }
  char buf[8];
  // Only two bytes remain at size - 2, so the 8-byte read returns a short count together with
  // ErrEOF.
  base::ReadResult tail = f->ReadAt(buf, size - 2);
  EXPECT_EQ(tail.n, 2u);
  EXPECT_EQ(tail.err, base::ErrEOF());
  EXPECT_EQ(f->ReadAt(buf, size).err, base::ErrEOF());
}

TEST(UploadProbeTest, UpHostAndBaseName) {
  struct HostCase {
    const char* in;
    const char* want;
  } hosts[] = {
      {"up.example.com", "http://up.example.com"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://10.0.0.1", "http://10.0.0.1"},
      {"https://up.example.com", "https://up.example.com"},
      {"HTTP://Up.Example", "HTTP://Up.Example"},
      {"httpx", "http://httpx"},
  };
  // "httpx" begins with "http" but has no scheme separator, so it gains the prefix like any bare
  // host.
  for (const HostCase& c : hosts) EXPECT_EQ(upHostFor(c.in), c.want) << c.in;

  struct NameCase {
    const char* in;
    const char* want;
  } names[] = {
      {"/tmp/dir/file.bin", "file.bin"}, {"file.bin", "file.bin"}, {"../a b/x\"y", "x\"y"},
      {"dir/name/", "name"},             {"/", "/"},               {"", "."},
  };
  // A trailing slash is dropped before the last part is taken, "/" stays "/", and an empty path
  // gives ".".
  for (const NameCase& c : names) EXPECT_EQ(baseName(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace upload

/*
 * Exercises base64 coding and zlib packing, alone and chained, on fixed strings and on seeded or
 * computed blocks. The caller picks the output array's allocation first, by hand or with packBound
 * or base64_decodedSize; the call then writes into it and sets size() to the bytes produced.
 * Failures come as a Fatal whose exact text is compared through fatalMessage, so rewording a
 * message breaks these tests.
 */
#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Errors/Fatal.h"

#include "CadmoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using CadmoTest::fatalMessage;
using Cadmo::Errors::Fatal;
using Bytes = Cadmo::Memory::Array::Array<unsigned char>;
using CheckedBytes =
    Cadmo::Memory::Array::Array<unsigned char, Cadmo::Memory::Array::InitNop, Cadmo::Memory::Array::CheckRange>;

namespace {

// Takes size() bytes, not allocSize(), so a test sees only what the last call produced; the
// explicit length also keeps zero bytes.
std::string text(const Bytes &a)
{
  return std::string(reinterpret_cast<const char *>(a.raw()), a.size());
}

// The standard fixes the mt19937 sequence for a given seed, so a failure repeats with the same
// bytes everywhere. Each draw gives its low 8 bits.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed)
{
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto &b : v) {
    b = (unsigned char)rng();
  }
  return v;
}

// A block that packs well: a repeating ramp.
std::vector<unsigned char> rampBytes(size_t n)
{
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The period of 251 is no power of two, so data misplaced by 256 or 4096 bytes compares
    // unequal: 256 % 251 is 5, not 0.
    v[i] = (unsigned char)(i % 251);
  }
  return v;
}

} // namespace

// The lengths cover each remainder by 3: one byte left over gives two digits and "==", two give
// three digits and "=", none gives no padding. The bytes ff fe fd split into the digits 63, 63, 59
// and 61, which is "//79", and would show a sign extension of chars above 0x7f.
TEST(Base64, EncodesWithPadding)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {{"", ""},         {"a", "YQ=="},     {"ab", "YWI="},
               {"abc", "YWJj"},  {"abcd", "YWJjZA=="}, {"\xff\xfe\xfd", "//79"}};
  for (const Case &c : cases) {
    EXPECT_EQ(ArrayHelpers::base64_encode(c.in, strlen(c.in)), c.out) << c.in;
    EXPECT_EQ(ArrayHelpers::base64_encode(std::string(c.in)), c.out);
  }
}

TEST(Base64, DecodesIntoTheAllocationAndSetsTheSize)
{
  // Exactly enough: three digits carry 18 bits, which make two whole bytes. The padding needs no
  // room.
  Bytes two(2);
  ArrayHelpers::base64_decode("YWI=", two);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(text(two), "ab");

  // One array serves three decodes: size() follows each result (3, 1, 0) while the allocation
  // stays at 16.
  Bytes big(16);
  ArrayHelpers::base64_decode("YWJj", big);
  EXPECT_EQ(text(big), "abc");
  EXPECT_EQ(big.allocSize(), 16u);
  ArrayHelpers::base64_decode(std::string("YQ=="), big);
  EXPECT_EQ(text(big), "a");
  ArrayHelpers::base64_decode("", big);
  EXPECT_EQ(big.size(), 0u);
}

TEST(Base64, StopsAtTheFirstCharacterThatIsNotADigit)
{
  Bytes out(16);
  ArrayHelpers::base64_decode("YWJj\nYQ==", out);
  EXPECT_EQ(text(out), "abc");
  ArrayHelpers::base64_decode("YWJj YQ==", out);
  EXPECT_EQ(text(out), "abc");
  ArrayHelpers::base64_decode("YWJjZ", out); // one leftover digit yields nothing
  EXPECT_EQ(text(out), "abc");
  EXPECT_EQ(ArrayHelpers::base64_decodedSize("YWJj\nYQ=="), 3u);
  EXPECT_EQ(ArrayHelpers::base64_decodedSize("YWI="), 2u);
  // Missing padding is accepted: four digits give three bytes, and the two left over give one
  // more.
  EXPECT_EQ(ArrayHelpers::base64_decodedSize("YWJjZA"), 4u);
}

// Decoding writes byte by byte and throws at the first one without room, so the bytes before it
// remain. They are read through raw(), as the size after a throw is not promised here.
TEST(Base64, OutputTooSmallThrowsAndKeepsTheBytesWritten)
{
  Bytes one(1);
  EXPECT_EQ(fatalMessage([&] { ArrayHelpers::base64_decode("YWI=", one); }),
            "[ArrayHelpers::base64_decode] output buffer is not large enough");
  EXPECT_EQ(one.raw()[0], 'a');
  Bytes empty;
  EXPECT_EQ(fatalMessage([&] { ArrayHelpers::base64_decode("YQ==", empty); }),
            "[ArrayHelpers::base64_decode] output buffer is not large enough");
  // The room ends inside the second group: of "abcdef", d still fits and e throws.
  Bytes four(4);
  EXPECT_EQ(fatalMessage([&] { ArrayHelpers::base64_decode("YWJjZGVm", four); }),
            "[ArrayHelpers::base64_decode] output buffer is not large enough");
  EXPECT_EQ(std::string((const char *)four.raw(), 4), "abcd");
}

TEST(Base64, RoundTripsWithAnotherAlphabet)
{
  // An alphabet whose last digit and padding differ from the standard one.
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._";
  // The alphabet holds 64 digits and then the padding at index 64: here '-' and '.' are digits 62
  // and 63, and '_' pads.
  std::vector<unsigned char> data = randomBytes(1000, 7);
  for (size_t n : {0, 1, 2, 3, 4, 5, 999, 1000}) {
    std::string t = ArrayHelpers::base64_encode(data.data(), n, alphabet);
    // Rounds up to whole groups of four characters: n = 4 gives 6 / 3 * 4 = 8.
    EXPECT_EQ(t.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(t.find_first_of("+/="), std::string::npos);
    CheckedBytes out(uint32_t(ArrayHelpers::base64_decodedSize(t.c_str(), alphabet)));
    ArrayHelpers::base64_decode(t, out, alphabet);
    // Must stop the test on a mismatch, since memcmp below reads n bytes of out.
    ASSERT_EQ(out.size(), n);
    EXPECT_TRUE(n == 0 || memcmp(out.raw(), data.data(), n) == 0); // an empty array has no storage
  }
}

TEST(Pack, RoundTripsAndWritesABareZlibStream)
{
  for (const auto &data : {rampBytes(100000), randomBytes(5000, 1), std::vector<unsigned char>{}}) {
    Bytes packed(uint32_t(ArrayHelpers::packBound(data.size())));
    ArrayHelpers::pack(data.data(), data.size(), packed);
    // Two header bytes and the four of the closing checksum are there even for empty data.
    ASSERT_GE(packed.size(), 6u);
    // The zlib header comes first, with no length or mark of its own ahead of it.
    EXPECT_EQ(packed.raw()[0], 0x78);
    EXPECT_EQ(packed.raw()[1], 0x9C);
    // The stream does not record its unpacked length, so unpack takes the wanted length from the
    // allocation.
    Bytes out(uint32_t(data.size()));
    ArrayHelpers::unpack(packed.raw(), packed.size(), out);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(data.empty() || memcmp(out.raw(), data.data(), data.size()) == 0);
  }
}

TEST(Pack, IncompressibleDataThatDoesNotFitThrows)
{
  std::vector<unsigned char> data = randomBytes(4096, 3);
  Bytes sameSize(4096); // sized to the source: random data grows when packed
  EXPECT_EQ(fatalMessage([&] { ArrayHelpers::pack(data.data(), data.size(), sameSize); }),
            "[ArrayHelpers::pack] output buffer is not large enough");
  Bytes bound(uint32_t(ArrayHelpers::packBound(data.size())));
  ArrayHelpers::pack(data.data(), data.size(), bound);
  // Confirms the premise of the throw above: the packed form really exceeds 4096 bytes.
  EXPECT_GT(bound.size(), data.size());
}

TEST(Pack, PackedBase64TextDecodesIntoABufferSizedFromTheText)
{
  std::vector<unsigned char> data = randomBytes(300, 5);
  Bytes packed(uint32_t(ArrayHelpers::packBound(data.size())));
  ArrayHelpers::pack(data.data(), data.size(), packed);
  std::string t = ArrayHelpers::base64_encode(packed.raw(), packed.size());
  // The size must come out exact, because decoded.size() is then handed to unpack as the length of
  // the stream.
  Bytes decoded(uint32_t(ArrayHelpers::base64_decodedSize(t.c_str())));
  ArrayHelpers::base64_decode(t, decoded);
  Bytes out(300);
  ArrayHelpers::unpack(decoded.raw(), decoded.size(), out);
  EXPECT_EQ(memcmp(out.raw(), data.data(), 300), 0);
}

TEST(Unpack, FaultyStreamsThrow)
{
  std::vector<unsigned char> data = rampBytes(10000);
  Bytes packed(uint32_t(ArrayHelpers::packBound(data.size())));
  ArrayHelpers::pack(data.data(), data.size(), packed);
  // Copies size() bytes only; the allocation, made for the worst case, is larger than the stream.
  std::vector<unsigned char> good(packed.raw(), packed.raw() + packed.size());

  std::vector<unsigned char> corrupt = good;
  // Keeps the middle byte clear of the two header bytes and the four checksum bytes, so each
  // damage below hits the part it is meant for.
  ASSERT_GT(good.size(), 16u);
  unsigned char *bytes = corrupt.data();
  bytes[good.size() / 2] ^= 0x55;
  bytes[good.size() - 1] ^= 0x01; // checksum too
  std::vector<unsigned char> shortStream(good.begin(), good.begin() + good.size() / 2);
  // All the packed data is still there; only the checksum is missing, and that alone must throw.
  std::vector<unsigned char> noChecksum(good.begin(), good.end() - 4);
  std::string notZlib = "this is not a zlib stream";

  // 'expected' becomes the allocation and so the wanted length. A cut stream must fail even when
  // only 100 bytes are wanted, and a whole one when it holds 10000 bytes and 10001 are wanted.
  struct Case
  {
    const char *name;
    const unsigned char *bytes;
    size_t n;
    uint32_t expected;
  } cases[] = {
    {"not zlib", (const unsigned char *)notZlib.data(), notZlib.size(), 10000},
    {"corrupt", corrupt.data(), corrupt.size(), 10000},
    {"cut short", shortStream.data(), shortStream.size(), 10000},
    {"cut checksum", noChecksum.data(), noChecksum.size(), 10000},
    {"cut, expecting less", shortStream.data(), shortStream.size(), 100},
    {"less data than expected", good.data(), good.size(), 10001},
    {"empty input", good.data(), 0, 10000},
  };
  for (const Case &c : cases) {
    Bytes out(c.expected);
    EXPECT_EQ(fatalMessage([&] { ArrayHelpers::unpack(c.bytes, c.n, out); }), "[ArrayHelpers::unpack] error")
        << c.name;
  }
}

TEST(Unpack, MoreDataThanExpectedIsCutOff)
{
  std::vector<unsigned char> data = rampBytes(10000);
  Bytes packed(uint32_t(ArrayHelpers::packBound(data.size())));
  ArrayHelpers::pack(data.data(), data.size(), packed);
  // Unlike a cut stream, a whole one may hold more than is wanted: the first 100 bytes are kept
  // and nothing throws.
  Bytes out(100);
  ArrayHelpers::unpack(packed.raw(), packed.size(), out);
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(memcmp(out.raw(), data.data(), 100), 0);
  Bytes none;
  ArrayHelpers::unpack(packed.raw(), packed.size(), none);
  EXPECT_EQ(none.size(), 0u);
}

// The size a stream unpacks to, measured without keeping it: exact up to the
// limit, limit + 1 past it; damaged and cut streams throw.
TEST(Unpack, SizeIsMeasuredUpToALimit)
{
  const std::vector<unsigned char> data = rampBytes(100000);
  Bytes packed(uint32_t(ArrayHelpers::packBound(data.size())));
  ArrayHelpers::pack(data.data(), data.size(), packed);
  EXPECT_EQ(ArrayHelpers::unpackedSize(packed.raw(), packed.size(), 100000), 100000u);
  EXPECT_EQ(ArrayHelpers::unpackedSize(packed.raw(), packed.size(), 1u << 30), 100000u);
  // A result above the limit only means "more than the limit": 99999 gives 100000, which happens
  // to be the true size, while 10 gives 11.
  EXPECT_EQ(ArrayHelpers::unpackedSize(packed.raw(), packed.size(), 99999), 100000u);
  EXPECT_EQ(ArrayHelpers::unpackedSize(packed.raw(), packed.size(), 10), 11u);
  const std::string notZlib = "this is not a zlib stream";
  for (size_t n : {size_t(packed.size() / 2), size_t(0)}) {
    // The message names unpack, not unpackedSize, so its text does not tell which of the two
    // failed.
    EXPECT_EQ(fatalMessage([&] { ArrayHelpers::unpackedSize(packed.raw(), n, 1u << 30); }),
              "[ArrayHelpers::unpack] error")
        << n;
  }
  EXPECT_EQ(fatalMessage([&] { ArrayHelpers::unpackedSize(notZlib.data(), notZlib.size(), 1u << 30); }),
            "[ArrayHelpers::unpack] error");
}

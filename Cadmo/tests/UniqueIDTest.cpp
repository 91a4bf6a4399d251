/*
 * Checks that identifiers generated in a row rise, that compare agrees with the operators, and
 * that the text is 32 hex digits. Fields set by hand fix the order of comparison and the text's
 * layout without relying on generate.
 */
#include "Cadmo/CppHelpers/UniqueID.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

TEST(UniqueID, SuccessiveIdentifiersIncrease)
{
  _UniqueID previous;
  previous.generate();
  for (int i = 0; i < 1000; ++i) {
    _UniqueID next;
    next.generate();
    EXPECT_EQ(previous.compare(next), -1);
    EXPECT_EQ(next.compare(previous), 1);
    EXPECT_TRUE(previous < next);
    EXPECT_FALSE(next < previous);
    EXPECT_NE(previous.toString(), next.toString());
    previous = next;
  }
}

TEST(UniqueID, EqualIdentifiersCompareZero)
{
  _UniqueID a;
  a.generate();
  _UniqueID b = a;
  EXPECT_EQ(a.compare(a), 0);
  EXPECT_EQ(_UniqueID::compare(a, b), 0);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_EQ(a.toString(), b.toString());
}

TEST(UniqueID, ComparisonOrderIsGroupsThenBytes)
{
  _UniqueID a, b;
  a.m_Data1 = 1;
  b.m_Data2 = 0xffff;
  EXPECT_EQ(a.compare(b), 1); // the first group decides
  a = b;
  a.m_Data4[0] = 0x80;        // unsigned bytes
  b.m_Data4[7] = 1;
  // Byte 0 decides before byte 7, and 0x80 counts as 128; as a signed byte it would be -128 and
  // lose.
  EXPECT_EQ(a.compare(b), 1);
  a = b;
  b.m_Data3 = 2;
  a.m_Data4[0] = 0xff;
  EXPECT_EQ(a.compare(b), -1);
}

TEST(UniqueID, TextIsMemoryOrderInTwoLowerCaseDigitsPerByte)
{
  _UniqueID id;
  id.m_Data1 = 0x01020304;
  id.m_Data2 = 0x0a0b;
  id.m_Data3 = 0xc0de;
  for (int i = 0; i < 8; ++i) {
    id.m_Data4[i] = uint8_t(i * 0x11);
  }
  // Little-endian memory puts the low byte first, so 0x01020304 reads "04030201" and 0xc0de reads
  // "dec0".
  EXPECT_EQ(id.toString(), "040302010b0adec00011223344556677");
}

TEST(UniqueID, GeneratedTextIsHex)
{
  _UniqueID id;
  id.generate();
  std::string text = id.toString();
  ASSERT_EQ(text.size(), 32u);
  for (char c : text) {
    // The cast matters because isdigit is undefined for negative values.
    EXPECT_TRUE(isdigit((unsigned char)c) || (c >= 'a' && c <= 'f')) << text;
  }
}

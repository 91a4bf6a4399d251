// Sets a comma-decimal locale (de_DE.UTF-8, made available by tools/setup.sh)
// in the whole process for the lifetime of the object, as a host program may
// do, and restores the earlier one. Shared by the tests of text readers.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

class CommaLocale
{
public:
  CommaLocale()
  {
    const char *before = std::setlocale(LC_ALL, nullptr);
    m_Before = before ? before : "C";
    m_Set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_TRUE(m_Set) << "the locale de_DE.UTF-8 is missing: run tools/setup.sh";
    if (m_Set) {
      EXPECT_EQ(std::localeconv()->decimal_point[0], ',');
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, m_Before.c_str()); }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  bool isSet() const { return m_Set; }

private:
  std::string m_Before;
  bool m_Set = false;
};

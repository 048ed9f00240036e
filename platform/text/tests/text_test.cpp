#include "platform/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace t = platform::text;

TEST(Cp936, RoundTripsChineseAndAscii) {
  const std::string gbk = "\xCD\xBC\xCA\xE9\xB9\xDD abc";  // 图书馆 abc
  EXPECT_EQ(t::Cp936ToUtf8(gbk), "图书馆 abc");
  EXPECT_EQ(t::Utf8ToCp936("图书馆 abc"), gbk);
  EXPECT_EQ(t::Utf8ToCp936("宋体"), "\xCB\xCE\xCC\xE5");
}

TEST(Cp936, UsesTheWindowsTable) {
  // 0x80 is the euro sign in the Windows code page, not in plain GBK.
  EXPECT_EQ(t::Cp936ToUtf8("\x80"), "€");
  EXPECT_EQ(t::Utf8ToCp936("€"), "\x80");
}

TEST(Cp936, BytesThatAreNoCharacterBecomeReplacementCharacters) {
  struct Case { std::string in, out; } cases[] = {
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xB0", "a\xEF\xBF\xBD"},             // lone lead byte at the end
      {"\xB0 A", "\xEF\xBF\xBD A"},            // lead byte before a byte that cannot follow it
      {std::string("\xB0\xA1\xFF\xB0\xA1", 5), "啊\xEF\xBF\xBD啊"},
  };
  for (const auto& c : cases) EXPECT_EQ(t::Cp936ToUtf8(c.in), c.out) << c.in;
  // Ten bytes 0xDF decode as five characters.
  std::string five = t::Cp936ToUtf8(std::string(10, '\xDF'));
  EXPECT_EQ(five, "哌哌哌哌哌");
  EXPECT_EQ(t::Utf8ToCp936(five), std::string(10, '\xDF'));
}

namespace {

// The C library's converters, as references: its CP936 was the codec of every file
// written before the user-defined characters were held, and its GB18030 maps those
// characters the way Windows does.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The whole input converted, or nothing when any of it does not convert.
  std::optional<std::string> operator()(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[64];
    char* out = buf;
    size_t room = sizeof buf;
    if (iconv(cd_, &src, &left, &out, &room) == static_cast<size_t>(-1) || left != 0) return std::nullopt;
    return std::string(buf, out);
  }

 private:
  iconv_t cd_;
};

std::string Pair(unsigned code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

// Every two-byte code of the code page: lead bytes 81-FE, trail bytes 40-7E and 80-FE.
template <class F>
void ForEachPair(F&& f) {
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) f(lead << 8 | trail);
    }
  }
}

// The user-defined areas, which Windows maps to U+E000 on in the order of the areas:
// AAA1-AFFE, F8A1-FEFE (trail bytes A1-FE), then A140-A7A0 (trail bytes 40-7E, 80-A0).
bool UserDefined(unsigned code) {
  const unsigned lead = code >> 8, trail = code & 0xFF;
  return ((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8) ? trail >= 0xA1
                                                          : lead >= 0xA1 && lead <= 0xA7 && trail <= 0xA0;
}

// A character as UTF-8, by the C library's converter.
std::string Utf8(char32_t c) {
  static Iconv fromUtf32("UTF-8", "UTF-32LE");
  std::string in(4, '\0');
  for (int i = 0; i < 4; ++i) in[i] = static_cast<char>(c >> (8 * i));
  return fromUtf32(in).value_or("(none)");
}

}  // namespace

TEST(Cp936, EveryTwoByteCodeComesBackByteForByte) {
  int userDefined = 0, userDefinedWrong = 0, others = 0, othersWrong = 0;
  ForEachPair([&](unsigned code) {
    // Between two ASCII letters, so that a pair read as anything but one character
    // shows in its neighbours too.
    std::string bytes = "a";
    bytes += Pair(code);
    bytes += 'b';
    const std::string text = t::Cp936ToUtf8(bytes);
    const bool ok = text.find("\xEF\xBF\xBD") == std::string::npos && t::Utf8ToCp936(text) == bytes;
    (UserDefined(code) ? userDefined : others) += 1;
    if (!ok) (UserDefined(code) ? userDefinedWrong : othersWrong) += 1;
  });
  EXPECT_EQ(userDefined, 1894);
  EXPECT_EQ(others, 22046);
  EXPECT_EQ(userDefinedWrong, 0) << "of " << userDefined << " user-defined codes";
  EXPECT_EQ(othersWrong, 0) << "of " << others << " other codes";
}

TEST(Cp936, WhatTheSystemConverterHeldConvertsAsBefore) {
  Iconv decode("UTF-8", "CP936"), encode("CP936", "UTF-8");
  ASSERT_TRUE(decode.ok() && encode.ok());
  int decoded = 0, encoded = 0;
  ForEachPair([&](unsigned code) {
    if (const auto before = decode(Pair(code))) {
      ++decoded;
      EXPECT_EQ(t::Cp936ToUtf8(Pair(code)), *before) << std::hex << code;
    }
  });
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string text = Utf8(c);
    if (const auto before = encode(text)) {
      ++encoded;
      EXPECT_EQ(t::Utf8ToCp936(text), *before) << std::hex << static_cast<unsigned>(c);
    } else if (c < 0xE000 || c > 0xE864) {
      // Outside the private-use characters the code page now holds, still none.
      EXPECT_EQ(t::Utf8ToCp936(text), "?") << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(decoded, 21791);
  EXPECT_EQ(encoded, 21792 + 128);  // the two-byte codes, the euro sign 0x80 and ASCII
}

TEST(Cp936, PrivateUseCharactersFollowTheWindowsOrder) {
  struct Case { unsigned code; char32_t c; } cases[] = {
      {0xAAA1, 0xE000}, {0xAFFE, 0xE233}, {0xF8A1, 0xE234}, {0xFEFE, 0xE4C5},
      {0xA140, 0xE4C6}, {0xA17E, 0xE504}, {0xA180, 0xE505}, {0xA7A0, 0xE765},
      {0xA2AB, 0xE766}, {0xA2E3, 0xE76C}, {0xA8BC, 0xE7C7}, {0xFE50, 0xE815}, {0xFEA0, 0xE864},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::Cp936ToUtf8(Pair(c.code)), Utf8(c.c)) << std::hex << c.code;
    EXPECT_EQ(t::Utf8ToCp936(Utf8(c.c)), Pair(c.code)) << std::hex << c.code;
  }
  // GB18030 maps the user-defined areas and the further empty cells alike, but for
  // cells that later editions of it gave to standard characters (the euro sign, vertical
  // forms, ideographic description characters, radicals); Windows keeps those private.
  auto givenAway = [](unsigned code) {
    return code == 0xA2E3 || (code >= 0xA6D9 && code <= 0xA6DF) || code == 0xA6EC || code == 0xA6ED ||
           code == 0xA6F3 || code == 0xA8BC || code == 0xA8BF || (code >= 0xA989 && code <= 0xA995) ||
           (code >= 0xFE50 && code <= 0xFEA0);
  };
  Iconv gb18030("UTF-8", "GB18030"), cp936("UTF-8", "CP936");
  ASSERT_TRUE(gb18030.ok() && cp936.ok());
  char32_t further = 0xE766;  // the empty cells outside the user-defined areas, in code order
  ForEachPair([&](unsigned code) {
    if (UserDefined(code)) {
      EXPECT_EQ(t::Cp936ToUtf8(Pair(code)), gb18030(Pair(code))) << std::hex << code;
    } else if (!cp936(Pair(code))) {
      EXPECT_EQ(t::Cp936ToUtf8(Pair(code)), Utf8(further)) << std::hex << code;
      if (!givenAway(code)) {
        EXPECT_EQ(t::Cp936ToUtf8(Pair(code)), gb18030(Pair(code))) << std::hex << code;
      }
      ++further;
    }
  });
  EXPECT_EQ(further, char32_t{0xE865});
  // The example of a template value: each character read as itself.
  EXPECT_EQ(t::Cp936ToUtf8("A\xAA\xA1\xF8\xA1\xA1\x40" "B"), "A\uE000\uE234\uE4C6B");
  EXPECT_EQ(t::Utf8ToCp936("A\uE000\uE234\uE4C6B"), "A\xAA\xA1\xF8\xA1\xA1\x40" "B");
}

TEST(Cp936, CharactersTheCodePageCannotHoldBecomeQuestionMarks) {
  EXPECT_EQ(t::Utf8ToCp936("a😀b"), "a?b");
  EXPECT_EQ(t::Utf8ToCp936("x\xC3("), "x?(");     // broken UTF-8
  EXPECT_EQ(t::Utf8ToCp936("\xED\xA0\x80"), "???"); // encoded surrogate is no character
}

TEST(Trim, RemovesCodesUpTo32AtTheEnds) {
  EXPECT_EQ(t::Trim(" \t\r\n\x01" "a b\x1f "), "a b");
  EXPECT_EQ(t::Trim("   "), "");
  EXPECT_EQ(t::TrimLeft("  a "), "a ");
  EXPECT_EQ(t::TrimRight("  a "), "  a");
  EXPECT_EQ(t::Trim("\xDF" "a\xDF"), "\xDF" "a\xDF");  // high bytes are characters
}

TEST(CaseFolding, OnlyTheAsciiLettersFoldWhateverTheLengthAndPosition) {
  // Every pair of bytes, at the first, a middle and the last position of texts around
  // the word size, against the byte-wise rule: equal, or both the same letter A-Z.
  auto same = [](unsigned a, unsigned b) {
    auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(a) == lower(b);
  };
  for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17}) {
    for (size_t at : {size_t{0}, length / 2, length - 1}) {
      std::string x(length, 'q'), y(length, 'Q');
      for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
          x[at] = static_cast<char>(a);
          y[at] = static_cast<char>(b);
          if (t::EqualsNoCase(x, y) != same(a, b)) {
            FAIL() << "length " << length << " at " << at << ": " << a << " " << b;
          }
        }
      }
    }
  }
  EXPECT_TRUE(t::EqualsNoCase("", ""));
  EXPECT_FALSE(t::EqualsNoCase("Name", "Names"));
  EXPECT_EQ(t::AsciiLowerWord(0x5B5A41407A61C1DAull), 0x5B7A61407A61C1DAull);
}

TEST(Round, HalfGoesToEven) {
  struct Case { double in; std::int64_t out; } cases[] = {
      {73.5, 74}, {74.5, 74}, {0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {-3.5, -4},
      {2.4999, 2}, {2.5001, 3}, {80.48, 80}, {159.52, 160}};
  for (const auto& c : cases) EXPECT_EQ(t::RoundHalfEven(c.in), c.out) << c.in;
  EXPECT_THROW(t::RoundHalfEven(std::nan("")), std::range_error);
  EXPECT_THROW(t::RoundHalfEven(1e300), std::range_error);
}

TEST(Numbers, IntegerText) {
  EXPECT_EQ(t::IntToStr(-42), "-42");
  EXPECT_EQ(t::StrToInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(t::StrToInt("+7"), 7);
  for (const char* bad : {"", ".", "-", "2147483648", "1.0", " 1", "1 ", "1a", "++1", "+-1", "-+1", "0x10"}) {
    EXPECT_FALSE(t::StrToInt(bad).has_value()) << bad;
  }
}

TEST(Numbers, FloatTextIgnoresTheProcessLocale) {
  // A locale with a decimal comma must not change the file forms.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  struct Case { double in; const char* out; } cases[] = {
      {32, "32"}, {12.5, "12.5"}, {1.0 / 3, "0.333333333333333"}, {-0.25, "-0.25"},
      {0, "0"}, {1e-5, "1E-5"}, {1e20, "1E20"}, {123456789012345.0, "123456789012345"},
      {10.06, "10.06"}};
  for (const auto& c : cases) EXPECT_EQ(t::FloatToStr(c.in), c.out) << c.in;
  EXPECT_EQ(t::StrToFloat("12.5"), 12.5);
  EXPECT_EQ(t::StrToFloat("-1E-5"), -1e-5);
  EXPECT_EQ(t::StrToFloat(".5"), 0.5);
  for (const char* bad : {"", "12,5", " 1", "inf", "nan", "--1", "+-1", "1e"}) {
    EXPECT_FALSE(t::StrToFloat(bad).has_value()) << bad;
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!german) GTEST_LOG_(INFO) << "no comma locale installed; checked under C only";
}

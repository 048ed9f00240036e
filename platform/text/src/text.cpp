#include "platform/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace platform::text {
namespace {

// One converter per thread and direction: iconv descriptors carry state and are not
// safe to share between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("code page converter unavailable: ") + from + " -> " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can and stops at the first byte it cannot convert;
  // `in` and `left` advance past what was converted.
  void Run(const char*& in, size_t& left, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[4096];
    while (left > 0) {
      char* o = buf;
      size_t room = sizeof buf;
      char* src = const_cast<char*>(in);
      size_t r = iconv(cd_, &src, &left, &o, &room);
      out.append(buf, static_cast<size_t>(o - buf));
      in = src;
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      return;  // EILSEQ or EINVAL: the caller handles the byte at `in`
    }
    char* o = buf;
    size_t room = sizeof buf;
    iconv(cd_, nullptr, nullptr, &o, &room);
    out.append(buf, static_cast<size_t>(o - buf));
  }

 private:
  iconv_t cd_;
};

Converter& FromCp936() {
  thread_local Converter c("UTF-8", "CP936");
  return c;
}

Converter& ToCp936() {
  thread_local Converter c("CP936", "UTF-8");
  return c;
}

// Code page 936 as Windows has it holds more than the C library's CP936: the
// user-defined areas and the empty cells of the symbol rows and of row FE, which
// Windows maps to the private-use characters from U+E000 on, in this order. First the
// user-defined areas row by row: AA-AF and F8-FE with trail bytes A1-FE, then A1-A7
// with trail bytes 40-7E and 80-A0 (1894 codes); then the empty cells below, in code
// order (255 codes, up to U+E864).
struct CodeRange {
  std::uint16_t first, last;
};
constexpr CodeRange kEmptyCells[] = {
    {0xA2AB, 0xA2B0}, {0xA2E3, 0xA2E4}, {0xA2EF, 0xA2F0}, {0xA2FD, 0xA2FE}, {0xA4F4, 0xA4FE},
    {0xA5F7, 0xA5FE}, {0xA6B9, 0xA6C0}, {0xA6D9, 0xA6DF}, {0xA6EC, 0xA6ED}, {0xA6F3, 0xA6F3},
    {0xA6F6, 0xA6FE}, {0xA7C2, 0xA7D0}, {0xA7F2, 0xA7FE}, {0xA896, 0xA8A0}, {0xA8BC, 0xA8BC},
    {0xA8BF, 0xA8BF}, {0xA8C1, 0xA8C4}, {0xA8EA, 0xA8FE}, {0xA958, 0xA958}, {0xA95B, 0xA95B},
    {0xA95D, 0xA95F}, {0xA989, 0xA995}, {0xA997, 0xA9A3}, {0xA9F0, 0xA9FE}, {0xD7FA, 0xD7FE},
    {0xFE50, 0xFE7E}, {0xFE80, 0xFEA0},
};
constexpr char32_t kFirstPrivate = 0xE000;
constexpr size_t kPrivateCount = 1894 + 255;

constexpr bool IsLead(unsigned b) { return b >= 0x81 && b <= 0xFE; }
constexpr bool IsTrail(unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// The code of each private-use character, from U+E000 on.
constexpr std::array<std::uint16_t, kPrivateCount> kPrivateCodes = [] {
  std::array<std::uint16_t, kPrivateCount> codes{};
  size_t n = 0;
  auto rows = [&](unsigned firstLead, unsigned lastLead, unsigned firstTrail, unsigned lastTrail) {
    for (unsigned lead = firstLead; lead <= lastLead; ++lead) {
      for (unsigned trail = firstTrail; trail <= lastTrail; ++trail) {
        if (IsTrail(trail)) codes.at(n++) = static_cast<std::uint16_t>(lead << 8 | trail);
      }
    }
  };
  rows(0xAA, 0xAF, 0xA1, 0xFE);
  rows(0xF8, 0xFE, 0xA1, 0xFE);
  rows(0xA1, 0xA7, 0x40, 0xA0);
  for (const CodeRange& r : kEmptyCells) rows(r.first >> 8, r.first >> 8, r.first & 0xFF, r.last & 0xFF);
  // Not constant (so no build) unless every slot was filled exactly once.
  if (n != codes.size()) throw std::logic_error("private-use cells miscounted");
  return codes;
}();

// The same codes in ascending order, each with its character's offset from U+E000.
struct PrivateCell {
  std::uint16_t code, offset;
};
constexpr std::array<PrivateCell, kPrivateCount> kPrivateCells = [] {
  std::array<PrivateCell, kPrivateCount> cells{};
  for (size_t i = 0; i < kPrivateCount; ++i) cells[i] = {kPrivateCodes[i], static_cast<std::uint16_t>(i)};
  std::sort(cells.begin(), cells.end(), [](PrivateCell a, PrivateCell b) { return a.code < b.code; });
  return cells;
}();

// The private-use character of a two-byte code, or 0 for a code that has none.
char32_t PrivateUseOf(unsigned code) {
  const auto* cell = std::lower_bound(kPrivateCells.begin(), kPrivateCells.end(), code,
                                      [](PrivateCell c, unsigned v) { return c.code < v; });
  return cell != kPrivateCells.end() && cell->code == code ? kFirstPrivate + cell->offset : 0;
}

// The well-formed UTF-8 sequence at s: its length and character, or length 0 when the
// bytes there are not one.
struct Utf8Char {
  size_t length;
  char32_t c;
};

Utf8Char DecodeUtf8(const unsigned char* s, size_t left) {
  unsigned char b = s[0];
  size_t n;
  char32_t cp;
  if (b < 0x80) return {1, b};
  if (b >= 0xC2 && b <= 0xDF) { n = 2; cp = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) { n = 3; cp = b & 0x0F; }
  else if (b >= 0xF0 && b <= 0xF4) { n = 4; cp = b & 0x07; }
  else return {0, 0};
  if (left < n) return {0, 0};
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {0, 0};
  }
  return {n, cp};
}

// A character of the Basic Multilingual Plane as UTF-8.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string Cp936ToUtf8(std::string_view cp936) {
  std::string out;
  out.reserve(cp936.size() + cp936.size() / 2);
  const char* in = cp936.data();
  size_t left = cp936.size();
  while (left > 0) {
    FromCp936().Run(in, left, out);
    if (left == 0) break;
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    if (left >= 2 && IsLead(b[0]) && IsTrail(b[1])) {
      // A two-byte code the C library lacks: its private-use character, or (for a code
      // that maps to nothing) one replacement for the pair, so the next byte starts
      // the next character either way.
      const char32_t c = PrivateUseOf(b[0] << 8 | b[1]);
      if (c != 0) {
        AppendUtf8(out, c);
      } else {
        out += kReplacement;
      }
      in += 2;
      left -= 2;
      continue;
    }
    // No character starts here: replace the one byte and go on with the next, so a
    // lone lead byte does not swallow the character after it.
    out += kReplacement;
    ++in;
    --left;
  }
  return out;
}

std::string Utf8ToCp936(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const char* in = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    ToCp936().Run(in, left, out);
    if (left == 0) break;
    const Utf8Char ch = DecodeUtf8(reinterpret_cast<const unsigned char*>(in), left);
    if (ch.c >= kFirstPrivate && ch.c < kFirstPrivate + kPrivateCount) {
      const std::uint16_t code = kPrivateCodes[ch.c - kFirstPrivate];
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
    } else {
      out += '?';
    }
    const size_t n = ch.length != 0 ? ch.length : 1;
    in += n;
    left -= n;
  }
  return out;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); at += 8) {
    if (FoldedWord(a, at) != FoldedWord(b, at)) return false;
  }
  return true;
}

std::int64_t RoundHalfEven(double v) {
  // nearbyint rounds by the current mode, which nothing in these programs changes
  // from round-to-nearest-even.
  double r = std::nearbyint(v);
  if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0) {
    throw std::range_error("number out of range: cannot round " + std::to_string(v));
  }
  return static_cast<std::int64_t>(r);
}

std::string IntToStr(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::optional<std::int32_t> StrToInt(std::string_view s) {
  // from_chars takes a "-" but no "+": one leading "+" is allowed, and no second sign.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  std::int32_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string FloatToStr(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
  if (v == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, res.ptr);
  // to_chars writes "1e-05" and "1e+20"; the Windows runtime writes "1E-5" and "1E20".
  size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    size_t z = exp.find_first_not_of('0');
    exp = z == std::string::npos ? "0" : exp.substr(z);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::optional<double> StrToFloat(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan", and a second sign; the runtime's
  // conversion takes only digits here.
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

}  // namespace platform::text

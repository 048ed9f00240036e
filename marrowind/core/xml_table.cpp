#include "marrowind/core/xml_table.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unicode/utf8.h>

#include "platform/files.h"
#include "platform/text.h"

namespace marrowind {

namespace db = platform::db;

namespace {

// Two digits; `width` 1 leaves out a leading zero.
void AppendNumber(std::string& out, int v, int width) {
  if (width == 2 && v < 10) out += '0';
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void AppendDate(std::string& out, const db::DateTime& d) {
  if (d.year < 0 || d.year > 9999 || d.month < 0 || d.month > 99 || d.day < 0 || d.day > 99 || d.hour < 0 ||
      d.minute < 0 || d.minute > 99 || d.second < 0 || d.second > 99) {
    // Beyond what a field of the database holds: the general form.
    char buf[96];
    if (d.hour == 0 && d.minute == 0 && d.second == 0) {
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    } else {
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                    d.second);
    }
    out += buf;
    return;
  }
  out += static_cast<char>('0' + d.year / 1000);
  out += static_cast<char>('0' + d.year / 100 % 10);
  AppendNumber(out, d.year % 100, 2);
  out += '-';
  AppendNumber(out, d.month, 2);
  out += '-';
  AppendNumber(out, d.day, 2);
  // Midnight is the date alone; milliseconds do not count as a time of day.
  if (d.hour == 0 && d.minute == 0 && d.second == 0) return;
  out += ' ';
  AppendNumber(out, d.hour, 1);
  out += ':';
  AppendNumber(out, d.minute, 2);
  out += ':';
  AppendNumber(out, d.second, 2);
}

void AppendHex(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
}

// Appends a text as valid UTF-8, whatever its bytes: each ill-formed sequence (each
// maximal part of one, as Unicode recommends) becomes U+FFFD. With `clean` every
// "<", ">" and "&" is removed, from the text as characters: a byte sequence that the
// removal would close up is no character either.
void AppendText(std::string& out, std::string_view value, bool clean) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(value.data());
  const std::int64_t n = static_cast<std::int64_t>(value.size());
  std::int64_t i = 0;
  size_t from = 0;  // the first byte not yet appended
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      if (clean && (b == '<' || b == '>' || b == '&')) {
        out.append(value, from, static_cast<size_t>(i) - from);
        from = static_cast<size_t>(i) + 1;
      }
      ++i;
      continue;
    }
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out.append(value, from, static_cast<size_t>(start) - from);
      out += "\xEF\xBF\xBD";
      from = static_cast<size_t>(i);
    }
  }
  out.append(value, from, std::string_view::npos);
}

// Appends a value's text; only texts can hold the characters that cleaning removes.
// Bytes are written in hex.
struct ValueText {
  std::string& out;
  bool bytes;
  bool clean;
  void operator()(std::monostate) const {}
  void operator()(std::int64_t v) const { out += platform::text::IntToStr(v); }
  void operator()(double v) const { out += platform::text::FloatToStr(v); }
  void operator()(bool v) const { out += v ? "True" : "False"; }
  void operator()(const db::Currency& v) const { out += v.ToString(); }
  void operator()(const db::DateTime& v) const { AppendDate(out, v); }
  void operator()(const std::string& v) const {
    if (bytes) AppendHex(out, v);
    else AppendText(out, v, clean);
  }
};

}  // namespace

std::string XmlValueText(const db::Value& value, bool bytes) {
  std::string out;
  std::visit(ValueText{out, bytes, false}, value);
  return out;
}

std::string XmlCleaned(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendText(out, value, true);
  return out;
}

std::string BuildXmlTable(db::Query& query) {
  std::string doc;
  doc.reserve(4096);
  doc = "<XmlTable>";
  const size_t columns = query.FieldCount();
  // Names as the result gives them, made valid UTF-8 once.
  std::vector<std::string> names(columns);
  for (size_t i = 0; i < columns; ++i) AppendText(names[i], query.Fields(i).Name(), false);
  for (query.First(); !query.Eof(); query.Next()) {
    doc += "<rows>";
    for (size_t i = 0; i < columns; ++i) {
      const db::Field& f = query.Fields(i);
      const std::string& name = names[i];
      doc += '<';
      doc += name;
      doc += '>';
      const db::Value v = f.AsValue();
      std::visit(ValueText{doc, std::holds_alternative<std::string>(v) && f.IsBytes(), true}, v);
      doc += "</";
      doc += name;
      doc += '>';
    }
    doc += "</rows>";
  }
  doc += "</XmlTable>";
  return doc;
}

bool SaveFailedXml(std::string_view document) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::current_path(ec) / kFailedXmlName;
  if (ec) return false;
  // A new file renamed over the old copy: never written through a link left at either
  // name, and on the disk when this returns, being the only trace of the failed batch.
  return !platform::files::ReplaceFile(target, document, platform::files::Durability::Durable);
}

}  // namespace marrowind

/*
 * Stores a table of values as fixed 16-byte cells, with any text too long for a cell copied into
 * separate text blocks that the cell points to. Cells live in blocks that each hold a power-of-two
 * number of rows, so At finds a row's block with a shift and its place in the block with a mask.
 * Text blocks are filled front to back and are only freed by Clear, so text pointers stay valid
 * until then. Every setter writes the first byte of the cell as a tag, and KindOf, Text and Get
 * choose how to read the rest by that tag.
 */
#include "record_set.h"

#include <bit>
#include <cstring>

namespace platform::db::detail {
namespace {

// The first byte of a cell says what it holds. Numbers lie in bytes 8 to 15; a short
// text fills bytes 1 to 15 and its tag is kShortText plus its length; bytes alike.
enum Tag : unsigned char {
  kNull = 0,
  kInteger = 1,
  kFloat = 2,
  kBoolean = 3,
  kCurrency = 4,
  kDateTime = 5,      // month to second in bytes 1 to 5, milliseconds in 6 and 7, year in 8 to 11
  kDateTimeAway = 6,  // a DateTime beyond those ranges, kept with the long texts
  kLongText = 7,      // length in bytes 1 to 7, address in 8 to 15
  kLongBytes = 8,     // as kLongText
  kShortText = 16,
  kShortBytes = 32,
};
constexpr size_t kShortMax = 15;

// About 64 KiB of cells a block; texts in blocks of the same size.
constexpr size_t kBlockCells = 4096;
constexpr size_t kTextBlock = 64 * 1024;

template <typename T>
void Put(unsigned char* at, const T& v) {
  std::memcpy(at, &v, sizeof v);
}

template <typename T>
T Take(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

bool Byte(int v) { return v >= 0 && v <= 255; }

}  // namespace

RecordSet::RecordSet(size_t columns) : columns_(columns) {
  // Picks the largest power of two of rows that fits in about 4096 cells. With 3 columns, 4096 / 3
  // = 1365 rounds down to 1024, so shift_ is 10 and mask_ is 1023. With 0 columns or more than
  // 4096 columns, each block holds at least one row.
  size_t rowsPerBlock = std::bit_floor(std::max<size_t>(1, kBlockCells / std::max<size_t>(1, columns)));
  shift_ = static_cast<unsigned>(std::countr_zero(rowsPerBlock));
  mask_ = rowsPerBlock - 1;
}

size_t RecordSet::AddRow() {
  size_t row = rows_;
  // A new block is needed only when the row starts a block that does not exist yet. After Clear,
  // rows 0 to mask_ reuse the block that was kept.
  if ((row & mask_) == 0 && (row >> shift_) >= blocks_.size()) {
    size_t n = (mask_ + 1) * std::max<size_t>(1, columns_);
    // The cells are left uninitialised, so the loop below must set every tag to kNull before
    // anything reads the row.
    blocks_.push_back(std::make_unique_for_overwrite<Cell[]>(n));
  }
  ++rows_;
  for (size_t c = 0; c < columns_; ++c) At(row, c).b[0] = kNull;
  return row;
}

void RecordSet::Clear() {
  rows_ = 0;
  if (blocks_.size() > 1) blocks_.resize(1);
  texts_.clear();
  textFree_ = nullptr;
  textLeft_ = 0;
}

const char* RecordSet::Keep(std::string_view bytes) {
  // A text over 16 KiB (a quarter of a block) gets a buffer of its own.
  if (bytes.size() > kTextBlock / 4) {
    // A long text of its own: it would leave most of a shared block unused.
    auto own = std::make_unique_for_overwrite<char[]>(bytes.size());
    std::memcpy(own.get(), bytes.data(), bytes.size());
    texts_.push_back(std::move(own));
    return texts_.back().get();
  }
  // When the text does not fit, the rest of the current block is abandoned and a new block is
  // started. Earlier texts keep their addresses because each block is a separate allocation.
  if (bytes.size() > textLeft_) {
    texts_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlock));
    textFree_ = texts_.back().get();
    textLeft_ = kTextBlock;
  }
  char* at = textFree_;
  std::memcpy(at, bytes.data(), bytes.size());
  textFree_ += bytes.size();
  textLeft_ -= bytes.size();
  return at;
}

void RecordSet::SetNull(size_t row, size_t col) { At(row, col).b[0] = kNull; }

void RecordSet::SetInteger(size_t row, size_t col, std::int64_t v) {
  Cell& c = At(row, col);
  c.b[0] = kInteger;
  Put(c.b + 8, v);
}

void RecordSet::SetFloat(size_t row, size_t col, double v) {
  Cell& c = At(row, col);
  c.b[0] = kFloat;
  Put(c.b + 8, v);
}

void RecordSet::SetBoolean(size_t row, size_t col, bool v) {
  Cell& c = At(row, col);
  c.b[0] = kBoolean;
  c.b[1] = v ? 1 : 0;
}

void RecordSet::SetCurrency(size_t row, size_t col, Currency v) {
  Cell& c = At(row, col);
  c.b[0] = kCurrency;
  Put(c.b + 8, v.units);
}

void RecordSet::SetDateTime(size_t row, size_t col, const DateTime& v) {
  Cell& c = At(row, col);
  // The compact form works only when month to second each fit in a byte and milliseconds fit in 16
  // bits. Otherwise the whole DateTime is copied byte for byte into the text blocks and the cell
  // holds its address.
  if (Byte(v.month) && Byte(v.day) && Byte(v.hour) && Byte(v.minute) && Byte(v.second) && v.millisecond >= 0 &&
      v.millisecond <= 0xFFFF) {
    c.b[0] = kDateTime;
    c.b[1] = static_cast<unsigned char>(v.month);
    c.b[2] = static_cast<unsigned char>(v.day);
    c.b[3] = static_cast<unsigned char>(v.hour);
    c.b[4] = static_cast<unsigned char>(v.minute);
    c.b[5] = static_cast<unsigned char>(v.second);
    Put(c.b + 6, static_cast<std::uint16_t>(v.millisecond));
    Put(c.b + 8, static_cast<std::int32_t>(v.year));
    return;
  }
  const char* away = Keep(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  c.b[0] = kDateTimeAway;
  Put(c.b + 8, away);
}

void RecordSet::SetText(size_t row, size_t col, std::string_view v) { SetChars(row, col, v, kShortText, kLongText); }

void RecordSet::SetBytes(size_t row, size_t col, std::string_view v) {
  SetChars(row, col, v, kShortBytes, kLongBytes);
}

void RecordSet::SetChars(size_t row, size_t col, std::string_view v, unsigned char shortTag, unsigned char longTag) {
  Cell& c = At(row, col);
  if (v.size() <= kShortMax) {
    // The length goes into the tag. For example, "abc" as text gets tag 19, and 15 bytes of binary
    // get tag 47.
    c.b[0] = static_cast<unsigned char>(shortTag + v.size());
    if (!v.empty()) std::memcpy(c.b + 1, v.data(), v.size());
    return;
  }
  const char* at = Keep(v);
  c.b[0] = longTag;
  std::uint64_t n = v.size();
  // Stores the length little-endian in bytes 1 to 7. For example, 300 gives b[1] = 0x2C and b[2] =
  // 0x01.
  for (int i = 1; i < 8; ++i, n >>= 8) c.b[i] = static_cast<unsigned char>(n & 0xFF);
  Put(c.b + 8, at);
}

void RecordSet::Set(size_t row, size_t col, const Value& v) {
  // A std::string becomes Text. monostate and any alternative not listed here become NULL.
  if (auto* n = std::get_if<std::int64_t>(&v)) SetInteger(row, col, *n);
  else if (auto* d = std::get_if<double>(&v)) SetFloat(row, col, *d);
  else if (auto* b = std::get_if<bool>(&v)) SetBoolean(row, col, *b);
  else if (auto* m = std::get_if<Currency>(&v)) SetCurrency(row, col, *m);
  else if (auto* t = std::get_if<DateTime>(&v)) SetDateTime(row, col, *t);
  else if (auto* s = std::get_if<std::string>(&v)) SetText(row, col, *s);
  else SetNull(row, col);
}

void RecordSet::Copy(size_t row, size_t col, const RecordSet& from, size_t fromRow, size_t fromCol) {
  switch (from.KindOf(fromRow, fromCol)) {
    // Text and Bytes are copied from the view because Get returns Bytes as std::string, and Set
    // would store that as Text. Keep copies the source bytes before the cell is overwritten.
    case Kind::Text: return SetText(row, col, from.Text(fromRow, fromCol));
    case Kind::Bytes: return SetBytes(row, col, from.Text(fromRow, fromCol));
    default: return Set(row, col, from.Get(fromRow, fromCol));
  }
}

RecordSet::Kind RecordSet::KindOf(size_t row, size_t col) const {
  const unsigned char tag = At(row, col).b[0];
  switch (tag) {
    case kNull: return Kind::Null;
    case kInteger: return Kind::Integer;
    case kFloat: return Kind::Float;
    case kBoolean: return Kind::Boolean;
    case kCurrency: return Kind::Currency;
    case kDateTime:
    case kDateTimeAway: return Kind::DateTime;
    case kLongText: return Kind::Text;
    case kLongBytes: return Kind::Bytes;
    // Tags 16 to 31 are short texts and tags 32 and up are short bytes.
    default: return tag >= kShortBytes ? Kind::Bytes : Kind::Text;
  }
}

std::int64_t RecordSet::Integer(size_t row, size_t col) const { return Take<std::int64_t>(At(row, col).b + 8); }

double RecordSet::Float(size_t row, size_t col) const { return Take<double>(At(row, col).b + 8); }

std::string_view RecordSet::Text(size_t row, size_t col) const {
  const Cell& c = At(row, col);
  // Short bytes are tested first because their tags lie above the range of short text tags.
  if (c.b[0] >= kShortBytes) return std::string_view(reinterpret_cast<const char*>(c.b + 1), c.b[0] - kShortBytes);
  if (c.b[0] >= kShortText) return std::string_view(reinterpret_cast<const char*>(c.b + 1), c.b[0] - kShortText);
  std::uint64_t n = 0;
  // Reads the seven length bytes back from the highest one down, undoing the little-endian layout
  // written by SetChars.
  for (int i = 7; i >= 1; --i) n = (n << 8) | c.b[i];
  return std::string_view(Take<const char*>(c.b + 8), n);
}

Value RecordSet::Get(size_t row, size_t col) const {
  const Cell& c = At(row, col);
  switch (c.b[0]) {
    case kNull: return std::monostate{};
    case kInteger: return Take<std::int64_t>(c.b + 8);
    case kFloat: return Take<double>(c.b + 8);
    case kBoolean: return c.b[1] != 0;
    case kCurrency: return Currency{Take<std::int64_t>(c.b + 8)};
    case kDateTime:
      return DateTime{Take<std::int32_t>(c.b + 8), c.b[1], c.b[2], c.b[3], c.b[4], c.b[5],
                      Take<std::uint16_t>(c.b + 6)};
    case kDateTimeAway: {
      DateTime d;
      // Copies the DateTime back from the text blocks, where SetDateTime stored it.
      std::memcpy(&d, Take<const char*>(c.b + 8), sizeof d);
      return d;
    }
    default: return std::string(Text(row, col));
  }
}

bool RecordSet::SameRow(size_t row, const RecordSet& other, size_t otherRow) const {
  // Record sets with different column counts are never alike.
  if (other.columns_ != columns_) return false;
  for (size_t col = 0; col < columns_; ++col) {
    const Kind k = KindOf(row, col);
    if (k != other.KindOf(otherRow, col)) return false;
    // Text and Bytes are compared as views, so no string is built for them. Every other kind is
    // compared through Get.
    if (k == Kind::Text || k == Kind::Bytes) {
      if (Text(row, col) != other.Text(otherRow, col)) return false;
    } else if (Get(row, col) != other.Get(otherRow, col)) {
      return false;
    }
  }
  return true;
}

}  // namespace platform::db::detail

// What saving a .Lab template costs, done as the label page's save does it without the
// window: the working folder LabelTemp prepared, the picture and the template file
// Label written into it, the folder packed into the template file. A spine label of
// one barcode, four text items, one picture of 28 KB and two lines.
//
// Beside it, in the same run, the floors: the same bytes (Label, picture, file list,
// package) written by bare open/write/close calls, the package to a temporary renamed
// over the target; and the same again with the package flushed (fsync) before the
// rename and its folder after it.
//
// The work lies in "lab_save_bench-work" beside this program, on the disk that holds
// it (a memory file system would flush nothing). Every run is printed, then the
// medians, and one last line: "lab_save_bench: save_us=… floor_us=… floor_flush_us=…".
//
//   lab_save_bench [runs] [saves per run]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/module.h"
#include "tagwright/label_print_rec.h"
#include "tagwright/my_zip.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

tagwright::TLabelRec SpineLabel() {
  tagwright::TLabelRec rec;
  rec.PageWidth = 104;
  rec.PageGap = 2;
  rec.LRSpace = 2;
  rec.LWidthmm = 50;
  rec.LHeightmm = 30;
  rec.LCount = 2;
  rec.LShape = 0;
  rec.Direction = "F";
  rec.PDotMM = 8;
  auto item = [](double top, double left, double right, double bottom, const char* type,
                 const char* name, const char* value) {
    tagwright::TViewRec v;
    v.Topmm = top;
    v.Leftmm = left;
    v.Rightmm = right;
    v.Bottommm = bottom;
    v.ViewType = type;
    v.Name = name;
    v.Value = value;
    v.FontSize = 9;
    return v;
  };
  tagwright::TViewRec code = item(2, 3, 47, 12.5, "TCodeView", "条码", "");
  code.BarWidth = 2;
  code.HaveCode = true;
  tagwright::TViewRec picture = item(14, 30, 46.25, 20, "TPicView", "馆标", "");
  picture.PicFile = "馆标.Bmp";
  picture.FontSize = 0;
  rec.ViewRec = {code,
                 item(14, 3, 28, 17.5, "TTextView", "书名", "中国古代建筑史"),
                 item(18, 3, 28, 21.5, "TTextView", "索书号", "TU-092/12"),
                 item(22, 3, 28, 25.5, "TTextView", "馆名", "市图书馆"),
                 item(26, 3, 47, 29, "TTextView", "日期", "2024-05-01"),
                 picture,
                 item(13, 1, 49, 13, "TLineImage", "", ""),
                 item(1, 29, 29, 29, "TLineImage", "", "")};
  rec.ControlCount = static_cast<std::int32_t>(rec.ViewRec.size());
  return rec;
}

// A 24-bit Windows bitmap of 160 x 60 pixels: a logo on white, as the page saves it.
std::string Picture() {
  const std::uint32_t width = 160, height = 60, row = width * 3, size = 54 + row * height;
  std::string bmp(size, '\0');
  auto put32 = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bmp[26] = 1;
  bmp[28] = 24;
  put32(34, row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Ink in shades, with the noise of a scanned logo.
      const std::uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 13;
      const bool ink = ((x / 7) * (y / 5) + x * y / 13) % 9 < 4;
      char* p = bmp.data() + 54 + y * row + x * 3;
      p[0] = p[1] = p[2] = static_cast<char>(ink ? 0x20 + noise % 64 : 0xF0 + noise % 16);
    }
  }
  return bmp;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// A new file, as the save makes each of its files: the old one removed, a new one created.
void BareWrite(const fs::path& path, std::string_view data, bool flush) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  Check(fd >= 0, "cannot create " + path.string());
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    Check(n > 0, "cannot write " + path.string());
    data.remove_prefix(static_cast<size_t>(n));
  }
  Check(!flush || ::fsync(fd) == 0, "cannot flush " + path.string());
  Check(::close(fd) == 0, "cannot close " + path.string());
}

struct Bytes {
  std::string label, picture, list, package;
};

// One save as the page makes it.
void Save(const tagwright::TLabelRec& rec, const std::string& picture, const fs::path& target) {
  const fs::path folder = tagwright::LabelTempFolder();
  tagwright::PrepareFolder(folder);
  Check(!platform::files::WriteNewFile(folder / "馆标.Bmp", picture), "cannot write the picture");
  tagwright::WriteLabelFile(folder / tagwright::kLabelFileName, rec);
  tagwright::TMyZip().BuildPackage(folder, target, tagwright::kPackagePassword);
}

// The same bytes by bare calls, into a folder of their own.
void Floor(const Bytes& b, const fs::path& folder, const fs::path& target, bool flush) {
  BareWrite(folder / "Label", b.label, false);
  BareWrite(folder / "picture.Bmp", b.picture, false);
  BareWrite(folder / "list", b.list, false);
  fs::path temp = target;
  temp += ".tmp";
  BareWrite(temp, b.package, flush);
  Check(::rename(temp.c_str(), target.c_str()) == 0, "cannot rename " + temp.string());
  if (flush) {
    const int fd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0 && ::fsync(fd) == 0 && ::close(fd) == 0, "cannot flush " + target.parent_path().string());
  }
}

template <typename Work>
double MicrosecondsEach(int count, Work work) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int saves = argc > 2 ? std::atoi(argv[2]) : 200;
  if (runs < 1 || saves < 1) {
    std::fprintf(stderr, "usage: lab_save_bench [runs] [saves per run]\n");
    return 2;
  }
  const fs::path work = platform::module::ProgramFolder() / "lab_save_bench-work";
  fs::remove_all(work);
  const fs::path program = work / "program", user = work / "user", bare = work / "bare";
  for (const fs::path& p : {program, user, bare}) fs::create_directories(p);
  platform::module::OverrideProgramFolderForTesting(program);

  const tagwright::TLabelRec rec = SpineLabel();
  const std::string picture = Picture();
  const fs::path target = user / "书标.Lab";
  Save(rec, picture, target);
  Bytes bytes{ReadAll(tagwright::LabelTempFolder() / "Label"), picture, {}, ReadAll(target)};
  // The list as the build wrote it: in the package's payload, before its length.
  tagwright::TMyZip zip;
  fs::create_directories(work / "extracted");
  Check(zip.ExtractPackage(target, work / "extracted", tagwright::kPackagePassword), "cannot read the package back");
  const std::string payload = ReadAll(program / tagwright::kPayloadFile);
  const std::uint32_t l = static_cast<unsigned char>(payload[payload.size() - 4]) |
                          static_cast<unsigned char>(payload[payload.size() - 3]) << 8 |
                          static_cast<unsigned char>(payload[payload.size() - 2]) << 16 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(payload[payload.size() - 1])) << 24;
  bytes.list = zip.ScrambleStream(std::string_view(payload).substr(payload.size() - 4 - l, l));
  std::printf("lab_save_bench: %s, %zu bytes (Label %zu, picture %zu, list %zu), %d saves per run\n",
              target.filename().c_str(), bytes.package.size(), bytes.label.size(), bytes.picture.size(),
              bytes.list.size(), saves);

  std::vector<double> save, floor, floorFlush;
  const fs::path bareTarget = bare / "书标.Lab";
  for (int run = 1; run <= runs; ++run) {
    save.push_back(MicrosecondsEach(saves, [&] { Save(rec, picture, target); }));
    floor.push_back(MicrosecondsEach(saves, [&] { Floor(bytes, bare, bareTarget, false); }));
    floorFlush.push_back(MicrosecondsEach(saves, [&] { Floor(bytes, bare, bareTarget, true); }));
    std::printf("run %d: save %8.1f us, bare writes %8.1f us (ratio %5.2f), bare writes + flush %8.1f us "
                "(ratio %5.2f)\n",
                run, save.back(), floor.back(), save.back() / floor.back(), floorFlush.back(),
                save.back() / floorFlush.back());
  }
  Check(ReadAll(target) == bytes.package, "the saves wrote other bytes");
  const double s = Median(save), f = Median(floor), ff = Median(floorFlush);
  std::printf("median of %d runs: save %.1f us, bare writes %.1f us (ratio %.2f), bare writes + flush "
              "%.1f us (ratio %.2f)\n",
              runs, s, f, s / f, ff, s / ff);
  fs::remove_all(work);
  std::printf("lab_save_bench: save_us=%.1f floor_us=%.1f floor_flush_us=%.1f\n", s, f, ff);
  return 0;
}

// What opening a template costs the designer: templates of text items and of barcode
// items at several sizes, opened through the main window's open command (package
// extracted, Label read, the page built in place of a small page opened before, shown and
// painted), against its floor measured in the same run: bare zlib inflating the same
// package, the Label text split into sections and keys by hand, and as many bare QLabels
// (the text, or one shared sample picture) placed on a plain widget, shown and painted.
//
// Every measurement is a process of its own (fresh memory), so that resident memory
// grows only by what the open keeps: the growth of VmRSS over the open, divided by the
// item count, after the small page was opened first (fonts, printer, sample picture and
// the window are in place by then). The open and its floor alternate which goes first.
//
//   tagwright_open_bench [--runs K] [--kinds text,barcode] [SIZES...]
//        K runs (3) at each size (1000 10000 100000) of each kind: every run, then
//        per kind the medians and the growth of the time per item from the smallest
//        size to the largest
//
// The last line is always
//   tagwright_open_bench: per_item_us(KIND@SIZE)=... growth=... kib_per_item_at_max=...
// over every kind measured.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cups_test_support.h"
#include "platform/fonts.h"
#include "platform/module.h"
#include "platform/ui.h"
#include "resident_memory.h"
#include "tagwright/fm_main.h"
#include "tagwright/label_control.h"
#include "tagwright/label_print_rec.h"
#include "tagwright/my_zip.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The folder of the generated templates, removed by the parent process whatever ends it.
fs::path generated;
pid_t parent = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "tagwright_open_bench: %s\n", what.c_str());
    if (getpid() == parent && !generated.empty()) {
      std::error_code ec;
      fs::remove_all(generated, ec);
    }
    std::exit(1);
  }
}

// --- templates ------------------------------------------------------------------

enum class Kind { Text, Barcode };

const char* KindName(Kind k) { return k == Kind::Text ? "text" : "barcode"; }

// A label of 100 x 60 mm whose items lie on a grid of 40 x 25 cells of 2 mm, so that a
// large template stacks many items on every cell, as a pasted or generated one would.
tagwright::TLabelRec MakeRecord(Kind kind, int items) {
  tagwright::TLabelRec rec;
  rec.PageWidth = 104;
  rec.PageGap = 2;
  rec.LRSpace = 2;
  rec.LWidthmm = 100;
  rec.LHeightmm = 60;
  rec.LCount = 1;
  rec.LShape = 0;
  rec.Direction.assign(1, 'F');
  rec.PDotMM = 12;
  rec.ViewRec.resize(static_cast<size_t>(items));
  for (int i = 0; i < items; ++i) {
    tagwright::TViewRec& r = rec.ViewRec[static_cast<size_t>(i)];
    r.Leftmm = (i % 40) * 2.0;
    r.Topmm = (i / 40 % 25) * 2.0;
    r.Rightmm = r.Leftmm + 20;
    r.Bottommm = r.Topmm + 8;
    if (kind == Kind::Text) {
      r.ViewType = "TTextView";
      r.Name = "Txt" + std::to_string(i + 1) + "-";
      r.FontSize = 9;
      r.Value = "书名 " + std::to_string(100000 + i);
    } else {
      r.ViewType = "TCodeView";
      r.Name = "Cod" + std::to_string(i + 1) + "-";
      r.FontSize = 4;
      r.BarWidth = 2;
      r.HaveCode = true;
    }
  }
  rec.ControlCount = items;
  return rec;
}

fs::path MakeTemplate(const fs::path& dir, Kind kind, int items) {
  const fs::path staging = dir / (std::string(KindName(kind)) + "-" + std::to_string(items));
  fs::create_directories(staging);
  tagwright::WriteLabelFile(staging / tagwright::kLabelFileName, MakeRecord(kind, items));
  fs::path file = staging;
  file += ".Lab";
  tagwright::TMyZip().BuildPackage(staging, file, tagwright::kPackagePassword);
  return file;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- one measurement, in a process of its own ----------------------------------

struct Result {
  double ms = 0;
  long rssBefore = 0;
  long rssAfter = 0;
  int built = 0;  // items on the page afterwards
};

// Lets the window paint what the open showed, text items sizing themselves as they do.
void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The designer's open command, answered with the file, on a window that opened a small
// template of the same kind first.
Result OpenInDesigner(const fs::path& small, const fs::path& large) {
  std::vector<std::string> answers = {small.string(), large.string()};
  tagwright::TForm1::SetFileDialogRunner(
      [&answers](QWidget*, const tagwright::FileDialogRequest&) -> std::optional<std::string> {
        Check(!answers.empty(), "an unexpected file dialog");
        std::string file = answers.front();
        answers.erase(answers.begin());
        return file;
      });
  platform::ui::SetMessageBoxInterceptor([](const platform::ui::Box& box) {
    Check(false, "the open said \"" + box.title + ": " + box.text + "\"");
    return platform::ui::Answer::Ok;
  });
  tagwright::TForm1 form;
  form.show();
  form.N2Click();
  Settle();
  Check(form.CurrentPage() != nullptr, "the small template did not open");

  Result r;
  r.rssBefore = bench::ResetPeakRss();
  const Clock::time_point t0 = Clock::now();
  form.N2Click();
  Settle();
  r.ms = Ms(Clock::now() - t0);
  r.rssAfter = bench::StatusKib("VmRSS:");
  r.built = static_cast<int>(form.CurrentPage()->Views().size());
  return r;
}

// A barcode item of the floor: one pixmap shared by all, stretched over the widget.
class PictureItem : public QWidget {
 public:
  PictureItem(const QPixmap& picture, QWidget* parent) : QWidget(parent), picture_(picture) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(rect(), picture_); }

 private:
  QPixmap picture_;
};

// One section of the Label text: its key and value pairs.
using Section = std::vector<std::pair<std::string_view, std::string_view>>;

double Number(std::string_view v) {
  double d = 0;
  std::from_chars(v.data(), v.data() + v.size(), d);
  return d;
}

// Bare libraries doing the open's work: zlib inflates the package, the payload's first
// file (Label) is written and split into sections and keys by hand, and every item
// becomes a bare QLabel on a plain page (its text, or one pixmap shared by all), shown
// and painted.
Result OpenBare(Kind kind, const fs::path& small, const fs::path& large) {
  const QPixmap sample(QString::fromStdString((platform::module::ProgramFolder() / "code.jpg").string()));
  Check(!sample.isNull(), "no code.jpg beside the benchmark");
  QWidget window;
  window.resize(733, 500);
  window.show();
  std::unique_ptr<QWidget> page;

  auto open = [&](const fs::path& file) {
    const std::string package = ReadAll(file);
    Check(package.size() > 4, "a package without its size");
    std::uint32_t size = 0;
    std::memcpy(&size, package.data() + package.size() - 4, 4);
    std::string payload(size, '\0');
    uLongf length = size;
    Check(uncompress(reinterpret_cast<Bytef*>(payload.data()), &length,
                     reinterpret_cast<const Bytef*>(package.data()), package.size() - 4) == Z_OK,
          "zlib refused the package");
    std::uint32_t listSize = 0;
    std::memcpy(&listSize, payload.data() + payload.size() - 4, 4);
    const std::string label = payload.substr(0, payload.size() - 4 - listSize);
    std::ofstream(platform::module::ProgramFolder() / "bare-Label", std::ios::binary) << label;

    std::map<std::string_view, Section> sections;
    Section* current = nullptr;
    std::string_view text(label);
    while (!text.empty()) {
      const size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > 2 && line.front() == '[') {
        current = &sections[line.substr(1, line.size() - 2)];
      } else if (const size_t eq = line.find('='); current != nullptr && eq != line.npos) {
        current->emplace_back(line.substr(0, eq), line.substr(eq + 1));
      }
    }

    page = std::make_unique<QWidget>(&window);
    page->setGeometry(50, 50, 500, 300);
    const double scale = 5;
    for (const auto& [name, keys] : sections) {
      if (name.substr(0, 7) != "ViewRec") continue;
      double top = 0, left = 0, right = 0, bottom = 0;
      std::string_view value;
      for (const auto& [key, v] : keys) {
        if (key == "Topmm") top = Number(v);
        else if (key == "Leftmm") left = Number(v);
        else if (key == "Rightmm") right = Number(v);
        else if (key == "Bottommm") bottom = Number(v);
        else if (key == "Value") value = v;
      }
      QWidget* item = nullptr;
      if (kind == Kind::Text) {
        item = new QLabel(QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())),
                          page.get());
      } else {
        item = new PictureItem(sample, page.get());
      }
      item->setGeometry(static_cast<int>(left * scale), static_cast<int>(top * scale),
                        static_cast<int>((right - left) * scale),
                        static_cast<int>((bottom - top) * scale));
    }
    page->show();
    Settle();
  };

  open(small);
  Result r;
  r.rssBefore = bench::ResetPeakRss();
  const Clock::time_point t0 = Clock::now();
  open(large);
  r.ms = Ms(Clock::now() - t0);
  r.rssAfter = bench::StatusKib("VmRSS:");
  r.built = static_cast<int>(page->children().size());
  return r;
}

// Runs one measurement in a child process and hands back its result.
Result InChild(const std::function<Result()>& measure) {
  int fds[2];
  Check(pipe(fds) == 0, "no pipe");
  const pid_t pid = fork();
  Check(pid >= 0, "cannot fork");
  if (pid == 0) {
    close(fds[0]);
    int argc = 1;
    char name[] = "tagwright_open_bench";
    char* argv[] = {name, nullptr};
    // Qt's warnings about the offscreen platform are no part of the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    platform::ui::Application app(argc, argv);
    platform::fonts::SubstituteWindowsFonts();
    const Result r = measure();
    const ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  Result r;
  const ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Check(n == static_cast<ssize_t>(sizeof r) && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        WIFSIGNALED(status) ? "a measurement ended by signal " + std::to_string(WTERMSIG(status))
                            : "a measurement failed");
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  Kind kind;
  int size;
  std::vector<double> usPerItem, floorUsPerItem, kibPerItem, floorKibPerItem, ratio;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<Kind> kinds = {Kind::Text, Kind::Barcode};
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--kinds" && i + 1 < argc) {
      const std::string_view k = argv[++i];
      kinds.clear();
      if (k.find("text") != k.npos) kinds.push_back(Kind::Text);
      if (k.find("barcode") != k.npos) kinds.push_back(Kind::Barcode);
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  if (runs < 1 || kinds.empty() ||
      std::any_of(sizes.begin(), sizes.end(), [](int s) { return s < 1 || s > tagwright::kMaxControlCount; })) {
    std::fprintf(stderr, "usage: tagwright_open_bench [--runs K] [--kinds text,barcode] [SIZES...]\n");
    return 2;
  }
  std::sort(sizes.begin(), sizes.end());

  // A private scheduler with a raw queue at 300 dpi, this process's default printer: a
  // page is made only where a default printer exists.
  std::string whyNot;
  Check(cups_test::CupsServer(&whyNot).has_value(), "no CUPS scheduler: " + whyNot);
  cups_test::OneJobListener printer;
  cups_test::RawQueue queue("OpenBench", printer.Port());
  setenv("PRINTER", queue.Name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  parent = getpid();
  generated = fs::temp_directory_path() / ("tagwright_open_bench_" + std::to_string(parent));
  const fs::path& dir = generated;
  fs::create_directories(dir);

  std::vector<Row> rows;
  for (Kind kind : kinds) {
    const fs::path small = MakeTemplate(dir, kind, 1);
    for (int size : sizes) {
      const fs::path large = MakeTemplate(dir, kind, size);
      Row row{kind, size, {}, {}, {}, {}, {}};
      for (int run = 0; run < runs; ++run) {
        Result open, bare;
        // Which goes first alternates, so that neither always meets a colder machine.
        auto designer = [&] { open = InChild([&] { return OpenInDesigner(small, large); }); };
        auto floor = [&] { bare = InChild([&] { return OpenBare(kind, small, large); }); };
        if (run % 2 == 0) {
          designer();
          floor();
        } else {
          floor();
          designer();
        }
        Check(open.built == size, "the page holds " + std::to_string(open.built) + " of " +
                                      std::to_string(size) + " items");
        Check(bare.built == size, "the floor built " + std::to_string(bare.built) + " items");
        row.usPerItem.push_back(open.ms * 1000 / size);
        row.floorUsPerItem.push_back(bare.ms * 1000 / size);
        row.kibPerItem.push_back(static_cast<double>(open.rssAfter - open.rssBefore) / size);
        row.floorKibPerItem.push_back(static_cast<double>(bare.rssAfter - bare.rssBefore) / size);
        row.ratio.push_back(open.ms / bare.ms);
        std::printf("%s %d run %d: open %.1f ms (%.2f us/item), resident %ld -> %ld KiB "
                    "(%.2f KiB/item); floor %.1f ms (%.2f us/item), %.2f KiB/item; ratio %.2f\n",
                    KindName(kind), size, run + 1, open.ms, row.usPerItem.back(), open.rssBefore,
                    open.rssAfter, row.kibPerItem.back(), bare.ms, row.floorUsPerItem.back(),
                    row.floorKibPerItem.back(), row.ratio.back());
        std::fflush(stdout);
      }
      rows.push_back(std::move(row));
    }
  }
  fs::remove_all(dir);

  std::printf("median of %d runs:\n", runs);
  std::printf("  %-8s %7s %12s %12s %7s %12s %12s\n", "kind", "items", "us/item", "floor us",
              "ratio", "KiB/item", "floor KiB");
  for (const Row& r : rows) {
    std::printf("  %-8s %7d %12.2f %12.2f %7.2f %12.2f %12.2f\n", KindName(r.kind), r.size,
                Median(r.usPerItem), Median(r.floorUsPerItem), Median(r.ratio),
                Median(r.kibPerItem), Median(r.floorKibPerItem));
  }
  std::string last = "tagwright_open_bench:";
  for (Kind kind : kinds) {
    const Row* first = nullptr;
    const Row* max = nullptr;
    for (const Row& r : rows) {
      if (r.kind != kind) continue;
      char part[96];
      std::snprintf(part, sizeof part, " per_item_us(%s@%d)=%.2f", KindName(kind), r.size,
                    Median(r.usPerItem));
      last += part;
      if (first == nullptr) first = &r;
      max = &r;
    }
    char part[128];
    std::snprintf(part, sizeof part, " growth(%s)=%.2f kib_per_item_at_max(%s)=%.2f",
                  KindName(kind), Median(max->usPerItem) / Median(first->usPerItem),
                  KindName(kind), Median(max->kibPerItem));
    last += part;
  }
  std::printf("%s\n", last.c_str());
  return 0;
}

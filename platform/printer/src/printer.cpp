#include "platform/printer.h"

#include <cups/cups.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/text.h"

namespace platform::printer {

const char* const kNoDefaultPrinter = "There is no default printer currently selected";
const char* const kNoAnswer = "打印系统没有应答";

namespace {

constexpr int kResolutionWithoutOption = 300;

// How long the scheduler may keep silent: for a connection, and for each answer. libcups
// would wait 30 s and 60 s, and its calls make several requests each; a scheduler that
// accepts connections and never answers would hold the caller for minutes.
constexpr int kConnectMs = 3000;
constexpr double kAnswerSeconds = 3.0;

// One connection to the scheduler for one call of this unit, every wait on it bounded.
// Nothing here uses libcups' default connection of the thread, which has no bound.
class Scheduler {
 public:
  Scheduler() {
    // The printing system as its settings name it now (CUPS_SERVER, client.conf), not
    // as libcups noted it in this thread before: a call made on a helper thread reaches
    // the same one as a call on the thread of the window.
    cupsSetServer(nullptr);
    const auto start = std::chrono::steady_clock::now();
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                         kConnectMs, nullptr);
    if (http_ == nullptr) {
      // Refused at once: there is no scheduler. The whole time spent: it did not answer.
      silent_ = std::chrono::steady_clock::now() - start >=
                std::chrono::milliseconds(kConnectMs);
      return;
    }
    httpSetTimeout(http_, kAnswerSeconds, nullptr, nullptr);
  }
  ~Scheduler() {
    if (http_ != nullptr) {
      httpClose(http_);
    }
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The connection; nullptr when there is none (never pass that on to libcups: it would
  // take the unbounded default connection).
  http_t* get() const { return http_; }

  // PrinterError with what, and the cause on a line of its own, when the connection or
  // the last request waited in vain.
  void CheckAnswered(const std::string& what) const {
    if (silent_ || (http_ != nullptr && httpError(http_) == ETIMEDOUT)) {
      throw PrinterError(what.empty() ? std::string(kNoAnswer) : what + "\n" + kNoAnswer);
    }
  }

 private:
  http_t* http_ = nullptr;
  bool silent_ = false;
};

// The destinations as libcups lists them, freed with the object; none without a
// connection.
class Dests {
 public:
  explicit Dests(const Scheduler& scheduler)
      : count_(scheduler.get() != nullptr ? cupsGetDests2(scheduler.get(), &dests_) : 0) {}
  ~Dests() { cupsFreeDests(count_, dests_); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;

  cups_dest_t* begin() const { return dests_; }
  cups_dest_t* end() const { return dests_ + count_; }
  // The queue of that name (letter case ignored), not an instance of it; or nullptr.
  cups_dest_t* Find(const std::string& name) const {
    return name.empty() ? nullptr : cupsGetDest(name.c_str(), nullptr, count_, dests_);
  }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_;
};

// One destination with the user's options, freed with the object.
class Dest {
 public:
  // The default one, as lp finds it: PRINTER, LPDEST, the user's lpoptions, then the
  // server's default. (Only without a name does libcups keep to the connection given:
  // a name it does not find sends it searching on its default connection.)
  explicit Dest(const Scheduler& scheduler)
      : dest_(scheduler.get() != nullptr ? cupsGetNamedDest(scheduler.get(), nullptr, nullptr)
                                         : nullptr) {}
  // A copy of one of a list.
  explicit Dest(cups_dest_t& of) {
    cups_dest_t* copy = nullptr;
    if (cupsCopyDest(&of, 0, &copy) == 1) {
      dest_ = copy;
    }
  }
  ~Dest() {
    if (dest_ != nullptr) {
      cupsFreeDests(1, dest_);
    }
  }
  Dest(Dest&& other) noexcept : dest_(std::exchange(other.dest_, nullptr)) {}
  Dest(const Dest&) = delete;
  Dest& operator=(const Dest&) = delete;

  cups_dest_t* get() const { return dest_; }

 private:
  cups_dest_t* dest_ = nullptr;
};

int FromUnits(int value, bool perCm) {
  return perCm ? static_cast<int>(text::RoundHalfEven(value * 2.54)) : value;
}

// "203dpi", "300x600dpi", "80dpcm": the vertical (second, or only) number.
std::optional<int> ParseResolution(std::string_view s) {
  auto number = [&s]() -> std::optional<int> {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end == s.data()) {
      return std::nullopt;
    }
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return v;
  };
  std::optional<int> y = number();
  if (y && !s.empty() && s.front() == 'x') {
    s.remove_prefix(1);
    y = number();
  }
  if (!y || *y <= 0) {
    return std::nullopt;
  }
  if (s == "dpi") {
    return FromUnits(*y, false);
  }
  if (s == "dpcm") {
    return FromUnits(*y, true);
  }
  return std::nullopt;
}

int ResolutionY(const Scheduler& scheduler, cups_dest_t* dest, const std::string& what) {
  // The user's own option first, as libcups gives it for printing.
  if (const char* option = cupsGetOption("printer-resolution", dest->num_options, dest->options)) {
    if (std::optional<int> y = ParseResolution(option)) {
      return *y;
    }
  }
  // Then the queue's default, which lpadmin sets on the server.
  cups_dinfo_t* info = cupsCopyDestInfo(scheduler.get(), dest);
  if (info == nullptr) {
    scheduler.CheckAnswered(what);
    return kResolutionWithoutOption;
  }
  int result = kResolutionWithoutOption;
  if (ipp_attribute_t* attr = cupsFindDestDefault(scheduler.get(), dest, info, "printer-resolution");
      attr != nullptr && ippGetValueTag(attr) == IPP_TAG_RESOLUTION) {
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    ippGetResolution(attr, 0, &y, &units);
    if (y > 0) {
      result = FromUnits(y, units == IPP_RES_PER_CM);
    }
  }
  cupsFreeDestInfo(info);
  return result;
}

// The server's default queue as the scheduler names it, whatever the user's settings say;
// empty when it has none.
std::string ServerDefaultName(const Scheduler& scheduler) {
  if (scheduler.get() == nullptr) {
    return {};
  }
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  ipp_t* response = cupsDoRequest(scheduler.get(), request, "/");
  std::string name;
  if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME)) {
    name = ippGetString(attr, 0, nullptr);
  }
  ippDelete(response);
  return name;
}

// The printer that stands for the Windows default printer. Windows always has one while
// any printer is installed (the first one installed becomes it); CUPS may have queues and
// no default. So: the user's default (PRINTER, LPDEST, lpoptions) or else the server's,
// as lp finds it; else the first queue of the list, which is sorted by name. Nothing
// only when there is no queue at all.
Dest DefaultDest(const Scheduler& scheduler) {
  if (Dest dest(scheduler); dest.get() != nullptr) {
    return dest;
  }
  scheduler.CheckAnswered(kNoDefaultPrinter);
  // lp finds nothing either when the user's default names a queue that is gone.
  const std::string serverDefault = ServerDefaultName(scheduler);
  scheduler.CheckAnswered(kNoDefaultPrinter);
  const Dests dests(scheduler);
  scheduler.CheckAnswered(kNoDefaultPrinter);
  cups_dest_t* found = dests.Find(serverDefault);
  for (auto it = dests.begin(); found == nullptr && it != dests.end(); ++it) {
    if (it->instance == nullptr) {
      found = it;
    }
  }
  if (found != nullptr) {
    if (Dest dest(*found); dest.get() != nullptr) {
      return dest;
    }
  }
  throw PrinterError(kNoDefaultPrinter);
}

}  // namespace

std::vector<std::string> InstalledPrinters() {
  const Scheduler scheduler;
  const Dests dests(scheduler);
  std::vector<std::string> names;
  for (const cups_dest_t& d : dests) {
    if (d.instance == nullptr) {
      names.emplace_back(d.name);
    }
  }
  return names;
}

std::string DefaultPrinterName() {
  const Scheduler scheduler;
  return DefaultDest(scheduler).get()->name;
}

int DefaultPrinterResolutionY() {
  const Scheduler scheduler;
  return ResolutionY(scheduler, DefaultDest(scheduler).get(), kNoDefaultPrinter);
}

int PrinterResolutionY(const std::string& name) {
  const Scheduler scheduler;
  const Dests dests(scheduler);
  scheduler.CheckAnswered("");
  cups_dest_t* dest = dests.Find(name);
  if (dest == nullptr) {
    throw PrinterError("The printer \"" + name + "\" is not installed");
  }
  return ResolutionY(scheduler, dest, "");
}

}  // namespace platform::printer

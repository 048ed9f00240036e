#include "platform/files.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using platform::files::Durability;
using platform::files::ReplaceFile;
using platform::files::Step;
using platform::files::WriteNewFile;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "work");
    fs::create_directory(root_ / "elsewhere");
    outside_ = root_ / "elsewhere" / "precious";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Whatever may stand at a name before it is written.
  struct Standing {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& outside)> make;
  };
  static std::vector<Standing> Cases() {
    auto readOnly = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::group_read); };
    return {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"a file", [](const fs::path& name, const fs::path&) { Put(name, "earlier"); }},
        {"a read-only file",
         [=](const fs::path& name, const fs::path&) {
           Put(name, "earlier");
           readOnly(name);
         }},
        {"a hard link", [](const fs::path& name, const fs::path& outside) { fs::create_hard_link(outside, name); }},
        {"a read-only hard link",
         [=](const fs::path& name, const fs::path& outside) {
           readOnly(outside);
           fs::create_hard_link(outside, name);
         }},
        {"a symbolic link",
         [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside, name); }},
        {"a symbolic link to nothing",
         [](const fs::path& name, const fs::path& outside) { fs::create_symlink(outside.string() + ".none", name); }},
    };
  }

  void ExpectWritten(const fs::path& name, const std::string& what) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << what;
    EXPECT_EQ(Get(name), "new content") << what;
    EXPECT_EQ(Get(outside_), "precious") << what;
    EXPECT_FALSE(fs::equivalent(name, outside_)) << what;
    EXPECT_FALSE(fs::exists(outside_.string() + ".none")) << what;
  }

  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_, outside_;
};

// Records the steps of the writes, and fails the one it is told to.
class Steps : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    platform::files::SetStepHookForTesting([this](Step step, const fs::path& path) {
      seen_.push_back({step, path});
      if (step != fail_) return std::error_code();
      fail_.reset();
      return std::make_error_code(failWith_);
    });
  }
  void TearDown() override {
    platform::files::SetStepHookForTesting(nullptr);
    Files::TearDown();
  }
  std::vector<Step> SeenSteps() const {
    std::vector<Step> steps;
    for (const auto& [step, path] : seen_) steps.push_back(step);
    return steps;
  }

  std::vector<std::pair<Step, fs::path>> seen_;
  std::optional<Step> fail_;  // the next step of this kind fails, once
  std::errc failWith_ = std::errc::io_error;
};

}  // namespace

TEST_F(Steps, ADurableWriteFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  using S = Step;
  struct Case {
    Durability durability;
    std::vector<Step> steps;
  } cases[] = {
      {Durability::Durable, {S::Create, S::Write, S::FlushFile, S::Close, S::Rename, S::FlushFolder}},
      {Durability::Working, {S::Create, S::Write, S::Close, S::Rename}},
  };
  const fs::path target = root_ / "work" / "DataSet.ini";
  for (const Case& c : cases) {
    seen_.clear();
    EXPECT_EQ(ReplaceFile(target, "new content", c.durability), std::error_code());
    EXPECT_EQ(SeenSteps(), c.steps);
    EXPECT_EQ(Get(target), "new content");
    // The temporary lies beside the target, and the folder flushed is the target's.
    const fs::path temp = seen_.front().second;
    EXPECT_EQ(temp.parent_path(), target.parent_path());
    EXPECT_TRUE(temp.filename().string().starts_with("DataSet.ini.tmp-")) << temp;
    for (const auto& [step, path] : seen_) {
      EXPECT_EQ(path, step == S::FlushFolder ? target.parent_path() : temp) << static_cast<int>(step);
    }
  }
}

TEST_F(Steps, AFailureBeforeTheRenameRemovesTheTemporaryAndKeepsTheFile) {
  using S = Step;
  struct Case {
    Step fail;
    std::vector<Step> steps;
  } cases[] = {
      {S::Create, {S::Create}},
      {S::Write, {S::Create, S::Write, S::Close, S::Remove}},
      {S::FlushFile, {S::Create, S::Write, S::FlushFile, S::Close, S::Remove}},
      {S::Close, {S::Create, S::Write, S::FlushFile, S::Close, S::Remove}},
      {S::Rename, {S::Create, S::Write, S::FlushFile, S::Close, S::Rename, S::Remove}},
  };
  const fs::path target = root_ / "work" / "t.Lab";
  for (const Case& c : cases) {
    Put(target, "earlier");
    seen_.clear();
    fail_ = c.fail;
    EXPECT_EQ(ReplaceFile(target, "new content", Durability::Durable), std::errc::io_error)
        << static_cast<int>(c.fail);
    EXPECT_EQ(SeenSteps(), c.steps) << static_cast<int>(c.fail);
    EXPECT_EQ(Get(target), "earlier");
    EXPECT_EQ(Names(root_ / "work"), std::vector<std::string>{"t.Lab"});
  }
  // After the rename the new file stands; a folder that cannot be flushed is reported.
  fail_ = S::FlushFolder;
  EXPECT_EQ(ReplaceFile(target, "new content", Durability::Durable), std::errc::io_error);
  EXPECT_EQ(Get(target), "new content");
  EXPECT_EQ(Names(root_ / "work"), std::vector<std::string>{"t.Lab"});
}

TEST_F(Steps, EveryWriteHasATemporaryOfItsOwn) {
  const fs::path target = root_ / "work" / "LS2.xml";
  std::set<fs::path> temps;
  for (int i = 0; i < 20; ++i) {
    seen_.clear();
    ASSERT_EQ(ReplaceFile(target, "new content", Durability::Working), std::error_code());
    temps.insert(seen_.front().second);
  }
  EXPECT_EQ(temps.size(), 20u);

  // A name that another write holds is passed over for another.
  seen_.clear();
  fail_ = Step::Create;
  failWith_ = std::errc::file_exists;
  EXPECT_EQ(ReplaceFile(target, "again", Durability::Working), std::error_code());
  EXPECT_EQ(Get(target), "again");
  ASSERT_EQ(SeenSteps().size(), 5u);
  EXPECT_NE(seen_[0].second, seen_[1].second);

  // The temporary of a target whose name is as long as a name may be fits all the same.
  const fs::path longName = root_ / "work" / std::string(255, 'n');
  EXPECT_EQ(ReplaceFile(longName, "new content", Durability::Durable), std::error_code());
  EXPECT_EQ(Get(longName), "new content");
}

TEST_F(Files, WritersOfOneFileAtOnceEachWriteWhole) {
  // Each write a temporary of its own: none takes or removes another's, so every write
  // succeeds and the file holds one of them whole.
  const fs::path target = root_ / "work" / "DataSet.ini";
  constexpr int kWriters = 8, kWrites = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string content(1000 + w, static_cast<char>('a' + w));
      for (int i = 0; i < kWrites; ++i) {
        if (ReplaceFile(target, content, Durability::Working)) ++failed;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failed, 0);
  const std::string got = Get(target);
  ASSERT_GE(got.size(), 1000u);
  EXPECT_EQ(got, std::string(got.size(), got[0]));
  EXPECT_EQ(got.size(), 1000u + static_cast<size_t>(got[0] - 'a'));
  EXPECT_EQ(Names(root_ / "work"), std::vector<std::string>{"DataSet.ini"});
}

TEST_F(Files, ANewFileNeverWritesThroughWhatStoodAtItsName) {
  for (const Standing& c : Cases()) {
    fs::remove_all(root_ / "work");
    fs::remove_all(root_ / "elsewhere");
    fs::create_directory(root_ / "work");
    fs::create_directory(root_ / "elsewhere");
    Put(outside_, "precious");
    const fs::path name = root_ / "work" / "Label";
    c.make(name, outside_);
    EXPECT_EQ(WriteNewFile(name, "new content"), std::error_code()) << c.what;
    ExpectWritten(name, c.what);

    // The same for the whole-or-nothing write, which leaves no temporary behind.
    const fs::path target = root_ / "work" / "t.Lab";
    c.make(target, outside_);
    EXPECT_EQ(ReplaceFile(target, "new content", Durability::Durable), std::error_code()) << c.what;
    ExpectWritten(target, c.what);
    EXPECT_EQ(Names(root_ / "work"), (std::vector<std::string>{"Label", "t.Lab"})) << c.what;
  }
}

TEST_F(Files, AFailedWriteLeavesNothingBehind) {
  // A folder of that name is no file to remove: the write fails and the folder stays.
  const fs::path folder = root_ / "work" / "Label";
  fs::create_directories(folder / "inside");
  EXPECT_TRUE(WriteNewFile(folder, "new content"));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));

  // A write cut short (here by a file size limit, in a child process): nothing of the
  // file stays.
  const fs::path cut = root_ / "work" / "cut";
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;  // (no braces: the macro would split them)
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::error_code ec = WriteNewFile(cut, std::string(1 << 20, 'x'));
        std::_Exit(ec == std::errc::file_too_large && !fs::exists(cut) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // A target that cannot be replaced keeps what it was, and the temporary goes.
  EXPECT_TRUE(ReplaceFile(folder, "new content", Durability::Durable));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(Names(root_ / "work"), std::vector<std::string>{"Label"});
  // A missing folder: nothing to create the file in.
  EXPECT_TRUE(WriteNewFile(root_ / "missing" / "Label", "x"));
}

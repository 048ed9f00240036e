/*
 * Drives IniFile against real files in a fresh folder per test, checking each result against the
 * exact bytes written or read back. The fixture's Put and Get move raw bytes, so line ends and
 * bytes above ASCII reach the file unchanged. Most tests build an IniFile, read or write through
 * it, and compare with Get() or with a second IniFile opened on the same path. The durability test
 * swaps in a step hook for the file layer and clears it again before it ends.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using platform::profile::IniFile;
using platform::profile::ProfileError;

namespace {

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests run at once, in one process or in several, off
    // each other's files.
    dir_ = fs::temp_directory_path() /
           ("profile_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a run that stopped before TearDown left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "DataSet.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode writes CR and LF exactly as given; the stream truncates whatever was there.
  void Put(const std::string& s) { std::ofstream(path_, std::ios::binary) << s; }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_, path_;
};

}  // namespace

// Case is folded for sections and keys, ends of keys and values are stripped, and a matching pair
// of quotes is removed; lines before any section, comments and lines without "=" give nothing.
TEST_F(Profile, ReadingRules) {
  Put("; comment=ignored\n"
      "orphan=before any section\n"
      "[Connection]\r\n"
      "Server Name =  srv\\inst  \r\n"
      "quoted=\"  spaced  \"\n"
      "single='x'\n"
      "half=\"x\n"
      "no equals sign\n"
      ";Password=commented\n"
      "Password=\xDF\xDF\xDF\n"
      "dup=first\n"
      "dup=second\n"
      "[connection]\n"
      "Later=never read\n"
      "[Other]\n"
      "n=-12\n"
      "f=12.5\n"
      "comma=12,5\n"
      "b=5\n"
      "z=0\n"
      "x=x\n");
  IniFile ini(path_);
  // "half" keeps its lone quote because the quotes must match. "dup" gives the first value, and
  // "Later" is missing because only the first [connection] section is ever looked at.
  struct Case { const char* sec; const char* key; const char* want; } cases[] = {
      {"CONNECTION", "server name", "srv\\inst"},
      {"Connection", "quoted", "  spaced  "},
      {"Connection", "single", "x"},
      {"Connection", "half", "\"x"},
      {"Connection", "no equals sign", "def"},
      {"Connection", "Password", "\xDF\xDF\xDF"},
      {"Connection", "dup", "first"},
      {"Connection", "Later", "def"},
      {"Connection", "orphan", "def"},
      {"Missing", "x", "def"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString(c.sec, c.key, "def"), c.want) << c.key;
  EXPECT_EQ(ini.ReadInteger("other", "N", 7), -12);
  // "12.5" is no integer, so the default 7 comes back, while ReadFloat on the same value gives
  // 12.5.
  EXPECT_EQ(ini.ReadInteger("other", "f", 7), 7);
  EXPECT_EQ(ini.ReadFloat("other", "f", 0), 12.5);
  EXPECT_EQ(ini.ReadFloat("other", "comma", 0), 0);
  EXPECT_TRUE(ini.ReadBool("other", "b", false));
  EXPECT_FALSE(ini.ReadBool("other", "z", true));
  // "x" does not read as an integer, so ReadInteger returns the default 1 and the bool is true.
  EXPECT_TRUE(ini.ReadBool("other", "x", true));
  EXPECT_TRUE(ini.SectionExists("OTHER"));
}

TEST_F(Profile, ALoneCarriageReturnEndsALineAndIsKeptWhenWriting) {
  // The file splits into three lines: "[s]" and "k=a" end in a lone CR, and "b=2" ends in LF.
  Put("[s]\rk=a\rb=2\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("s", "k", ""), "a");
  EXPECT_EQ(ini.ReadString("s", "b", ""), "2");
  ini.WriteString("s", "k", ini.ReadString("s", "k", ""));
  ini.WriteString("s", "c", "3");
  // The rewritten "k" keeps its CR, and "c" is appended after the last entry with CR LF while
  // "b=2" keeps its LF.
  EXPECT_EQ(Get(), "[s]\rk=a\rb=2\nc=3\r\n");
}

TEST_F(Profile, LongValuesAreCutAt2047Bytes) {
  Put("[s]\nv=" + std::string(3000, 'a') + "\n");
  EXPECT_EQ(IniFile(path_).ReadString("s", "v", ""), std::string(2047, 'a'));
}

// A missing file is no failure: ReadFailure stays empty, and reading never creates the file.
TEST_F(Profile, MissingOrUnreadableFileReadsEmptyAndIsNotCreatedByReading) {
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Connection", "User Name", ""), "");
  EXPECT_EQ(ini.ReadFailure(), "");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(IniFile(dir_).ReadString("Connection", "User Name", "def"), "def");  // a folder
}

// Only a regular file is read, and only up to a size no profile file comes near: a
// pipe would hold the reader for ever, a device never end. Such a name reads as a
// missing file does, with the reason kept; a write puts a file in its place.
TEST_F(Profile, WhatIsNoRegularFileOrIsFarTooLargeIsNotReadAndSaysWhy) {
  const std::string entry = "[Connection]\r\nServer Name=sqlite:library.db\r\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // An empty failure means the file is read and its entry found.
    std::string failure;  // empty: read
  } cases[] = {
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"a file at the size limit",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << entry;
         // resize_file pads the file with zero bytes up to exactly the limit, which is still read
         // because only a larger size is refused.
         fs::resize_file(p, platform::profile::kMaxFileSize);
       },
       ""},
      {"a file above it",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << entry;
         fs::resize_file(p, platform::profile::kMaxFileSize + 1);
       },
       "larger than 16777216 bytes, more than any profile file holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case may have left a pipe, a link or a folder at the path.
    fs::remove_all(path_);
    c.make(path_);
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadFailure(), c.failure);
    EXPECT_EQ(ini.ReadString("Connection", "Server Name", "none"), c.failure.empty() ? "sqlite:library.db" : "none");
    // A folder cannot be replaced by a file, so the write is only tried on the pipe, the link and
    // the file over the limit.
    if (c.failure.empty() || fs::is_directory(path_)) continue;
    ini.WriteString("Connection", "User Name", "sa");
    // symlink_status looks at the path itself, so this checks that the link was replaced by a file
    // rather than written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    // Nothing of what was refused reaches the new file: it holds only the key just written.
    EXPECT_EQ(Get(), "[Connection]\r\nUser Name=sa\r\n");
  }
}

TEST_F(Profile, WritesInPlaceAppendsAndKeepsOtherLines) {
  Put("; keep me\n[A]\nk=1\n\n[B]\nx = old \ny=2\n");
  IniFile ini(path_);
  ini.WriteString("b", "X", "new");   // replaced in place, key spelling kept
  ini.WriteString("A", "added", "v");  // appended at the end of its section
  ini.WriteString("C", "k", "c");      // new section at the end
  // "added" goes after "k=1" because the blank line is no entry. [C] follows a blank line added
  // after "y=2", and every added line ends in CR LF while the old lines keep their LF.
  EXPECT_EQ(Get(), "; keep me\n[A]\nk=1\nadded=v\r\n\n[B]\nx=new\ny=2\n\r\n[C]\r\nk=c\r\n");
  IniFile again(path_);
  EXPECT_EQ(again.ReadString("B", "x", ""), "new");
  EXPECT_EQ(again.ReadString("A", "added", ""), "v");
}

TEST_F(Profile, NewFileIsWrittenWithWindowsLineEnds) {
  IniFile ini(path_);
  ini.WriteString("Connection", "Server Name", "\xB7\xFE\xCE\xF1\xC6\xF7");  // GBK 服务器
  ini.WriteString("Connection", "Password", std::string(10, '\xDF'));
  EXPECT_EQ(Get(), "[Connection]\r\nServer Name=\xB7\xFE\xCE\xF1\xC6\xF7\r\nPassword=" +
                       std::string(10, '\xDF') + "\r\n");
  IniFile back(path_);
  EXPECT_EQ(back.ReadString("connection", "server name", ""), "\xB7\xFE\xCE\xF1\xC6\xF7");
  EXPECT_EQ(back.ReadString("Connection", "Password", ""), std::string(10, '\xDF'));
}

// In OnFlush mode nothing is written until Flush, and "PDotMM" joins the [LabelRec] section that
// "PageWidth" started.
TEST_F(Profile, BufferedWritesReachTheDiskOnlyOnFlush) {
  IniFile ini(path_, IniFile::WriteMode::OnFlush);
  ini.WriteInteger("LabelRec", "PageWidth", 100);
  ini.WriteFloat("ViewRec0", "Topmm", 1.0 / 3);
  ini.WriteBool("ViewRec0", "HaveCode", true);
  ini.WriteInteger("LabelRec", "PDotMM", 12);
  EXPECT_FALSE(fs::exists(path_));
  ini.Flush();
  EXPECT_EQ(Get(),
            "[LabelRec]\r\nPageWidth=100\r\nPDotMM=12\r\n\r\n"
            "[ViewRec0]\r\nTopmm=0.333333333333333\r\nHaveCode=1\r\n");
}

// Start::Empty ignores the file's content on reading, and the flush replaces the whole file; the
// folder count shows that no second file is left behind.
TEST_F(Profile, AFileStartedEmptyReplacesWhatWasThere) {
  Put("[LabelRec]\r\nPageWidth=100\r\n[ViewRec7]\r\nName=left over\r\n");
  IniFile ini(path_, IniFile::WriteMode::OnFlush, IniFile::Start::Empty);
  EXPECT_EQ(ini.ReadInteger("LabelRec", "PageWidth", 0), 0);
  EXPECT_FALSE(ini.SectionExists("ViewRec7"));
  ini.WriteInteger("LabelRec", "PageGap", 2);
  ini.Flush();
  EXPECT_EQ(Get(), "[LabelRec]\r\nPageGap=2\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Profile, AFileReachesTheDiskBeforeTheWriteReturnsUnlessItIsAWorkingFile) {
  using platform::files::Durability;
  using platform::files::Step;
  std::vector<Step> flushes;
  // Each FlushFile and FlushFolder step the file layer takes is recorded, and every step is let
  // through with no error.
  platform::files::SetStepHookForTesting([&](Step step, const fs::path&) {
    if (step == Step::FlushFile || step == Step::FlushFolder) flushes.push_back(step);
    return std::error_code();
  });
  struct Case {
    const char* what;
    IniFile::WriteMode mode;
    Durability durability;
    std::vector<Step> flushes;
  } cases[] = {
      {"written key by key", IniFile::WriteMode::Immediate, Durability::Durable, {Step::FlushFile, Step::FlushFolder}},
      {"written in one go", IniFile::WriteMode::OnFlush, Durability::Durable, {Step::FlushFile, Step::FlushFolder}},
      {"a working file", IniFile::WriteMode::OnFlush, Durability::Working, {}},
  };
  for (const Case& c : cases) {
    flushes.clear();
    IniFile ini(path_, c.mode, IniFile::Start::Empty, c.durability);
    ini.WriteString("Connection", "Server Name", c.what);
    ini.Flush();
    EXPECT_EQ(flushes, c.flushes) << c.what;
    EXPECT_EQ(Get(), std::string("[Connection]\r\nServer Name=") + c.what + "\r\n");
  }
  // What the connection dialog and the data module open: a file that has to last.
  flushes.clear();
  // Opened with the default arguments, the file is written key by key and durably, so it is
  // flushed and then its folder is.
  IniFile(path_).WriteString("Connection", "User Name", "sa");
  EXPECT_EQ(flushes, (std::vector<Step>{Step::FlushFile, Step::FlushFolder}));
  // The hook is cleared so later tests use the real file steps.
  platform::files::SetStepHookForTesting(nullptr);
}

TEST_F(Profile, RefusesWhatWouldBreakTheFileAndKeepsItWhole) {
  IniFile ini(path_);
  ini.WriteString("s", "k", "v");
  // Each refused write throws before the text changes, so the file still holds only the first
  // write.
  EXPECT_THROW(ini.WriteString("s", "k", "a\r\nInjected=1"), ProfileError);
  EXPECT_THROW(ini.WriteString("s", "a=b", "v"), ProfileError);
  EXPECT_THROW(ini.WriteString("s]\n[t", "k", "v"), ProfileError);
  EXPECT_EQ(Get(), "[s]\r\nk=v\r\n");
}

TEST_F(Profile, UnwritableFileRaisesWithTheCauseAndLeavesNoTemporaryFile) {
  const fs::path path = dir_ / "missing-folder" / "Label";
  IniFile ini(path);
  try {
    ini.WriteString("s", "k", "v");
    ADD_FAILURE() << "written";
  } catch (const ProfileError& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    // The message joins the path with the system's text for the error, as Flush builds it.
    EXPECT_EQ(std::string(e.what()), "无法写入文件 " + path.string() + "：没有那个文件或目录");
  }
  // The folder stays empty: neither the missing folder nor a temporary file was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

TEST_F(Profile, WrittenKeysReadAsTheWrittenFileReadsAgain) {
  // The last line has no line end. The writes append at the end of the file, at the end
  // of the last section and in the middle of the file; what the object reads must be
  // what the file reads once written.
  Put("[A]\nk=1\n[B]\nx=2");
  IniFile ini(path_, IniFile::WriteMode::OnFlush);
  ini.WriteString("a", "added", "6");
  ini.WriteString("b", "y", "3");
  ini.WriteString("A]x", "shadowed", "7");  // its header reads as a second [A]
  ini.WriteString("\xC1", "k", "8");        // bytes above ASCII are not folded
  // "\xC1" and "\xE1" stay two sections, so "K" and "k" land in different ones.
  ini.WriteString("\xE1", "K", "9");
  ini.WriteString("C", "second", "5");
  // "SECOND" matches "second" without regard to case, so its line is replaced with 10 rather than
  // a second line being added.
  ini.WriteString("c", "SECOND", "10");
  ini.WriteString("c", " spaced ", "4");    // reads without its blanks
  ini.Flush();
  const IniFile again(path_);
  struct Case { const char* sec; const char* key; const char* want; } cases[] = {
      {"A", "k", "1"},           {"a", "ADDED", "6"},   {"A", "shadowed", "def"},
      {"A]x", "shadowed", "def"}, {"B", "x", "2"},      {"b", "Y", "3"},
      {"c", "spaced", "4"},      {"C", " spaced ", "def"}, {"C", "second", "10"},
      {"\xC1", "K", "8"},        {"\xE1", "k", "9"},    {"\xC1", "x", "def"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(again.ReadString(c.sec, c.key, "def"), c.want) << c.sec << " " << c.key;
    // Both the object that wrote and a fresh read of the file must give every answer.
    EXPECT_EQ(ini.ReadString(c.sec, c.key, "def"), c.want) << c.sec << " " << c.key;
  }
}

TEST_F(Profile, KeysWrittenInOneGoGiveTheFileThatKeyByKeyGives) {
  using Entry = IniFile::Entry;
  struct Case {
    const char* what;
    std::string start;
    const char* section;
    std::initializer_list<Entry> entries;
  };
  const Case cases[] = {
      {"a new section after a last line without its end", "[A]\nk=1", "B", {{"x", "1"}, {"y", " 2 "}}},
      {"after a blank line", "[A]\nk=1\n\n", "B", {{"x", ""}, {"y", "\"q\""}}},
      {"into an empty file", "", "", {{"x", "1"}}},
      {"a section the file holds", "[A]\nk=1\n[B]\nx=2\n", "a", {{"K", "3"}, {"new", "4"}}},
      {"a name twice", "", "S", {{"k", "1"}, {"K", "2"}}},
      {"a key with blanks at its ends", "", "S", {{" k", "1"}, {"j", "2"}}},
      {"a key that reads as a header", "", "S", {{"k", "1"}, {"[T", "2"}, {"j", "3"}}},
      {"a key that reads as a comment", "", "S", {{";k", "1"}, {"j", "2"}}},
      {"a section with a closing bracket", "", "S]x", {{"k", "1"}, {"j", "2"}}},
      {"a section with blanks at its ends", "", " S", {{"k", "1"}, {"j", "2"}}},
      {"a value with a line break", "", "S", {{"k", "1"}, {"j", "2\n[T]"}, {"i", "3"}}},
      {"a key with an equals sign", "", "S", {{"k", "1"}, {"j=2", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got[2];
    bool threw[2] = {false, false};
    for (int way = 0; way < 2; ++way) {
      Put(c.start);
      // Both ways start from the same file and write into it in OnFlush mode.
      IniFile ini(path_, IniFile::WriteMode::OnFlush);
      try {
        if (way == 0) {
          ini.WriteKeys(c.section, c.entries);
        } else {
          for (const Entry& e : c.entries) ini.WriteString(c.section, e.key, e.value);
        }
      } catch (const ProfileError&) {
        threw[way] = true;
      }
      // The object goes on writing as before, and reads what the file reads.
      ini.WriteString(c.section, "after", "5");
      ini.Flush();
      got[way] = Get();
      const IniFile again(path_);
        for (const Entry& e : c.entries) {
        // "\x01" as the default tells a missing key from one with an empty value.
        EXPECT_EQ(ini.ReadString(c.section, e.key, "\x01"), again.ReadString(c.section, e.key, "\x01")) << e.key;
      }
    }
    // When a value holds a line break, both ways throw at that key after writing the keys before
    // it, so the two files match.
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(threw[0], threw[1]);
  }
}

TEST_F(Profile, TheFirstOfManySectionsOfANameIsTheOneFound) {
  std::string text;
  // This makes 100 distinct names, enough to grow the section table several times beyond its 16
  // starting slots.
  for (int i = 0; i < 100; ++i) text += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  // "[S0]", "[S7]" and so on repeat earlier names under another case, each with "k=again", which
  // must never be read.
  for (int i = 0; i < 100; i += 7) text += "[S" + std::to_string(i) + "]\nk=again\n";
  Put(text);
  IniFile ini(path_);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ini.ReadInteger("S" + std::to_string(i), "K", -1), i);
  EXPECT_FALSE(ini.SectionExists("s100"));
  size_t names = 0;
  ini.ForEachSectionName([&](std::string_view) { ++names; });
  // The repeated sections add no names, so only the 100 first spellings are counted.
  EXPECT_EQ(names, 100u);
}

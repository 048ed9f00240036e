/*
 * Tests package building and extraction by TMyZip against packages the helpers build by hand in
 * the same layout. That layout is the file data, then the scrambled INI file list and its 32-bit
 * little-endian length, all zlib-compressed and followed by the uncompressed size. The Package
 * fixture reads back the error log in the program folder, builds a sample template folder and runs
 * a separate Python peer that reads and writes the same format. The tests cover the byte layout,
 * what a save flushes, and round trips. They also cover refusals, which return false and log one
 * line, and broken packages, which raise EPackageError and log nothing; in both cases the output
 * folder stays empty. Scrambling, deflate levels and the log's size limit are checked too.
 */
#include "tagwright/my_zip.h"

#include <sys/resource.h>
#include <zlib.h>

#include <cstdlib>
#include <cctype>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "model_fixture.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "tagwright/gdata.h"
#include "tagwright/label_print_rec.h"

namespace tagwright::testing {
namespace {

using platform::text::Cp936ToUtf8;

// Stores v least significant byte first, as the package's size fields are kept; 1234 (0x4D2) gives
// D2 04 00 00.
std::string Le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Reads the last four bytes of s as a little-endian number; s must hold at least four bytes.
std::uint32_t LastLe32(std::string_view s) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[s.size() - 4 + i])} << (8 * i);
  return v;
}

// The zlib stream at the start of `in`, decompressed; `consumed` tells where it ended.
std::string Inflate(std::string_view in, size_t& consumed) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc;
  // Inflates through a 4096-byte buffer until inflate stops returning Z_OK; at Z_STREAM_END it
  // stops even when input is left over, which is how a trailing size field stays out of the
  // output.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  // Any other end, such as truncated or corrupt data, fails the test, but the partial output is
  // still returned.
  EXPECT_EQ(rc, Z_STREAM_END);
  // consumed is the number of input bytes inflate read, up to and including the stream's checksum.
  consumed = in.size() - zs.avail_in;
  inflateEnd(&zs);
  return out;
}

std::string Compress(std::string_view payload) {
  // compressBound is the largest size the output can reach; compress2 at level 6 then shrinks n to
  // the size actually written.
  uLongf n = compressBound(payload.size());
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                      reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 6),
            Z_OK);
  out.resize(n);
  return out;
}

// A package made by hand: file data, then the list scrambled and its length.
std::string PayloadOf(const std::string& data, const std::string& list) {
  // Because ScrambleStream undoes itself, the same call serves both directions; "hello" with a
  // 60-byte list gives 5 + 60 + 4 bytes.
  return data + TMyZip().ScrambleStream(list) + Le32(static_cast<std::uint32_t>(list.size()));
}
std::string PackageOf(const std::string& payload) {
  // The uncompressed size follows the zlib stream with no gap between them.
  return Compress(payload) + Le32(static_cast<std::uint32_t>(payload.size()));
}

// Package is the fixture for the package tests: the package path, the extraction folder, log
// reading, the sample folder and the peer program.
class Package : public ModelTest {
 protected:
  // The package lies in root_, outside the program folder, so Names(root_) shows any temporary
  // left beside it.
  fs::path Pkg() const { return root_ / "t.Lab"; }
  fs::path Out() const { return PrintLabelFolder(); }

  // The messages of the log's lines, each checked for its "yyyy-MM-dd HH:mm:ss " prefix.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    // A missing log reads as empty and so gives no messages.
    const std::string log = Get(prog_ / kTranErrLogName);
    // In this pattern each '0' stands for any digit and every other character must match exactly.
    const std::string form = "0000-00-00 00:00:00 ";
    size_t pos = 0;
    while (pos < log.size()) {
      const size_t end = log.find("\r\n", pos);
      // Every line must end in CR LF; a last line without it fails the test and ends the scan.
      EXPECT_NE(end, std::string::npos) << "unterminated log line";
      if (end == std::string::npos) break;
      const std::string line = log.substr(pos, end - pos);
      bool formed = line.size() >= form.size();
      for (size_t i = 0; formed && i < form.size(); ++i) {
        formed = form[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == form[i];
      }
      EXPECT_TRUE(formed) << line;
      // The log holds code page 936 text, converted here so it can be compared with the UTF-8
      // literals of the tests.
      if (formed) messages.push_back(Cp936ToUtf8(line.substr(form.size())));
      pos = end + 2;
    }
    return messages;
  }

  // Builds the sample template folder: the INI file, a picture with a Chinese name,
  // names that differ only in case, an empty file and a sub-folder that is not packed.
  fs::path SampleFolder() {
    const fs::path dir = LabelTempFolder();
    fs::create_directories(dir / "sub");
    // Different seeds give each file different bytes; a.bmp and A.bmp need a case-sensitive file
    // system, and "sub" is left out by the build, as ExtractsWhatWasPacked checks.
    Put(dir / "Label", Bytes(1234, 1));
    Put(dir / "图片.Bmp", Bytes(5000, 2));
    Put(dir / "b.bmp", Bytes(10, 3));
    Put(dir / "a.bmp", Bytes(20, 4));
    Put(dir / "A.bmp", Bytes(30, 5));
    Put(dir / "empty", "");
    Put(dir / "sub" / "inner", "not packed");
    return dir;
  }

  int RunPeer(const std::string& args) {
    // Every path is single-quoted for the shell, and both output streams go to peer.out so that a
    // failing run's messages can be shown with the assertion.
    const std::string cmd = std::string("'") + TAGWRIGHT_PYTHON3 + "' '" + TAGWRIGHT_PACKAGE_PEER +
                            "' " + args + " > '" + (root_ / "peer.out").string() + "' 2>&1";
    // The result is the shell's status; zero means the peer exited with 0.
    const int rc = std::system(cmd.c_str());
    peerOutput_ = Get(root_ / "peer.out");
    return rc;
  }

  // The combined output of the last peer run.
  std::string peerOutput_;
};

TEST_F(Package, LayoutAndSizes) {
  const fs::path dir = LabelTempFolder();
  fs::create_directories(dir);
  const std::string label = Bytes(1234, 1), picture = Bytes(5000, 2);
  Put(dir / "Label", label);
  Put(dir / "图片.Bmp", picture);
  // Links to a file elsewhere at the names the build writes lead nowhere.
  const fs::path outside = root_ / "outside";
  Put(outside, "untouched");
  for (const fs::path& name : {prog_ / kPackListFile, Pkg()}) {
    fs::create_hard_link(outside, name);
  }

  TMyZip().BuildPackage(dir, Pkg(), kPackagePassword);
  EXPECT_EQ(Get(outside), "untouched");

  const std::string pkg = Get(Pkg());
  ASSERT_GT(pkg.size(), 4u);
  const std::uint32_t s = LastLe32(pkg);
  size_t consumed = 0;
  const std::string payload = Inflate(std::string_view(pkg).substr(0, pkg.size() - 4), consumed);
  // consumed equal to the package size minus 4 means nothing lies between the zlib stream and the
  // size field.
  EXPECT_EQ(consumed, pkg.size() - 4) << "the size follows the zlib stream directly";
  ASSERT_EQ(payload.size(), s);

  // The builder writes CR LF line ends and lists the picture's name in code page 936 bytes.
  const std::string list =
      "[List]\r\nFileCount=2\r\nPassWord=wdx\r\n"
      "\r\n[1]\r\nFileName=Label\r\nFileSize=1234\r\n"
      "\r\n[2]\r\nFileName=\xCD\xBC\xC6\xAC.Bmp\r\nFileSize=5000\r\n";
  const std::uint32_t l = LastLe32(payload);
  EXPECT_EQ(l, list.size());
  // 1234 + 5000 bytes of file data come first, so the list starts at 6234 and ends 4 bytes before
  // the payload's end.
  EXPECT_EQ(s, 1234 + 5000 + l + 4);
  EXPECT_EQ(payload.substr(0, 1234), label);
  EXPECT_EQ(payload.substr(1234, 5000), picture);
  EXPECT_EQ(TMyZip().ScrambleStream(payload.substr(6234, l)), list);

  // The list file written in the program folder during the build is gone afterwards.
  EXPECT_FALSE(fs::exists(prog_ / kPackListFile));
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"outside", "prog", "t.Lab"}));  // no temporary

  // The folder's text with or without its trailing separator packs the same bytes.
  TMyZip().BuildPackage(dir.string() + "/", root_ / "again.Lab", kPackagePassword);
  EXPECT_EQ(Get(root_ / "again.Lab"), pkg);
}

TEST_F(Package, OfASaveOnlyTheTemplateFileIsFlushed) {
  // The template file has to survive a power cut; the working files it is made from
  // (Label, the file list) are made again at the next save.
  std::vector<std::pair<platform::files::Step, fs::path>> flushes;
  // The hook sees every file step and records only the flushes; returning no error lets each step
  // go on.
  platform::files::SetStepHookForTesting([&](platform::files::Step step, const fs::path& path) {
    if (step == platform::files::Step::FlushFile || step == platform::files::Step::FlushFolder) {
      flushes.emplace_back(step, path);
    }
    return std::error_code();
  });
  const fs::path dir = LabelTempFolder();
  PrepareFolder(dir);
  TLabelRec rec;
  rec.ViewRec.resize(1);
  WriteLabelFile(dir / kLabelFileName, rec);
  TMyZip().BuildPackage(dir, Pkg(), kPackagePassword);
  // The hook is removed before the assertions so that a failing ASSERT cannot leave it set for
  // later tests.
  platform::files::SetStepHookForTesting(nullptr);
  // Only two flushes happen: first the package's temporary file, then root_ itself; nothing in the
  // template folder or the program folder is flushed.
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[0].first, platform::files::Step::FlushFile);
  EXPECT_EQ(flushes[0].second.parent_path(), root_);  // the package's temporary
  EXPECT_EQ(flushes[1], std::make_pair(platform::files::Step::FlushFolder, root_));
  EXPECT_TRUE(fs::exists(Pkg()));
}

TEST_F(Package, ExtractsWhatWasPacked) {
  const fs::path dir = SampleFolder();
  TMyZip().BuildPackage(dir, Pkg(), kPackagePassword);

  // The extraction folder is missing; its parent exists.
  ASSERT_FALSE(fs::exists(Out()));
  // The extraction creates the missing folder itself.
  ASSERT_TRUE(TMyZip().ExtractPackage(Pkg(), Out(), kPackagePassword));
  for (const char* name : {"Label", "图片.Bmp", "b.bmp", "a.bmp", "A.bmp", "empty"}) {
    EXPECT_EQ(Get(Out() / name), Get(dir / name)) << name;
  }
  EXPECT_FALSE(fs::exists(Out() / "sub"));
  // A successful extraction removes the list file and writes no log.
  EXPECT_FALSE(fs::exists(prog_ / kExtractListFile));
  EXPECT_FALSE(fs::exists(prog_ / kTranErrLogName));
  size_t consumed = 0;
  const std::string pkg = Get(Pkg());
  // The inflated payload stays in the program folder, byte for byte the package's stream
  // decompressed.
  EXPECT_EQ(Get(prog_ / kPayloadFile), Inflate(std::string_view(pkg).substr(0, pkg.size() - 4), consumed));

  // Listed names are replaced, other files stay.
  Put(Out() / "Label", "stale");
  Put(Out() / "other", "kept");
  // Extracting again over a folder that already holds files.
  ASSERT_TRUE(TMyZip().ExtractPackage(Pkg(), Out(), kPackagePassword));
  EXPECT_EQ(Get(Out() / "Label"), Get(dir / "Label"));
  EXPECT_EQ(Get(Out() / "other"), "kept");

  // Files are listed by name without regard to case, ties by bytes.
  const std::string payload = Get(prog_ / kPayloadFile);
  const std::uint32_t l = LastLe32(payload);
  Put(root_ / "list", TMyZip().ScrambleStream(payload.substr(payload.size() - 4 - l, l)));
  platform::profile::IniFile list(root_ / "list");
  std::vector<std::string> names;
  // With a missing FileCount the default 0 reads no names.
  for (int i = 1; i <= list.ReadInteger("List", "FileCount", 0); ++i) {
    names.push_back(Cp936ToUtf8(list.ReadString(std::to_string(i), "FileName", "")));
  }
  // The names are ordered by letters with case ignored, so "empty" comes before "Label"; A.bmp
  // comes before a.bmp because 'A' (0x41) is below 'a' (0x61), and the Chinese name comes last
  // because its bytes lie above ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"A.bmp", "a.bmp", "b.bmp", "empty", "Label", "图片.Bmp"}));
}

TEST_F(Package, ExtractionFollowsTheList) {
  // An empty file takes no bytes, a section without a name is passed over, keys are
  // found in any case, and whatever stands at a name the extraction writes (a symbolic
  // or hard link to a file elsewhere, a read-only file) is replaced, never written
  // through.
  const std::string list =
      "[List]\nPassWord=wdx\nFileCount=5\n"
      "[1]\nFileName=zero\nFileSize=0\n"
      "[2]\nFileSize=99\n"
      "[3]\nFileName=\xCC\xF5\xC2\xEB.txt\nFileSize=3\n"
      "[4]\nfilesize=3\nFILENAME=b\n"
      "[5]\nFileName=c\nFileSize=2\n";
  // Lines end in LF alone here. [2] has no name, so its FileSize of 99 takes no bytes; the data is
  // 0 + 3 + 3 + 2 = 8 bytes, and the named files get "", "AAA", "BBB" and "CC".
  Put(Pkg(), PackageOf(PayloadOf("AAABBBCC", list)));
  fs::create_directory(Out());
  const fs::path outside = root_ / "outside";
  Put(outside, "untouched");
  fs::create_symlink(outside, Out() / "b");
  fs::create_hard_link(outside, Out() / "条码.txt");
  // The program folder's working files are hard links too, so the extraction must also replace
  // them rather than write into them.
  fs::create_hard_link(outside, prog_ / kPayloadFile);
  fs::create_hard_link(outside, prog_ / kExtractListFile);
  Put(Out() / "c", "read-only");
  // Left with only the owner's read right, the file cannot be opened for writing, yet it must end
  // up holding "CC".
  fs::permissions(Out() / "c", fs::perms::owner_read);

  ASSERT_TRUE(TMyZip().ExtractPackage(Pkg(), Out(), "wdx"));
  EXPECT_EQ(Get(Out() / "zero"), "");
  EXPECT_TRUE(fs::exists(Out() / "zero"));
  EXPECT_EQ(Get(Out() / "条码.txt"), "AAA");
  EXPECT_EQ(Get(Out() / "b"), "BBB");
  EXPECT_EQ(Get(Out() / "c"), "CC");
  EXPECT_FALSE(fs::is_symlink(Out() / "b"));
  EXPECT_EQ(Get(outside), "untouched");
  // A link count of 1 shows that every hard-linked name was replaced.
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
}

TEST_F(Package, RefusedPackagesAreLoggedAndWriteNothing) {
  const std::string list = "[List]\r\nFileCount=1\r\nPassWord=wdx\r\n[1]\r\nFileName=Label\r\nFileSize=5\r\n";
  const std::string payload = PayloadOf("hello", list);
  const std::string good = PackageOf(payload);
  // This is the good package without its 4-byte size field, from which the damaged variants are
  // made.
  const std::string stream = good.substr(0, good.size() - 4);
  const auto size = static_cast<std::uint32_t>(payload.size());
  const std::string file = Pkg().string();
  const std::string incomplete = "文件不完整或错误的数据包 " + file;
  // Two files come from "okevil": "ok" of 2 bytes, then the named one of 4 bytes; only the second
  // name varies.
  auto withName = [&](const std::string& name) {
    return PackageOf(PayloadOf("okevil", "[List]\nPassWord=wdx\nFileCount=2\n[1]\nFileName=ok\nFileSize=2\n"
                                         "[2]\nFileName=" + name + "\nFileSize=4\n"));
  };
  auto unsafe = [&](const std::string& name) {
    return "数据包中的文件名 " + name + " 含有目录，拒绝解压 " + file;
  };
  // Three files, the last two named by bytes that are no characters: each would be read
  // as U+FFFD, the third written over the second.
  const std::string unconvertible = PackageOf(PayloadOf(
      "okab", "[List]\nPassWord=wdx\nFileCount=3\n[1]\nFileName=ok\nFileSize=2\n"
              "[2]\nFileName=\x81\nFileSize=1\n[3]\nFileName=\x82\nFileSize=1\n"));
  const std::string twice = PackageOf(PayloadOf(
      "okab", "[List]\nPassWord=wdx\nFileCount=3\n[1]\nFileName=ok\nFileSize=2\n"
              "[2]\nFileName=\xCC\xF5\nFileSize=1\n[3]\nfilename=\xCC\xF5\nFileSize=1\n"));

  struct Case {
    const char* what;
    std::string package;
    std::string password;
    std::string message;
  };
  // Each case must return false, write nothing and add exactly one log line with its message.
  // 0xFFFFFFFF stands for a negative size, size + 10 for a stream that ends too early, and size -
  // 1 for one that yields more than declared.
  const std::vector<Case> cases = {
      {"password differing in case", good, "WDX", "文件密码错误 " + file},
      {"3-byte file", "\x78\x9C\x01", "wdx", incomplete},
      {"compressed data cut short", stream.substr(0, stream.size() / 2) + Le32(size), "wdx", incomplete},
      {"checksum missing", stream.substr(0, stream.size() - 4) + Le32(size), "wdx", incomplete},
      {"size beyond what the data can hold", stream + Le32(0x7FFFFFFF), "wdx", incomplete},
      {"negative size", stream + Le32(0xFFFFFFFF), "wdx", incomplete},
      {"stream ends before the size", stream + Le32(size + 10), "wdx", incomplete},
      {"stream goes on past the size", stream + Le32(size - 1), "wdx", incomplete},
      {"backslash", withName("..\\evil"), "wdx", unsafe("..\\evil")},
      {"slash", withName("../evil"), "wdx", unsafe("../evil")},
      {"sub-folder", withName("sub/evil"), "wdx", unsafe("sub/evil")},
      {"drive", withName("C:evil"), "wdx", unsafe("C:evil")},
      {"parent", withName(".."), "wdx", unsafe("..")},
      {"name that is no text", unconvertible, "wdx", "数据包中的文件名 ? 无法转换，拒绝解压 " + file},
      {"lead byte before a blank", withName("a\xB0 b"), "wdx", "数据包中的文件名 a? b 无法转换，拒绝解压 " + file},
      {"one name twice", twice, "wdx", "数据包中的文件名 条 重复，拒绝解压 " + file},
  };
  fs::create_directory(Out());
  size_t logged = 0;
  // The log is not cleared between cases, so logged counts the lines expected so far.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(Pkg(), c.package);
    EXPECT_FALSE(TMyZip().ExtractPackage(Pkg(), Out(), c.password));
    const std::vector<std::string> messages = LogMessages();
    ASSERT_EQ(messages.size(), ++logged);
    EXPECT_EQ(messages.back(), c.message);
    EXPECT_TRUE(fs::is_empty(Out()));
    // A name with a directory part must not reach root_ or the program folder either.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(prog_ / "evil"));
  }
  // The refused password leaves the unscrambled list behind.
  Put(Pkg(), good);
  // Wrong letter case in the password is enough to refuse the package.
  EXPECT_FALSE(TMyZip().ExtractPackage(Pkg(), Out(), "WDX"));
  // The list file keeps the unscrambled list exactly as packed.
  EXPECT_EQ(Get(prog_ / kExtractListFile), list);
}

TEST_F(Package, ADeclaredSizeCostsOnlyWhatTheStreamBearsOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds more address space than the limit leaves";
#else
  // 2.2 MB stored without compression: compressed data enough for a declared size of
  // 2^31-1 bytes to pass the ratio check, in a stream that ends after 2.2 MB.
  const std::string data(2'200'000, 'x');
  // Z_NO_COMPRESSION keeps the stream slightly over 2.2 MB, while the declared size of 0x7FFFFFFF
  // is about 976 times that.
  uLongf n = compressBound(data.size());
  std::string stream(n, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), Z_NO_COMPRESSION),
            Z_OK);
  stream.resize(n);
  // The payload has no file list, so the extraction can succeed in no way.
  Put(Pkg(), stream + Le32(0x7FFFFFFF));
  fs::create_directory(Out());

  // Refused, in a process that cannot have more than 256 MiB of address space.
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = rlim_t{256} << 20;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        bool extracted = true;
        try {
          // The child's exit code tells what happened: 3 when the limit could not be set, 2 when
          // the extraction threw (a reservation of the declared size would), 1 when it accepted,
          // and 0 when it refused.
          extracted = TMyZip().ExtractPackage(Pkg(), Out(), kPackagePassword);
        } catch (...) {
          std::_Exit(2);
        }
        std::_Exit(extracted ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The log line written by the child process is read here, in the parent, from the file it left.
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"文件不完整或错误的数据包 " + Pkg().string()});
  EXPECT_TRUE(fs::is_empty(Out()));
#endif
}

TEST_F(Package, BrokenPackagesRaiseAndLogNothing) {
  // The list header with FileCount set to count (2 by default), followed by the file sections
  // given.
  auto listed = [](const std::string& files, int count = 2) {
    return "[List]\nPassWord=wdx\nFileCount=" + std::to_string(count) + "\n" + files;
  };
  const std::string valid = PayloadOf("abc", listed("[1]\nFileName=a\nFileSize=3\n", 1));
  std::string badChecksum = PackageOf(valid);
  // The flipped bit lies in the byte just before the size field, the last byte of zlib's checksum.
  badChecksum[badChecksum.size() - 5] ^= 1;

  struct Case {
    const char* what;
    std::string package;
    std::string error;  // part of the message
  };
  // Each case must raise EPackageError with the fragment in its message and leave both the folder
  // and the log untouched. "abc" is shorter than a 4-byte length, Le32(4) claims 4 list bytes
  // where only 3 precede it, and sizes 3 + 4 exceed the 6 data bytes.
  const std::vector<Case> cases = {
      {"not a zlib stream", std::string(40, 'x') + Le32(17), "不是有效的压缩数据"},
      {"checksum wrong", badChecksum, "不是有效的压缩数据"},
      {"payload shorter than its list length", PackageOf("abc"), "文件列表超出数据范围"},
      {"list length beyond the payload", PackageOf("abc" + Le32(4)), "文件列表超出数据范围"},
      {"negative list length", PackageOf("abcdefgh" + Le32(0xFFFFFFFE)), "文件列表超出数据范围"},
      {"file sizes beyond the file data",
       PackageOf(PayloadOf("abcdef", listed("[1]\nFileName=a\nFileSize=3\n[2]\nFileName=b\nFileSize=4\n"))),
       "文件 b 的长度 4 超出数据范围"},
      {"negative file size",
       PackageOf(PayloadOf("abc", listed("[1]\nFileName=a\nFileSize=3\n[2]\nFileName=b\nFileSize=-1\n"))),
       "文件 b 的长度 -1 超出数据范围"},
      {"file count no list can hold", PackageOf(PayloadOf("", listed("", 2000000000))),
       "FileCount=2000000000"},
      // Refused before the first file is written, not after it.
      {"a name too long for the file system",
       PackageOf(PayloadOf("abcdef", listed("[1]\nFileName=a\nFileSize=3\n[2]\nFileName=" +
                                            std::string(256, 'n') + "\nFileSize=3\n"))),
       "：文件名过长"},
  };
  fs::create_directory(Out());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(Pkg(), c.package);
    try {
      TMyZip().ExtractPackage(Pkg(), Out(), "wdx");
      ADD_FAILURE() << "accepted";
    } catch (const EPackageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // Nothing is written even by the cases that fail after earlier files were listed.
    EXPECT_TRUE(fs::is_empty(Out()));
    EXPECT_FALSE(fs::exists(prog_ / kTranErrLogName));
  }

  // A listed name that a folder holds there.
  fs::create_directory(Out() / "b");
  // A folder stands at the name "b"; the extraction raises and "a" is not written first, so all
  // names are checked before any file is written.
  Put(Pkg(), PackageOf(PayloadOf("abcdef", listed("[1]\nFileName=a\nFileSize=3\n[2]\nFileName=b\nFileSize=3\n"))));
  EXPECT_THROW(TMyZip().ExtractPackage(Pkg(), Out(), "wdx"), EPackageError);
  EXPECT_FALSE(fs::exists(Out() / "a"));
  fs::remove(Out() / "b");

  // A missing package file and a folder in place of a package both raise.
  EXPECT_THROW(TMyZip().ExtractPackage(root_ / "missing.Lab", Out(), "wdx"), EPackageError);
  EXPECT_THROW(TMyZip().ExtractPackage(root_, Out(), "wdx"), EPackageError);
  const fs::path noParent = root_ / "no" / "parent";
  try {
    // The extraction creates only the last folder of the path, not its missing parent, and the
    // message names that folder.
    TMyZip().ExtractPackage(Pkg(), noParent, "wdx");
    ADD_FAILURE() << "a folder without a parent was created";
  } catch (const EPackageError& e) {
    EXPECT_EQ(std::string(e.what()), "创建目录 " + noParent.string() + " 失败");
  }
  EXPECT_FALSE(fs::exists(prog_ / kTranErrLogName));
}

TEST_F(Package, BuildingNothingOrFailingLeavesNoPackage) {
  fs::create_directories(root_ / "empty" / "sub");
  // A folder holding only a sub-folder, and a missing folder, both build nothing without an error.
  TMyZip().BuildPackage(root_ / "empty", Pkg(), kPackagePassword);
  TMyZip().BuildPackage(root_ / "missing", Pkg(), kPackagePassword);
  EXPECT_FALSE(fs::exists(Pkg()));
  EXPECT_FALSE(fs::exists(prog_ / kPackListFile));

  // A name that code page 936 cannot hold would come back as another name.
  const fs::path dir = root_ / "dir";
  fs::create_directory(dir);
  Put(dir / "Label", "x");
  Put(dir / "\xF0\x9F\x98\x80.Bmp", "y");
  Put(Pkg(), "earlier package");
  // The build raises and the earlier package stays byte for byte.
  EXPECT_THROW(TMyZip().BuildPackage(dir, Pkg(), kPackagePassword), EPackageError);
  EXPECT_EQ(Get(Pkg()), "earlier package");
  EXPECT_FALSE(fs::exists(prog_ / kPackListFile));

  // A target that cannot be replaced keeps what it was, and no part of a package stays.
  fs::remove(dir / "\xF0\x9F\x98\x80.Bmp");
  // A non-empty folder at the target's name cannot be replaced by a file.
  fs::create_directories(root_ / "target.Lab" / "inside");
  EXPECT_THROW(TMyZip().BuildPackage(dir, root_ / "target.Lab", kPackagePassword), EPackageError);
  EXPECT_TRUE(fs::is_directory(root_ / "target.Lab" / "inside"));
  // No temporary of the failed build is left in root_.
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"dir", "empty", "prog", "t.Lab", "target.Lab"}));
}

TEST_F(Package, ScramblePositions) {
  const TMyZip zip;
  const std::string zeros(10003, '\0');
  // Scrambling zeros shows directly what each position receives; the checks go past position
  // 10000.
  const std::string s = zip.ScrambleStream(zeros);
  struct Case {
    size_t pos;
    char want;
  } cases[] = {{0, 0}, {1, 'h'}, {11, 'k'}, {12, 0}, {24, 0}, {10000, 'l'}, {10001, 0}, {10002, 'h'}};
  for (const Case& c : cases) EXPECT_EQ(s[c.pos], c.want) << "position " << c.pos;
  const std::string text = Bytes(25000, 9);
  // Scrambling twice restores any 25000 bytes, so the same call also unscrambles.
  EXPECT_EQ(zip.ScrambleStream(zip.ScrambleStream(text)), text);
}

TEST_F(Package, DeflateLevels) {
  const std::string source = Bytes(20000, 7);
  struct Case {
    int level;
    unsigned char flags;  // second header byte: zlib's record of the level used
    bool stored;
  } cases[] = {{1, 0x01, true}, {2, 0x01, false}, {3, 0x9C, false},
               {4, 0xDA, false}, {0, 0x01, false}, {7, 0x01, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::ostringstream out;
    TMyZip::DeflateToFile(source, out, c.level);
    const std::string z = out.str();
    ASSERT_GT(z.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(z[1]), c.flags);
    EXPECT_EQ(z.size() > source.size(), c.stored);
    // The output ends in the source's size, as a package does.
    EXPECT_EQ(LastLe32(z), source.size());
    size_t consumed = 0;
    EXPECT_EQ(Inflate(std::string_view(z).substr(0, z.size() - 4), consumed), source);
  }
}

TEST_F(Package, IndependentReaderAndWriter) {
  const fs::path dir = SampleFolder();
  TMyZip().BuildPackage(dir, Pkg(), kPackagePassword);
  // The peer's arguments are the package, the password and the folder whose files the package must
  // hold.
  const std::string args = "'" + Pkg().string() + "' wdx '" + dir.string() + "'";
  EXPECT_EQ(RunPeer("check " + args), 0) << peerOutput_;
  // The peer must also fail on the password in the wrong case.
  EXPECT_NE(RunPeer("check '" + Pkg().string() + "' WDX '" + dir.string() + "'"), 0);

  const fs::path theirs = root_ / "theirs.Lab";
  // The peer builds a package that TMyZip must then extract.
  ASSERT_EQ(RunPeer("build '" + dir.string() + "' '" + theirs.string() + "' wdx"), 0) << peerOutput_;
  ASSERT_TRUE(TMyZip().ExtractPackage(theirs, Out(), kPackagePassword));
  for (const char* name : {"Label", "图片.Bmp", "b.bmp", "a.bmp", "A.bmp", "empty"}) {
    EXPECT_EQ(Get(Out() / name), Get(dir / name)) << name;
  }
  // A wrong password is refused with false and does not raise.
  EXPECT_FALSE(TMyZip().ExtractPackage(theirs, Out(), "wd"));
}

using ErrorLog = Package;

TEST_F(ErrorLog, AppendsUpToTheLimitThenStartsAnew) {
  WriteTranErrLog("文件密码错误 a.Lab");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"文件密码错误 a.Lab"});
  const std::string line = Get(prog_ / kTranErrLogName);
  // A line is 19 characters of time, a blank, the message in code page 936 and CR LF, so 20 +
  // message bytes + 2.
  EXPECT_EQ(line.size(), 20 + platform::text::Utf8ToCp936("文件密码错误 a.Lab").size() + 2);

  const fs::path log = prog_ / kTranErrLogName;
  const std::string full(kTranErrLogLimit - 2, 'x');
  // A log of exactly kTranErrLogLimit bytes is still appended to, which gives a size of limit + 20
  // + 4 ("next") + 2.
  Put(log, full + "\r\n");
  WriteTranErrLog("next");
  EXPECT_EQ(fs::file_size(log), kTranErrLogLimit + 20 + 4 + 2);
  EXPECT_EQ(Get(log).substr(0, kTranErrLogLimit), full + "\r\n");

  // At limit + 1 bytes the next write starts the log anew, so only "anew" remains.
  Put(log, std::string(kTranErrLogLimit - 1, 'x') + "\r\n");
  WriteTranErrLog("anew");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"anew"});
}

}  // namespace
}  // namespace tagwright::testing

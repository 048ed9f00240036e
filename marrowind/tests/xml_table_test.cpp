// The batch document's text forms and the failure copy.
#include <cmath>
#include <fstream>

#include "marrowind/core/group_thread.h"
#include "platform/files.h"
#include "sync_support.h"

using namespace marrowind;
namespace db = platform::db;
using marrowind::test::ReadFile;
using marrowind::test::TempFolder;

TEST(XmlTable, ValueTextForms) {
  struct Case {
    db::Value value;
    std::string want;
    bool bytes = false;
  } cases[] = {
      {std::monostate{}, ""},
      {std::int64_t{-42}, "-42"},
      {std::int64_t{9007199254740993}, "9007199254740993"},
      {db::Currency{1085000}, "108.5"},
      {db::Currency{-1}, "-0.0001"},
      {db::Currency{390000}, "39"},
      {db::Currency{0}, "0"},
      {db::Currency{100500}, "10.05"},
      {db::Currency{-123456}, "-12.3456"},
      {0.8, "0.8"},
      {1.0 / 3, "0.333333333333333"},
      {1e20, "1E20"},
      {true, "True"},
      {false, "False"},
      {db::DateTime{2024, 2, 20}, "2024-02-20"},
      {db::DateTime{2024, 3, 5, 9, 0, 0, 0}, "2024-03-05 9:00:00"},
      {db::DateTime{2023, 9, 1, 14, 20, 5, 0}, "2023-09-01 14:20:05"},
      {db::DateTime{2023, 9, 1, 0, 0, 1, 0}, "2023-09-01 0:00:01"},
      {db::DateTime{2023, 9, 1, 0, 0, 0, 500}, "2023-09-01"},  // milliseconds are no time of day
      {db::DateTime{999, 1, 2, 23, 59, 59, 0}, "0999-01-02 23:59:59"},
      {db::DateTime{12345, 1, 2}, "12345-01-02"},
      {std::string("红楼梦 \"a'b\"\t𠀀\xEF\xBF\xBD"), "红楼梦 \"a'b\"\t𠀀\xEF\xBF\xBD"},
      {std::string("\x01\xAB", 2), "01AB", true},
      {std::string("A"), "41", true},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlValueText(c.value, c.bytes), c.want) << c.want;

  // Each ill-formed sequence, as far as it could begin a character, is one U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> mended[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE4\xB8" "a\xE4", r + "a" + r},
      {"\xC0\xAF\xED\xA0\x80", r + r + r + r + r},  // overlong, surrogate: byte by byte
      {"\xF4\x90\x80\x80\xF0\x9F\x98", r + r + r + r + r},
  };
  for (const auto& [in, want] : mended) EXPECT_EQ(XmlValueText(in, false), want) << in;
  EXPECT_EQ(XmlCleaned("a<b & c>d"), "ab  cd");
  EXPECT_EQ(XmlCleaned("&lt;<>&&"), "lt;");
  // Removed from the text as characters: the bytes around a "<" are not closed up
  // into the character they would make.
  EXPECT_EQ(XmlCleaned("\xE4<\xB8\xAD"), r + r + r);
}

TEST(XmlTable, StatementWithoutRowsGivesTheBareTable) {
  db::Connection c;
  TempFolder folder;
  marrowind::test::CreateLibraryDatabase(folder.Path() / "l.db");
  c.SetConnectionString("", {"sqlite:" + (folder.Path() / "l.db").string(), "", "", ""});
  c.Open();
  db::Query q(c);
  q.SetSql(*BatchStatement('C', "S01", 0));
  q.Open();
  EXPECT_EQ(BuildXmlTable(q), "<XmlTable></XmlTable>");
}

// Whatever the database holds, the document is valid UTF-8: ill-formed text mended,
// bytes in hex wherever they lie, numbers among them as numbers.
TEST(XmlTable, DocumentIsValidUtf8WithBytesInHex) {
  db::Connection c;
  TempFolder folder;
  const auto file = folder.Path() / "v.db";
  std::ofstream(file).flush();
  c.SetConnectionString("", {"sqlite:" + file.string(), "", "", ""});
  c.Open();
  c.Execute("create table v(s varchar(10), b varbinary(4), u)");
  c.Execute("insert into v values('红楼梦', x'00ff', 5), (cast(x'e4b861' as text), x'', x'00'), (x'41', null, 'x<y')");
  db::Query q(c);
  q.SetSql("select s, b, u, 1 as \"n\xff\" from v order by rowid");
  q.Open();
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(BuildXmlTable(q), "<XmlTable>"
                              "<rows><s>红楼梦</s><b>00FF</b><u>5</u><n" + r + ">1</n" + r + "></rows>"
                              "<rows><s>" + r + "a</s><b></b><u>00</u><n" + r + ">1</n" + r + "></rows>"
                              "<rows><s>41</s><b></b><u>xy</u><n" + r + ">1</n" + r + "></rows>"
                              "</XmlTable>");
  q.SetSql("select x'00' as b union all select 5");
  q.Open();
  EXPECT_EQ(BuildXmlTable(q), "<XmlTable><rows><b>00</b></rows><rows><b>5</b></rows></XmlTable>");
}

TEST(XmlTable, SaveFailedXmlReplacesTheCopyWhole) {
  TempFolder folder;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  const std::string first = "<XmlTable><rows><书名>红楼梦</书名></rows></XmlTable>";
  // On the disk, the copy and its name, when the call returns.
  std::vector<platform::files::Step> flushes;
  platform::files::SetStepHookForTesting([&](platform::files::Step step, const std::filesystem::path&) {
    if (step == platform::files::Step::FlushFile || step == platform::files::Step::FlushFolder) {
      flushes.push_back(step);
    }
    return std::error_code();
  });
  EXPECT_TRUE(SaveFailedXml(first));
  platform::files::SetStepHookForTesting(nullptr);
  EXPECT_EQ(flushes, (std::vector<platform::files::Step>{platform::files::Step::FlushFile,
                                                         platform::files::Step::FlushFolder}));
  EXPECT_EQ(ReadFile(folder.Path() / "LS2.xml"), first);  // UTF-8, no BOM
  EXPECT_TRUE(SaveFailedXml("<XmlTable></XmlTable>"));
  EXPECT_EQ(ReadFile(folder.Path() / "LS2.xml"), "<XmlTable></XmlTable>");
  // Only the copy remains, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

  // A folder where the file should be: no write, nothing left behind.
  std::filesystem::remove(folder.Path() / "LS2.xml");
  std::filesystem::create_directory(folder.Path() / "LS2.xml");
  std::filesystem::create_directory(folder.Path() / "LS2.xml" / "x");
  EXPECT_FALSE(SaveFailedXml(first));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
  std::filesystem::current_path(old);
}

TEST(XmlTable, SaveFailedXmlNeverWritesThroughALink) {
  TempFolder folder;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  const auto outside = folder.Path() / "outside";
  std::filesystem::create_directory(outside);
  const auto victim = outside / "victim";
  { std::ofstream(victim) << "untouched"; }
  // A hard link at the copy's name.
  std::filesystem::create_hard_link(victim, folder.Path() / "LS2.xml");
  EXPECT_TRUE(SaveFailedXml("<XmlTable></XmlTable>"));
  EXPECT_EQ(ReadFile(folder.Path() / "LS2.xml"), "<XmlTable></XmlTable>");
  EXPECT_EQ(ReadFile(victim), "untouched");
  std::filesystem::current_path(old);
}

// The worker on data that used to hold the sync up for ever: a journal table without
// a primary key, and values that are no valid UTF-8 or are bytes.
#include <iconv.h>

#include "marrowind/core/group_thread.h"
#include "sync_support.h"

using namespace marrowind;
using marrowind::test::SyncTest;
using Ids = std::vector<std::int64_t>;

namespace {

class BatchData : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    LoggedIn();
    AcknowledgeAll();
  }
};

// Whether the bytes decode as UTF-8, by a decoder of its own (glibc's).
bool DecodesAsUtf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  std::string in = text;
  char* src = in.data();
  size_t left = in.size();
  std::string out(4 * in.size() + 4, '\0');
  char* dst = out.data();
  size_t room = out.size();
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  return r != static_cast<size_t>(-1) && left == 0;
}

}  // namespace

// A journal without a key: each acknowledged batch leaves it, twins and NULLs
// included, so everything goes once and nothing is posted again.
TEST_F(BatchData, JournalWithoutAKeyIsDrainedOnce) {
  Exec("drop table DataChange");
  Exec("create table DataChange(ChangeId int, ContSouType varchar(10), SouId varchar(50), CmdType varchar(10),"
       " OldId varchar(50))");
  std::string rows;
  for (int id = 1; id <= 12; ++id) {
    rows += (rows.empty() ? "" : ",") + std::string("(") + std::to_string(id) + ",'B','TS0001','U',NULL)";
    if (id == 5) rows += ",(5,'B','TS0001','U',NULL)";  // a twin
  }
  Exec("insert into DataChange values" + rows);
  TGroupThread worker(ds());
  Drain(worker);
  EXPECT_EQ(BatchIds(), (std::vector<Ids>{{1, 2, 3, 4, 5, 5, 6, 7, 8, 9}, {10, 11, 12}}));
  EXPECT_EQ(JournalIds(), Ids{});
  EXPECT_FALSE(std::filesystem::exists(FailedXml()));
  EXPECT_FALSE(ds().OpenDataChange());  // nothing left to post again
}

// Text stored as bytes that are no UTF-8, and a blob in a column of text, reach the
// center in a body that decodes as UTF-8.
TEST_F(BatchData, BodyIsUtf8WhateverTheValuesHold) {
  Exec("delete from DataChange");
  Exec("update Inf_Book set 作者 = cast(x'e4b8ad' || x'ff' || x'e4b8' as text), 出版社 = x'00ff41'"
       " where SortId = 'TS0001'");
  Exec("delete from DataChange");
  Exec("insert into DataChange (ContSouType,SouId,CmdType) values('B','TS0001','U')");
  TGroupThread worker(ds());
  Drain(worker);
  const std::vector<std::string> batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(DecodesAsUtf8(batches[0]));
  EXPECT_NE(batches[0].find("<作者>中\xEF\xBF\xBD\xEF\xBF\xBD</作者><出版社>00FF41</出版社>"), std::string::npos)
      << batches[0];
  EXPECT_EQ(JournalIds(), Ids{});
}

// The library database changed under the running sync: the file replaced by another
// (a restored backup renamed over it), deleted, or made read-only. Each tick looks at
// the file first; the worker never deletes rows of one file by the snapshot of
// another, the new file's rows go without a restart, and no batch goes out for ever.
#include <filesystem>
#include <map>

#include "marrowind/core/group_thread.h"
#include "marrowind/core/sync_tick.h"
#include "sync_support.h"
#include "unwritable.h"

using namespace marrowind;
using marrowind::test::Contains;
using marrowind::test::DocumentChangeIds;
using marrowind::test::SyncTest;
using marrowind::test::TraceRecorder;
using marrowind::testing::RecordedRequest;
using marrowind::testing::Reply;
using namespace std::chrono_literals;
using Ids = std::vector<std::int64_t>;
namespace fs = std::filesystem;

namespace {

class DatabaseChange : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    center().set_handler("Api/GroupLogin", [](const RecordedRequest&) { return Reply{.body = "\"OK7\""}; });
    center().set_handler("api/StationData", [](const RecordedRequest&) { return Reply{.body = "\"OK\""}; });
    StoreSettings(center().base_url(), "S01", "pw");
  }

  // A library file beside the program's, with the same settings and `rows` book rows
  // in its journal, ready to be renamed over it.
  fs::path OtherLibrary(int rows) {
    const fs::path file = lib_->Folder() / "restored.db";
    test::CreateLibraryDatabase(file);
    platform::db::Connection c;
    c.SetConnectionString("", {"sqlite:" + file.string(), "", "", ""});
    c.Open();
    c.Execute("delete from DataChange");
    c.Execute("insert into SystemRul (SystemCode,SysTemName,Content) values(14,'GroupUrl','" + center().base_url() +
              "'),(15,'GroupId','S01'),(16,'GroupPw','pw')");
    for (int i = 0; i < rows; ++i) c.Execute("insert into DataChange (ContSouType,SouId,CmdType) values('B','TS0001','U')");
    return file;
  }

  // A tick, and the worker's run through the snapshot it took.
  void Tick(TGroupThread& worker) {
    EXPECT_NO_THROW(TSerTimer(ds(), &worker));
    ASSERT_TRUE(worker.WaitSuspended(10s));
  }

  // How often the center got each batch document.
  std::map<std::string, int> PostsPerBatch() {
    std::map<std::string, int> posts;
    for (const std::string& b : Batches()) ++posts[b];
    return posts;
  }
};

}  // namespace

// A restored backup renamed over the database: from the next tick on the program works
// on the new file; each of its batches goes once, and the old file's batch not at all.
TEST_F(DatabaseChange, AReplacedDatabaseIsTakenUpAtTheNextTick) {
  TraceRecorder trace;
  TGroupThread worker(ds());
  ASSERT_FALSE(JournalIds().empty());  // the old file's own journal
  fs::rename(OtherLibrary(200), lib_->Database());
  for (int tick = 0; tick < 5; ++tick) Tick(worker);

  const auto posts = PostsPerBatch();
  int most = 0, all = 0;
  for (const auto& [body, n] : posts) {
    most = std::max(most, n);
    all += n;
  }
  std::cout << "[ measured ] posts of one batch in 5 ticks with the database replaced: at most " << most << " ("
            << all << " posts of " << posts.size() << " batches)" << std::endl;
  EXPECT_EQ(most, 1);
  EXPECT_EQ(posts.size(), 20u);  // the new file's 200 rows, ten a batch
  EXPECT_EQ(JournalIds(), Ids{});
  EXPECT_FALSE(fs::exists(FailedXml()));
  auto lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Contains(lines[0], lib_->Database().string() + " is another file now")) << lines[0];
}

// A deleted database leaves the program unconnected, with the cluster features off;
// each tick tries again, and once the file is back its rows go.
TEST_F(DatabaseChange, ADeletedDatabaseIsTakenUpOnceItIsBack) {
  TraceRecorder trace;
  TGroupThread worker(ds());
  const fs::path away = lib_->Folder() / "away.db";
  fs::rename(lib_->Database(), away);
  Tick(worker);
  Tick(worker);
  EXPECT_FALSE(ds().AcData.Connected());
  EXPECT_FALSE(HaveGroup);
  EXPECT_EQ(center().request_count(), 0u);
  EXPECT_TRUE(Contains(ds().ConnectError(), "not found")) << ds().ConnectError();
  auto lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);  // found once; the failed reconnections are the caller's to report
  EXPECT_TRUE(Contains(lines[0], lib_->Database().string() + " is gone")) << lines[0];

  fs::rename(away, lib_->Database());
  Tick(worker);
  EXPECT_TRUE(HaveGroup);
  EXPECT_EQ(JournalIds(), Ids{});
  EXPECT_EQ(PostsPerBatch().size(), Batches().size());  // no batch twice
}

// The database made read-only while the program runs (the file, or its folder where
// the journal of a write is made): the tick leaves it, nothing is posted that could
// not be deleted, and the sync goes on by itself once it is writable again.
TEST_F(DatabaseChange, ADatabaseThatBecomesReadOnlyIsTakenUpOnceWritable) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    TraceRecorder trace;
    TGroupThread worker(ds());
    Ids ids = Journal(std::vector<std::string>(15, "B"));
    const size_t posted = Batches().size();
    db_test::Unwritable readOnly(folder ? lib_->Folder() : lib_->Database());
    if (!readOnly.Made()) GTEST_SKIP() << db_test::Unwritable::Why();
    Tick(worker);
    Tick(worker);
    EXPECT_FALSE(ds().AcData.Connected());
    EXPECT_EQ(Batches().size(), posted);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines[0], folder ? "folder of the database file" : "cannot be written")) << lines[0];
    EXPECT_TRUE(Contains(ds().ConnectError(), lib_->Database().string())) << ds().ConnectError();

    readOnly.Undo();
    Tick(worker);
    EXPECT_EQ(JournalIds(), Ids{});
    auto batches = Batches();
    ASSERT_EQ(batches.size(), posted + 2);
    EXPECT_EQ(DocumentChangeIds(batches[posted]).front(), ids.front());
    EXPECT_EQ(DocumentChangeIds(batches[posted + 1]).back(), ids.back());
  }
}

// A database that cannot be written is a failed connection at start, with the reason.
TEST_F(DatabaseChange, ADatabaseThatCannotBeWrittenFailsTheConnection) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    db_test::Unwritable readOnly(folder ? lib_->Folder() : lib_->Database());
    if (!readOnly.Made()) GTEST_SKIP() << db_test::Unwritable::Why();
    TDs other;
    other.DataModuleCreate();
    EXPECT_FALSE(other.AcData.Connected());
    EXPECT_FALSE(HaveGroup);
    EXPECT_TRUE(Contains(other.ConnectError(), lib_->Database().string())) << other.ConnectError();
    readOnly.Undo();
    other.DataModuleCreate();
    EXPECT_TRUE(other.AcData.Connected());
    EXPECT_EQ(other.ConnectError(), "");
  }
}

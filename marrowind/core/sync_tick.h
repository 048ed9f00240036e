// The sync tick: every two minutes the main thread looks at its database, reads the
// cluster settings, logs in, and hands a fresh journal snapshot to the worker when it
// is idle.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace marrowind {

class TDs;
class TGroupThread;

// Interval of the sync timer TSer.
inline constexpr std::chrono::milliseconds kSerInterval{120000};

// What a tick found when it looked at its database first.
enum class TickDatabase {
  Ready,        // open on the database its data source names, and writable
  Changed,      // no longer so; nothing done but stopping the worker
  Unconnected,  // no longer so, and connecting anew failed (TDs::ConnectError says why)
};

// The data module's look at its database with which a tick begins (TDs::DatabaseChanged).
// While the database is the one open and can be written: Ready. Otherwise (the file
// replaced, moved or deleted, or read-only, or a reconnection failed at an earlier
// tick) the worker is stopped between batches first, so that it never deletes rows of
// one database by the snapshot of another; the change is traced as it is found.
// Without `reconnect` that gives Changed; with it the data module connects anew as at
// creation: Ready once connected, Unconnected when not. An error of the journal
// probe (DbError) reaches the caller.
TickDatabase CheckTickDatabase(TDs& ds, TGroupThread* groupThread, bool reconnect);

// A tick up to its login: clear DynNum; CheckTickDatabase, the tick ending there unless
// the database is Ready; ReadGroupSettings, the tick ending there when the center is
// not configured; else the login address.
struct TickStart {
  TickDatabase database = TickDatabase::Ready;
  std::optional<std::string> loginUrl;
};
TickStart BeginTick(TDs& ds, TGroupThread* groupThread, bool reconnect);

// The tick's end once its login succeeded with `number`: DynNum := number; then, when
// SyncBusy is clear and the worker exists, take a new snapshot and resume the worker
// when it holds rows. An error of the snapshot query (DbError) reaches the caller.
void TickAfterLogin(TDs& ds, TGroupThread* groupThread, const std::string& number);

// One whole tick with the login on the calling thread: BeginTick (reconnecting); the
// login (HttpGetResult), ending the tick with DynNum empty when it fails;
// TickAfterLogin. A center that cannot be reached ends the tick silently. An
// error of the journal probe or of the snapshot query (DbError) reaches the caller.
void TSerTimer(TDs& ds, TGroupThread* groupThread);

}  // namespace marrowind

#include "marrowind/core/sync_tick.h"

#include <string>

#include "marrowind/core/data_sou.h"
#include "marrowind/core/gl_expand.h"
#include "marrowind/core/group_thread.h"
#include "marrowind/core/trace.h"

namespace marrowind {

TickDatabase CheckTickDatabase(TDs& ds, TGroupThread* groupThread, bool reconnect) {
  if (ds.AcData.Connected()) {
    const std::string change = ds.DatabaseChanged();
    if (change.empty()) return TickDatabase::Ready;
    Trace(change);
  }
  // The snapshot holds ChangeIds of the database left behind: the worker lets it go
  // before another database takes its place.
  if (groupThread) groupThread->Stop();
  if (!reconnect) return TickDatabase::Changed;
  return ds.Reconnect() ? TickDatabase::Ready : TickDatabase::Unconnected;
}

TickStart BeginTick(TDs& ds, TGroupThread* groupThread, bool reconnect) {
  DynNum.Clear();  // also while the worker sends: it goes idle at its next pass
  TickStart start;
  start.database = CheckTickDatabase(ds, groupThread, reconnect);
  if (start.database != TickDatabase::Ready || !ReadGroupSettings(ds)) return start;
  start.loginUrl = LoginUrl(GroupUrl.Get(), GroupId.Get(), GroupPw.Get());
  return start;
}

void TickAfterLogin(TDs& ds, TGroupThread* groupThread, const std::string& number) {
  DynNum.Set(number);
  // While the worker owns the snapshot, it is neither replaced nor the worker touched.
  if (!SyncBusy && groupThread && ds.OpenDataChange()) groupThread->Resume();
}

void TSerTimer(TDs& ds, TGroupThread* groupThread) {
  const TickStart start = BeginTick(ds, groupThread, true);
  if (!start.loginUrl) return;
  std::string number;
  try {
    if (!HttpGetResult(*start.loginUrl, number)) return;
  } catch (const ESilentAbort&) {
    return;
  }
  TickAfterLogin(ds, groupThread, number);
}

}  // namespace marrowind

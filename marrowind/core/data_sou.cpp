#include "marrowind/core/data_sou.h"

#include <codemill.h>

#include <stdexcept>

#include "marrowind/core/gl_expand.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace marrowind {

std::atomic<bool> SyncBusy{false};

std::string BuildConnectionString(std::string_view password, std::string_view user, std::string_view database,
                                  std::string_view server) {
  std::string s = "Provider=SQLOLEDB.1;";
  s += "Password=";
  s += password;
  s += ";Persist Security Info=True;";
  s += "User ID=";
  s += user;
  s += ";";
  s += "Initial Catalog=";
  s += database;
  s += ";";
  s += "Data Source=";
  s += server;
  return s;
}

void SetConnectionSettings(platform::db::Connection& connection, std::string_view server, std::string_view database,
                           std::string_view user, std::string_view password) {
  using platform::text::Cp936ToUtf8;
  const std::string text = BuildConnectionString(password, user, database, server);
  connection.SetConnectionString(Cp936ToUtf8(text), {Cp936ToUtf8(server), Cp936ToUtf8(database), Cp936ToUtf8(user),
                                                     Cp936ToUtf8(password)});
}

TDs::TDs() : AqLs(AcData), AqDataChange(AcData) {}

void TDs::DataModuleCreate() {
  HaveGroup = false;
  if (!ConnectDatabase()) return;
  ProbeJournal();
}

bool TDs::ConnectDatabase() {
  bool ok = false;
  try {
    AcData.SetConnectionString("", {});
    platform::profile::IniFile ini(platform::module::ProgramFolder() / "DataSet.ini");
    // A file there that was not read (a pipe, a device, one far too large) is no
    // connection: the reason is the connection's error. A missing one reads as empty.
    if (!ini.ReadFailure().empty()) throw std::runtime_error(ini.Path().string() + ": " + ini.ReadFailure());
    // The file is code page 936; the stored password is bytes and goes through
    // GetPassword untouched. Only the results are decoded.
    std::string server = ini.ReadString("Connection", "Server Name", "");
    std::string database = ini.ReadString("Connection", "DataBase Name", "");
    std::string user = ini.ReadString("Connection", "User Name", "");
    std::string stored = ini.ReadString("Connection", "Password", "");
    const char* plainText = GetPassword(stored.c_str());
    std::string plain = plainText ? plainText : "";  // copied before any other call
    SetConnectionSettings(AcData, server, database, user, plain);
    AcData.Open();
    // Opened read-only, it would take batches and never delete them.
    connectError_ = AcData.SourceProblem();
    if (!connectError_.empty()) AcData.Close();
    ok = connectError_.empty();
  } catch (const std::exception& e) {
    ok = false;  // no message here: start-up reports the unconnected state
    connectError_ = e.what();
  }
  SyncBusy = false;
  return ok;
}

std::string TDs::DatabaseChanged() {
  try {
    return AcData.SourceProblem();
  } catch (const std::exception&) {
    return {};  // a wait given up: the database is looked at again at the next tick
  }
}

bool TDs::Reconnect() {
  AqDataChange.Close();
  AqLs.Close();
  DataModuleCreate();
  return AcData.Connected();
}

void TDs::ProbeJournal() {
  HaveGroup = false;
  AqLs.Close();
  AqLs.SetSql("Select 1 as HaveGroup from sysobjects where id=object_Id('DataChange') and Xtype='U'");
  AqLs.Open();
  HaveGroup = AqLs.RecordCount() > 0;
}

bool TDs::OpenDataChange() {
  if (!HaveGroup) return false;
  AqDataChange.Close();
  AqDataChange.SetSql("Select * from DataChange Order By ChangeId");
  AqDataChange.Open();
  if (AqDataChange.RecordCount() <= 0) return false;
  SyncBusy = true;
  return true;
}

// Any error, not only the database's (memory, say), gives false with AqLs closed: no
// exception leaves these two for the tick or a dialog to meet.
bool TDs::OpenSql(std::string_view sql) {
  try {
    AqLs.Close();
    AqLs.SetSql(std::string(sql));
    AqLs.Open();
    return true;
  } catch (...) {
    AqLs.Close();
    return false;
  }
}

bool TDs::ExecSql(std::string_view sql) {
  try {
    AqLs.Close();
    AqLs.SetSql(std::string(sql));
    AqLs.ExecSql();
    return true;
  } catch (...) {
    AqLs.Close();
    return false;
  }
}

}  // namespace marrowind

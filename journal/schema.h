#pragma once
// The journal database's schema, in one place: what a new journal is made with, and
// how a journal of an earlier version is brought up to it.

#include <sqlite3.h>

#include <string>

namespace txtenc::journal {

// The version this program writes (PRAGMA user_version).
extern const int kSchemaVersion;

// Inside a write transaction: makes the schema in an empty database (`found` 0) or
// upgrades one of version `found`, and sets the version. False with SQLite's reason.
bool MakeOrUpgradeSchema(sqlite3* db, int found, std::string* why);

// Inside a write transaction: makes the indexes the journal's queries use where they
// are missing (a journal made or upgraded before they were). False with the reason.
bool MakeIndexes(sqlite3* db, std::string* why);

}  // namespace txtenc::journal

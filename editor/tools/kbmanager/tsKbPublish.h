#pragma once
// The kenbase manager's work that adds or removes rows of the notebase's
// registry: registering a published package, unregistering, and publishing
// an own kenbase as a package. No widgets: the questions and the progress
// display belong to the manager's window, which calls these in order.

#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <functional>

#include "common/base/bwDynVars.h"

class TSQLDatabase;
class TNotebaseDM;

namespace KbPublish {

// Writes the kenbase's registry row into its own identity record, opening
// the kenbase (it stays open until the notebase closes).
void SyncToKenbase(TNotebaseDM& ANotebase, const QUuid& ADBGuid);

// The user's author profile must be locked ("426\UsrInfNLock") before an
// own kenbase is made or published.
void CheckAuthorLocked(TSQLDatabase& ANotebase);

// Copies the user's author profile (GUID, name, mail, phone, IM account,
// web site, vendor and the lock) into the registry row ADbsId.
void CopyAuthorProfile(TSQLDatabase& ANotebase, qint64 ADbsId);

// Whether the notebase module or the search engine has the kenbase open:
// an open connection keeps the file in use beyond its registry row.
bool KenbaseInUse(TNotebaseDM& ANotebase, const QUuid& ADBGuid);

// Whether the notebase holds a kenbase anchor of that kenbase.
bool HasAnchor(TSQLDatabase& ANotebase, const QString& ADBGuid);

// Extracts the package AKbdFile into the kenbase file ADBFile for
// registering: its kenbase must not be registered yet ("434\KBDupReg"),
// which is checked before anything is written. A copy whose version GUID a
// row of the notebase carries already (a package published from it) takes
// one of its own, so registering it never rewrites that row.
void ExtractPackage(TNotebaseDM& ANotebase, const QString& AKbdFile, const QString& ADBFile);

// Removes the registry row ARow. An own or other people's kenbase whose
// file exists gets the row written back first (unless AReadOnly); the file
// and its external-storage folder are never touched. The caller has made
// sure the kenbase is not in use.
void Unregister(TNotebaseDM& ANotebase, const TDynVars& ARow, bool AReadOnly);

// The refusals of publishing that need no file and no question, in order:
// the notebase's own row ("434\CannotRelTnb"), another author's kenbase
// ("434\RelMyself"), a kenbase registered read-only ("434\NoRelRO").
void CheckCanPublish(const TDynVars& ARow);

// The newest published record (owner 3) of the kenbase: FC_NAME, FC_NAME2,
// FC_VERNAME and FN_VERSION; empty when it was never published.
TDynVars LastRelease(TSQLDatabase& ANotebase, const QString& ADBGuid);

// The proposed package name: the release folder, the data file's base name,
// the version as "v%d.%.2d" and ".kbd" ("Notes.v1.02.kbd").
QString DefKbdFileName(const QString& AReleaseDir, const QString& ADataFile, const QVariant& AVersion);

// A publish killed half-way leaves a published record (owner 3) still marked
// unfinished (read-write) with the package's unfinished parts beside the
// package, or, killed after the record was marked finished, some parts not
// yet under their final names; and a work copy of the kenbase in the private
// temporary folder. Removes unfinished records with their brief, release
// note and unfinished parts, puts the left parts of finished records in
// place, and removes the work folders of packing that no running work
// holds, logging each. A finished record stays even when its package is not
// where it was written. Returns what was removed.
QStringList RemoveUnfinishedReleases(TNotebaseDM& ANotebase);

// Called by PublishKenbase after each stage (AStageDone) and while it packs;
// returning false cancels.
using TPublishStep = std::function<bool(bool AStageDone)>;

// Publishes the own kenbase ADBGuid (its data file ADataFile) as the package
// AKbdFile and returns the id of the new published record (read-only, owner
// 3). The kenbase is copied with SQLite's online backup into the private
// temporary folder, which is removed on every path; the copy takes a version
// GUID of its own, so the record of this release never replaces the
// kenbase's own registry row. The record is marked finished when the package
// is complete on the disk, before its parts take their final names. When
// packing fails the record is deleted again.
qint64 PublishKenbase(TNotebaseDM& ANotebase, const QUuid& ADBGuid, const QString& ADataFile, const QString& AKbdFile,
                      const TPublishStep& AStep = {});

} // namespace KbPublish

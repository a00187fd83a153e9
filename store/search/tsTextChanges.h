#pragma once
// Which nodes' search texts may have changed since the versions a text cache
// was last current to, as the change journals (TB_ALTVER of the base and of
// the notebase) tell it. A base that moved a little (a rename, a setting
// written at the exit, a tag) then costs a search its changed nodes only,
// instead of a check of every node against the base.

#include <QString>
#include <optional>
#include <utility>
#include <vector>

class TSQLDatabase;

// A node's attachment version as a text record keeps it: the newest
// attachment version with the number of attachments in the low 20 bits, so
// that removing an attachment changes it too; 0 without attachments.
inline qint64 AttachmentVersion(qint64 ANewest, qint64 ACount)
{
    return ANewest > 0 ? (ANewest << 20) | (ACount & 0xFFFFF) : 0;
}

struct TTextChanges {
    // Nodes inserted, updated or deleted, or whose body, keyword, digest,
    // attachment, usage row or postil was; sorted.
    std::vector<qint32> Nodes;
    // Blob rows were deleted: whose attachment it was the journal no longer
    // tells, so every node's attachment version as it is now (sorted by
    // node) is compared with its record's.
    bool AttachmentsDeleted = false;
    std::vector<std::pair<qint32, qint64>> AttVers;

    // Whether the record of ANodeId, holding the attachment version
    // AStoredAttVer, may no longer match its node.
    bool MayHaveChanged(qint32 ANodeId, qint64 AStoredAttVer) const;
};

// The changes to the texts of ABase (GUID AGuid) after AFromMainAV up to
// AToMainAV, and to its usage data in ANotebase after AFromTnbAV up to
// AToTnbAV (ANotebase may be ABase itself, or nil). Nothing when the
// journals cannot tell: more than AMaxRows journal rows, rows missing from
// the journal (purged), a usage row deleted.
std::optional<TTextChanges> ReadTextChanges(TSQLDatabase& ABase, const QString& AGuid, qint64 AFromMainAV,
                                            qint64 AToMainAV, TSQLDatabase* ANotebase, qint64 AFromTnbAV,
                                            qint64 AToTnbAV, qint64 AMaxRows);

// The nodes of ABase its journal names after AFrom up to ATo (inserted,
// updated or deleted), in journal order; nothing when the journal cannot
// tell (more than AMaxRows rows, rows missing).
std::optional<std::vector<qint32>> ReadNodeJournal(TSQLDatabase& ABase, qint64 AFrom, qint64 ATo, qint64 AMaxRows);

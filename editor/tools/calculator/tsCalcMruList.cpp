/*
 * Keeps the recent-formula list in an in-memory table. Load fills it from a notebase blob, or
 * builds it empty with TB_USERFML's columns, and SaveToDB writes it back only after a change.
 * Formula rows and parameter rows share the one table: a formula row has FN_PEXPID 0, and each
 * parameter row holds its formula's FN_EXPID there. Recency comes from FN_SIBORD alone. Each Add
 * gives its formula 100 less than the current first formula, so ascending order puts the most
 * recent first. The other methods look their fields up with FieldIndexChecked, so they rely on the
 * fields Load sets up.
 */
#include "editor/tools/calculator/tsCalcMruList.h"

#include <algorithm>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/memtable/bwMemTableStream.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "common/sqlite/bwSQLiteDb.h"

namespace {
// The row fields other than FN_EXPID, in the order appendRow's values follow; Add puts FN_EXPID in
// front for a new formula row.
const QString SRowFields = QStringLiteral("FN_PEXPID;FC_EXPRESSION;FN_DATATYPE;FC_VALUE;FC_CAPTION;FN_SIBORD");
}

TCalcMruList::TCalcMruList() : FTable(std::make_unique<TMemTableEh>()) {}

TCalcMruList::~TCalcMruList() = default;

void TCalcMruList::Load(TSQLDatabase& ADB)
{
    // Starts from no table, so a reload does not mix with earlier rows and a failed blob leaves
    // none of its fields behind.
    FTable->DestroyTable();
    bool loaded = false;
    // The blob is read only when a TB_BLOB row with this id exists; otherwise the empty structure
    // below is built.
    if (ADB.ExecuteInt64(QStringLiteral("select count(*) from TB_BLOB where FN_BLOBID=%1").arg(BlobId)) > 0) {
        try {
            LoadMemTableFromBlob(*FTable, &ADB, BlobId);
            // Checking every field by name here, FN_EXPID included, finds a blob that lacks a
            // field the other methods use while it is still being loaded.
            for (const QString& field : (SRowFields + QStringLiteral(";FN_EXPID")).split(u';'))
                FTable->FieldIndexChecked(field);
            loaded = true;
        } catch (const EbwException& E) {
            // A damaged list must not keep the calculator from opening: it is
            // dropped, and the next save stores a sound one in its place.
            if (TbwLogger* log = logger())
                log->Warning("The list of recent formulas (blob %d) is damaged and was dropped: %s",
                             {BlobId, E.Message()});
            // Clears whatever the failed load built, so the fallback below sets up the TB_USERFML
            // structure on a clean table.
            FTable->DestroyTable();
        }
    }
    if (!loaded) {
        TSQLRequest req;
        // The "1=2" condition matches no row, so only the columns of TB_USERFML come back;
        // lmStructOnly takes just that structure.
        req.Prepare(ADB, QStringLiteral("select * from TB_USERFML where 1=2"));
        LoadMemTableFromRequest(*FTable, req, 0, lmStructOnly);
    }
    if (!FTable->Active())
        FTable->Open();
    // Set on both paths, so NextAutoIncValue in Add and the id-less rows of appendRow get fresh
    // ids whether the table came from the blob or from the structure.
    FTable->FieldDef(FTable->FieldIndexChecked(QStringLiteral("FN_EXPID"))).AutoInc = true;
    FTable->SetSortOrder(QStringLiteral("FN_SIBORD"));
    // A fresh load counts as unchanged, so SaveToDB writes nothing until Add runs.
    FModified = false;
}

// Scans linearly for the formula row with this id, skipping parameter rows, and returns its record
// index for SetRecNo, or -1 when there is none.
int TCalcMruList::rowOf(qint64 AExpId) const
{
    const int idField = FTable->FieldIndexChecked(QStringLiteral("FN_EXPID"));
    const int parentField = FTable->FieldIndexChecked(QStringLiteral("FN_PEXPID"));
    for (int i = 0; i < FTable->RecordCount(); ++i) {
        const TMemRec* rec = FTable->Rec(i);
        if (rec->Values.at(idField).toLongLong() == AExpId && rec->Values.at(parentField).toLongLong() == 0)
            return i;
    }
    return -1;
}

QList<TCalcMruList::TEntry> TCalcMruList::Formulas() const
{
    const int idField = FTable->FieldIndexChecked(QStringLiteral("FN_EXPID"));
    const int parentField = FTable->FieldIndexChecked(QStringLiteral("FN_PEXPID"));
    const int exprField = FTable->FieldIndexChecked(QStringLiteral("FC_EXPRESSION"));
    const int ordField = FTable->FieldIndexChecked(QStringLiteral("FN_SIBORD"));
    QList<std::pair<qint64, TEntry>> rows;
    for (int i = 0; i < FTable->RecordCount(); ++i) {
        const TMemRec* rec = FTable->Rec(i);
        if (rec->Values.at(parentField).toLongLong() == 0)
            rows.append({rec->Values.at(ordField).toLongLong(),
                         TEntry{rec->Values.at(idField).toLongLong(), rec->Values.at(exprField).toString()}});
    }
    // Ascending FN_SIBORD is most recent first, because each Add places its formula 100 below the
    // current top; the stable sort keeps table order for equal values.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    QList<TEntry> result;
    for (const auto& r : rows)
        result.append(r.second);
    return result;
}

QList<TCalcParam> TCalcMruList::Params(qint64 AExpId) const
{
    const int parentField = FTable->FieldIndexChecked(QStringLiteral("FN_PEXPID"));
    QList<TCalcParam> result;
    for (int i = 0; i < FTable->RecordCount(); ++i) {
        const TMemRec* rec = FTable->Rec(i);
        // With AExpId 0 nothing is returned, because the formula rows themselves have FN_PEXPID 0.
        if (rec->Values.at(parentField).toLongLong() != AExpId || AExpId == 0)
            continue;
        const auto value = [&](const char* AName) { return rec->Values.at(FTable->FieldIndexChecked(QLatin1String(AName))); };
        TCalcParam p;
        p.Name = value("FC_EXPRESSION").toString();
        p.DataType = value("FN_DATATYPE").toInt();
        p.Value = value("FC_VALUE").toString();
        p.Caption = value("FC_CAPTION").toString();
        p.SibOrd = value("FN_SIBORD").toLongLong();
        result.append(p);
    }
    std::stable_sort(result.begin(), result.end(), [](const TCalcParam& A, const TCalcParam& B) { return A.SibOrd < B.SibOrd; });
    return result;
}

void TCalcMruList::deleteParams(qint64 AExpId)
{
    const int parentField = FTable->FieldIndexChecked(QStringLiteral("FN_PEXPID"));
    // Runs backwards so that deleting a row does not shift the rows still to be visited.
    for (int i = FTable->RecordCount() - 1; i >= 0; --i)
        if (FTable->Rec(i)->Values.at(parentField).toLongLong() == AExpId) {
            FTable->SetRecNo(i);
            FTable->Delete();
        }
}

void TCalcMruList::appendRow(const QVariantList& AValues)
{
    // FN_EXPID is not among the fields, so the auto-increment set in Load numbers the new row.
    AppendFieldValues(*FTable, SRowFields, AValues, true);
}

void TCalcMruList::Add(const QString& AExpression, const QList<TCalcParam>& AParams)
{
    const QString text = AExpression.trimmed();
    if (text.isEmpty())
        return;
    const QList<TEntry> formulas = Formulas();
    const int ordField = FTable->FieldIndexChecked(QStringLiteral("FN_SIBORD"));
    // The new top position is 100 below the current first formula, or 0 when the list is empty: an
    // empty list gives 0, the next Add gives -100, then -200.
    const qint64 top = formulas.isEmpty() ? 100 : FTable->Rec(rowOf(formulas.first().ExpId))->Values.at(ordField).toLongLong();
    qint64 expId = 0;
    for (const TEntry& e : formulas)
        if (e.Expression.compare(text, Qt::CaseInsensitive) == 0) {
            expId = e.ExpId;
            break;
        }
    if (expId != 0) {
        // A formula that is already first keeps its position; only its parameters are replaced
        // below.
        if (expId != formulas.first().ExpId) {
            FTable->SetRecNo(rowOf(expId));
            FTable->Edit();
            FTable->SetFieldValue(ordField, top - 100);
            FTable->Post();
        }
    } else {
        expId = FTable->NextAutoIncValue();
        // The 0 is FN_PEXPID, which marks a formula row; the three invalid values leave
        // FN_DATATYPE, FC_VALUE and FC_CAPTION empty.
        AppendFieldValues(*FTable, QStringLiteral("FN_EXPID;") + SRowFields,
                          {expId, 0, text, QVariant(), QVariant(), QVariant(), top - 100}, true);
    }
    // Parameters are replaced as a whole, not merged, so a parameter that is no longer passed
    // disappears.
    deleteParams(expId);
    for (const TCalcParam& p : AParams)
        appendRow({expId, p.Name, p.DataType, CalcParamValueToStore(p.DataType, p.Value), p.Caption, p.SibOrd});
    QList<TEntry> now = Formulas();
    // Removes one formula per pass, the last in recency order together with its parameters, until
    // MaxFormulas remain: a 13th formula drops the oldest.
    while (now.size() > MaxFormulas) {
        const qint64 oldest = now.takeLast().ExpId;
        deleteParams(oldest);
        FTable->SetRecNo(rowOf(oldest));
        FTable->Delete();
    }
    FModified = true;
}

void TCalcMruList::SaveToDB(TSQLDatabase& ADB)
{
    // The packing is pkmDeflate.
    if (FModified)
        SaveMemTableToBlob(*FTable, &ADB, BlobId, QByteArray(), nullptr, pkmDeflate);
}

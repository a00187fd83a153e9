/*
 * Presents a TMemTableEh to Qt item views, either as a flat list or, in tree mode, as a tree built
 * from the key and parent fields. Rebuild fills four maps keyed by record pointer: the record's
 * row under its parent, its parent record, its child list (nullptr holds the top level), and the
 * parent key it was placed under. Every index carries its record as the internal pointer. The
 * table's AboutToReset/Reset signals bracket a model reset that ends in Rebuild, and RecordChanged
 * either refreshes one row or rebuilds the tree. setData writes a cell through the table's Edit,
 * SetFieldValue and Post.
 */
#include "common/memtable/bwMemTableModel.h"

#include <QDateTime>
#include <QQueue>
#include <QSet>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"

TMemTableModel::TMemTableModel(TMemTableEh* ATable, QObject* AParent) : QAbstractItemModel(AParent), FTable(ATable)
{
    Verify(ATable != nullptr, "TMemTableModel: no table");
    connect(ATable, &TMemTableEh::AboutToReset, this, &TMemTableModel::OnAboutToReset);
    connect(ATable, &TMemTableEh::Reset, this, &TMemTableModel::OnReset);
    connect(ATable, &TMemTableEh::RecordChanged, this, &TMemTableModel::OnRecordChanged);
    // The maps point into the destroyed table's records, so they are emptied inside a model reset
    // and no later lookup reaches them.
    connect(ATable, &QObject::destroyed, this, [this]() {
        beginResetModel();
        FChildren.clear();
        FParentOf.clear();
        FRowOf.clear();
        FParentKeyOf.clear();
        endResetModel();
    });
    Rebuild();
}

TMemTableModel::~TMemTableModel() = default;

void TMemTableModel::OnAboutToReset()
{
    // Nested AboutToReset signals open only one model reset; FInReset pairs it with the next
    // OnReset.
    if (FInReset)
        return;
    FInReset = true;
    beginResetModel();
}

void TMemTableModel::OnReset()
{
    // A Reset that was not announced by AboutToReset opened no model reset, so there is nothing to
    // close.
    if (!FInReset)
        return;
    Rebuild();
    FInReset = false;
    endResetModel();
}

void TMemTableModel::OnRecordChanged(int ARecNo)
{
    // During a reset the maps are stale until Rebuild runs, so the change is left to that reset.
    if (FInReset || !FTable || ARecNo < 0 || ARecNo >= FTable->RecordCount())
        return;
    const TMemRec* rec = FTable->Rec(ARecNo);
    const bool known = FRowOf.contains(rec);
    // A changed key or parent moves records in the tree: rebuild it.
    bool moved = false;
    // A record has moved when its parent value no longer matches the key it was placed under. It
    // has also moved when its own key changed, which its children reveal: they were placed under
    // the old key. One child is enough because all children share one placement key. For example,
    // a key changed from "5" to "7" leaves the children's "5", which differs from "7".
    if (FTree && known) {
        moved = FParentKeyOf.value(rec) != KeyText(rec, FParentField);
        if (!moved) {
            for (const TMemRec* child : ChildrenOf(rec)) {
                moved = FParentKeyOf.value(child) != KeyText(rec, FKeyField);
                break;
            }
        }
    }
    // In tree mode an unplaced record may now belong somewhere. In flat mode it is left out until
    // the next reset.
    if (moved || (FTree && !known)) {
        beginResetModel();
        Rebuild();
        endResetModel();
        return;
    }
    if (!known)
        return;
    const QModelIndex first = IndexOfRec(rec, 0);
    emit dataChanged(first, IndexOfRec(rec, columnCount() - 1));
}

QString TMemTableModel::KeyText(const TMemRec* ARec, int AField) const
{
    // A negative field index, Null or an invalid value gives "". Rebuild reads "" as no key or no
    // parent, so with a missing tree field every record lands at the top level.
    if (AField < 0)
        return QString();
    const QVariant& v = ARec->Values.at(AField);
    if (SqlIsNull(v) || !v.isValid())
        return QString();
    return v.toString();
}

void TMemTableModel::Rebuild()
{
    FChildren.clear();
    FParentOf.clear();
    FRowOf.clear();
    FParentKeyOf.clear();
    FTree = false;
    FKeyField = FParentField = -1;
    if (!FTable || !FTable->Active())
        return;
    // The top level sits under nullptr, the record that RecOfIndex returns for an invalid parent
    // index.
    QList<TMemRec*>& top = FChildren[nullptr];
    if (!FTable->TreeMode()) {
        // In flat mode a row equals the record number.
        for (int r = 0; r < FTable->RecordCount(); ++r) {
            TMemRec* rec = FTable->Rec(r);
            FRowOf.insert(rec, r);
            top.append(rec);
        }
        return;
    }
    FTree = true;
    FKeyField = FTable->FieldIndex(FTable->TreeKeyField());
    FParentField = FTable->FieldIndex(FTable->TreeParentField());
    QHash<QString, QList<TMemRec*>> byParent;
    QSet<QString> keys;
    for (int r = 0; r < FTable->RecordCount(); ++r) {
        TMemRec* rec = FTable->Rec(r);
        const QString key = KeyText(rec, FKeyField);
        if (!key.isEmpty())
            keys.insert(key);
        byParent[KeyText(rec, FParentField)].append(rec);
    }
    // Breadth first from the records whose parent is not in the table; each
    // record is placed once, so a parent cycle cannot loop.
    QQueue<TMemRec*> queue;
    for (int r = 0; r < FTable->RecordCount(); ++r) {
        TMemRec* rec = FTable->Rec(r);
        const QString parent = KeyText(rec, FParentField);
        // A record is top level when it has no parent, when its parent key belongs to no record,
        // or when it is its own parent. Its row is its position in the top list.
        if (parent.isEmpty() || !keys.contains(parent) || parent == KeyText(rec, FKeyField)) {
            FRowOf.insert(rec, static_cast<int>(top.size()));
            FParentKeyOf.insert(rec, parent);
            top.append(rec);
            queue.enqueue(rec);
        }
    }
    while (!queue.isEmpty()) {
        TMemRec* node = queue.dequeue();
        const QString key = KeyText(node, FKeyField);
        // A record with an empty key cannot be anyone's parent.
        if (key.isEmpty())
            continue;
        for (TMemRec* child : byParent.value(key)) {
            // Records already placed are skipped. Records whose parent chain loops without
            // reaching a top-level record are never placed and do not appear in the model.
            if (FRowOf.contains(child))
                continue;
            QList<TMemRec*>& list = FChildren[node];
            FRowOf.insert(child, static_cast<int>(list.size()));
            FParentOf.insert(child, node);
            FParentKeyOf.insert(child, key);
            list.append(child);
            queue.enqueue(child);
        }
    }
}

const QList<TMemRec*>& TMemTableModel::ChildrenOf(const TMemRec* AParent) const
{
    // Records without children get this shared empty list, so a lookup never inserts into
    // FChildren.
    static const QList<TMemRec*> none;
    const auto it = FChildren.constFind(AParent);
    return it == FChildren.constEnd() ? none : it.value();
}

TMemRec* TMemTableModel::RecOfIndex(const QModelIndex& AIndex) const
{
    // An index from another model counts as the root.
    if (!AIndex.isValid() || AIndex.model() != this)
        return nullptr;
    return static_cast<TMemRec*>(AIndex.internalPointer());
}

QModelIndex TMemTableModel::IndexOfRec(const TMemRec* ARec, int AColumn) const
{
    const auto it = FRowOf.constFind(ARec);
    if (it == FRowOf.constEnd() || AColumn < 0 || AColumn >= columnCount())
        return QModelIndex();
    // createIndex takes a non-const pointer; the record is only read back through RecOfIndex.
    return createIndex(it.value(), AColumn, const_cast<TMemRec*>(ARec));
}

QModelIndex TMemTableModel::index(int ARow, int AColumn, const QModelIndex& AParent) const
{
    // In tree mode only column 0 has children, as Qt views expect.
    if (AColumn < 0 || AColumn >= columnCount() || (AParent.isValid() && AParent.column() != 0))
        return QModelIndex();
    const QList<TMemRec*>& rows = ChildrenOf(RecOfIndex(AParent));
    if (ARow < 0 || ARow >= rows.size())
        return QModelIndex();
    return createIndex(ARow, AColumn, rows.at(ARow));
}

QModelIndex TMemTableModel::parent(const QModelIndex& AChild) const
{
    const TMemRec* rec = RecOfIndex(AChild);
    if (!rec)
        return QModelIndex();
    const TMemRec* parent = FParentOf.value(rec, nullptr);
    return parent ? IndexOfRec(parent, 0) : QModelIndex();
}

int TMemTableModel::rowCount(const QModelIndex& AParent) const
{
    if (AParent.isValid() && AParent.column() != 0)
        return 0;
    return static_cast<int>(ChildrenOf(RecOfIndex(AParent)).size());
}

int TMemTableModel::columnCount(const QModelIndex&) const
{
    return (FTable && FTable->Active()) ? FTable->FieldCount() : 0;
}

QVariant TMemTableModel::data(const QModelIndex& AIndex, int ARole) const
{
    const TMemRec* rec = RecOfIndex(AIndex);
    // Guards against a record holding fewer values than the model has columns.
    if (!rec || AIndex.column() >= rec->Values.size())
        return QVariant();
    const TMTFieldDef& def = FTable->Field(AIndex.column());
    const QVariant& value = rec->Values.at(AIndex.column());
    const bool isNull = !value.isValid() || SqlIsNull(value);
    switch (ARole) {
    case Qt::DisplayRole:
        // Blobs show no text, and booleans show through CheckStateRole only.
        if (isNull || def.DataType == ldtBlob || def.DataType == ldtBoolean)
            return QVariant();
        if (def.DataType == ldtDateTime)
            return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return value;
    case Qt::EditRole:
        return isNull ? QVariant() : value;
    case Qt::CheckStateRole:
        if (def.DataType != ldtBoolean)
            return QVariant();
        return (!isNull && value.toBool()) ? Qt::Checked : Qt::Unchecked;
    default:
        return QVariant();
    }
}

bool TMemTableModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    TMemRec* rec = RecOfIndex(AIndex);
    if (!rec || !(flags(AIndex) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    if (ARole != Qt::EditRole && ARole != Qt::CheckStateRole)
        return false;
    const int field = AIndex.column();
    QVariant value = AValue;
    // The check state arrives as an int and is stored as a bool.
    if (ARole == Qt::CheckStateRole)
        value = AValue.toInt() == Qt::Checked;
    TMemTableEh* table = FTable;
    return GuardCall([&]() {
        // Another record in edit is posted before the position is taken:
        // the post may move records.
        if (table->IsEditing() && table->CurRec() != rec)
            table->Post();
        const int recNo = table->IndexOfRec(rec);
        Verify(recNo >= 0, "TMemTableModel.setData: the record is gone");
        // If the table is already editing this record, the value joins that edit and the Post
        // below posts it. Otherwise the model opens its own edit on the record, and cancels only
        // that edit on a conversion failure.
        const bool ownEdit = !table->IsEditing();
        if (ownEdit) {
            table->SetRecNo(recNo);
            table->Edit();
        }
        try {
            table->SetFieldValue(field, value);
        } catch (const EConvertError& e) {
            // A typed value the column cannot hold: the cell keeps its value
            // and the user is told why. The box waits until the cell editor
            // has closed: opening it while the editor commits would make the
            // editor lose its focus and commit once more.
            if (ownEdit)
                table->Cancel();
            QMetaObject::invokeMethod(
                this, [text = e.Message()] { GuardCall([&] { ShowMsgBox(TMsgBoxKind::Warning, text); }); },
                Qt::QueuedConnection);
            // The call ends here, so the failed value is never posted.
            Abort();
        }
        table->Post();
    });
}

Qt::ItemFlags TMemTableModel::flags(const QModelIndex& AIndex) const
{
    if (!RecOfIndex(AIndex))
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TMTFieldDef& def = FTable->Field(AIndex.column());
    // Only data fields of a modifiable table accept input. Booleans are checked rather than typed,
    // and blobs accept neither.
    if (FTable->CanModify() && def.IsDataField()) {
        if (def.DataType == ldtBoolean)
            f |= Qt::ItemIsUserCheckable;
        else if (def.DataType != ldtBlob)
            f |= Qt::ItemIsEditable;
    }
    if (!FTree)
        f |= Qt::ItemNeverHasChildren;
    return f;
}

QVariant TMemTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection >= columnCount())
        return QAbstractItemModel::headerData(ASection, AOrientation, ARole);
    // Headers take no keyboard focus, so a caption shared with a labelled
    // field loses its accelerator ("&Remark" reads "Remark").
    return StripAccel(FTable->Field(ASection).DisplayName());
}

/*
 * Serializes a whole memory table into one little-endian byte block and rebuilds a table from such
 * a block, directly, from a QIODevice or through a blob. Saving builds the payload with TWriter,
 * then puts the header in front of it. Loading checks the header, then parses every field
 * definition and value through TReader into local vectors. TBudget charges the expected memory
 * cost as parsing goes, and only once the whole payload is consumed is the target table replaced.
 * The stream and blob loaders cap how many bytes they gather before handing them to
 * LoadMemTableFromBytes, which repeats every check.
 */
#include "common/memtable/bwMemTableStream.h"

#include <QDateTime>
#include <QtEndian>
#include <cstring>

#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/memtable/bwDbComm.h"
#include "common/sqlite/bwSQLite3.h"

namespace {

constexpr char SMagic[4] = {'V', 'B', 'M', 'T'};
constexpr quint16 SVersion = 1;
// Four magic bytes, the two-byte version and the four-byte payload size.
constexpr int SHeaderSize = 10;
// A stored table must declare at least one field and at most this many, or it is refused as
// damaged.
constexpr quint32 SMaxFields = 4096;

// What a stored table may cost in memory once built. A value of one byte on
// disk (a Null) becomes a whole variant, held twice while the table is built,
// so the cost is estimated from what the table will hold, not from its bytes:
// the budget grows with the input up to a fixed ceiling, and a table beyond
// it is refused before anything is built.
constexpr qint64 SBudgetFloor = qint64(32) << 20;
// Example: a 1 MiB input gets 32 + 64 = 96 MiB; from (256 − 32) / 64 = 3.5 MiB of input on, the
// 256 MiB ceiling applies.
constexpr qint64 SBudgetPerInputByte = 64;
constexpr qint64 SBudgetCeiling = qint64(256) << 20;
// Per record: the record, its two value lists and the row list entries; per
// value: two variants (the parsed one and the table's).
constexpr qint64 SCostPerRecord = 160;
constexpr qint64 SCostPerValue = 2 * qint64(sizeof(QVariant));
// The largest stored table read at all (its bytes): it could not fit anyway.
constexpr qint64 SMaxStoredSize = SBudgetCeiling;

// The enumerators take the codes 0 to 6 in order and the stored format depends on them, so their
// order must not change.
enum TValueTag : quint8 { vtNull, vtInt, vtFloat, vtText, vtBytes, vtDateTime, vtBool };

// Appends little-endian integers and u32-length-prefixed byte strings to one growing buffer.
class TWriter {
public:
    void U8(quint8 v) { FOut.append(static_cast<char>(v)); }
    void U16(quint16 v)
    {
        char b[2];
        qToLittleEndian(v, b);
        FOut.append(b, 2);
    }
    void U32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        FOut.append(b, 4);
    }
    void I64(qint64 v)
    {
        char b[8];
        qToLittleEndian(v, b);
        FOut.append(b, 8);
    }
    void Bytes(const QByteArray& v)
    {
        // The length is stored as u32 and read back into a signed size, so anything above 2^31 − 1
        // bytes is refused here instead of written.
        Verify(v.size() <= 0x7fffffff, "Stored table: a value is too large");
        U32(static_cast<quint32>(v.size()));
        FOut.append(v);
    }
    void Text(const QString& v) { Bytes(v.toUtf8()); }
    QByteArray& Out() { return FOut; }

private:
    QByteArray FOut;
};

[[noreturn]] void Damaged()
{
    throw EbwException(QStringLiteral("The stored table is damaged or truncated"));
}

// The cost is reported rounded up to whole MiB and the budget rounded down, e.g. a cost of 100 MiB
// plus one byte reads 101.
[[noreturn]] void TooLarge(qint64 ACost, qint64 ABudget)
{
    throw EbwException(QStringLiteral("The stored table is refused: it would take %1 MB of memory, more than the %2 MB "
                                      "allowed for a table of its size")
                           .arg((ACost + (1 << 20) - 1) >> 20)
                           .arg(ABudget >> 20));
}

// Counts what the table being read will cost against its budget.
class TBudget {
public:
    // The limit is fixed once, from the whole input size with its header included.
    explicit TBudget(qint64 AInputSize)
        : FLimit(std::min(SBudgetCeiling, SBudgetFloor + SBudgetPerInputByte * AInputSize))
    {
    }
    void Spend(qint64 ACost)
    {
        // The total is cumulative, so the first charge that pushes it past the limit throws,
        // possibly midway through parsing but always before the table is touched.
        FSpent += ACost;
        if (FSpent > FLimit)
            TooLarge(FSpent, FLimit);
    }
    // Text and bytes hold their data besides the variant.
    void SpendValue(const QVariant& AValue)
    {
        switch (AValue.metaType().id()) {
        case QMetaType::QString:
            // Text is charged two bytes per UTF-16 unit plus 32, bytes one per byte plus 32; other
            // types add nothing beyond the per-value cost already charged.
            Spend(qint64(AValue.toString().size()) * 2 + 32);
            break;
        case QMetaType::QByteArray:
            Spend(AValue.toByteArray().size() + 32);
            break;
        default:
            break;
        }
    }

private:
    qint64 FLimit;
    qint64 FSpent = 0;
};

// Reads from a borrowed byte array that must outlive the reader; every read calls Need first, so a
// count past the remaining bytes throws instead of reading beyond the end.
class TReader {
public:
    explicit TReader(const QByteArray& AData) : FData(AData) {}
    qsizetype Left() const { return FData.size() - FPos; }
    void Need(qsizetype ACount) const
    {
        // A negative count is refused as well as one past the end.
        if (ACount < 0 || ACount > Left())
            Damaged();
    }
    quint8 U8()
    {
        Need(1);
        return static_cast<quint8>(FData[FPos++]);
    }
    quint32 U32()
    {
        Need(4);
        const quint32 v = qFromLittleEndian<quint32>(FData.constData() + FPos);
        FPos += 4;
        return v;
    }
    qint64 I64()
    {
        Need(8);
        const qint64 v = qFromLittleEndian<qint64>(FData.constData() + FPos);
        FPos += 8;
        return v;
    }
    QByteArray Bytes()
    {
        // The u32 length is checked against what is left before mid copies, so a forged length of
        // 4 GB in a short payload throws instead of allocating.
        const quint32 size = U32();
        Need(size);
        QByteArray v = FData.mid(FPos, size);
        FPos += size;
        return v;
    }
    QString Text() { return QString::fromUtf8(Bytes()); }

private:
    const QByteArray& FData;
    qsizetype FPos = 0;
};

bool IsKnownType(int AType)
{
    switch (AType) {
    case ldtInteger:
    case ldtFloat:
    case ldtText:
    case ldtBlob:
    case ldtDateTime:
    case ldtGuid:
    case ldtBoolean:
        return true;
    default:
        return false;
    }
}

void WriteValue(TWriter& W, const QVariant& AValue)
{
    const int type = AValue.metaType().id();
    // Null is tested first, so an invalid or SQL-null variant of any type gets the Null tag;
    // Boolean is tested before the integer test, so a Boolean always keeps its own tag.
    if (!AValue.isValid() || SqlIsNull(AValue)) {
        W.U8(vtNull);
    } else if (type == QMetaType::Bool) {
        W.U8(vtBool);
        W.U8(AValue.toBool() ? 1 : 0);
    } else if (VariantIsInteger(AValue)) {
        W.U8(vtInt);
        W.I64(AValue.toLongLong());
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = AValue.toDouble();
        qint64 bits;
        // The double's bit pattern is stored unchanged, so NaNs, infinities and signed zeros come
        // back exactly.
        std::memcpy(&bits, &d, sizeof bits);
        W.U8(vtFloat);
        W.I64(bits);
    } else if (type == QMetaType::QByteArray) {
        W.U8(vtBytes);
        W.Bytes(AValue.toByteArray());
    } else if (type == QMetaType::QDateTime) {
        W.U8(vtDateTime);
        W.I64(AValue.toDateTime().toMSecsSinceEpoch());
    } else {
        // Any other type is stored as its toString form, reads back as text and then goes through
        // CoerceValue with its field's definition on load.
        W.U8(vtText);
        W.Text(AValue.toString());
    }
}

QVariant ReadValue(TReader& R)
{
    switch (R.U8()) {
    case vtNull:
        return SqlNull();
    case vtInt:
        return QVariant(R.I64());
    case vtFloat: {
        const qint64 bits = R.I64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    case vtText:
        return QVariant(R.Text());
    case vtBytes:
        return QVariant(R.Bytes());
    case vtDateTime:
        return QVariant(QDateTime::fromMSecsSinceEpoch(R.I64()));
    case vtBool:
        return QVariant(R.U8() != 0);
    default:
        // An unknown tag means the rest of the payload cannot be framed, so reading stops with the
        // damaged-table error.
        Damaged();
    }
}

// Reads exactly ASize bytes, in steps, so that a forged size cannot make us
// allocate more than the device really holds.
QByteArray ReadExactly(QIODevice& AStream, qint64 ASize)
{
    // Example: a size of 200 MiB on a device holding 10 KiB reads the 10 KiB, then gets an empty
    // part with nothing ready and throws, so the buffer never grows past what arrived; each step
    // asks for at most 1 MiB.
    QByteArray data;
    while (data.size() < ASize) {
        const qint64 step = std::min<qint64>(ASize - data.size(), 1 << 20);
        const QByteArray part = AStream.read(step);
        if (part.isEmpty() && !AStream.waitForReadyRead(0))
            Damaged();
        data.append(part);
    }
    return data;
}

}  // namespace

QByteArray SaveMemTableToBytes(const TMemTableEh& ATable)
{
    // The payload goes into its own buffer first because the header must carry its size.
    TWriter payload;
    payload.U32(static_cast<quint32>(ATable.FieldCount()));
    for (int i = 0; i < ATable.FieldCount(); ++i) {
        const TMTFieldDef& def = ATable.Field(i);
        payload.Text(def.Name);
        payload.U8(static_cast<quint8>(def.DataType));
        // A negative size is stored as 0.
        payload.U32(static_cast<quint32>(std::max(def.Size, 0)));
        payload.U8((def.AutoInc ? 1 : 0) | (def.Required ? 2 : 0));
        payload.U8(static_cast<quint8>(def.Kind));
        payload.Text(def.DisplayLabel);
        payload.Text(def.DisplayFormat);
    }
    payload.U32(static_cast<quint32>(ATable.RecordCount()));
    for (int r = 0; r < ATable.RecordCount(); ++r) {
        const TMemRec* rec = ATable.Rec(r);
        // Values.value gives an invalid variant, written as Null, for a record shorter than the
        // field count, so every record has exactly FieldCount values on disk.
        for (int i = 0; i < ATable.FieldCount(); ++i)
            WriteValue(payload, rec->Values.value(i));
    }
    // The payload size goes into a u32 and must also fit a signed size when read back.
    Verify(payload.Out().size() <= 0x7fffffff, "Stored table: the table is too large");
    TWriter out;
    out.Out().append(SMagic, 4);
    out.U16(SVersion);
    out.U32(static_cast<quint32>(payload.Out().size()));
    out.Out().append(payload.Out());
    return out.Out();
}

void LoadMemTableFromBytes(TMemTableEh& ATable, const QByteArray& AData)
{
    // The header is checked in order: length and magic, then version, then that the declared size
    // equals exactly the bytes that follow, so trailing or missing bytes are refused.
    if (AData.size() < SHeaderSize || std::memcmp(AData.constData(), SMagic, 4) != 0)
        Damaged();
    const quint16 version = qFromLittleEndian<quint16>(AData.constData() + 4);
    if (version != SVersion)
        throw EbwException(QStringLiteral("Stored table version %1 is not supported").arg(version));
    const quint32 size = qFromLittleEndian<quint32>(AData.constData() + 6);
    if (size != static_cast<quint64>(AData.size() - SHeaderSize))
        Damaged();
    TBudget budget(AData.size());
    const QByteArray payload = AData.mid(SHeaderSize);
    TReader R(payload);

    std::vector<TMTFieldDef> fields;
    const quint32 fieldCount = R.U32();
    if (fieldCount == 0 || fieldCount > SMaxFields)
        Damaged();
    for (quint32 i = 0; i < fieldCount; ++i) {
        TMTFieldDef def;
        def.Name = R.Text();
        def.DataType = R.U8();
        if (!IsKnownType(def.DataType))
            Damaged();
        // Sizes above 2^31 − 1 are clamped to fit an int.
        def.Size = static_cast<int>(std::min<quint32>(R.U32(), 0x7fffffff));
        const quint8 flags = R.U8();
        def.AutoInc = flags & 1;
        def.Required = flags & 2;
        const quint8 kind = R.U8();
        if (kind > fkAggregate)
            Damaged();
        def.Kind = static_cast<TMTFieldKind>(kind);
        def.DisplayLabel = R.Text();
        def.DisplayFormat = R.Text();
        // Names must be non-blank and unique ignoring case; each new name is compared with all
        // earlier ones.
        if (def.Name.trimmed().isEmpty())
            Damaged();
        for (const TMTFieldDef& other : fields) {
            if (other.Name.compare(def.Name, Qt::CaseInsensitive) == 0)
                Damaged();
        }
        fields.push_back(def);
        // Each field definition is charged like a record plus its three texts at two bytes per
        // character.
        budget.Spend(SCostPerRecord + def.Name.size() * 2 + def.DisplayLabel.size() * 2 + def.DisplayFormat.size() * 2);
    }
    const quint32 recCount = R.U32();
    // Every value takes at least its tag byte.
    if (static_cast<quint64>(recCount) * fieldCount > static_cast<quint64>(R.Left()))
        Damaged();
    // What the records cost before any value's own data: known now, so a
    // table that cannot fit is refused before anything is built.
    budget.Spend(qint64(recCount) * (SCostPerRecord + qint64(fieldCount) * SCostPerValue));
    // Example of the charge just made: 10,000 records of 5 fields, where a variant takes 32 bytes,
    // cost 10,000 × (160 + 5 × 64) = 4.8 MB against a limit of at least 32 MiB.
    std::vector<QVariantList> records;
    records.reserve(recCount);
    for (quint32 r = 0; r < recCount; ++r) {
        QVariantList values;
        values.reserve(fieldCount);
        for (quint32 i = 0; i < fieldCount; ++i) {
            // Each value is coerced to its field's definition as it is read, and its own text or
            // byte data is charged right after.
            values.append(TMemTableEh::CoerceValue(fields[i], ReadValue(R)));
            budget.SpendValue(values.constLast());
        }
        records.push_back(std::move(values));
    }
    // Bytes left after the last record are damage too, just as the exact-size header check
    // requires.
    if (R.Left() != 0)
        Damaged();

    // Parsed whole: only now is the table touched.
    TDataDriverEh* driver = ATable.DataDriver();
    // The driver is detached while the table is rebuilt and put back by the guard's destructor
    // however loading ends; the controls guard, declared later, is destroyed first and re-enables
    // controls.
    ATable.SetDataDriver(nullptr);
    struct TRestore {
        TMemTableEh& Table;
        TDataDriverEh* Driver;
        ~TRestore() { Table.SetDataDriver(Driver); }
    } restore{ATable, driver};
    ATable.DisableControls();
    struct TEnable {
        TMemTableEh& Table;
        ~TEnable() { Table.EnableControls(); }
    } enable{ATable};
    // Fields are re-added from the parsed definitions, then the records are appended as fetched
    // rows and the fetch is ended before moving to the first record.
    ATable.DestroyTable();
    for (const TMTFieldDef& def : fields)
        ATable.AddField(def);
    ATable.Open();
    for (const QVariantList& values : records)
        ATable.AppendFetchedRecord(values);
    ATable.EndFetch();
    ATable.First();
}

void SaveMemTableToStream(const TMemTableEh& ATable, QIODevice& AStream)
{
    const QByteArray data = SaveMemTableToBytes(ATable);
    if (AStream.write(data) != data.size())
        throw EbwException(QStringLiteral("Writing the stored table failed: %1").arg(AStream.errorString()));
}

void LoadMemTableFromStream(TMemTableEh& ATable, QIODevice& AStream)
{
    // Only the header is read first, so a declared size above the ceiling is refused before its
    // bytes are requested; the version is checked later by LoadMemTableFromBytes.
    QByteArray data = ReadExactly(AStream, SHeaderSize);
    if (std::memcmp(data.constData(), SMagic, 4) != 0)
        Damaged();
    const quint32 size = qFromLittleEndian<quint32>(data.constData() + 6);
    if (size > SMaxStoredSize)
        TooLarge(size, SMaxStoredSize);
    data.append(ReadExactly(AStream, size));
    LoadMemTableFromBytes(ATable, data);
}

qint64 SaveMemTableToBlob(TMemTableEh& ATable, TSQLDatabase* ADatabase, qint64 ABlobId, const QByteArray& AAesKey,
                          const TBlobOptField* AOptField, TPackMode APackMode)
{
    ConfirmPost(ATable, false);
    const QByteArray bytes = SaveMemTableToBytes(ATable);
    TbwBlobWriter writer(ADatabase, ABlobId, APackMode);
    writer.SetAesKey(AAesKey);
    if (AOptField)
        writer.OptFieldFrom(*AOptField);
    writer.Write(bytes.constData(), bytes.size());
    writer.CloseBlob();
    return writer.BlobId();
}

void LoadMemTableFromBlob(TMemTableEh& ATable, TSQLDatabase* ADatabase, qint64 ABlobId, const QByteArray& AAesKey,
                          TBlobOptField* AOptField)
{
    TbwBlobReader reader(ADatabase, ABlobId, upmBoth);
    reader.SetAesKey(AAesKey);
    QByteArray bytes;
    char buffer[32768];
    for (;;) {
        // Reading stops at the first count of zero or less; the size is checked after each 32 KiB
        // chunk, so at most one chunk beyond the limit is held before refusing.
        const qint64 n = reader.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > SHeaderSize + SMaxStoredSize)
            TooLarge(bytes.size(), SMaxStoredSize);
    }
    // Optional fields are copied out only after the whole blob has been read, and only when the
    // caller asked for them.
    if (AOptField)
        reader.OptFieldTo(*AOptField);
    LoadMemTableFromBytes(ATable, bytes);
}

std::unique_ptr<TMemTableEh> NewMemTableFromBlob(TSQLDatabase* ADatabase, qint64 ABlobId, const QByteArray& AAesKey,
                                                 TBlobOptField* AOptField)
{
    // If loading throws, the unique_ptr deletes the new table as the exception leaves.
    auto table = std::make_unique<TMemTableEh>();
    LoadMemTableFromBlob(*table, ADatabase, ABlobId, AAesKey, AOptField);
    return table;
}

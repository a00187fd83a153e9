/*
 * Builds the identity of a new base and writes it as row 1 of TB_DBSMRY. NewIdentity fills a
 * named-value bag, and RegisterSelf copies into the row those of its values that belong to an
 * identity column, adding the fixed id, storage threshold and owner kind. RegisterSelf then
 * redates the template's nodes from the identity's creation date.
 */
#include "store/notebase/tsDbIdentity.h"

#include <QDateTime>
#include <QStringList>

#include "common/mls/bwSysLang.h"
#include "common/sqlite/bwSQLite3.h"

namespace {

// The columns an identity record carries over.
const QStringList& IdentityColumns()
{
    // Built once on first use; RegisterSelf inserts the identity's columns in this order.
    static const QStringList columns{
        QStringLiteral("FC_FLAG"),      QStringLiteral("FG_DBGUID"),      QStringLiteral("FC_NAME"),
        QStringLiteral("FC_NAME2"),     QStringLiteral("FN_LCID"),        QStringLiteral("FD_CREATEDATE"),
        QStringLiteral("FG_AUTHGUID"),  QStringLiteral("FC_AUTHOR"),      QStringLiteral("FC_AUTHEMAIL"),
        QStringLiteral("FC_AUTHTELE"),  QStringLiteral("FC_AUTHIMACC"),   QStringLiteral("FC_AUTHWEBSITE"),
        QStringLiteral("FC_AUTHCOM"),   QStringLiteral("FB_AUTHLOCKED"),  QStringLiteral("FD_RELDATE"),
        QStringLiteral("FN_VERSION"),   QStringLiteral("FG_VERGUID"),     QStringLiteral("FC_VERNAME"),
        QStringLiteral("FN_BUILDNUM"),
    };
    return columns;
}

}  // namespace

QString DbGuidText(const QUuid& AGuid)
{
    // The braced text is upper-cased so that stored GUIDs compare as equal text.
    return AGuid.toString(QUuid::WithBraces).toUpper();
}

TDynVars NewIdentity(bool AIsNotebase, const QString& AName, const QUuid& AAuthGuid)
{
    // Taken once, so the creation and release dates below are the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    TDynVars id;
    id.SetValue(QStringLiteral("FC_FLAG"), QString::fromLatin1(AIsNotebase ? SNotebaseFlag : SKenbaseFlag));
    // This GUID and the version GUID below come from separate createUuid calls, so the two always
    // differ.
    id.SetValue(QStringLiteral("FG_DBGUID"), DbGuidText(QUuid::createUuid()));
    id.SetValue(QStringLiteral("FC_NAME"), AName);
    id.SetValue(QStringLiteral("FC_NAME2"), AName);
    id.SetValue(QStringLiteral("FN_LCID"), SystemLcid());
    id.SetValue(QStringLiteral("FD_CREATEDATE"), now);
    id.SetValue(QStringLiteral("FG_AUTHGUID"), DbGuidText(AAuthGuid));
    id.SetValue(QStringLiteral("FB_AUTHLOCKED"), false);
    id.SetValue(QStringLiteral("FD_RELDATE"), now);
    // Kept as hundredths: 100 is shown elsewhere as "v%d.%.2d" of 100/100 and 100%100, that is
    // v1.00.
    id.SetValue(QStringLiteral("FN_VERSION"), 100);
    id.SetValue(QStringLiteral("FG_VERGUID"), DbGuidText(QUuid::createUuid()));
    id.SetValue(QStringLiteral("FN_BUILDNUM"), 1);
    return id;
}

void RegisterSelf(TSQLDatabase& ADB, const TDynVars& AIdentity, bool AIsNotebase)
{
    // The fields and values lists grow in step, so each field's index matches its value's index.
    QStringList fields{QStringLiteral("FN_DBSID")};
    QVariantList values{1};
    for (const QString& column : IdentityColumns()) {
        const QVariant value = AIdentity.Value(column);
        // Columns the bag never set are left out of the insert (the author's name, for one, which
        // NewIdentity does not fill).
        if (!value.isValid())
            continue;
        fields.append(column);
        values.append(value);
    }
    fields << QStringLiteral("FN_ESTHRESHOD") << QStringLiteral("FN_KBOWNER");
    values << DefaultExtStgThreshold << (AIsNotebase ? kboNotebase : kboOwn);
    TSQLDataBaseHelper::InsertRec(ADB, QStringLiteral("TB_DBSMRY"), fields.join(u';'), values);
    // The nodes the template brings (negative ids) were dated when the
    // template was built; a new base shows them made when it was. Their
    // journal versions stay: an update that changes FN_ALTVER itself is not
    // journaled, so the sign is flipped and flipped back.
    const QVariant created = AIdentity.Value(QStringLiteral("FD_CREATEDATE"));
    // A bag without FD_CREATEDATE leaves the template's nodes with their old dates.
    if (created.isValid()) {
        TSQLDataBaseHelper::ExecSql(ADB,
                                    "update TB_KENNODE set FN_ALTVER=-FN_ALTVER, FD_CREATION=?, FD_UPDATION=? "
                                    "where FN_NODEID<0",
                                    {}, {created, created});
        TSQLDataBaseHelper::ExecSql(ADB, "update TB_KENNODE set FN_ALTVER=-FN_ALTVER where FN_NODEID<0");
    }
}

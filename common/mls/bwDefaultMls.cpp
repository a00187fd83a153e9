/*
 * Looks up user-interface texts in the base for the configured language, falling back to the
 * system language and then to English. The constructor prepares one lookup statement per language
 * it needs and reads the character set and language name. Stdt2 runs those statements under the
 * database lock, and a text that is not found comes back as its text code. Stdt, Smpt, FmtMls and
 * GetFieldCaption all build on Stdt2; GetRelID and GetBizCodeText run their own queries.
 */
#include "bwDefaultMls.h"

#include <QAbstractItemModel>
#include <QMutexLocker>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/mls/bwSysLang.h"
#include "common/sqlite/bwSQLite3.h"

using namespace TSQLDataBaseHelper;

namespace {

constexpr quint32 EnglishLcid = 1033;

// PrepareFmt fills the %d with a language number; the two "?" are bound on each lookup with the
// parent info id and the name.
const char* const SLookupSql =
    "select t.FC_TEXT from tb_metainfo mi inner join  tb_uitext t using(FN_INFOID) where t.FN_LCID=%d and  "
    "mi.FN_PINFOID=? and mi.FC_NAME=? ";

}  // namespace

TbwDefaultMLS::TbwDefaultMLS(TSQLDatabase& ADatabase, int ASysLcid)
    : FDatabase(ADatabase)
{
    // A negative ASysLcid means the system's own language is used.
    FSysLcid = static_cast<quint32>(ASysLcid < 0 ? SystemLcid() : ASysLcid);
    const QVariant cur = GetCfgItem(FDatabase, QStringLiteral("USR.CurTrans"), QVariant(0));
    // The configured value is read as text, trimmed and converted; text that does not convert
    // gives 0.
    FCurrLcid = static_cast<quint32>(cur.toString().trimmed().toLongLong());

    FCurrText = PrepareLookup(FCurrLcid);
    // The system-language statement is prepared only when that language differs from the current
    // one and is listed in TB_TRANSLATION, so FOsText may stay null.
    if (FSysLcid != FCurrLcid &&
        Exists(FDatabase, QStringLiteral("select 1 from TB_TRANSLATION where FN_LCID=?"), {}, {qint64(FSysLcid)}) > 0)
        FOsText = PrepareLookup(FSysLcid);
    // The English statement is needed only when neither the system nor the current language is
    // English already.
    if (FSysLcid != EnglishLcid && FCurrLcid != EnglishLcid)
        FEnText = PrepareLookup(EnglishLcid);

    int count = 0;
    const QVariantList row =
        QueryVariant(FDatabase,
                     QStringLiteral("select t.FN_CHARSET,ifnull(t.FC_RVALANGNAME,t.FC_ENLANGNAME) from TB_SYSCONF  c  "
                                    "inner join TB_TRANSLATION t  on c.FC_VALUE=t.FN_LCID  where "
                                    "c.FC_NAME='USR.CurTrans' "),
                     {}, {}, qsFirstRow, &count)
            .toList();
    // A language that is not listed leaves the default character set and no
    // language name.
    if (count > 0 && row.size() >= 2) {
        FCurCharSet = static_cast<qint16>(row.at(0).toInt());
        if (!SqlIsNull(row.at(1)))
            FRvaLangName = row.at(1).toString();
    }
}

TbwDefaultMLS::~TbwDefaultMLS() = default;

std::unique_ptr<TSQLRequest> TbwDefaultMLS::PrepareLookup(quint32 ALcid)
{
    auto req = std::make_unique<TSQLRequest>();
    PrepareFmt(FDatabase, *req, QString::fromLatin1(SLookupSql), {qint64(ALcid)});
    return req;
}

QString TbwDefaultMLS::Lookup(TSQLRequest* AReq, qint64 AGroup, const QString& AName)
{
    if (!AReq)
        return QString();
    // Reset and ClearBindings clear the previous lookup's state and values before the new
    // parameters are bound.
    AReq->Reset();
    AReq->ClearBindings();
    AReq->BindInt64(1, AGroup);
    AReq->BindText(2, AName);
    QString text;
    // Only the first row is used; no row or a Null text gives an empty string, which callers take
    // as not found.
    if (AReq->Step() == SQLITE_ROW_RESULT && !AReq->ColumnIsNull(0))
        text = AReq->ColumnText(0);
    // Leaves no read open on the connection between lookups.
    AReq->Reset();
    return text;
}

int TbwDefaultMLS::GetRelID(const QString& ATableName)
{
    // The name is bound, not quoted into the statement: a name in double
    // quotes that matches a column would be read as that column.
    const QVariant id = QueryValue(
        FDatabase, QStringLiteral("select FN_INFOID from TB_METAINFO where FN_PINFOID=0 and FC_NAME=?"), {}, {ATableName});
    return (id.isValid() && !SqlIsNull(id)) ? id.toInt() : 0;
}

QString TbwDefaultMLS::Stdt(const QString& AObjCode, bool AEngVer)
{
    int group = 0;
    QString name;
    // A code that does not parse is returned unchanged.
    if (!ParseTextCode(AObjCode, &group, &name))
        return AObjCode;
    return Stdt2(group, name, AEngVer);
}

QString TbwDefaultMLS::Stdt2(qint64 APInfoId, const QString& AName, bool AEngVer)
{
    QString text;
    {
        // The lock is held because the prepared statements are shared members and are stepped on
        // the shared connection.
        QMutexLocker lock(&FDatabase.Lock());
        if (AEngVer) {
            // An English-only lookup uses whichever prepared statement is in English, or nothing,
            // which yields the text code.
            TSQLRequest* en = nullptr;
            if (FEnText)
                en = FEnText.get();
            else if (FSysLcid == EnglishLcid && FOsText)
                en = FOsText.get();
            else if (FCurrLcid == EnglishLcid)
                en = FCurrText.get();
            text = Lookup(en, APInfoId, AName);
        } else {
            // Fallback order: current language, then system language, then English; a null
            // statement just yields empty.
            text = Lookup(FCurrText.get(), APInfoId, AName);
            if (text.isEmpty())
                text = Lookup(FOsText.get(), APInfoId, AName);
            if (text.isEmpty())
                text = Lookup(FEnText.get(), APInfoId, AName);
        }
    }
    // When nothing is found the caller gets the text code back, never an empty string.
    return text.isEmpty() ? MakeTextCode(APInfoId, AName) : text;
}

QString TbwDefaultMLS::SmpText(const QString& AStdText)
{
    return StripAccel(AStdText);
}

QString TbwDefaultMLS::Smpt(const QString& AObjCode)
{
    // The stripped text comes from the non-English lookup path.
    return SmpText(Stdt(AObjCode, false));
}

QString TbwDefaultMLS::GetBizCodeText(int ABccVal, int ABcVal)
{
    const QVariant text = QueryValue(
        FDatabase, QStringLiteral("select FC_CODE_TEXT from VW_BIZCODETEXT where FN_BCCVAL = ? and FN_BCVAL = ?"), {},
        {ABccVal, ABcVal});
    return (text.isValid() && !SqlIsNull(text)) ? text.toString() : QString();
}

void TbwDefaultMLS::GetFieldCaption(QObject* ADataSet, const QString& ATableName)
{
    auto* model = qobject_cast<QAbstractItemModel*>(ADataSet);
    Verify(model != nullptr, QStringLiteral("GetFieldCaption: 指定的参数不是一个TDataSet对象,实际为:%s"),
           {ADataSet ? QString::fromLatin1(ADataSet->metaObject()->className()) : QStringLiteral("nil")});
    const int tableId = GetRelID(ATableName);
    for (int col = 0; col < model->columnCount(); ++col) {
        const QString label = model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
        // A code is looked up as itself; any other label by the table's key.
        // The text differs from the reference only when a translation exists.
        int group = tableId;
        QString name = label;
        const bool isCode = ParseTextCode(label, &group, &name);
        const QString reference = isCode ? label : MakeTextCode(tableId, label);
        const QString text = Stdt2(group, name, false);
        if (text != reference)
            model->setHeaderData(col, Qt::Horizontal, SmpText(text), Qt::DisplayRole);
    }
}

void TbwDefaultMLS::TransCtrls(const QList<QObject*>& ACtrls)
{
    const TMlsCtrlTranslator translate = MlsCtrlTranslator();
    for (QObject* ctrl : ACtrls) {
        // Raises on the first control the translator does not handle; the controls before it have
        // already been translated.
        if (!ctrl || !translate || !translate(ctrl, *this))
            RaiseAppError(QStringLiteral("TransCtrls cann't deal with this type of control:%s"),
                          {ctrl ? QString::fromLatin1(ctrl->metaObject()->className()) : QStringLiteral("nil")});
    }
}

qint16 TbwDefaultMLS::GetCharSet()
{
    return FCurCharSet;
}

QString TbwDefaultMLS::GetRvaLangName()
{
    return FRvaLangName;
}

QString TbwDefaultMLS::FmtMls(const QString& AObjCode, const QVariantList& AArgs)
{
    const QString fmt = Stdt(AObjCode, false);
    // A format error is rethrown with the code and its text, and the original exception is passed
    // along with it.
    try {
        return bwFormatIfArgs(fmt, AArgs);
    } catch (const EConvertError&) {
        throw EConvertError(QStringLiteral("The text of %1 does not fit its arguments: %2").arg(AObjCode, fmt),
                            std::current_exception());
    }
}

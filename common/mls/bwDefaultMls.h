#pragma once
// The database text service: texts of the common-resources database
// (TB_METAINFO keys, TB_UITEXT texts per language, TB_TRANSLATION languages).
//
// The current language (USR.CurTrans of TB_SYSCONF) is read once, when the
// service is made. A lookup tries the current language, then the system
// language when it differs and the database lists it, then English when
// neither of the two is English, and finally shows the code itself. An empty
// text counts as missing.
//
// One statement per language is prepared once and reused. Lookups hold the
// connection's lock from reset to reading the text, so the search thread may
// share the service with the main thread. The connection is borrowed and must
// outlive the service.

#include <memory>

#include "common/mls/bwMls.h"

class TSQLRequest;

class TbwDefaultMLS : public IMultiLangSupport {
public:
    // ASysLcid: the locale id of the system language (default: SystemLcid()).
    explicit TbwDefaultMLS(TSQLDatabase& ADatabase, int ASysLcid = -1);
    ~TbwDefaultMLS() override;

    int GetRelID(const QString& ATableName) override;
    QString Stdt(const QString& AObjCode, bool AEngVer = false) override;
    QString Stdt2(qint64 APInfoId, const QString& AName, bool AEngVer = false) override;
    QString SmpText(const QString& AStdText) override;
    QString Smpt(const QString& AObjCode) override;
    QString GetBizCodeText(int ABccVal, int ABcVal) override;
    void GetFieldCaption(QObject* ADataSet, const QString& ATableName) override;
    void TransCtrls(const QList<QObject*>& ACtrls) override;
    qint16 GetCharSet() override;
    QString GetRvaLangName() override;
    QString FmtMls(const QString& AObjCode, const QVariantList& AArgs) override;

    quint32 CurrLcid() const { return FCurrLcid; }
    quint32 SysLcid() const { return FSysLcid; }
    bool HasOsText() const { return FOsText != nullptr; }
    bool HasEnText() const { return FEnText != nullptr; }

private:
    std::unique_ptr<TSQLRequest> PrepareLookup(quint32 ALcid);
    QString Lookup(TSQLRequest* AReq, qint64 AGroup, const QString& AName);

    TSQLDatabase& FDatabase;
    quint32 FCurrLcid = 0;
    quint32 FSysLcid = 0;
    std::unique_ptr<TSQLRequest> FCurrText;
    std::unique_ptr<TSQLRequest> FOsText;
    std::unique_ptr<TSQLRequest> FEnText;
    qint16 FCurCharSet = 0;
    QString FRvaLangName;
};

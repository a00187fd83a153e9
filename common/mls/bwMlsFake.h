#pragma once
// The identity text service: every code is its own text. Serves start-up and
// shutdown, while the common-resources database is not open.

#include "common/mls/bwMls.h"

class TbwMlsFake : public IMultiLangSupport {
public:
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
    // The code unchanged, not formatted.
    QString FmtMls(const QString& AObjCode, const QVariantList& AArgs) override;
};

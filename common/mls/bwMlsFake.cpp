/*
 * Implements every service call as identity or no-op: codes come back unchanged, lookups by id
 * give 0 or an empty text, and the translation calls do nothing.
 */
#include "bwMlsFake.h"

int TbwMlsFake::GetRelID(const QString&)
{
    return 0;
}

QString TbwMlsFake::Stdt(const QString& AObjCode, bool)
{
    return AObjCode;
}

// Gives the code form, so (404, "actExit") yields "404\actExit".
QString TbwMlsFake::Stdt2(qint64 APInfoId, const QString& AName, bool)
{
    return MakeTextCode(APInfoId, AName);
}

QString TbwMlsFake::SmpText(const QString& AStdText)
{
    return AStdText;
}

QString TbwMlsFake::Smpt(const QString& AObjCode)
{
    return AObjCode;
}

QString TbwMlsFake::GetBizCodeText(int, int)
{
    return QString();
}

void TbwMlsFake::GetFieldCaption(QObject*, const QString&) {}

void TbwMlsFake::TransCtrls(const QList<QObject*>&) {}

qint16 TbwMlsFake::GetCharSet()
{
    return 0;
}

QString TbwMlsFake::GetRvaLangName()
{
    return QStringLiteral("Unkonwn");
}

QString TbwMlsFake::FmtMls(const QString& AObjCode, const QVariantList&)
{
    return AObjCode;
}

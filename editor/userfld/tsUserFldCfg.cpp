/*
 * Reads and checks the user-field rows of TB_UFCFG, and converts a field's value between its
 * stored column text, its editor text and a text field's value list. Stored text goes through
 * UserFldShowText to the editor. Edited text goes through UserFldTextValid and then
 * UserFldStoreValue back to storage. Both directions share the same parse helpers, so a text that
 * passes the check converts the same way when stored. Numbers are stored in the C locale and shown
 * in the user's locale. DateKindOf gives the same date kind for reading and writing.
 */
#include "editor/userfld/tsUserFldCfg.h"

#include <QLocale>
#include <QSet>
#include <cmath>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSysDate.h"

namespace {

// The fixed text form (bwSysDate kinds) of the date and time types.
int DateKindOf(int ADataType)
{
    // Date-time maps to kind 3 and date to kind 0. The callers here pass only the three date
    // types, so the default is the kind for time. The same kind is used to parse and to format, so
    // stored and shown text agree.
    switch (ADataType) {
    case uftDateTime: return 3;
    case uftDate: return 0;
    default: return 1;
    }
}

bool ParseInteger(const QString& AText, qint64& AValue)
{
    bool ok = false;
    // The text is trimmed first. A text with other characters, such as "12a", fails, and so does a
    // number outside the qint64 range.
    AValue = AText.trimmed().toLongLong(&ok);
    return ok;
}

// A stored number is read in the C locale first, a typed one in the user's
// locale first; each falls back to the other.
bool ParseFloat(const QString& AText, double& AValue, bool AStored = false)
{
    const QString text = AText.trimmed();
    // The stored form is written by UserFldStoreValue in the C locale, so it is tried in that
    // locale before the user's locale can read it differently. Typed text is tried the other way
    // round.
    const QLocale first = AStored ? QLocale::c() : QLocale();
    const QLocale second = AStored ? QLocale() : QLocale::c();
    bool ok = false;
    AValue = first.toDouble(text, &ok);
    if (!ok)
        AValue = second.toDouble(text, &ok);
    // A result that is not finite is refused, even when the text itself parsed.
    return ok && std::isfinite(AValue);
}

bool ParseDate(int ADataType, const QString& AText, QDateTime& AValue)
{
    const QString text = AText.trimmed();
    if (!TryTextToDateTime(text, DateKindOf(ADataType), AValue))
        return false;
    // The date-time form wants its time; kind 3 alone would take a bare date.
    return ADataType != uftDateTime || text.contains(u':');
}

}  // namespace

const QList<int>& UserFldDataTypes()
{
    // This list is what IsUserFldDataType checks against. UserFldStoreValue relies on it to reject
    // an unknown type number.
    static const QList<int> types{uftInteger, uftFloat, uftText, uftDate, uftTime, uftDateTime, uftPath, uftCustGroup};
    return types;
}

bool IsUserFldDataType(int ADataType)
{
    return UserFldDataTypes().contains(ADataType);
}

bool TypeHasValueList(int ADataType)
{
    return ADataType == uftText || ADataType == uftCustGroup;
}

bool TypeHasLinkToCal(int ADataType)
{
    return ADataType == uftDateTime || ADataType == uftDate;
}

bool IsUserFieldName(const QString& AName)
{
    static const QString prefix = QStringLiteral("FC_USERFIELD");
    // The name must be exactly 13 characters: the 12-character prefix in any case plus one ASCII
    // digit. "fc_userfield3" passes, while "FC_USERFIELD10" and "FC_USERFIELDX" fail.
    return AName.size() == prefix.size() + 1 && AName.startsWith(prefix, Qt::CaseInsensitive) &&
           AName.back() >= u'0' && AName.back() <= u'9';
}

QList<TUserFldCfg> ReadUserFldCfg(TSQLDatabase& ADB)
{
    QList<TUserFldCfg> rows;
    QSet<QString> names;
    TSQLDataBaseHelper::IterData(
        ADB,
        QStringLiteral("select FN_UFCID,FC_FLDNAME,FN_DATATYPE,FC_TITLE,FC_VL,FB_LINKTOCAL  from TB_UFCFG order by "
                       "FN_SIBORD"),
        [&](TSQLRequest& AReq, bool&) {
            TUserFldCfg cfg;
            cfg.UfcId = TSQLRequestHelper::FieldIntByName(AReq, QStringLiteral("FN_UFCID"));
            const QString name = TSQLRequestHelper::FieldTextByName(AReq, QStringLiteral("FC_FLDNAME"));
            // The name is checked before it is upper-cased and added to names, so the duplicate
            // test ignores case: "FC_USERFIELD1" and "fc_userfield1" collide.
            Verify(IsUserFieldName(name), QStringLiteral("Invalid user field name: %s"), {name});
            cfg.FldName = name.toUpper();
            Verify(!names.contains(cfg.FldName), QStringLiteral("Duplicate user field name: %s"), {name});
            names.insert(cfg.FldName);
            const QVariant type = TSQLRequestHelper::FieldValueByName(AReq, QStringLiteral("FN_DATATYPE"));
            // A Null or missing data type falls back to text.
            cfg.DataType = SqlIsNull(type) || !type.isValid() ? int(uftText) : type.toInt();
            cfg.Title = TSQLRequestHelper::FieldTextByName(AReq, QStringLiteral("FC_TITLE"));
            cfg.VL = TSQLRequestHelper::FieldTextByName(AReq, QStringLiteral("FC_VL"));
            cfg.LinkToCal = TSQLRequestHelper::FieldIntByName(AReq, QStringLiteral("FB_LINKTOCAL")) != 0;
            rows.append(cfg);
        });
    // The count is checked only after every row is read, so a bad or duplicate name is reported
    // before a wrong count.
    Verify(rows.size() == UserFieldCount, QStringLiteral("user field count is Invalid!"));
    return rows;
}

QString UserFldCaption(const TUserFldCfg& ACfg, const QString& AUntitled)
{
    if (!ACfg.Title.isEmpty())
        return ACfg.Title;
    // With no title, a column named FC_USERFIELD7 and AUntitled "Field " give "Field 7".
    return AUntitled + ACfg.FldName.right(1);
}

QString FloatFieldText(double AValue)
{
    // The number is formatted with FloatFieldDecimals fixed decimals. Trailing zeros are cut only
    // when the text holds a decimal point, and so is a bare point left at the end. For example,
    // 2.5 gives "2.5000" and then "2.5", and 3 gives "3.0000" and then "3".
    QString text = QLocale().toString(AValue, 'f', FloatFieldDecimals);
    const QChar point = QLocale().decimalPoint().front();
    if (text.contains(point)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(1);
    }
    return text;
}

QString UserFldShowText(int ADataType, const QVariant& AStored, const QString& ARoutine)
{
    // An invalid or Null variant becomes empty text. The numeric parses reject empty text, so
    // those types show an empty editor.
    const QString text = (!AStored.isValid() || SqlIsNull(AStored)) ? QString() : AStored.toString();
    switch (ADataType) {
    case uftInteger: {
        qint64 v = 0;
        return ParseInteger(text, v) ? QString::number(v) : QString();
    }
    case uftFloat: {
        double v = 0;
        // AStored is true, so the C locale is tried first, matching how UserFldStoreValue writes
        // numbers.
        return ParseFloat(text, v, true) ? FloatFieldText(v) : QString();
    }
    case uftDateTime:
    case uftDate:
    case uftTime: {
        QDateTime v;
        return ParseDate(ADataType, text, v) ? DateTimeToText(DateKindOf(ADataType), v) : QString();
    }
    case uftText:
    case uftPath:
    case uftCustGroup: return text;
    default: RaiseUnhandledBranch(ARoutine);
    }
}

bool UserFldTextValid(int ADataType, const QString& AText)
{
    // Blank text is accepted for every type. UserFldStoreValue turns it into Null.
    if (AText.trimmed().isEmpty())
        return true;
    switch (ADataType) {
    case uftInteger: {
        qint64 v = 0;
        return ParseInteger(AText, v);
    }
    case uftFloat: {
        double v = 0;
        return ParseFloat(AText, v);
    }
    case uftDateTime:
    case uftDate:
    case uftTime: {
        QDateTime v;
        return ParseDate(ADataType, AText, v);
    }
    default: return true;
    }
}

QVariant UserFldStoreValue(int ADataType, const QString& AText, const QString& ARoutine)
{
    // The type is checked before the blank test, so an unknown type fails even for empty text.
    if (!IsUserFldDataType(ADataType))
        RaiseUnhandledBranch(ARoutine);
    if (AText.trimmed().isEmpty())
        return SqlNull();
    if (!UserFldTextValid(ADataType, AText))
        throw EConvertError(QStringLiteral("'%1' is not a value of type %2").arg(AText).arg(ADataType));
    switch (ADataType) {
    case uftInteger: {
        qint64 v = 0;
        // The result can be ignored because UserFldTextValid has just parsed the same text
        // successfully.
        ParseInteger(AText, v);
        return QString::number(v);
    }
    case uftFloat: {
        double v = 0;
        ParseFloat(AText, v);
        // What the edit shows is what is kept: rounded to its decimals.
        const double scale = std::pow(10.0, FloatFieldDecimals);
        // With 4 decimals the scale is 10000. A typed 1.23456 becomes 12345.6, rounds to 12346,
        // and is stored as "1.2346" in the C locale with up to 15 significant digits.
        return QString::number(std::round(v * scale) / scale, 'g', 15);
    }
    case uftDateTime:
    case uftDate:
    case uftTime: {
        QDateTime v;
        ParseDate(ADataType, AText, v);
        // It is written in the same kind that ParseDate reads back in UserFldShowText.
        return DateTimeToText(DateKindOf(ADataType), v);
    }
    default: return AText;
    }
}

QStringList ReadValueList(const QString& AText)
{
    QStringList items;
    // An empty text gives no items. A lone ";" gives one empty item, because the item is appended
    // before the separator is consumed.
    if (AText.isEmpty())
        return items;
    int i = 0;
    const int n = AText.size();
    while (true) {
        QString item;
        // In a quoted item a doubled quote stands for one quote. For example, "x;""y""" reads as
        // x;"y", with the ";" kept inside the item.
        if (i < n && AText.at(i) == u'"') {
            ++i;
            while (i < n) {
                if (AText.at(i) == u'"') {
                    if (i + 1 < n && AText.at(i + 1) == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += AText.at(i++);
            }
            // Anything between the closing quote and the next ";" belongs to
            // the item as it stands.
            while (i < n && AText.at(i) != u';')
                item += AText.at(i++);
        } else {
            while (i < n && AText.at(i) != u';')
                item += AText.at(i++);
        }
        items.append(item);
        if (i >= n)
            break;
        // This step means "a;;b" gives a, an empty item and b. It also means "a;b;" gives only a
        // and b.
        ++i;  // the ";"
        if (i >= n)
            break;  // a trailing ";" ends the list
    }
    return items;
}

QString WriteValueList(const QStringList& AItems)
{
    QStringList parts;
    for (const QString& item : AItems) {
        // Only items holding ";" or a double quote are quoted. Each inner quote is doubled, so
        // x;"y" is written as "x;""y""", which ReadValueList reads back as x;"y".
        if (item.contains(u';') || item.contains(u'"')) {
            QString quoted = item;
            quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            parts.append(u'"' + quoted + u'"');
        } else {
            parts.append(item);
        }
    }
    return parts.join(u';');
}

bool PushRecentValue(QStringList& AList, const QString& AText)
{
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return false;
    int found = -1;
    // This finds the first entry equal to the text, ignoring case.
    for (int i = 0; i < AList.size() && found < 0; ++i)
        if (AList.at(i).compare(text, Qt::CaseInsensitive) == 0)
            found = i;
    // The list stays unchanged only when the match is already first with the same spelling. If
    // "abc" is first and "ABC" is typed, it is still replaced so the new spelling wins.
    if (found == 0 && AList.first() == text)
        return false;
    if (found >= 0)
        AList.removeAt(found);
    AList.prepend(text);
    // Prepending a new value to a full list of 8 makes 9, and the oldest entry is dropped. A value
    // moved up from further down keeps the size, so nothing is cut.
    while (AList.size() > RecentValueCount)
        AList.removeLast();
    return true;
}

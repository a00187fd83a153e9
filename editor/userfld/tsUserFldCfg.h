#pragma once
// The configuration of a base's ten user-defined fields (TB_UFCFG) and the
// text forms their values take: in the node's columns, in the editors and in
// a text field's list of recently used values.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class TSQLDatabase;

// Data types a user field may take, in the order the settings offer them.
enum TUserFldType : int {
    uftInteger = 1,
    uftFloat = 2,
    uftText = 3,
    uftDateTime = 9,
    uftDate = 12,
    uftTime = 13,
    uftPath = 20,
    uftCustGroup = 21,
};

inline constexpr int UserFieldCount = 10;
// Recently used values a text field keeps.
inline constexpr int RecentValueCount = 8;
// Decimals of a float field.
inline constexpr int FloatFieldDecimals = 4;

// One row of TB_UFCFG as the field editors need it.
struct TUserFldCfg {
    qint64 UfcId = 0;
    QString FldName;  // always one of FC_USERFIELD0..FC_USERFIELD9, upper case
    int DataType = uftText;
    QString Title;
    QString VL;
    bool LinkToCal = false;
};

// 1, 2, 3, 12, 13, 9, 20, 21.
const QList<int>& UserFldDataTypes();
bool IsUserFldDataType(int ADataType);
// Whether a value list belongs to the type (text and custom group), and
// the link-to-calendar flag (date-time and date).
bool TypeHasValueList(int ADataType);
bool TypeHasLinkToCal(int ADataType);

// Whether AName is one of the ten user-field columns of TB_KENNODE (ASCII,
// case-insensitive). A column name read from a base names SQL only after
// this check.
bool IsUserFieldName(const QString& AName);

// The ten rows of the base in FN_SIBORD order. A row naming anything but a
// user-field column, two rows naming the same column, or another count than
// ten are verify failures ("user field count is Invalid!" for the count).
QList<TUserFldCfg> ReadUserFldCfg(TSQLDatabase& ADB);

// The caption of a field: its title, or AUntitled followed by the last
// character of the column name.
QString UserFldCaption(const TUserFldCfg& ACfg, const QString& AUntitled);

// The editor text of a stored column value: empty when it is Null or does
// not parse for the type. An unknown type is the unhandled-branch error
// naming ARoutine.
QString UserFldShowText(int ADataType, const QVariant& AStored, const QString& ARoutine);
// Whether an editor text is a complete value of the type (blank counts).
bool UserFldTextValid(int ADataType, const QString& AText);
// The value to store for an editor text: Null when blank; numbers in the C
// locale, dates and times in their fixed forms. A text that is not a value of
// the type raises EConvertError.
QVariant UserFldStoreValue(int ADataType, const QString& AText, const QString& ARoutine);
// The editor's display form of a number (current locale, at most the
// field's decimals).
QString FloatFieldText(double AValue);

// Value lists of text fields: items separated by ";", an item holding ";" or
// a double quote enclosed in double quotes with inner quotes doubled.
QStringList ReadValueList(const QString& AText);
QString WriteValueList(const QStringList& AItems);

// Puts a newly entered value first in a recent-value list (compared without
// case; the entered spelling wins) and cuts the list to RecentValueCount.
// False when the list is unchanged: blank text, or the value already first.
bool PushRecentValue(QStringList& AList, const QString& AText);

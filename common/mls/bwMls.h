#pragma once
// The multilingual text service. Captions, hints and messages are written as
// text codes, a group number, a backslash and a name ("404\actExit"), and one
// process-wide service turns them into the text of the user-interface
// language.
//
// Two services exist: the identity service (every code is its own text),
// active from start-up until the common-resources database is open, and the
// database service, which reads the texts from that database. SetMlsType
// switches between them; MlsInst hands out the current one. Callers take a
// fresh reference for each use and never keep it.

#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class QObject;
class TSQLDatabase;

// Kinds of the text service.
enum TMlsType : quint8 {
    mlsNone = 0,      // no service: MlsInst gives nullptr
    mlsIdentity = 1,  // TbwMlsFake
    mlsDatabase = 2,  // TbwDefaultMLS over the common-resources database
};

class IMultiLangSupport {
public:
    virtual ~IMultiLangSupport() = default;

    // FN_INFOID of the root key (group 0) named ATableName; 0 when none.
    virtual int GetRelID(const QString& ATableName) = 0;
    // The text of a text code; any other string is returned unchanged.
    virtual QString Stdt(const QString& AObjCode, bool AEngVer = false) = 0;
    // The text of (group, name); the code "group\name" when no language has
    // one. AEngVer asks for the English text only.
    virtual QString Stdt2(qint64 APInfoId, const QString& AName, bool AEngVer = false) = 0;
    // The text without its accelerator ("&File" -> "File", "文件(&F)" -> "文件").
    virtual QString SmpText(const QString& AStdText) = 0;
    // SmpText(Stdt(code)).
    virtual QString Smpt(const QString& AObjCode) = 0;
    // The current-language text of a code of a code category; "" when none.
    virtual QString GetBizCodeText(int ABccVal, int ABcVal) = 0;
    // Translates the column headers of a data model (a QAbstractItemModel):
    // a header that is a text code is looked up as that code, any other by
    // (key id of ATableName, header). A header keeps its text when no
    // translation is found. Anything but a model is a verify failure.
    virtual void GetFieldCaption(QObject* ADataSet, const QString& ATableName) = 0;
    // Translates captions and hints of controls (see SetMlsCtrlTranslator).
    // An object that is not a control raises the application error
    // "TransCtrls cann't deal with this type of control:%s"; the objects after
    // it stay untranslated.
    virtual void TransCtrls(const QList<QObject*>& ACtrls) = 0;
    // Windows character set of the current language (0 = default).
    virtual qint16 GetCharSet() = 0;
    // Language name given to the rich-text layer.
    virtual QString GetRvaLangName() = 0;
    // Stdt(code) used as a format for AArgs by our formatter. A text that does
    // not fit the arguments raises EConvertError; with no arguments the text
    // is used as it stands.
    virtual QString FmtMls(const QString& AObjCode, const QVariantList& AArgs) = 0;
};

using IMultiLangSupportPtr = std::shared_ptr<IMultiLangSupport>;

// Stores the database (borrowed: it must outlive the service) and, when AKind
// differs from the current kind, releases the current service. The database
// service is made by the next MlsInst. Also routes the common library's text
// seam (MlsText: message boxes, VerifyMls) through the service.
void SetMlsType(quint8 AKind, TSQLDatabase* ADatabase);
quint8 MlsType();
// The current service, made on first use after a kind change; nullptr for
// kind 0. Safe to call from any thread.
IMultiLangSupportPtr MlsInst();

// Splits a text code: the first backslash at position 2 or later and not
// last, an integer before it (optional sign, decimal digits, 32-bit). AName
// receives the rest cut to its first 99 characters. False for plain text.
bool ParseTextCode(const QString& ACode, int* AGroup = nullptr, QString* AName = nullptr);

// The code of (group, name) as the user sees it when no text exists: the
// group in plain decimal, a backslash and the name.
QString MakeTextCode(qint64 AGroup, const QString& AName);

// Removes the accelerator of a caption: examines the first "&" only; a
// "(&X)" after the text (X a letter or digit) goes whole, an "&" before a
// letter or digit goes alone, anything else leaves the text unchanged.
QString StripAccel(const QString& AText);

// TransCtrls of the database service hands each object to this translator,
// installed by the widget layer. It returns false for an object it cannot
// translate (not a control). Returns the previous translator.
using TMlsCtrlTranslator = std::function<bool(QObject* ACtrl, IMultiLangSupport& AMls)>;
TMlsCtrlTranslator SetMlsCtrlTranslator(TMlsCtrlTranslator ATranslator);
TMlsCtrlTranslator MlsCtrlTranslator();

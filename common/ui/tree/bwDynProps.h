#pragma once
// Named-value bags hung on widgets and on the tabs of a tab bar (names
// compare case-insensitively). A widget's bag is made on first use and lives
// as long as the widget; a tab's bag travels with the tab when tabs move.
//
// References to other objects are kept as QPointer values (SetDVVObject), so
// a bag never hands out an object that is already gone.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "common/base/bwDynVars.h"

class QTabBar;

// The bag of an object, made on first use.
TDynVars& DynProps(QObject* AObject);
bool HasDynProps(const QObject* AObject);
// Empty when the object has no bag or the bag no such name.
QVariant GetDVV(const QObject* AObject, const QString& AName);
void SetDVV(QObject* AObject, const QString& AName, const QVariant& AValue);

// The bag of tab AIndex of a tab bar, made on first use; an index out of
// range is a verify failure.
TDynVars& TabDynProps(QTabBar* ATabBar, int AIndex);

// An object reference in a bag, held so that it reads nullptr once the object
// is destroyed.
QVariant ObjectRefValue(QObject* AObject);
QObject* ObjectRefOf(const QVariant& AValue);
void SetDVVObject(TDynVars& ABag, const QString& AName, QObject* AObject);
QObject* DVVObject(const TDynVars& ABag, const QString& AName);

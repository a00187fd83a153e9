#pragma once
// Translation of the controls of a form by the text service. Forms hand over
// their tab bars, tab widgets, radio groups, trees and other captioned
// controls once, after building them:
// - a tab bar or tab widget: each tab's caption by Stdt, its hint by Smpt;
// - a radio group (a group box holding radio buttons): its caption by Smpt,
//   each radio button's caption by Stdt;
// - a tree view: each column header by Smpt;
// - any other widget: its caption (label and button text, group-box title,
//   window title) and its hint by Smpt;
// - anything that is not a widget: the application error
//   "TransCtrls cann't deal with this type of control:%s"; the controls after
//   it stay untranslated.
// The identity service translates nothing.

#include <QList>

class QObject;
class IMultiLangSupport;

// The translator of one control (false when it is not a control).
bool TranslateCtrl(QObject* ACtrl, IMultiLangSupport& AMls);

// Lets the text service translate controls; called once by the program and
// by TransCtrls on first use.
void InstallMlsCtrlTranslator();

// Translates the controls with the current text service.
void TransCtrls(const QList<QObject*>& ACtrls);

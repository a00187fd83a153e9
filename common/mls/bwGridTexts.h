#pragma once
// Texts of our data-grid layer, served by the text service: the grid's text
// constants (group 310, named after the constant, e.g. "SNoDataEh"), its
// navigator hints, its find dialog (group 311) and its simple filter dialog
// (group 312). Buttons shared with other forms ("actOk", "actCancel",
// "actClose") come from group 401. Every text is asked anew each time, so a
// grid built after the service changes shows the new language.

#include <QString>
#include <QStringList>

inline constexpr int MlsGridGroup = 310;
inline constexpr int MlsGridFindGroup = 311;
inline constexpr int MlsGridFilterGroup = 312;
inline constexpr int MlsSharedGroup = 401;

// The text of a grid text constant by its name ("SNoDataEh" -> "<No Records>").
// Some are format strings ("SDeleteMultipleRecordsQuestionEh": "Delete %d
// selected records?").
QString GridText(const QString& AConstName);

// The ten hints of the navigator panel, in button order (first, prior, next,
// last, insert, delete, edit, post, cancel, refresh). Each non-empty text of
// AOwnHints (at most ten are used) replaces the default at its position.
QStringList GridNavigatorHints(const QStringList& AOwnHints = {});

// A text of the find dialog by its name ("FindWhat", "AnyPart", ...);
// "actClose" is the shared close button.
QString GridFindDlgText(const QString& AName);

// A text of the simple filter dialog ("FmCap", "ShowRecWhen", "UseUnderBar",
// "UsePercent"); "actOk" and "actCancel" are the shared buttons.
QString GridFilterDlgText(const QString& AName);

#pragma once
// The program's pictures, all from one table (":/pictures/pictures.tsv")
// that maps the entries of each picture list to Breeze SVG drawings embedded
// beside it. Every lookup gives a picture: an entry without one shows the
// neutral picture, never a blank.

#include <QIcon>
#include <QString>
#include <QStringList>

class QObject;

namespace Pictures {

// The lists of the table.
inline const QString NodeList = QStringLiteral("node");
inline const QString MainList = QStringLiteral("main");
inline const QString SmallList = QStringLiteral("small");
inline const QString ActionList = QStringLiteral("action");
inline const QString MimeList = QStringLiteral("mime");
inline const QString ImportList = QStringLiteral("import");
inline const QString PlaceList = QStringLiteral("place");
inline const QString MiscList = QStringLiteral("misc");

// How many pictures the node image list holds (indexes 0 .. count - 1).
int NodeCount();
// The node image list's picture AIndex.
QIcon Node(int AIndex);
// The main window's image list (panel tabs, pins of the content tabs).
QIcon Main(int AIndex);
// The notebase's list of small pictures (field buttons).
QIcon Small(int AIndex);
// The picture of the action or button named AName; a null icon when the
// table has none for it, so that callers can keep a picture of their own.
QIcon Action(const QString& AName);
// The picture of a file's type, from the extension of AFileName.
QIcon FileType(const QString& AFileName);
// The picture shown for anything without a picture of its own.
QIcon Neutral();
// The picture of entry AKey of the list AList (the neutral one when the
// table has none), for lists without a lookup of their own above.
QIcon Of(const QString& AList, const QString& AKey);

// Gives every action and button below ARoot that the table names its
// picture, and turns the text-only tool bars below ARoot whose buttons all
// have pictures to pictures only (the caption stays as tooltip).
void DecorateActions(QObject* ARoot);

// The table itself: the keys of AList and the resource path of an entry
// (empty when the table has no such entry).
QStringList Keys(const QString& AList);
QString ResourcePath(const QString& AList, const QString& AKey);

} // namespace Pictures

#pragma once
// Key and display lists of combo boxes and grid columns filled from a base,
// and small helpers for grids and edits.
//
// A list control is either a QComboBox (display text shown, key in the item
// data) or a TbwKeyPickColumn (the pick list and key list of one grid
// column, read by the column's editor).

#include <QIcon>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

class QAbstractButton;
class QAbstractItemView;
class QComboBox;
class QWidget;
class TSQLDatabase;

// The pick list (display texts) and key list of a grid column.
class TbwKeyPickColumn : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QStringList PickList;
    QStringList KeyList;
};

// 1 for a combo box, 2 for a grid column; anything else raises
// "GetMapOwnerType: 参数ComboOrColumn只能是TDBComboBoxEh或TDBGridColumnEh".
int GetMapOwnerType(const QObject* AComboOrColumn);

// Appends the pair, or inserts it at AIndex unless that is -1.
void AddKeyPickItem(QObject* AComboOrColumn, const QString& AKey, const QString& ADisplay, int AIndex = -1);
// Runs ASql (names in it come from code) and adds a pair per row: key = the
// AIdFld column's text ("0" without AIdFld), display = the ANameFld column's
// text; the first row is skipped with ASkipFirst, the last with ASkipLast.
void FillKeyPickList(QObject* AComboOrColumn, const QString& ASql, const QString& AIdFld, bool ASkipLast,
                     bool ASkipFirst, TSQLDatabase& ADatabase, const QString& ANameFld);
// Replaces the lists by the business codes of a category, in sibling order.
void FillBizCodeList(QObject* AComboOrColumn, int ACategory, TSQLDatabase& ADatabase, bool ASkipLast = false,
                     bool ASkipFirst = false);
// Replaces the lists by the field types (code category 2) whose codes are in
// ATypes, in sibling order.
void InitDataTypeComboBox(QObject* AComboOrColumn, const QList<int>& ATypes, TSQLDatabase& ADatabase);
// Appends the user-interface languages (key: the language id).
void FillLanguageList(QObject* AComboOrColumn, TSQLDatabase& ADatabase);
void ClearComboItems(QComboBox* ACombo);
// True when the combo has a selection whose key equals AValue.
bool ComboValueIs(const QComboBox* ACombo, const QVariant& AValue);

// Hides the columns now and again after every reset of the view's model: a
// header forgets its hidden sections when the model resets (a table re-read).
// Give the view its model first.
void KeepColumnsHidden(QAbstractItemView* AView, const QList<int>& AColumns);

// Widens every shown column narrower than its header caption, now and after
// every reset or caption change of the view's model; a column the user
// narrows later stays as the user left it. Give the view its model first.
void KeepColumnsWideAsCaptions(QAbstractItemView* AView);

// Commits a cell being edited and posts the record of the in-memory table
// behind the grid, when the table may post now.
void PostGridEdit(QAbstractItemView* AGrid);
// Hands the text of the grid's open cell editor (the one holding the focus)
// to the model; false when no cell is being edited.
bool CommitGridEditor(QAbstractItemView* AGrid);
// The values of the named fields of the record behind the grid's current row:
// one value for one name, a list for several (Empty without a record).
QVariant RecViewValues(const QAbstractItemView* AGrid, const QStringList& AFieldNames);

// Looks of edits: 0 normal (window colour), 1 read-only (button-face
// colour), 2 highlighted (info-background colour). Only look 1 is read-only.
enum TEditLook : int { elNormal = 0, elReadOnly = 1, elInfo = 2 };
void SetEditsLook(const QList<QWidget*>& AEdits, int ALook);

// The button's picture in each state from an image list; a state index of
// -1 takes the normal index.
void SetEditButtonImages(QAbstractButton* AButton, const QList<QIcon>& AImages, int ANormalIndex,
                         int ADisabledIndex = -1, int AHotIndex = -1, int APressedIndex = -1);
// The image index each state got (normal, disabled, hot, pressed), as set by
// SetEditButtonImages.
QList<int> EditButtonImageIndexes(const QAbstractButton* AButton);

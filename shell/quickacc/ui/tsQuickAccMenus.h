#pragma once
// The document navigator's quick-access menus: the often-used nodes
// (ppmOftenUsed, behind the button btnOftenUsed) and the recently opened
// documents (ppmMruNode, behind btnMruNode), each built afresh from the
// notebase when it opens and ending in a settings item that opens the
// maintenance dialog on that list; and the command that marks the focused
// node as often used (actSetOftenUsed, item tbiAddToQAL of the node popup).
//
// Each entry's menu item carries the node it opens as the named values
// "FG_REFDBGUID" (base GUID text) and "FN_REFNODEID" (node id); the settings
// item has an empty GUID, node id 0 and "QAType" (1 often used, 2 recent).

#include <QIcon>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class TDocNavFrame;

class TQuickAccMenus : public QObject {
    Q_OBJECT
public:
    // Adds the actions, popups and buttons to the navigator's tool panel.
    explicit TQuickAccMenus(TDocNavFrame* AFrame);
    // The menus of a navigator (nullptr when it has none).
    static TQuickAccMenus* Of(const TDocNavFrame* AFrame);

    QMenu* OftenUsedMenu() const { return FOftenUsed; }
    QMenu* MruMenu() const { return FMruNode; }
    QAction* SetOftenUsedAction() const { return FSetOftenUsed; }

    // Fills the menus from the notebase (as they do when they open).
    void BuildOftenUsedMenu();
    void BuildMruMenu();
    // A menu item for an entry, added to AMenu, that opens it when clicked;
    // APicture is the node's picture.
    QAction* NewQuickAccessMenuItem(QMenu* AMenu, const QString& AName, const QString& ADbGuid, qint32 ANodeId,
                                    const QIcon& APicture = QIcon());
    // Opens the entry of a menu item, or the maintenance dialog for the
    // settings item.
    void QAL_ItemClick(QAction* AItem);
    // Enables actSetOftenUsed for a focused node outside the recycle bin.
    void UpdateActions();

private:
    void SetOftenUsed();
    QAction* AddSettingsItem(QMenu* AMenu, int AQAType);

    QPointer<TDocNavFrame> FFrame;
    QMenu* FOftenUsed = nullptr;
    QMenu* FMruNode = nullptr;
    QAction* FSetOftenUsed = nullptr;
};

// Puts the often-used command (item tbiAddToQAL) into the navigator's node
// popup; it is brought up to date whenever the popup opens.
void AddQuickAccessItems(QMenu* APopup, TDocNavFrame* AFrame);

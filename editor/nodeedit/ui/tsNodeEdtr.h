#pragma once
// TKenNodeEditor: the node property editor. A small tool window, docked in
// the main window or floating, that shows the properties of the node the
// navigators focus: the basic fields (title, type, icon, source or link
// target, author, remark, times), keyword and digest texts, user fields,
// the user's rating, tags and postil (kept in the notebase whatever base the
// node lives in) and attachments, on seven pages chosen by a tab strip below
// them (or Alt with B, K, D, C, V, P, A).
//
// It is driven by messages (target name "KenNodeEditor"): AM_EditNode shows
// a node after saving what changed; changes of the title, type, remark and
// icon are saved at once and announced to the main window half a second
// later with AM_FieldChanged.
//
// Each page remembers which node it shows, by base GUID and node id, and is
// loaded only when that differs from the shown node.

#include <QPointer>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "common/ui/forms/bwForms.h"
#include "editor/nodeedit/tsNodeEditRules.h"

namespace Ui {
class TKenNodeEditor;
}
class QAction;
class QButtonGroup;
class QKeyEvent;
class QTabBar;
class TDocbaseDM;
class TMiniRVEditor;
class TNodeSubFrame;
class TNotebaseDM;
class TSQLDatabase;

class TKenNodeEditor : public TQuarnForm {
    Q_OBJECT
public:
    // The pages, in the order of the tab strip.
    enum TPage { pgBase = 0, pgKeyword, pgDigest, pgCustFld, pgValue, pgPostil, pgAttach, pgCount };

    explicit TKenNodeEditor(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TKenNodeEditor() override;

    // Saves, clears and, when usage rows were written, removes those that
    // hold nothing. Called before the notebase closes.
    bool CloseNoteBase();
    // Builds AM_EditNode for the editor itself, posted or sent.
    void SendEditNode(const QUuid& ADBGID, qint32 ANodeId, int ANavId, bool ADoPost);
    void LoadNode(const QUuid& ADBGID, qint32 ANodeId, int ANavId);
    void SaveNode();
    void ClearNode();
    void SetReadOnly(bool AValue);
    void SetNodeIcon(int AIconIndex);
    bool IsCurrentNode(const QUuid& ADBGID, qint32 ANodeId) const;
    TDocbaseDM* CurDocbase() const;
    TSQLDatabase* CurDatabase() const;
    qint32 CurNodeId() const { return FNodeLoaded ? FCurNode.NodeId : 0; }
    const QUuid& CurDBID() const { return FCurNode.Base; }
    int CurNavId() const { return FCurNavId; }
    bool ReadOnly() const { return FReadOnly; }

    // Shows page APage as the tab strip does.
    void SelectPage(int APage);
    int CurrentPage() const;
    QTabBar* TabStrip() const { return FTabs; }
    TMiniRVEditor* KeywordEditor() const { return FKeywordEdtr; }
    TMiniRVEditor* DigestEditor() const { return FDigestEdtr; }
    TMiniRVEditor* PostilEditor() const { return FPostilEdtr; }
    TNodeSubFrame* UserFieldFrame() const { return FUserFldFrame; }
    TNodeSubFrame* AttachFrame() const { return FAttFrame; }
    QAction* Action(const QString& AName) const;

    // Alt with a page letter, then the shortcuts of the shown page's
    // sub-editor; true when the key was taken.
    bool IsShortCut(QKeyEvent* AKey);

    // The tag maintenance dialog: given the edit's list, answers the list
    // the user chose, or nothing (Cancel). Until one is set, the names are
    // only checked against the tag table.
    using TTagDialog = std::function<std::optional<QString>(QWidget* AOwner, const QString& ATagList)>;
    static TTagDialog SetTagDialog(TTagDialog ADialog);
    // The folder-anchor settings dialog for node ANodeId of ADocbase; true on
    // OK. Until one is set, the action only beeps.
    using TFolderAnchorDialog = std::function<bool(QWidget* AOwner, TDocbaseDM* ADocbase, qint32 ANodeId)>;
    static TFolderAnchorDialog SetFolderAnchorDialog(TFolderAnchorDialog ADialog);

    void WndProc(TbwMessage& AMsg) override;
    // Never cancelled: Escape inside the docked window changes nothing.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    struct TRecord;

    void BuildActions();
    void FillNodeTypes();
    void ShowRecord();
    void LoadPage(int APage);
    void LoadUsage(int APage);
    void SaveUsageData();
    void FieldChanged(const QString& AFieldName, const QVariant& ANewValue);
    void SetField(const QString& AFieldName, const QVariant& AValue);
    void PostRecord();
    void ShowStoredUpdation();
    void EnsureSubEditor(int APage);
    void TabSelected(int APage);
    void FocusPage(int APage);
    void ChangeIcon();
    void NodeTypePicked(int AIndex);
    void CustTag();
    void FldrAnchCfg();
    void GotoNeighbor(int ADirection);
    void EditDone(const QString& AFieldName, const QString& AText);
    void ProcEditNode(TbwMessage& AMsg);
    void ProcFieldChanged(TbwMessage& AMsg);
    void ProcNodeRelocated(TbwMessage& AMsg);
    void ProcExtTextTo(TbwMessage& AMsg);
    void ProcAddTextToEdit(TbwMessage& AMsg);
    void ProcUserFieldCfgChanged();
    QString CurDBIDText() const;
    TNotebaseDM* Notebase() const;
    TNodeKey CurKey() const { return FCurNode; }

    std::unique_ptr<Ui::TKenNodeEditor> ui;
    QTabBar* FTabs = nullptr;
    QButtonGroup* FRating = nullptr;
    TNodeKey FCurNode;
    bool FNodeLoaded = false;
    int FCurNavId = 0;
    bool FReadOnly = false;
    bool FUsageReadOnly = false;
    bool FUDM_Part1 = false;
    bool FMayProduceGarbage = false;
    bool FLoading = false;
    TNodeKey FMarks[pgCount];
    std::unique_ptr<TRecord> FRecord;
    TMiniRVEditor* FKeywordEdtr = nullptr;
    TMiniRVEditor* FDigestEdtr = nullptr;
    TMiniRVEditor* FPostilEdtr = nullptr;
    TNodeSubFrame* FUserFldFrame = nullptr;
    TNodeSubFrame* FAttFrame = nullptr;
    QPointer<TDocbaseDM> FDocbase;
};

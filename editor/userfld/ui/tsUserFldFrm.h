#pragma once
// The user-field page of the node editor: one editor per user-defined field
// of the shown node's base, built from the base's configuration, loading and
// saving the node's ten user-field columns. Each editor's button opens a
// menu of common operations (pick a file or folder, open it, browse, mail,
// clear, the field settings).

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>

#include "editor/framework/ui/tsNodeSubFrame.h"
#include "editor/userfld/tsUserFldCfg.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class TValueListForm;

class TUserFldFrame : public TNodeSubFrame {
    Q_OBJECT
public:
    explicit TUserFldFrame(QWidget* AParent = nullptr);
    ~TUserFldFrame() override;

    // Rebuilds the editors when the base differs (or the configuration
    // changed since they were built); loads the node's fields when base or
    // node differ. Nothing is modified afterwards.
    void OpenContent(TDocbaseDM* ADocbaseDM, qint64 ANodeId);
    // Writes the ten columns when a node is shown and a field changed. A
    // value that is not one of its field's type is shown to the user and
    // nothing is written (false).
    bool SaveContent() override;
    // Empties the editors and forgets the node; with AResetDB the base too.
    void CloseContent(bool AResetDB);
    void CloseContent() override { CloseContent(false); }
    // Re-points base and node after a move; nothing is reloaded.
    void SetUserFieldOwner(TDocbaseDM* ANewDocbaseDM, qint64 ANewNodeID);
    QWidget* FirstUFEditor() const;
    bool IsShortCut(QKeyEvent* AKey) override;
    void SetReadOnly(bool AValue) override;
    bool ReadOnly() const { return FReadOnly; }

    void OpenNode(TDocbaseDM* ADocbaseDM, qint64 ANodeId) override { OpenContent(ADocbaseDM, ANodeId); }
    void SetNodeOwner(TDocbaseDM* ADocbaseDM, qint64 ANodeId) override { SetUserFieldOwner(ADocbaseDM, ANodeId); }

    bool Modified() const { return FModified; }
    TDocbaseDM* Docbase() const { return FDocbaseDM; }
    qint64 NodeId() const { return FNodeId; }
    // The editor at a position (nil before the first build) and its label.
    QWidget* Editor(int AIndex) const { return FEdtrs.value(AIndex); }
    QLabel* Label(int AIndex) const { return FLabels.value(AIndex); }
    // The button of an editor that opens its operations menu.
    QAction* EditButton(int AIndex) const;
    QMenu* OperationsMenu() const { return FMenu; }
    QAction* Action(const QString& AName) const;
    TValueListForm* ValueListForm() const { return FValueList; }

    // Asks for a file (AFolder false) or a folder; "" when cancelled. Tests
    // install their own; returns the previous one.
    using TNameAsker = std::function<QString(bool AFolder, const QString& ACurrent)>;
    static TNameAsker SetNameAsker(TNameAsker AAsker);

    // Counts changes of any base's field configuration; a frame built under
    // an older count rebuilds its editors at the next open.
    static void NoteCfgChanged();

private:
    void CreateUFEditors(TDocbaseDM* ADocbaseDM);
    QWidget* CreateUFEditorsInner(int AIndex, const TUserFldCfg& ACfg);
    void LoadNode();
    void LayoutEditors();
    void ClearEditors();
    QLineEdit* LineOf(QWidget* AEditor) const;
    int DataTypeOf(const QWidget* AEditor) const;
    // Sets an editor's text as the user would: the frame becomes modified.
    void SetEditorText(QWidget* AEditor, const QString& AText);
    void EditorChanged(QWidget* AEditor);
    void UpdateRecentValues(QWidget* AEditor);
    void ShowOperations(QWidget* AEditor);
    void ShowValueList(QWidget* AEditor);
    void ValueListAccepted(const QString& APath);
    void UpdateActions();
    void CheckWritable() const;
    void PickName(bool AFolder);
    void BrowseUrl();
    void OpenSettings();
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

    TDocbaseDM* FDocbaseDM = nullptr;
    qint64 FNodeId = 0;
    QList<QWidget*> FEdtrs;
    QList<QLabel*> FLabels;
    QList<QAction*> FButtons;
    QPointer<QWidget> FActiveEdit;
    QPointer<QWidget> FValueListEdit;
    bool FModified = false;
    bool FReadOnly = false;
    int FCfgGeneration = -1;
    QScrollArea* FBox;
    QWidget* FContent;
    QMenu* FMenu;
    QList<QAction*> FActions;
    TValueListForm* FValueList = nullptr;
};

// Registers the frame's maker for the node editor's user-field page.
void RegisterUserFldFrame();

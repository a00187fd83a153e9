#pragma once
// The attachments of a node: the files stored as blobs of kind 10 owned by
// "TB_KENNODE.<id>", listed in a grid where their name, remark, source name
// and order are edited; files come in through a dialog or a drop and go out
// to a chosen file or to a private temporary copy opened with the desktop's
// program. A changed copy is stored back when the frame saves, or at once
// through its own action; the copies go when the frame closes its content.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/msg/bwGenMsg.h"
#include "editor/framework/ui/tsNodeSubFrame.h"

class QAction;
class QTableView;
class TDocbaseDM;
class TMemTableEh;
class TbwSQLiteDataDriverEh;
class TMemTableModel;
namespace Ui {
class TAttachFrame;
}

class TAttachFrame : public TbwMsgHost<TNodeSubFrame> {
    Q_OBJECT
public:
    explicit TAttachFrame(QWidget* AParent = nullptr);
    ~TAttachFrame() override;

    // The node editor's operations.
    void OpenAttach(TDocbaseDM* ADocbaseDM, const QString& AAttOwner);
    void SetAttOwner(TDocbaseDM* ADocbaseDM, const QString& AAttOwner);
    // Posts a pending grid edit and stores changed temporary copies back.
    void SaveAttach();
    void CloseAttach();
    bool ReadOnly() const { return FReadOnly; }
    const QString& AttachOwner() const { return FAttachOwner; }
    TDocbaseDM* DocbaseDM() const;
    // Moves the focus into the frame unless it is there already.
    void SetFocus();

    // TNodeSubFrame
    void OpenNode(TDocbaseDM* ADocbaseDM, qint64 ANodeId) override;
    void SetNodeOwner(TDocbaseDM* ADocbaseDM, qint64 ANodeId) override;
    bool SaveContent() override;
    void CloseContent() override;
    // Also makes the table read-only: no grid edits, adds, deletes or drops.
    void SetReadOnly(bool AValue) override;
    bool IsShortCut(QKeyEvent* AKey) override;

    void WndProc(TbwMessage& AMsg) override;

    // Adds the files as attachments (a folder or a missing file is skipped)
    // and makes the last one current; what a drop on the grid does.
    void AddFiles(const QStringList& AFiles);
    // Writes the current attachment to a new temporary copy and opens it.
    void OpenCurrent();
    // Stores the current attachment's changed copy back into its blob;
    // false when there was nothing to store.
    bool SaveCurrentBack();
    // The temporary copies opened from this frame, newest last.
    QStringList OpenedCopies() const;

    QTableView* Grid() const;
    TMemTableEh* Table() const { return FTable.get(); }
    QAction* Action(const QString& AName) const;

    // The file dialogs, replaceable by tests (empty answer: cancelled).
    using TFilesAsker = std::function<QStringList(QWidget* AParent)>;
    using TFileAsker = std::function<QString(QWidget* AParent, const QString& AProposed)>;
    static TFilesAsker SetOpenFilesAsker(TFilesAsker AAsker);
    static TFileAsker SetSaveFileAsker(TFileAsker AAsker);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct TOpenedCopy {
        qint64 BlobId = 0;
        QString File;
        QDateTime Stamp;
        qint64 Size = 0;
        bool Changed() const;
    };

    void BuildTable();
    void UpdateActions();
    void HookDropTarget();
    qint64 CurBlobId() const;
    QString AskSaveName(const QString& AProposed);
    void ExportCurrent();
    void DeleteCurrent();
    // Stores one copy back; the blob keeps its row and optional fields.
    void StoreBack(TOpenedCopy& ACopy);
    void RemoveCopies();

    std::unique_ptr<Ui::TAttachFrame> FUi;
    std::unique_ptr<TMemTableEh> FTable;
    std::unique_ptr<TbwSQLiteDataDriverEh> FDriver;
    TMemTableModel* FModel = nullptr;
    QPointer<TDocbaseDM> FDocbaseDM;
    QString FAttachOwner;
    bool FReadOnly = false;
    QList<QAction*> FActions;
    QList<TOpenedCopy> FCopies;
};

// Makes the node editor build this frame for its attachment page.
void RegisterAttachFrame();

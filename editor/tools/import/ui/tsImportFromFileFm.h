#pragma once
// The import dialog: the user gathers files and folder trees in the list,
// sets how each entry (or a whole subtree) is imported, picks where the new
// nodes go relative to the target node and imports. The list shows each
// entry's name, extension, import style (the editable column) and size;
// the log below it tells every step in one of four colours.
//
// P2 is the IImportTarget of the navigator's node (needed); InitImport
// hands over the position and the entries dropped on it.

#include <QScopeGuard>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/ui/forms/bwForms.h"
#include "editor/tools/import/tsFileImporter.h"
#include "editor/tools/import/tsImportList.h"

class QAction;
class QTextEdit;
class QTreeView;
class TImportListModel;
namespace Ui {
class TImportFromFileFm;
}

class TImportFromFileFm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TImportFromFileFm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TImportFromFileFm() override;

    static constexpr int mrClose = 8;

    // Once per dialog: the attach mode (1 before, 2 after, 4 last child) and
    // the entries to list.
    void InitImport(int AAttPos, const QStringList& AFiles);

    QTreeView* Files() const;
    QTextEdit* LogView() const;
    QAction* Action(const QString& AName) const;
    TImportList& List() { return FList; }
    TImportListModel* Model() const { return FModel; }
    // The texts of the import styles (empty for a value without one).
    QString StyleText(int AStyle) const;

    void AddRoots(const QStringList& APaths);
    void Log(int AStyle, const QString& AText);
    void LogMls(int AStyle, const QString& ACode, const QVariantList& AArgs = {});
    // Reads the entries of a folder row (one level, or the whole tree).
    // Ignored while a read or an import runs.
    void LoadChildren(const QList<TFileNodeData*>& ARows, bool ARecur);
    // A read or an import is running: the list and every button but the
    // progress dialog's Cancel are disabled, and the dialog stays open.
    bool Busy() const { return FBusy; }

    void done(int AResult) override;

private:
    void BuildActions();
    void UpdateActions();
    // Locks the dialog until the returned guard goes.
    [[nodiscard]] QScopeGuard<std::function<void()>> BeginWork();
    TFileNodeData* FocusedRow() const;
    TVTNodeAttachMode NodePos() const;
    bool PrepareFileList();
    void DoImport();
    void AddFiles();
    void AddFolders();
    void DeleteRows();
    void LoadChildAction();
    void StyleAction(void (TImportList::*AWork)(TFileNodeData*));
    void CloneImpStyle();
    void DelSameType();
    void SaveLog();

    std::unique_ptr<Ui::TImportFromFileFm> FUi;
    IImportTarget* FTarget = nullptr;
    TExtStyleTable FExtStyles;
    TImportList FList{FExtStyles};
    TImportListModel* FModel = nullptr;
    QList<QAction*> FActions;
    QStringList FStyleTexts;
    QString FPrevDir;
    bool FInitialised = false;
    bool FBusy = false;
};

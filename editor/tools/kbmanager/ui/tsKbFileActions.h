#pragma once
// The kenbase manager's commands on the files of the shown registry row and
// on the base behind it: the data file's properties (actFileProp), another
// data file (actAssignDBF), relative or absolute path (actChangePathMode),
// the external-storage folder (actOpenExtStgFolder), the base's user-field
// settings (actUFSetting) and the version check of another author's kenbase
// (actCheckNewVer). The buttons beside the data file, the external storage
// and the version run them; actUFSetting sits in btnRelTKB's drop-down.

#include <QObject>
#include <QUuid>
#include <functional>

class QAction;
class QWidget;
class TKenbaseMngrFrame;
class TSQLDatabase;
class TbwAction;

class TKbFileActions : public QObject {
    Q_OBJECT
public:
    explicit TKbFileActions(TKenbaseMngrFrame* AFrame);

    // The version check lives with the about box, above the editors: the
    // shell puts it here (AProdGuid: the kenbase, ALocalVer: its version as
    // shown). Without one the command only beeps.
    using TCheckNewVerHook = std::function<void(QWidget* AOwner, const QUuid& AProdGuid, const QString& ALocalVer)>;
    static TCheckNewVerHook SetCheckNewVerHook(TCheckNewVerHook AHook);

    void FileProp();
    void AssignDBF();
    void ChangePathMode();
    void OpenExtStgFolder();
    void UFSetting();
    void CheckNewVer();

private:
    TSQLDatabase& Notebase() const;
    int Owner() const;
    void UpdateActions();
    TbwAction* Add(const char* AName, const char* AHint, const char* AButton, void (TKbFileActions::*AWork)());

    TKenbaseMngrFrame* FFrame;
    QAction* FUFSetting = nullptr;
};

#pragma once
// The base of every dialog (TQuarnForm) and of the main window
// (TMainQuarnForm). Both take an owner and two caller pointers, and handle
// AM_SimpleNotify through the virtual HandleSimpleNotify. Dialogs are shown
// with FormDoModal, which takes input and output through the caller pointers
// (by convention P2 points to the dialog's parameter record).

#include <QDialog>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <functional>

#include "common/memtable/bwDbComm.h"
#include "common/msg/bwGenMsg.h"

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

class TQuarnForm : public TbwMsgHost<QDialog> {
    Q_OBJECT
public:
    explicit TQuarnForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TQuarnForm() override;

    void* Param2 = nullptr;
    void* Param3 = nullptr;

    void WndProc(TbwMessage& AMsg) override;
    virtual void HandleSimpleNotify(int ANotifyCode, int ANotifyParam);

    TFormStyle FormStyle() const;
    void SetFormStyle(TFormStyle AStyle);

    // Closing without OK answers Cancel (2); accept() answers OK (1).
    void reject() override;

    // Creates a dialog of the class, shows it modally, deletes it (deferred)
    // whatever happened, and returns its modal result. Raises before showing
    // when the dialog's style is not normal.
    template <class TForm>
    static int FormDoModal(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr)
    {
        return RunModal(new TForm(AOwner, P2, P3));
    }
    // Takes the dialog, runs it modally and releases it.
    static int RunModal(TQuarnForm* AForm);

    // Tests run the modal part through this hook instead of exec(); it gets
    // the hidden dialog and returns the modal result. Returns the previous.
    using TModalRunner = std::function<int(TQuarnForm*)>;
    static TModalRunner SetModalRunner(TModalRunner ARunner);

private:
    TFormStyle FFormStyle = fsNormal;
};

class TMemTableEh;
class TQuarnModule;

enum TDataState : int { fdInactive = 0, fdBrowse = 1, fdInsert = 2, fdEdit = 3 };

// A dialog bound to one "focus" dataset at a time (the dataset whose records
// its edits and commands work on). The dataset is watched, not owned: when it
// is destroyed elsewhere the focus is cleared as if nil had been set.
class TDBQuarnForm : public TQuarnForm {
    Q_OBJECT
public:
    using TFocusSwitchEvent = std::function<void(TDBQuarnForm* ASender, TMemTableEh* AOldSrc)>;
    using TFocusSwitchingEvent = std::function<void(TDBQuarnForm* ASender, TMemTableEh* ANewSrc, bool& AAllowChange)>;

    explicit TDBQuarnForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TDBQuarnForm() override;

    TMemTableEh* FocusSource() const { return FFocusSource; }
    void SetFocusSource(TMemTableEh* ASource);
    TMemTableEh* FocusDataSet() const { return FFocusSource; }
    // The module that owns the focus dataset (its parent), nil when none.
    TQuarnModule* FocusBizModule() const;
    TDataState DataState() const;

    TFocusSwitchEvent OnFocusSwitch;
    TFocusSwitchingEvent OnFocusSwitching;

    // Called on changes of the focus dataset: 0 its data, 1 its editing
    // state, 2 its active state. The base does nothing.
    virtual void FocusDataChanged(int AChange);

    // False without a focus dataset; else the owning module's rules or the
    // default ones.
    virtual bool CanAlter(TDataAlterMode AMode);
    virtual bool CanNavigate(TDataNavMode ANavMode);
    // Without a focus dataset: EVerifyException "没有焦点数据集 ".
    virtual void DataAlter(TDataAlterMode AMode);
    virtual void DataNavigate(TDataNavMode ANavMode);
    // The field definition of the focus dataset.
    const TMTFieldDef& Field(const QString& AFieldName);

private:
    TMemTableEh& CheckedFocus();
    void Link(TMemTableEh* ASource);

    QPointer<TMemTableEh> FFocusSource;
    QList<QMetaObject::Connection> FLink;
    bool FLastActive = false;
};

// The main window: an optional background picture, stretched or tiled over
// its client area (the MDI area's viewport for an MDI frame).
class TMainQuarnForm : public TbwMsgHost<QMainWindow> {
    Q_OBJECT
public:
    explicit TMainQuarnForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TMainQuarnForm() override;

    void* Param2 = nullptr;
    void* Param3 = nullptr;

    void WndProc(TbwMessage& AMsg) override;
    virtual void HandleSimpleNotify(int ANotifyCode, int ANotifyParam);

    const QPixmap& BackPicture() const { return FBackPicture; }
    void SetBackPicture(const QPixmap& APicture);
    bool BackStretch() const { return FBackStretch; }
    void SetBackStretch(bool AStretch);

    // The first MDI child window whose widget is of the class (or derived).
    QWidget* GetMdiChild(const QMetaObject& AFormClass) const;

    // The widget the picture is painted on.
    QWidget* ClientWidget() const;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void hookClient();
    void paintPicture(QWidget* AClient);

    QPixmap FBackPicture;
    bool FBackStretch = true;
    bool FCentred = false;
    QPointer<QWidget> FHookedClient;
};

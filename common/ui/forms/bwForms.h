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

#pragma once
// A base with one node of a document kind, the kind's frame in a shown
// window with a first sheet active, and a private temporary folder for the
// sheets' copies.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "common/blob/bwBlobRW.h"
#include "store/tst_docbase_fixture.h"

// Points TMPDIR at a folder of its own while it lives.
class TTempFolder {
public:
    TTempFolder() : FPrevious(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(FDir.path())); }
    ~TTempFolder() { qputenv("TMPDIR", FPrevious); }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QByteArray FPrevious;
};

// The content of blob AId of ADB, unpacked.
inline QByteArray StoredBlobBytes(TSQLDatabase& ADB, qint64 AId)
{
    TbwBlobReader reader(&ADB, AId, upmBoth);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    reader.ReadToStream(&buffer, false);
    return buffer.data();
}

// Puts AFrame into AWindow, shows the window at the given size and waits
// until it is active.
inline void ShowInWindow(QWidget& AWindow, QWidget* AFrame, int AWidth, int AHeight)
{
    auto* box = new QVBoxLayout(&AWindow);
    box->addWidget(AFrame);
    AWindow.resize(AWidth, AHeight);
    AWindow.show();
    AWindow.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&AWindow, WaitGuardMs));
}

template <class TFrame, class TSheet>
class TFrameFixture : public TDocbaseFixture {
protected:
    explicit TFrameFixture(TBaseTemplate AKind = TBaseTemplate::Notebase) : TDocbaseFixture(AKind) {}

    // Opens the base with a node ATitle of ADocType and shows the frame.
    void SetUpFrame(const QString& ATitle, int ADocType)
    {
        TDocbaseFixture::SetUp();
        FNode = Node(0, 1, ATitle, ADocType);
        FOwner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), FNode, QStringLiteral("FN_NODEDATA"));
        FFrame = new TFrame;
        ShowInWindow(FWindow, FFrame, 600, 500);
        FSheet = static_cast<TSheet*>(FFrame->NewSheet(ADocType));
        FFrame->SetActiveSheet(FSheet);
    }

    QByteArray BlobBytes(qint64 AId) { return StoredBlobBytes(DB(), AId); }
    QAction* Act(const char* AName) { return FFrame->Action(QString::fromLatin1(AName)); }
    // Through the window, so the frame's shortcuts see the key as the user's
    // would be seen; AFocus holds the focus.
    void PressOn(QWidget* AFocus, int AKey, Qt::KeyboardModifiers AMods)
    {
        AFocus->setFocus();
        QTest::keyClick(FWindow.windowHandle(), Qt::Key(AKey), AMods);
    }

    TTempFolder FTmp;
    QTemporaryDir FFiles;
    QWidget FWindow;
    TFrame* FFrame = nullptr;
    TSheet* FSheet = nullptr;
    qint32 FNode = 0;
    QString FOwner;
};

// The program's file dialogs, driven as a person does: the dialog opens on a
// folder, the person types a name and presses Enter.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "common/base/bwMlsText.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "support/GuiTry.h"

namespace {

// Whether another process sees a read lock on ALen bytes from AStart of the
// file, as SQLite's lock probes do. Asked from a child process: a process
// never sees its own POSIX locks as conflicts.
bool OtherProcessSeesReadLock(const QString& AFile, off_t AStart, off_t ALen)
{
    const QByteArray path = QFile::encodeName(AFile);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        lk.l_start = AStart;
        lk.l_len = ALen;
        const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type == F_RDLCK;
        _exit(locked ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The read locks an open base in write-ahead-log mode holds: the shared range
// of the file and the "in use" byte of its shared-memory file.
constexpr off_t SharedFirst = 0x40000002;
constexpr off_t SharedSize = 510;
constexpr off_t ShmInUseByte = 128;

bool BaseLocksHeld(const QString& AFile)
{
    return OtherProcessSeesReadLock(AFile, SharedFirst, SharedSize) &&
           OtherProcessSeesReadLock(AFile + QStringLiteral("-shm"), ShmInUseByte, 1);
}

// Closes a dialog the test failed to answer, so a failure ends the test
// instead of hanging it.
class TDialogGuard {
public:
    TDialogGuard()
    {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        FTimer.start(WaitGuardMs);
    }

private:
    QTimer FTimer;
};

}  // namespace

// Listing a folder must not cost an open base there its locks: closing any
// descriptor of a file drops the process's locks on it, and another program
// could then take the base for unused and delete its write-ahead log. A name
// with an extension no file type claims is the case where Qt would read the
// file to learn its type.
TEST(FileDialogs, ChoosingAFileBesideAnOpenBaseKeepsTheBaseLocked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("Garden.tnb"));
    TSQLDatabase db(base, false);
    db.Execute(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.Execute(QStringLiteral("create table T(A)"));
    db.Execute(QStringLiteral("insert into T values (1)"));
    ASSERT_EQ(db.ExecuteInt64(QStringLiteral("select count(*) from T")), 1);
    ASSERT_TRUE(BaseLocksHeld(base));
    const QString picture = dir.filePath(QStringLiteral("rose.png"));
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not really a picture");
    }

    bool listed = false;
    TDialogGuard guard;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* model = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        // Every file's type is known once the folder has been read.
        listed = QTest::qWaitFor([&] {
            const QModelIndex b = model->index(base);
            const QModelIndex w = model->index(base + QStringLiteral("-wal"));
            return b.isValid() && w.isValid() && !model->type(b).isEmpty() && !model->type(w).isEmpty();
        }, WaitGuardMs);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("rose.png"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    const QString chosen = AskOpenFileName(nullptr, QString(), dir.path(), QStringLiteral("All (*)"));
    EXPECT_TRUE(listed);
    EXPECT_EQ(chosen, picture);
    EXPECT_TRUE(BaseLocksHeld(base));
}

// Cancelling gives no name; a save dialog gives the typed name even when no
// such file exists.
TEST(FileDialogs, CancelGivesNothingAndSaveTakesANewName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TDialogGuard guard;
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(AskOpenFileName(nullptr, QString(), dir.path()), QString());

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("export.rvf"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    EXPECT_EQ(AskSaveFileName(nullptr, QString(), dir.path()), dir.filePath(QStringLiteral("export.rvf")));
}

// A dialog asked for without a caption is titled in the interface's
// language, by its kind; a caption given stays.
TEST(FileDialogs, EveryDialogHasATitleFromTheTextService)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TMlsTextProvider previous =
        SetMlsTextProvider([](const QString& ACode) { return QStringLiteral("text of ") + ACode; });
    struct TCase {
        const char* Kind;
        std::function<void()> Ask;
        QString Title;
    };
    const QString path = dir.path();
    const TCase cases[] = {
        {"open", [&] { AskOpenFileName(nullptr, QString(), path); }, "text of 401\\DlgOpenFile"},
        {"open several", [&] { AskOpenFileNames(nullptr, QString(), path); }, "text of 401\\DlgOpenFile"},
        {"save", [&] { AskSaveFileName(nullptr, QString(), path); }, "text of 401\\DlgSaveFileAs"},
        {"folder", [&] { AskExistingDirectory(nullptr, QString(), path); }, "text of 401\\DlgSelectFolder"},
        {"captioned", [&] { AskSaveFileName(nullptr, QStringLiteral("Export"), path); }, "Export"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        TDialogGuard guard;
        QString title;
        QTimer::singleShot(0, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                title = dialog->windowTitle();
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
        });
        c.Ask();
        EXPECT_EQ(title.toStdString(), c.Title.toStdString());
    }
    SetMlsTextProvider(previous);
}

// The dialogs draw with the program's own pictures, never the desktop's
// theme: the places, folders and files of the list and the tool buttons.
TEST(FileDialogs, PicturesComeFromTheProgramsTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QFile pdf(dir.filePath(QStringLiteral("paper.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.close();
    const auto look = [](const QIcon& AIcon) { return AIcon.pixmap(16, 16).toImage(); };
    const auto place = [&](const char* AKey) {
        return look(Pictures::Of(Pictures::PlaceList, QString::fromLatin1(AKey)));
    };
    TDialogGuard guard;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const QAbstractFileIconProvider* provider = dialog->iconProvider();
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(look(provider->icon(QFileInfo(pdf.fileName()))),
                  look(Pictures::FileType(QStringLiteral("x.pdf"))));
        EXPECT_EQ(look(provider->icon(QFileInfo(dir.filePath(QStringLiteral("sub"))))), place("folder"));
        EXPECT_EQ(look(provider->icon(QFileInfo(QStringLiteral("/")))), place("drive"));
        EXPECT_EQ(look(provider->icon(QFileInfo(QDir::homePath()))), place("home"));
        const struct {
            QAbstractFileIconProvider::IconType Type;
            const char* Place;
        } types[] = {{QAbstractFileIconProvider::Computer, "computer"},
                     {QAbstractFileIconProvider::Desktop, "desktop"},
                     {QAbstractFileIconProvider::Trashcan, "trash"},
                     {QAbstractFileIconProvider::Network, "network"},
                     {QAbstractFileIconProvider::Drive, "drive"},
                     {QAbstractFileIconProvider::Folder, "folder"}};
        for (const auto& t : types)
            EXPECT_EQ(look(provider->icon(t.Type)), place(t.Place)) << t.Place;
        EXPECT_EQ(look(provider->icon(QAbstractFileIconProvider::File)),
                  look(Pictures::FileType(QStringLiteral("x.bin"))));
        for (const char* name :
             {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
            auto* button = dialog->findChild<QToolButton*>(QString::fromLatin1(name));
            if (!button)
                continue;
            ++buttons;
            EXPECT_EQ(look(button->icon()), look(Pictures::Action(QString::fromLatin1(name)))) << name;
        }
        dialog->reject();
    });
    AskOpenFileName(nullptr, QString(), dir.path());
    EXPECT_EQ(buttons, 6) << "the dialog's tool buttons were not found by their names";
}

// Opening and creating the notebase: the identity record, the password kept
// only as a salted hash, and failures that leave nothing connected.

#include "tst_notebase_fixture.h"

#include <QFile>

#include <openssl/evp.h>

#include "common/app/bwAppContext.h"
#include "common/base/bwLogger.h"
#include "store/notebase/tsNotebasePassw.h"

using namespace TSQLDataBaseHelper;

namespace {

// Password with inner blanks. The wrong-password test varies it by one blank, a leading blank or
// letter case, and FileHolds looks for it in the base, its -wal file and the log.
const QString kBlankPassw = QStringLiteral("open sesame 42");

// Whether the bytes of APassw (UTF-8 or UTF-16) appear in the file.
bool FileHolds(const QString& AFile, const QString& APassw)
{
    // The whole file is read, and two substring searches follow, so a copy of the password in
    // either encoding counts as found.
    const QByteArray data = ReadWholeFile(AFile);
    // utf16() gives size() 16-bit units in the machine's byte order, hence size()*2 bytes; the 14
    // characters of kBlankPassw make 28 bytes.
    const QByteArray utf16(reinterpret_cast<const char*>(APassw.utf16()), APassw.size() * 2);
    return data.contains(APassw.toUtf8()) || data.contains(utf16);
}

}  // namespace

// Creates a notebase with kBlankPassw, checks its identity row and the stored hash, then closes it
// and reopens it with the same password.
TEST_F(NotebaseTest, CreateAndReopenWithBlankInPassword)
{
    const QString file = NewNotebase("mine.tnb", kBlankPassw);
    // The new base is connected and is also the application's main database.
    ASSERT_NE(Module->Docbase(), nullptr);
    EXPECT_EQ(AppContext::MainDB(), Module->Docbase());
    TSQLDatabase& db = *Module->Docbase();

    // Reads seven identity columns of row FN_DBSID=1 in one query; the indices below follow the
    // column order of this select.
    const QVariantList id = QueryVariant(db,
                                         "select FC_FLAG,FG_DBGUID,FC_NAME,FG_AUTHGUID,FG_VERGUID,FN_ESTHRESHOD,"
                                         "FN_KBOWNER from TB_DBSMRY where FN_DBSID=1",
                                         {}, {}, qsFirstRow)
                                .toList();
    ASSERT_EQ(id.size(), 7);
    EXPECT_EQ(id[0].toString(), "TNB@BRWTS");
    // The GUID text must already be in DbGuidText's form, so a round trip through QUuid gives back
    // the same string.
    EXPECT_EQ(id[1].toString(), DbGuidText(QUuid::fromString(id[1].toString())));
    EXPECT_FALSE(QUuid::fromString(id[1].toString()).isNull());
    EXPECT_EQ(id[2].toString(), "mine");
    EXPECT_FALSE(QUuid::fromString(id[3].toString()).isNull());
    // The author GUID stored in the row is the module's user identity.
    EXPECT_EQ(Module->UserIdentity(), QUuid::fromString(id[3].toString()));
    EXPECT_FALSE(QUuid::fromString(id[4].toString()).isNull());
    EXPECT_EQ(id[5].toLongLong(), 1048576);
    EXPECT_EQ(id[6].toLongLong(), 4);
    // The module reports the same database GUID that the row holds.
    EXPECT_EQ(Module->DBGuid(), QUuid::fromString(id[1].toString()));

    // The hash is a system item the journal never records.
    const QString stored = GetCfgItem(db, NotebasePassw::ItemName).toString();
    // The stored text starts with the scheme and the count 1000; the remaining two '$' fields are
    // the salt and the hash, as the HashText tests split them.
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$1000$")) << stored.toStdString();
    // The hash sits under the fixed config item id NotebasePassw::ItemId, found by its name.
    EXPECT_EQ(QueryValue(db, "select FN_CFGITMID from TB_SYSCONF where FC_NAME=?", {}, {NotebasePassw::ItemName})
                  .toLongLong(),
              NotebasePassw::ItemId);
    // No journal row in TB_ALTVER has an owner key under TB_SYSCONF, so storing the hash left
    // nothing in the journal.
    EXPECT_EQ(QueryValue(db, "select count(*) from TB_ALTVER where FC_OWNER like 'TB_SYSCONF.%'").toLongLong(), 0);

    // Neither the base, its write-ahead log nor the log file holds the password.
    EXPECT_FALSE(FileHolds(file, kBlankPassw));
    // Checked while connected, then again after Module.reset() closes the base, because a clean
    // close folds the -wal file into the base.
    EXPECT_FALSE(FileHolds(file + "-wal", kBlankPassw));
    // Destroying the module closes the base and clears AppContext::MainDB, which is checked below.
    Module.reset();
    EXPECT_FALSE(FileHolds(file, kBlankPassw));
    EXPECT_FALSE(FileHolds(file + "-wal", kBlankPassw));
    EXPECT_FALSE(FileHolds(logger()->LogFileName(), kBlankPassw));
    EXPECT_EQ(AppContext::MainDB(), nullptr);

    // A fresh module is needed because the old one was destroyed; success means code 0 with an
    // empty message.
    MakeModule();
    const TOpenReply reopened = Open(file, kBlankPassw);
    EXPECT_EQ(reopened.RstCode, 0) << reopened.RstMsg.toStdString();
    EXPECT_EQ(reopened.RstMsg, "");
    EXPECT_NE(Module->Docbase(), nullptr);
}

// A notebase that lost one of its journal triggers or indexes gets them back
// when it is opened, before anything is written: a node renamed then is
// journaled.
TEST_F(NotebaseTest, AnOpenMakesMissingTriggersAndIndexesAgain)
{
    // The module is closed so the file can be altered through a raw connection.
    const QString file = NewNotebase();
    Module.reset();
    {
        // Scoped so this connection is closed before MissingTemplateObjects looks at the file and
        // before the reopen.
        TSQLDatabase db(file);
        db.Execute("DROP TRIGGER TR_KENNODE_UPT_WHO");
        db.Execute("DROP INDEX IU_SYSCONF_NAME");
    }
    // Precondition: exactly these two template objects are missing, each listed as kind and name.
    ASSERT_EQ(MissingTemplateObjects(file, TBaseTemplate::Notebase),
              (QStringList{"index IU_SYSCONF_NAME", "trigger TR_KENNODE_UPT_WHO"}));
    MakeModule();
    ASSERT_EQ(Open(file, "pw").RstCode, 0);
    // The node is made and renamed only after the open; 2 journal rows are expected under its
    // owner key TB_KENNODE.<id>.
    const qint32 node = Module->NewKenNode(0, 100, "new", 1);
    Module->UpdateNodeInfo(node, "FC_TITLE", "renamed");
    EXPECT_EQ(QueryValue(*Module->Docbase(), "select count(*) from TB_ALTVER where FC_OWNER=?", {},
                         {QString("TB_KENNODE.%1").arg(node)})
                  .toLongLong(),
              2);
    // The open recreated both objects in the file itself, so none is missing afterwards.
    EXPECT_EQ(MissingTemplateObjects(file, TBaseTemplate::Notebase), QStringList{});
}

TEST_F(NotebaseTest, WrongPasswordIsRefusedAndNothingStaysConnected)
{
    const QString file = NewNotebase("nb.tnb", kBlankPassw);
    Module.reset();
    // The last candidate is an empty QString; every one must be refused with the same code and
    // text.
    for (const QString& wrong : {QStringLiteral("open sesame42"), QStringLiteral(" open sesame 42"),
                                 QStringLiteral("OPEN SESAME 42"), QString()}) {
        // A new module for each attempt, destroyed at the end of it, so one refused open cannot
        // affect the next.
        MakeModule();
        const TOpenReply reply = Open(file, wrong);
        EXPECT_EQ(reply.RstCode, 1) << wrong.toStdString();
        EXPECT_EQ(reply.RstMsg, "Invalid password! Make sure the password is casesensitive.");
        // A refused open leaves neither the module nor the app context holding a connection.
        EXPECT_EQ(Module->Docbase(), nullptr);
        EXPECT_EQ(AppContext::MainDB(), nullptr);
        Module.reset();
    }
    // The log holds none of the wrong attempts either.
    EXPECT_FALSE(FileHolds(logger()->LogFileName(), "open sesame42"));
}

TEST_F(NotebaseTest, NonLatinPasswordsOfOneLengthAreNotInterchangeable)
{
    // Both passwords are two CJK characters, the same length in QString units and in UTF-8 bytes,
    // so only their content tells them apart.
    const QString right = QStringLiteral("密码");
    const QString wrong = QStringLiteral("口令");
    const QString file = NewNotebase("cjk.tnb", right);
    Module.reset();
    MakeModule();
    // The wrong one is tried first on its own module; the right one still opens afterwards on a
    // fresh module.
    EXPECT_EQ(Open(file, wrong).RstCode, 1);
    EXPECT_EQ(Module->Docbase(), nullptr);
    Module.reset();
    MakeModule();
    EXPECT_EQ(Open(file, right).RstCode, 0);
}

TEST_F(NotebaseTest, OpenFailuresAnswerTheTextAndChangeNothing)
{
    // This base has the password "first"; every case below sends "second".
    const QString withPassw = NewNotebase("nb.tnb", "first");
    Module.reset();
    MakeModule();

    // A base without an identity record is a bad file, never a new password.
    const QString bare = Path("bare.tnb");
    // A base built from the template that has no identity record.
    CreateBaseFromTemplate(TBaseTemplate::Notebase, bare);
    // A real kenbase file, valid but of the wrong kind for this open.
    const QString kenbase = MakeKenbaseFile(Path("k.tkb"));
    // Random bytes, and a notebase cut short, as a failed copy leaves it.
    const QString noise = Path("noise.tnb");
    // 20000 bytes filled by a fixed formula, so the file is the same on every run.
    QByteArray bytes(20000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919 + 13) % 251);
    WriteWholeFile(noise, bytes);
    const QString cut = Path("cut.tnb");
    // Only the first 4096 bytes of the valid notebase are written.
    WriteWholeFile(cut, ReadWholeFile(withPassw).left(4096));

    // Each case gives a label for failure output, the file, whether NewBase asks for a new base,
    // and the exact RstMsg expected.
    struct TCase {
        const char* Name;
        QString File;
        bool NewBase;
        QString Text;
    } cases[] = {
        {"new over a made notebase", withPassw, true, "The file or folder is existing,please input again"},
        {"no identity record", bare, false, bare + " : File format is unknown or corrupt"},
        {"a kenbase", kenbase, false, kenbase + " : File format is unknown or corrupt"},
        {"random bytes", noise, false, noise + " cannot be opened: damaged or not a notebase"},
        {"cut short", cut, false, cut + " cannot be opened: damaged or not a notebase"},
        {"missing file", Path("none.tnb"), false, "The file or folder [" + Path("none.tnb") + "]  does not exists"},
    };
    for (const TCase& c : cases) {
        TOpenReplyProbe probe;
        TGenMessage msg;
        // Opens through the message path, with named parameters; the probe is passed as OpenForm
        // and receives the reply.
        msg.Init(AM_OpenNotebase, {"DataFile", "Passw", "OpenForm", "NewBase"},
                 {c.File, "second", VarFromObject(&probe), c.NewBase});
        msg.GmToTarget(Module.get(), true);
        // The reply comes back through the event loop, so events are processed until the probe has
        // counted one; ASSERT ends the test if none arrives.
        ASSERT_TRUE(ProcessEventsUntil([&] { return probe.Reply.Replies > 0; })) << c.Name;
        EXPECT_EQ(probe.Reply.RstCode, 1) << c.Name;
        EXPECT_EQ(probe.Reply.RstMsg, c.Text) << c.Name;
        EXPECT_EQ(Module->Docbase(), nullptr) << c.Name;
    }

    // After every refused open, the first base still accepts "first" and not "second", so the "new
    // over a made notebase" case did not replace its password.
    TSQLDatabase nb(withPassw);
    EXPECT_TRUE(NotebasePassw::Check(nb, "first"));
    EXPECT_FALSE(NotebasePassw::Check(nb, "second"));
    TSQLDatabase empty(bare);
    // The bare base gained neither a hash nor an identity row, so opening it with "second" did not
    // set a new password.
    EXPECT_FALSE(NotebasePassw::IsStored(empty));
    EXPECT_FALSE(RecExists(empty, "TB_DBSMRY", "FN_DBSID", 1));
}

TEST_F(NotebaseTest, OpenStartsTheClipboardMonitorOnlyOnSuccess)
{
    int started = 0;
    // The injected starter counts its calls; SetClipboardMonitorStarter returns the previous
    // starter, which is restored at the end.
    const auto previous = TNotebaseDM::SetClipboardMonitorStarter([&] { ++started; });
    const QString file = NewNotebase();
    // Creating a base is a successful open and starts the monitor once.
    EXPECT_EQ(started, 1);
    Module.reset();
    MakeModule();
    // A refused open does not call the starter, so the count stays at 1.
    Open(file, "wrong");
    EXPECT_EQ(started, 1);
    // A starter that fails makes the open fail.
    TNotebaseDM::SetClipboardMonitorStarter([] { RaiseAppError("no clipboard"); });
    // The same module is reused after the refused open; the starter's error text becomes RstMsg
    // with code 1, and no base stays connected.
    const TOpenReply reply = Open(file, "pw");
    EXPECT_EQ(reply.RstCode, 1);
    EXPECT_EQ(reply.RstMsg, "no clipboard");
    EXPECT_EQ(Module->Docbase(), nullptr);
    // Restores the previous starter so later tests do not see the throwing one.
    TNotebaseDM::SetClipboardMonitorStarter(previous);
}

TEST(NotebasePassw, StoredTextCarriesItsIterationsAndIsCheckedStrictly)
{
    // HashText with an explicit count gives four '$' fields: scheme, count, salt and hash; the
    // count field reads back as 1200.
    const QString stored = NotebasePassw::HashText("a b", 1200);
    const QStringList parts = stored.split('$');
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[1], "1200");
    EXPECT_TRUE(NotebasePassw::Matches("a b", stored));
    // Doubling the blank fails, because the password is hashed exactly as given, blanks included.
    EXPECT_FALSE(NotebasePassw::Matches("a  b", stored));
    // A fresh salt each time.
    EXPECT_NE(NotebasePassw::HashText("a b", 1200), stored);

    // Each text breaks one rule: empty, no fields, three fields, another scheme, count 1201 with
    // the salt and hash made at 1200, count 0, an oversized count, a salt that is not base64, and
    // a hash cut to 8 characters.
    const QString malformed[] = {
        "",
        "a b",
        "pbkdf2-sha256$1200$" + parts[2],
        "pbkdf2-sha1$1200$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$1201$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$0$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$99999999999$" + parts[2] + "$" + parts[3],
        "pbkdf2-sha256$1200$!!$" + parts[3],
        "pbkdf2-sha256$1200$" + parts[2] + "$" + parts[3].left(8),
    };
    for (const QString& text : malformed)
        EXPECT_FALSE(NotebasePassw::Matches("a b", text)) << text.toStdString();
}

TEST(NotebasePassw, HashIsTakenOverTheUtf8Bytes)
{
    // The same bytes on every machine, whatever its locale: a base made
    // here opens elsewhere with the same password.
    const QString passw = QStringLiteral("密码 é");
    // parts[2] is the base64 salt and parts[3] the base64 hash.
    const QStringList parts = NotebasePassw::HashText(passw, 1000).split('$');
    ASSERT_EQ(parts.size(), 4);
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray utf8 = passw.toUtf8();
    QByteArray hash(32, '\0');
    // Recomputes PBKDF2-HMAC-SHA256 with OpenSSL over the UTF-8 bytes, the decoded salt and 1000
    // iterations into 32 bytes; the call returns 1 on success.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                                int(salt.size()), 1000, EVP_sha256(), int(hash.size()),
                                reinterpret_cast<unsigned char*>(hash.data())),
              1);
    // Equal base64 text shows that HashText hashed exactly the UTF-8 bytes with that salt.
    EXPECT_EQ(parts[3], QString::fromLatin1(hash.toBase64()));
    // A password of the same length with the same " é" ending still does not match.
    EXPECT_FALSE(NotebasePassw::Matches(QStringLiteral("口令 é"), parts.join('$')));
}

TEST(NotebasePassw, IterationCountAboveTheCapIsRefused)
{
    // A stored text is outside input: a huge count would make each check
    // run for ages. The hash below is right for the password, so only the
    // cap can refuse it.
    const int count = NotebasePassw::MaxIterations + 1;
    // A fixed 16-byte salt, so the stored text can be built by hand.
    const QByteArray salt("0123456789abcdef");
    QByteArray hash(32, '\0');
    // The correct hash of "pw" at cap+1 iterations is computed directly with OpenSSL, because
    // HashText refuses that count.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("pw", 2, reinterpret_cast<const unsigned char*>(salt.constData()),
                                int(salt.size()), count, EVP_sha256(), int(hash.size()),
                                reinterpret_cast<unsigned char*>(hash.data())),
              1);
    // Built in the same four-field '$' form that HashText produces.
    const QString stored = QStringList{"pbkdf2-sha256", QString::number(count), QString::fromLatin1(salt.toBase64()),
                                       QString::fromLatin1(hash.toBase64())}
                               .join('$');
    EXPECT_FALSE(NotebasePassw::Matches("pw", stored));
    // HashText itself throws EVerifyException for this count instead of producing a text that
    // Matches would refuse.
    EXPECT_THROW(NotebasePassw::HashText("pw", count), EVerifyException);
}

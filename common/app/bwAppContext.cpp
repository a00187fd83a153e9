/*
 * Keeps process-wide pointers to the main form, the notebase module, the main and common-resource
 * databases and the blob key provider. They are set on the main thread and may be read from a
 * worker. All slots but the key provider go through readSlot/writeSlot under one mutex, while the
 * key provider is an atomic stored with release and loaded with acquire. The form and module are
 * QPointers, so their getters return null once the object is destroyed, whereas the database
 * pointers stay as set until reset.
 */
#include "bwAppContext.h"

#include <QMutex>
#include <QPointer>
#include <atomic>

#include "common/app/bwModule.h"
#include "common/base/bwExc.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"

namespace {

// The slots are set on the main thread, but a worker (the search thread)
// may read them.
QMutex gLock;
QPointer<QObject> gMainForm;
QPointer<TQuarnModule> gNotebaseDM;
TSQLDatabase* gMainDB = nullptr;
TSQLDatabase* gComResDB = nullptr;
std::atomic<const IBlobKeyProvider*> gKeyProvider{nullptr};

// Returns a copy taken under the lock, so a QPointer is copied before .data() is called.
template <class T>
T readSlot(const T& ASlot)
{
    QMutexLocker lock(&gLock);
    return ASlot;
}

template <class T, class V>
void writeSlot(T& ASlot, V AValue)
{
    QMutexLocker lock(&gLock);
    ASlot = AValue;
}

}  // namespace

namespace AppContext {

QObject* MainForm()
{
    return readSlot(gMainForm).data();
}

void SetMainForm(QObject* AForm)
{
    writeSlot(gMainForm, AForm);
}

TQuarnModule* NotebaseDM()
{
    return readSlot(gNotebaseDM).data();
}

void SetNotebaseDM(TQuarnModule* AModule)
{
    writeSlot(gNotebaseDM, AModule);
}

TSQLDatabase* MainDB()
{
    return readSlot(gMainDB);
}

void SetMainDB(TSQLDatabase* ADatabase)
{
    writeSlot(gMainDB, ADatabase);
}

const IBlobKeyProvider* KeyProvider()
{
    return gKeyProvider.load(std::memory_order_acquire);
}

void SetKeyProvider(const IBlobKeyProvider* AProvider)
{
    gKeyProvider.store(AProvider, std::memory_order_release);
}

TSQLDatabase* ComResDB()
{
    return readSlot(gComResDB);
}

void SetComResDB(TSQLDatabase* ADatabase)
{
    writeSlot(gComResDB, ADatabase);
}

TSQLDatabase* DBOrMain(TSQLDatabase* ADatabase)
{
    TSQLDatabase* db = ADatabase ? ADatabase : MainDB();
    Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
    return db;
}

void GetSecVect(IBlobKeyProvider::TKey& AKey)
{
    const IBlobKeyProvider* provider = KeyProvider();
    Verify(provider && provider->GetSecVect(AKey),
           QStringLiteral("GetSecVect失败,请检查AM_GetSecVect的处理过程"));
}

// Returns nullptr without sending when there is no notebase module. The Database parameter starts
// as a null TSQLDatabase* for the module to replace. An answer of that type is returned as is, an
// invalid or null answer gives nullptr, and any other type fails Verify.
TSQLDatabase* FindDatabase(const QUuid& ADBGID)
{
    TQuarnModule* module = NotebaseDM();
    if (!module)
        return nullptr;
    TGenMessage msg;
    msg.Init(AM_FindDocbase, {QStringLiteral("DBGID"), QStringLiteral("Database")},
             {ADBGID, QVariant::fromValue<TSQLDatabase*>(nullptr)});
    msg.GmToTarget(module, false);
    const QVariant answer = msg.Param(QStringLiteral("Database"));
    if (answer.metaType() == QMetaType::fromType<TSQLDatabase*>())
        return answer.value<TSQLDatabase*>();
    Verify(!answer.isValid() || answer.isNull(),
           QStringLiteral("AM_FindDocbase: the Database answer is not a database connection"));
    return nullptr;
}

}  // namespace AppContext

#pragma once
// The application context: the global slots through which library code
// reaches the notebase module, the main database, the blob-key provider and
// the common-resources database, plus the main window. The context owns
// none of them; each is set and cleared by whoever owns it.

#include <QMetaType>
#include <QObject>
#include <QUuid>
#include <array>

class TQuarnModule;
// The SQLite connection class; the context only passes its pointers on.
class TSQLDatabase;
Q_DECLARE_OPAQUE_POINTER(TSQLDatabase*)
Q_DECLARE_METATYPE(TSQLDatabase*)

// Gives the default blob key. Implementations are immutable once made and
// may be asked from any thread; the key is never logged or shown.
class IBlobKeyProvider {
public:
    using TKey = std::array<quint8, 16>;
    virtual ~IBlobKeyProvider() = default;
    // False when no key can be given.
    virtual bool GetSecVect(TKey& AKey) const = 0;
};

namespace AppContext {

QObject* MainForm();
void SetMainForm(QObject* AForm);

// Slot 0: the running notebase module.
TQuarnModule* NotebaseDM();
void SetNotebaseDM(TQuarnModule* AModule);
// Slot 1: the notebase connection.
TSQLDatabase* MainDB();
void SetMainDB(TSQLDatabase* ADatabase);
// Slot 2: the blob-key provider, set at start-up before any blob is read.
const IBlobKeyProvider* KeyProvider();
void SetKeyProvider(const IBlobKeyProvider* AProvider);
// Slot 3: the common-resources database.
TSQLDatabase* ComResDB();
void SetComResDB(TSQLDatabase* ADatabase);

// ADatabase, or the main database when ADatabase is nil; raises when both are.
TSQLDatabase* DBOrMain(TSQLDatabase* ADatabase);

// Fills AKey with the default blob key; raises when the provider is missing
// or gives none. Thread-safe.
void GetSecVect(IBlobKeyProvider::TKey& AKey);

// The open connection of the base with that GUID, asked of the notebase
// module with AM_FindDocbase; nil when none is open (or no module runs).
TSQLDatabase* FindDatabase(const QUuid& ADBGID);

}  // namespace AppContext

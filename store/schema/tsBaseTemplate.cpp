/*
 * Maps each template kind to its embedded resource and writes a new base file from it. Any
 * leftover SQLite sidecar files of that name are deleted first. The resource is then LZMA-decoded
 * into a QSaveFile, which replaces the target only on commit.
 */
#include "store/schema/tsBaseTemplate.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "common/base/bwExc.h"
#include "common/codec/AbLZMA.h"
#include "resources/vbResourceNames.h"

QString BaseTemplateResource(TBaseTemplate AKind)
{
    switch (AKind) {
    case TBaseTemplate::Notebase:
        return QString::fromLatin1(SResNotebaseTemplate);
    case TBaseTemplate::Kenbase:
        return QString::fromLatin1(SResKenbaseTemplate);
    }
    // Reached only for a value outside the enum; it raises rather than returning.
    RaiseUnhandledBranch(QStringLiteral("BaseTemplateResource"));
}

void CreateBaseFromTemplate(TBaseTemplate AKind, const QString& AFileName)
{
    // Checked before anything is touched, so an existing base is never overwritten.
    if (QFileInfo::exists(AFileName))
        RaiseAppError("The file already exists: %s", {AFileName});
    QFile source(BaseTemplateResource(AKind));
    if (!source.open(QIODevice::ReadOnly))
        RaiseAppError("The base template %s is missing", {source.fileName()});

    // A removal that fails aborts before any base file is created.
    for (const char* sidecar : {"-wal", "-shm"}) {
        const QString stale = AFileName + QLatin1String(sidecar);
        if (QFileInfo::exists(stale) && !QFile::remove(stale))
            RaiseAppError("Cannot remove %s", {stale});
    }
    QSaveFile target(AFileName);
    if (!target.open(QIODevice::WriteOnly))
        RaiseAppError("Cannot write %s: %s", {AFileName, target.errorString()});
    // The templates are embedded packed (resources/CMakeLists.txt).
    LzmaDecodeStream(source, target);
    // Until commit the data sits in a temporary file, so a failed write leaves no partial base
    // under AFileName.
    if (!target.commit())
        RaiseAppError("Cannot write %s: %s", {AFileName, target.errorString()});
}

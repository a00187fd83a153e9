// The guard's holders for statements and blob streams, apart from the rest
// of the guard so that it does not pull the SQL and blob layers into every
// user of the guard.
#include "common/util/bwGuard.h"

#include "common/app/bwAppContext.h"
#include "common/base/bwFormat.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"

TRequestWrapper::TRequestWrapper(TSQLDatabase* ADatabase, const QString& ASql, const QVariantList& AArgs)
{
    TSQLDatabase* db = AppContext::DBOrMain(ADatabase);
    const QString sql = bwFormatIfArgs(ASql, AArgs);
    auto req = std::make_unique<TSQLRequest>();
    if (!sql.isEmpty())
        db->Check(req->Prepare(*db, sql), sql);
    FRequest = req.release();
}

TRequestWrapper::TRequestWrapper(TSQLRequest* AExistingReq) : FRequest(AExistingReq) {}

TRequestWrapper::~TRequestWrapper()
{
    delete FRequest;  // finalises the statement
}

TSQLRequest* TbwGuard::GuardReq(TSQLRequest* AReq)
{
    if (AReq)
        Hold(std::make_unique<TRequestWrapper>(AReq));
    return AReq;
}

TSQLRequest* TbwGuard::NewRequest(TSQLDatabase* ADatabase, const QString& ASql, const QVariantList& AArgs)
{
    return Hold(std::make_unique<TRequestWrapper>(ADatabase, ASql, AArgs))->Request();
}

TbwBlobWriter* TbwGuard::NewBlobWriter(TSQLDatabase* ADatabase, qint64 ABlobID, TPackMode aPackMode)
{
    return GuardObj(new TbwBlobWriter(ADatabase, ABlobID, aPackMode));
}

TbwBlobReader* TbwGuard::NewBlobReader(TSQLDatabase* ADatabase, qint64 aBlobID, TUnpackMode aUnpackMode)
{
    return GuardObj(new TbwBlobReader(ADatabase, aBlobID, aUnpackMode));
}

/*
 * Makes a new SQLite base from the chosen template inside a private temporary directory and opens
 * it; Text, Int and Exec all run their SQL, with bound values, on that one connection.
 */
#pragma once
// A fresh base made from a built-in template, opened for the test.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "common/sqlite/bwSQLite3.h"
#include "store/schema/tsBaseTemplate.h"

class TTemplateBase {
public:
    explicit TTemplateBase(TBaseTemplate AKind, const QString& AName = QStringLiteral("base.db3"))
    {
        FFileName = FDir.filePath(AName);
        // Needed for names with subfolders: template creation throws when the folder is missing.
        QDir().mkpath(QFileInfo(FFileName).absolutePath());
        CreateBaseFromTemplate(AKind, FFileName);
        FDB = std::make_unique<TSQLDatabase>(FFileName);
    }
    TSQLDatabase& DB() { return *FDB; }
    const QString& FileName() const { return FFileName; }

    // The one value of a query ("" as text for NULL or no row).
    QString Text(const QString& ASql, const QVariantList& AValues = {})
    {
        const QVariant v = TSQLDataBaseHelper::QueryValue(*FDB, ASql, {}, AValues);
        return (!v.isValid() || SqlIsNull(v)) ? QString() : v.toString();
    }
    qint64 Int(const QString& ASql, const QVariantList& AValues = {})
    {
        return TSQLDataBaseHelper::QueryValue(*FDB, ASql, {}, AValues).toLongLong();
    }
    void Exec(const QString& ASql, const QVariantList& AValues = {})
    {
        TSQLDataBaseHelper::ExecSql(*FDB, ASql, {}, AValues);
    }

private:
    // Declared before FDB, so it is destroyed after it: the base closes before the directory is
    // removed.
    QTemporaryDir FDir;
    QString FFileName;
    std::unique_ptr<TSQLDatabase> FDB;
};

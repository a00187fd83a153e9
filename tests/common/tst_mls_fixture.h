/*
 * Builds a throwaway SQLite common-resources database for the text-service tests and can install
 * it as the process-wide service. TMlsFixtureDb opens a database file in its own temporary folder,
 * runs SSchema to create the tables, views and rows, then records the chosen current language.
 * TServedFixture owns one such database and, while it lives, makes the global service a database
 * service over it, then restores the identity service when it is destroyed. TB_TRANSLATION lists
 * German, English, Japanese and Chinese, but texts exist only in English, German and Chinese.
 */
#pragma once
// A small common-resources database for the text service's tests: the tables
// the service reads, with English, German and Chinese rows.

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"

namespace mlsfixture {

// Keys live in TB_METAINFO as a parent id plus a name, unique per parent; TB_UITEXT holds one text
// per key and language; TB_TRANSLATION gives each language a character set and a rich-text name.
// VW_CURRTEXT keeps only texts in the language stored in USR.CurTrans. VW_BIZCODETEXT looks up
// code texts under parent 500 plus the category value, so category 5 looks under 505, where DocRVF
// is key 28. DocMindMap has FN_DSTATE 0 and drops out of that join. The literal '''''' stores two
// apostrophes.
inline const char* const SSchema = R"SQL(
CREATE TABLE TB_SYSCONF (FN_CFGITMID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_NAME TEXT_FN(256) NOT NULL UNIQUE,
  FC_VALUE TEXT(10240), FC_REMARK TEXT(512), FN_DATATYPE INTEGER, FN_DSTATE INTEGER DEFAULT 1, FN_TAG INT_TAG,
  FN_ALTVER INT_ALTVER, FD_CREATION TEXT_TS(19), FD_UPDATION TEXT_TS(19));
CREATE TABLE TB_METAINFO (FN_INFOID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FN_PINFOID INT_REF NOT NULL,
  FC_NAME TEXT_SN(32) NOT NULL, FN_SIBORD INT_ORDER NOT NULL DEFAULT 0, FC_CAPTION TEXT(512), FC_CAPTION2 TEXT(512),
  FC_TXTREF TEXT_SN(32), FC_REMARK TEXT(512), FN_INFOTYPE INTEGER, FB_UITEXT INT_BOOL, FN_TAG INT_TAG);
CREATE UNIQUE INDEX IU_METAINFO ON TB_METAINFO (FN_PINFOID, FC_NAME);
CREATE TABLE TB_UITEXT (FN_TEXTID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FN_INFOID INTEGER NOT NULL,
  FN_LCID INT_REFID NOT NULL, FC_TEXT TEXT(512) NOT NULL, FC_REMARK TEXT(512), FN_SIBORD INT_ORDER DEFAULT 0,
  FN_TAG INT_TAG, FN_ALTVER INT_ALTVER);
CREATE INDEX IX_INFOID ON TB_UITEXT (FN_INFOID);
CREATE TABLE TB_TRANSLATION (FN_LCID INTEGER NOT NULL PRIMARY KEY, FC_LANGNAME TEXT_SN(32) NOT NULL,
  FC_ENLANGNAME TEXT_SN(32) NOT NULL, FC_RVALANGNAME TEXT_SN(32), FN_CHARSET INTEGER NOT NULL, FC_AUTHOR TEXT_SN(32),
  FC_AUTHMAIL TEXT_SN(32), FC_AUTHWEB TEXT_SN(32), FC_REMARK TEXT(512), FN_TAG INT_TAG, FN_ALTVER INT_ALTVER,
  FD_CREATION TEXT_TS(19), FD_UPDATION TEXT_TS(19));
CREATE TABLE TB_BCCAT (FN_BCCVAL INTEGER NOT NULL PRIMARY KEY, FC_NAME TEXT_FN(256), FC_NAME2 TEXT_FN(256),
  FC_ENUMTYPE TEXT_SN(32) NOT NULL, FC_ENUMPREF TEXT_SN(32) NOT NULL, FC_REMARK TEXT(512),
  FN_DSTATE INTEGER NOT NULL DEFAULT 1, FN_SIBORD INTEGER NOT NULL DEFAULT 0, FN_TAG INT_TAG);
CREATE TABLE TB_BIZCODE (FN_BCCVAL INTEGER NOT NULL, FN_BCVAL INTEGER NOT NULL,
  FN_BCID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_NAME TEXT_FN(256), FC_NAME2 TEXT_FN(256),
  FC_ELEMENT TEXT_SN(32), FC_REMARK TEXT(512), FN_DSTATE INTEGER DEFAULT 1, FC_FRPRIM TEXT_FN(256),
  FC_TOPRIM TEXT_FN(256), FN_SIBORD INT_ORDER NOT NULL DEFAULT 0, FN_TAG INT_TAG);
CREATE VIEW VW_CURRTEXT AS SELECT mi.FN_PINFOID, mi.FC_NAME, t.FC_TEXT FROM TB_METAINFO mi
  INNER JOIN TB_UITEXT t USING (FN_INFOID)
  WHERE t.FN_LCID = (SELECT FC_VALUE FROM TB_SYSCONF WHERE FC_NAME = 'USR.CurTrans');
CREATE VIEW VW_BIZCODETEXT AS SELECT c.FN_BCCVAL, c.FC_ENUMTYPE AS FC_CATEGORY, ct.FC_TEXT AS FC_CAT_TEXT,
  b.FN_BCVAL, b.FC_ELEMENT, bt.FC_TEXT AS FC_CODE_TEXT, b.FN_SIBORD
  FROM TB_BCCAT c LEFT JOIN TB_BIZCODE b ON b.FN_BCCVAL = c.FN_BCCVAL AND b.FN_DSTATE = 1
  LEFT JOIN VW_CURRTEXT ct ON ct.FN_PINFOID = 0 AND ct.FC_NAME = c.FC_ENUMTYPE
  LEFT JOIN VW_CURRTEXT bt ON bt.FN_PINFOID = 500 + c.FN_BCCVAL AND bt.FC_NAME = b.FC_ELEMENT;

INSERT INTO TB_TRANSLATION (FN_LCID, FC_LANGNAME, FC_ENLANGNAME, FC_RVALANGNAME, FN_CHARSET) VALUES
  (1031, 'Deutsch', 'German', 'German', 0),
  (1033, 'English', 'English', 'English (US)', 0),
  (1041, '日本語', 'Japanese', NULL, 128),
  (2052, '中文(简体)', 'Chinese(Simplified)', 'Chinese (Simplified)', 134);
INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) VALUES (-23, 'SV.ComRes', '20160424'),
  (1, 'USR.CurTrans', '2052');

INSERT INTO TB_METAINFO (FN_INFOID, FN_PINFOID, FC_NAME, FN_INFOTYPE, FB_UITEXT) VALUES
  (5, 0, 'TB_KENNODE', 1, 1), (6, 5, 'FC_TITLE', 1, 1), (7, 5, 'FC_REMARK', 1, 0), (8, 0, 'NodeType', 5, 1),
  (20, 404, 'actExit', 4, 1), (21, 404, 'actExitHint', 4, 1), (22, 404, 'actOpen', 4, 1),
  (23, 404, 'actSave', 4, 1), (24, 404, 'NoText', 4, 1), (25, 404, 'ZhOnly', 4, 1),
  (26, 403, 'DelRecs', 3, 1), (27, 403, 'BadFmt', 3, 1), (28, 505, 'DocRVF', 5, 1),
  (30, 310, 'SNoDataEh', 3, 1), (31, 310, 'SFirstRecordEh', 3, 1), (32, 310, 'SRefreshRecordEh', 3, 1),
  (33, 311, 'FindWhat', 4, 1), (34, 401, 'actClose', 4, 1), (35, 312, 'FmCap', 4, 1), (36, 401, 'actOk', 4, 1),
  (40, 301, '0001', 3, 1), (41, 301, '0007', 3, 1), (42, 301, '0003', 3, 1), (43, 301, '1162', 3, 1),
  (44, 301, '1163', 3, 1), (45, 301, '0100', 3, 1),
  (50, 404, 'tabGeneral', 4, 1), (51, 404, 'tabGeneralHint', 4, 1), (52, 404, 'rgpScope', 4, 1),
  (53, 404, 'rbCurTree', 4, 1), (54, 404, 'rbAllNodes', 4, 1), (55, 404, 'colTitle', 4, 1),
  (56, 404, 'lblFile', 4, 1);
INSERT INTO TB_UITEXT (FN_INFOID, FN_LCID, FC_TEXT) VALUES
  (6, 1033, 'Title'), (6, 2052, '标题(&T)'), (8, 1033, 'Node Type'), (8, 2052, '节点类型'),
  (20, 1033, 'E&xit'), (20, 2052, '退出(&X)'),
  (21, 1033, 'Close the program'), (21, 2052, '关闭程序'),
  (22, 1033, '&Open'), (22, 2052, '打开(&O)'), (22, 1031, 'Ö&ffnen'),
  (23, 1033, '&Save'), (23, 2052, '保存(&S)'), (23, 1031, ''),
  (25, 2052, '仅中文'),
  (26, 1033, 'Delete %d records?'), (26, 2052, '删除%d条记录?'), (26, 1031, '%d Datensätze löschen?'),
  (27, 1033, 'Missing %s'), (27, 2052, '缺少%d'),
  (28, 1033, 'Rich Text Document'), (28, 2052, '富文本文档'),
  (30, 1033, '<No Records>'), (30, 2052, '<没有记录>'), (31, 1033, 'First record'), (31, 2052, '第一条'),
  (32, 1033, 'Refresh data'), (32, 2052, '刷新'),
  (33, 1033, 'Fi&nd What:'), (34, 1033, 'Close'), (35, 1033, 'Custom filter'), (36, 1033, 'OK'),
  (40, 1033, 'inches'), (41, 1033, ''''''), (42, 1033, 'mm'), (43, 1033, 'Preparing for printing...'),
  (44, 1033, 'Printing the page %d'), (45, 1033, 'Width'),
  (40, 2052, '英寸'), (45, 2052, '宽度'),
  (50, 1033, '&General'), (50, 2052, '常规(&G)'), (51, 1033, 'General &settings'), (51, 2052, '常规设置'),
  (52, 1033, '&Scope'), (52, 2052, '范围(&S)'), (53, 1033, '&Current tree'), (53, 2052, '当前树(&C)'),
  (54, 1033, '&All nodes'), (54, 2052, '所有节点(&A)'), (55, 1033, '&Title'), (55, 2052, '标题(&T)'),
  (56, 1033, '&File:'), (56, 2052, '文件(&F):');
INSERT INTO TB_BCCAT (FN_BCCVAL, FC_ENUMTYPE, FC_ENUMPREF) VALUES (5, 'NodeType', 'nt');
INSERT INTO TB_BIZCODE (FN_BCCVAL, FN_BCVAL, FC_ELEMENT, FN_DSTATE) VALUES (5, 1, 'DocRVF', 1), (5, 4, 'DocMindMap', 0);
)SQL";

// The fixture database in a temporary folder, with the chosen current language.
class TMlsFixtureDb {
public:
    // The default 2052 is the Chinese row of TB_TRANSLATION. FDir is a member, so its folder
    // already exists when the body builds the file path.
    explicit TMlsFixtureDb(int ACurTrans = 2052)
    {
        FDB = std::make_unique<TSQLDatabase>(FDir.filePath(QStringLiteral("TsComRes.db3")));
        // The whole script goes in one call, so the tables, views and rows exist before
        // SetCurTrans writes the language.
        FDB->Execute(QString::fromUtf8(SSchema));
        SetCurTrans(ACurTrans);
    }
    // Changes the USR.CurTrans item that VW_CURRTEXT filters on. A database service that is
    // already built keeps the language it read, so the tests build a new one after calling this.
    void SetCurTrans(int ALcid) { TSQLDataBaseHelper::SetCfgItem(*FDB, QStringLiteral("USR.CurTrans"), ALcid); }
    // The reference is valid only while this fixture lives.
    TSQLDatabase& DB() { return *FDB; }

private:
    // Declared before FDB, so it is destroyed after FDB: the database is closed before the
    // temporary folder and its file are removed.
    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
};

// Serves a fixture database with the given current language while alive.
class TServedFixture {
public:
    // FDb is fully built, with its language set, before any service points at it.
    explicit TServedFixture(int ACurTrans) : FDb(ACurTrans)
    {
        // Switching to identity first makes the next call create a fresh database service. Asking
        // for the database kind again while one exists keeps the old instance and its language.
        SetMlsType(mlsIdentity, nullptr);
        SetMlsType(mlsDatabase, &FDb.DB());
    }
    // Runs before FDb is destroyed, so the global service no longer refers to this database when
    // its file goes away.
    ~TServedFixture() { SetMlsType(mlsIdentity, nullptr); }

private:
    TMlsFixtureDb FDb;
};

}  // namespace mlsfixture

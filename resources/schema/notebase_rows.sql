-- Template rows only the notebase has: its configuration items, the recycle
-- bin and temporary room, and the recently visited list.

INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE, FN_DSTATE, FN_ALTVER) VALUES
  (-21, 'SV.NBT', '20160220', 1, NULL),
  (-6, 'SYS.DBFlag', 'TNB@BRWTS', 1, NULL),
  (1, 'USR.CurTrans', '2052', 1, 1),
  (2, 'USR.TempDir', '??', 1, 1),
  (3, 'USR.UpgradeBakDir', '?', 1, 1),
  (4, 'USR.TrayIcon', 'True', 1, 1),
  (5, 'USR.Test', '256', 1, 1),
  (7, 'USR.Enc', NULL, 1, 1),
  (8, 'USR.Cover', NULL, 1, 1),
  (9, 'USR.AutoSaveInterval', '60', 1, 1),
  (10, 'USR.BackupDir', '?', 1, 1),
  (13, 'USR.LastBackupDate', '?', 1, 1),
  (15, 'USR.UserDataDir', NULL, 1, 1),
  (20, 'USR.TSAutoBegin', '1', 1, 1),
  (21, 'USR.TSThreshod', '2', 1, 1),
  (22, 'USR.ATSDelay', '2000', 1, 1),
  (30, 'USR.FSFieldScope', '3', 1, 1),
  (31, 'USR.FSNodeScope', '3', 1, 1),
  (171, 'USR.BgImgPos', '1', 1, 1),
  (172, 'USR.BgColor', '16777215', 1, 1);

INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FN_SIBORD, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FN_ALTVER) VALUES
  (-95, 0, 999999900, 'Recycle Bin', 25, 27, 1),
  (-90, 0, 999999800, 'Templorary Room', 24, 28, 1);

INSERT INTO TB_QAGROUP (FN_QAGID, FC_NAME, FN_SIBORD, FN_ALTVER) VALUES (-1, '最近访问列表', 0, 1);

DELETE FROM sqlite_sequence WHERE name IN ('TB_BACKUPLOG', 'TB_FILEEXT', 'TB_KENTAG', 'TB_KENUSAGE',
  'TB_QAGROUP', 'TB_QAITEM', 'TB_UNDELETE', 'TB_USERFML');
INSERT INTO sqlite_sequence (name, seq) VALUES
  ('TB_BACKUPLOG', 0),
  ('TB_FILEEXT', 0),
  ('TB_KENTAG', 0),
  ('TB_KENUSAGE', 0),
  ('TB_QAGROUP', 0),
  ('TB_QAITEM', 0),
  ('TB_UNDELETE', 0),
  ('TB_USERFML', 0);
